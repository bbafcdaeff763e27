// The chats page on live widgets against the test server, on the manual clock: its body and
// strips, the coalesced rebuilds, the rows as a screen reader reaches them (open, pin, mute,
// delete), the delete dialog and its failure, the version tap.

#include "chat_list_fixture.h"

#include "chat_list/chat_list_page.h"
#include "chat_list/chat_list_view.h"
#include "chat_list/conversation_list_model.h"
#include "chat_list/quick_action_menu.h"
#include "net/api_client.h"
#include "platform/async.h"
#include "shell/app_colors.h"
#include "shell/choice_dialog.h"
#include "shell/navigator.h"
#include "shell/pull_to_refresh.h"
#include "shell/route.h"
#include "support/page_harness.h"
#include "support/run_task.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QJsonArray>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using namespace test;

class ChatListPageTest : public ChatListTestBase {
protected:
    void SetUp() override {
        ChatListTestBase::SetUp();
        alice = std::make_unique<Device>(server, link);
        ChatListPage::setChatPageFactory([this](const ChatListPage::ChatPageArgs& args) {
            opened.append(args.conversation);
            return makeNamedPage(QStringLiteral("chat_") + args.conversation.value("id").toString());
        });
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(&window, &key);
        layout->addWidget(navigator);
        window.resize(480, 800);
        window.show();
    }
    void TearDown() override {
        // Focus first: the navigator follows focus changes and must not hear them while it goes.
        if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
        window.hide();
        navigator = nullptr;
        page = nullptr;
        for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
        delete window.layout();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ChatListPage::setChatPageFactory({});
        alice.reset();
        ChatListTestBase::TearDown();
    }
    ChatListPage* open() {
        page = new ChatListPage(alice->services());
        navigator->push(AppRoutes::page(page, QStringLiteral("chats")));
        settle();
        return page;
    }
    // Lets animations and the 100 ms rebuild run on the manual clock.
    void settle(int ms = 400) {
        for (int t = 0; t < ms; t += 20) {
            clock.clock.advance(20);
            QCoreApplication::processEvents();
        }
    }
    QAccessibleInterface* rowOf(const QString& id) {
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(page->listView());
        const int row = page->model()->rowOf(id);
        return row < 0 ? nullptr : list->child(row);
    }
    bool act(const QString& id, const QString& action) {
        QAccessibleInterface* item = rowOf(id);
        if (!item || !item->actionInterface() || !item->actionInterface()->actionNames().contains(action)) return false;
        item->actionInterface()->doAction(action);
        QCoreApplication::processEvents();
        return true;
    }
    ChoiceDialog* dialog() { return window.findChild<ChoiceDialog*>(); }

    std::unique_ptr<Device> alice;
    QWidget window;
    NavigatorKey key;
    Navigator* navigator = nullptr;
    ChatListPage* page = nullptr;
    QList<QVariantMap> opened;
};

// Before the link is up the page shows 连接... and, with nothing stored, 暂无消息 once the store
// was read; the first sync shows no 收取中..., a pull to refresh does, until the list comes, and the
// indicator then says 刷新完成 for 600 ms.
TEST_F(ChatListPageTest, BodyAndStrips) {
    open();
    EXPECT_NE(page->connectionStripText(), QString());
    ASSERT_TRUE(runUntil([&] { settle(20); return page->body() == ChatListPage::Body::empty; }, 5000));
    EXPECT_NE(named(&window, "暂无消息"), nullptr);
    EXPECT_NE(named(&window, "快去添加好友聊天吧"), nullptr);
    alice->ws().setBaseUrl(server.wsBase());
    ASSERT_TRUE(runUntil([&] { settle(20); return page->controller()->hasSyncedOnce() && !page->controller()->isSyncing().value(); }, 10000));
    settle();
    EXPECT_EQ(page->connectionStripText(), QString());
    EXPECT_EQ(page->body(), ChatListPage::Body::list);
    EXPECT_EQ(page->receivingStripText(), QString());

    bool sawReceiving = false;
    QObject context;
    page->controller()->isSyncing().listen(&context, [&](bool syncing) {
        if (syncing) sawReceiving = page->receivingStripText() == QStringLiteral("收取中...");
    });
    page->refresher()->refresh();
    EXPECT_EQ(page->refresher()->indicatorText(), QStringLiteral("加载中..."));
    ASSERT_TRUE(runUntil([&] {
        settle(20);
        return page->refresher()->state() == PullToRefresh::State::completed;
    }, 20000));
    EXPECT_TRUE(sawReceiving);
    EXPECT_EQ(page->refresher()->indicatorText(), QStringLiteral("刷新完成"));
    settle(620);
    EXPECT_EQ(page->refresher()->state(), PullToRefresh::State::idle);
}

// A burst of controller changes costs one rebuild, 100 ms after its first change.
TEST_F(ChatListPageTest, RebuildsCoalesce) {
    open();
    alice->connect();
    settle();
    const int before = page->rebuildCount();
    for (int i = 0; i < 5; ++i) page->controller()->notifyListeners();
    clock.clock.advance(99);
    QCoreApplication::processEvents();
    EXPECT_EQ(page->rebuildCount(), before);
    clock.clock.advance(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(page->rebuildCount(), before + 1);
}

// A row's accessible name is its visible texts; its actions open it, pin and mute it (the server
// hears both) and ask before deleting; 取消 keeps it, 删除 removes it with "已删除对话".
TEST_F(ChatListPageTest, RowActions) {
    open();
    alice->connect();
    settle();
    ASSERT_GE(page->model()->rowOf(kDirect), 0);
    QAccessibleInterface* item = rowOf(kDirect);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->text(QAccessible::Name).startsWith(QStringLiteral("Bob"))) << item->text(QAccessible::Name).toStdString();
    EXPECT_EQ(item->actionInterface()->actionNames(),
              (QStringList{QAccessibleActionInterface::pressAction(), "置顶", "免打扰", "删除"}));

    ASSERT_TRUE(act(kDirect, "置顶"));
    ASSERT_TRUE(runUntil([&] { return receivedOfType(link, kAlice, "set_conversation_pin").size() == 1; }, 5000));
    ASSERT_TRUE(act(kDirect, "免打扰"));
    ASSERT_TRUE(runUntil([&] { return receivedOfType(link, kAlice, "set_conversation_mute").size() == 1; }, 5000))
        << receivedOfType(link, kAlice, "set_conversation_pin").size();
    // The re-sort reaches the view 100 ms later, in one relayout.
    settle(120);
    EXPECT_EQ(receivedOfType(link, kAlice, "set_conversation_pin").size(), 1);
    EXPECT_EQ(page->model()->rowOf(kDirect), 0);
    EXPECT_EQ(rowOf(kDirect)->actionInterface()->actionNames(),
              (QStringList{QAccessibleActionInterface::pressAction(), "取消置顶", "取消免打扰", "删除"}));

    ASSERT_TRUE(act(kDirect, QAccessibleActionInterface::pressAction()));
    settle();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().value("id").toString(), kDirect);
    EXPECT_EQ(opened.first().value("name").toString(), page->controller()->displayNameOf(page->controller()->list().at(0)));
    EXPECT_EQ(alice->ws().activeConversationId(), kDirect);
    navigator->pop();
    settle();

    ASSERT_TRUE(act(kDirect, "删除"));
    settle();
    ASSERT_NE(dialog(), nullptr);
    ASSERT_TRUE(clickNamed(&window, "取消"));
    settle();
    EXPECT_GE(page->model()->rowOf(kDirect), 0);
    ASSERT_TRUE(act(kDirect, "删除"));
    settle();
    ASSERT_NE(named(&window, QStringLiteral("删除后将清空与\"%1\"的聊天记录。").arg(page->controller()->displayNameOf(alice->row(kDirect)))), nullptr);
    ASSERT_TRUE(clickNamed(&window, "删除"));
    ASSERT_TRUE(runUntil([&] { settle(20); return page->model()->rowOf(kDirect) < 0; }, 5000));
    EXPECT_TRUE(runUntil([&] { return named(&window, "已删除对话") != nullptr; }, 2000));
}

// Keys: Enter opens the current row, Left shows its pane with the three actions, Escape closes it.
TEST_F(ChatListPageTest, KeyboardReachesEverything) {
    open();
    alice->connect();
    settle();
    ChatListView* view = page->listView();
    view->setFocus();
    view->setCurrentIndex(page->model()->index(page->model()->rowOf(kDirect)));
    QTest::keyClick(view, Qt::Key_Left);
    const QList<QAbstractButton*> buttons = view->actionButtons();
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_EQ(buttons.at(2)->accessibleName(), QStringLiteral("删除"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(view->actionButtons().isEmpty());
    view->setFocus();
    // The current row shows it has the keyboard focus.
    const QRect current = view->visualRect(view->currentIndex());
    const auto framed = [view, current] {
        const QImage shot = view->viewport()->grab().toImage();
        int n = 0;
        for (int x = current.left(); x <= current.right(); ++x)
            if (shot.pixelColor(x, current.top() + 1) == AppColors::primary()) ++n;
        return n > current.width() / 2;
    };
    EXPECT_TRUE(framed());
    QTest::keyClick(view, Qt::Key_Return);
    settle();
    ASSERT_EQ(opened.size(), 1);
    view->clearFocus();
    EXPECT_FALSE(framed());
}

// Picking an entry of a quick menu gives the keyboard focus back to where it was before the menu
// took it: the entries are disabled as the menu closes, and the focus went on along the window's
// Tab chain to the next widget standing there.
TEST_F(ChatListPageTest, QuickMenuGivesTheFocusBack) {
    open();
    alice->connect();
    settle();
    ChatListView* view = page->listView();
    ASSERT_TRUE(view->isVisible());
    view->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), view);
    QAbstractButton* anchor = nullptr;
    for (QAbstractButton* b : page->findChildren<QAbstractButton*>())
        if (b->isVisible() && !anchor) anchor = b;
    ASSERT_NE(anchor, nullptr);
    int taps = 0;
    QuickActionMenu* menu = QuickActionMenu::show(anchor, {{AppIcon::add, QStringLiteral("添加朋友"), [&taps] { ++taps; }}});
    ASSERT_NE(menu, nullptr);
    ASSERT_FALSE(menu->entryButtons().isEmpty());
    EXPECT_EQ(QApplication::focusWidget(), menu->entryButtons().first());
    // What the window's Tab chain holds after the menu (in the real window, a caption button).
    auto* next = new QPushButton(QStringLiteral("最小化"), &window);
    next->show();
    menu->entryButtons().first()->click();
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(QApplication::focusWidget(), view);
    settle();
    EXPECT_EQ(QApplication::focusWidget(), view);
    delete next;
}

// The action pane slides in from the row's right edge on the injectable clock: nothing of it shows
// at first, part of it half-way, all of it (over the row's right end) at the end; its actions are
// there from the start, and a pin that relabels the open pane does not slide it in again.
TEST_F(ChatListPageTest, ActionPaneSlidesIn) {
    open();
    alice->connect();
    settle();
    ChatListView* view = page->listView();
    view->setFocus();
    const QModelIndex row = page->model()->index(page->model()->rowOf(kDirect));
    view->setCurrentIndex(row);
    QTest::keyClick(view, Qt::Key_Left);
    ASSERT_EQ(view->actionButtons().size(), 3);
    QWidget* pane = view->actionButtons().first()->parentWidget();
    const auto shownWidth = [&] { return pane->geometry().intersected(view->viewport()->rect()).width(); };
    EXPECT_EQ(shownWidth(), 0);
    settle(60);
    const int partly = shownWidth();
    EXPECT_GT(partly, 0);
    EXPECT_LT(partly, pane->width());
    settle(300);
    EXPECT_EQ(shownWidth(), pane->width());
    EXPECT_EQ(pane->geometry().right(), view->visualRect(row).right());

    // A pin from elsewhere (another device, the link) relabels the open pane in place.
    page->controller()->togglePin(kDirect);
    ASSERT_TRUE(runUntil([&] {
        settle(20);
        const auto buttons = view->actionButtons();
        return !buttons.isEmpty() && buttons.first()->accessibleName() == QStringLiteral("取消置顶");
    }, 5000));
    pane = view->actionButtons().first()->parentWidget();
    EXPECT_EQ(shownWidth(), pane->width());
}

// With more pages on the server the last row is the loading row; drawing it asks for the next
// page, and while that page is outstanding further draws ask nothing more.
TEST_F(ChatListPageTest, FooterAsksOnce) {
    link.control(QStringLiteral("/__test/messages/groups"),
                 {{"ownerId", kAlice}, {"members", QJsonArray{kAlice, kBob}}, {"count", 130}, {"prefix", "bulk"}});
    open();
    // Every answer to a whole-list request ends the loading state, an outstanding page's too: the
    // test pages only once the answers of all the list requests of the start are in (the start may
    // send a second one when the list is still empty at sign-in).
    int finished = 0;
    page->controller()->onSyncFinished = [&finished, previous = page->controller()->onSyncFinished] {
        ++finished;
        if (previous) previous();
    };
    const auto listsAnswered = [&] {
        int asked = 0;
        for (const QJsonObject& m : receivedOfType(link, kAlice, "v3_conversation_list")) asked += m.contains("beforeTimestamp") ? 0 : 1;
        return asked > 0 && finished >= asked && page->controller()->hasSyncedOnce() && !page->controller()->isSyncing().value();
    };
    alice->ws().setBaseUrl(server.wsBase());
    ASSERT_TRUE(runUntil([&] { settle(20); return listsAnswered(); }, 15000));
    settle();
    ASSERT_TRUE(runUntil([&] { settle(20); return listsAnswered(); }, 15000));
    ASSERT_TRUE(page->model()->hasMore());
    link.control(QStringLiteral("/__test/link/stall"), {{"ignore", QJsonArray{"v3_conversation_list"}}});
    auto paged = [&] {
        int n = 0;
        for (const QJsonObject& m : receivedOfType(link, kAlice, "v3_conversation_list")) n += m.contains("beforeTimestamp") ? 1 : 0;
        return n;
    };
    EXPECT_EQ(paged(), 0);
    // Draws go on while the test waits: on a loaded machine the first draws can come before the
    // link is back up, when the page asks nothing; every later draw must still ask at most once.
    const auto draw = [&] {
        page->listView()->scrollToBottom();
        page->listView()->viewport()->repaint();
        QCoreApplication::processEvents();
    };
    ASSERT_TRUE(runUntil([&] { draw(); return paged() >= 1; }, 15000));
    for (int i = 0; i < 5; ++i) draw();
    test::processEventsFor(200);
    EXPECT_EQ(paged(), 1);
}

// A deletion the store cannot carry out says so, and the row comes back.
TEST_F(ChatListPageTest, DeleteFailureToast) {
    open();
    alice->connect();
    settle();
    ASSERT_GE(page->model()->rowOf(kDirect), 0);
    fireAndForget(page->confirmDeleteConversation(alice->row(kDirect)), "test");
    settle();
    ASSERT_NE(dialog(), nullptr);
    // The store refuses the deletion.
    alice->store().query("CREATE TRIGGER refuse_delete BEFORE DELETE ON conversations BEGIN SELECT RAISE(ABORT, 'refused'); END");
    ASSERT_TRUE(clickNamed(&window, "删除"));
    EXPECT_TRUE(runUntil([&] { settle(20); return named(&window, "删除失败，请重试") != nullptr; }, 5000));
    settle(200);
    EXPECT_GE(page->model()->rowOf(kDirect), 0);
}

// The version tap: a failed check says so instead of "up to date".
TEST_F(ChatListPageTest, VersionTapOnFailure) {
    open();
    EXPECT_EQ(page->versionText(), ChatListPage::versionTextOf(QStringLiteral("1.0.3+103")));
    EXPECT_EQ(ChatListPage::versionTextOf(QStringLiteral("1.0.3+103")), QStringLiteral("1.0.3(103)"));
    ApiClient::instance().setBaseUrl(server.httpBase());
    server.addFault({{"path", "/api/open/version/check"}, {"status", 500}, {"body", R"({"message":"boom","code":"x"})"}, {"times", 1}});
    fireAndForget(page->onVersionTap(), QStringLiteral("test"));
    EXPECT_TRUE(runUntil([&] { settle(20); return named(&window, "检查更新失败，请稍后重试") != nullptr; }, 20000));

    // Reached with Tab, the version shows it, as the buttons beside it do.
    auto* version = named<QAbstractButton>(&window, QStringLiteral("1.0.3(103)"));
    ASSERT_NE(version, nullptr);
    const auto primaryPixels = [version] {
        const QImage shot = version->grab().toImage();
        int n = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixelColor(x, y) == AppColors::primary()) ++n;
        return n;
    };
    version->clearFocus();
    EXPECT_EQ(primaryPixels(), 0);
    version->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(version->hasFocus());
    EXPECT_GT(primaryPixels(), 10);
}

}  // namespace
}  // namespace vontu

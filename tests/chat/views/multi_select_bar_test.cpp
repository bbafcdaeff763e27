// The multi-select bar's actions on a real chat page, engine and store against the test server:
// the link check before deleting, the local removal of unsent rows, the forward one by one.
#include "chat/chat_page_state.h"
#include "chat/views/chat_page.h"
#include "chat/views/multi_select_bar.h"
#include "message_views/forward_picker.h"
#include "message_views/forward_rules.h"
#include "chat/chat_engine_fixture.h"
#include "shell/app_toast.h"
#include "shell/choice_dialog.h"
#include "shell/navigator.h"
#include "shell/route.h"

#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vontu::test {
namespace {

QAbstractButton* visibleButton(QWidget* root, const QString& name) {
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>())
        if (b->accessibleName() == name && b->isVisible()) return b;
    return nullptr;
}

QString toastNow() {
    return AppToast::current() ? AppToast::current()->message() : QString();
}

class MultiSelectBarTest : public ChatEngineFixture {
protected:
    void SetUp() override {
        ChatEngineFixture::SetUp();
        window.resize(800, 700);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(&window, &key);
        layout->addWidget(navigator);
        window.show();
    }
    void releaseChat() override {
        delete page;
        window.hide();
        delete navigator;
    }

    ChatPage& open(QVariantMap conversation = {{"id", kDirect}, {"type", 0}, {"peerId", kBob}, {"name", "Bob"}, {"peerUserName", "Bob"}}) {
        ChatPage::Options options;
        options.conversation = std::move(conversation);
        options.link = ws.get();
        options.services = ChatServices{ws.get(), &store.db(), &friends, nullptr, nullptr};
        page = new ChatPage(options);
        navigator->push(AppRoutes::page(page, QStringLiteral("chat")));
        pump(400);
        EXPECT_TRUE(runUntil([this] { return !page->state().controller().isLoading(); }, 10000));
        settle();
        return *page;
    }
    void pump(int ms) {
        clock.clock.advance(ms);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    MultiSelectBar* bar() { return page->findChild<MultiSelectBar*>(); }
    bool press(const QString& name, QWidget* in = nullptr) {
        QAbstractButton* b = nullptr;
        const bool found = runUntil([&] {
            pump(50);
            return (b = visibleButton(in ? in : &window, name)) != nullptr;
        }, 10000);
        if (found) b->click();
        pump(50);
        return found;
    }
    bool pressInDialog(const QString& name) {
        QAbstractButton* b = nullptr;
        const bool found = runUntil([&] {
            pump(50);
            for (auto* d : window.findChildren<ChoiceDialog*>())
                if ((b = visibleButton(d, name))) return true;
            return false;
        }, 10000);
        if (found) b->click();
        pump(400);
        return found;
    }

    QWidget window;
    NavigatorKey key;
    Navigator* navigator = nullptr;
    QPointer<ChatPage> page;
};

// With the link down a delete sends nothing and says so; the selection stays.
TEST_F(MultiSelectBarTest, DeleteWithoutTheLinkKeepsTheSelection) {
    seedConversation(kDirect, 0, 3);
    seed(kDirect, 1, 3);
    ChatPage& p = open();
    p.state().enterSelection(kDirect + "-2");
    pump(50);
    ASSERT_NE(bar(), nullptr);
    ASSERT_TRUE(press(QStringLiteral("删除"), bar()));
    ASSERT_TRUE(pressInDialog(QStringLiteral("删除")));
    EXPECT_TRUE(runUntil([] { return toastNow() == QStringLiteral("网络未连接，请稍后重试"); }, 10000)) << toastNow().toStdString();
    EXPECT_TRUE(p.state().selectionMode());
    EXPECT_EQ(p.state().selectedIds().size(), 1);
    EXPECT_TRUE(sent("message_delete").isEmpty());
}

// With the link up, a selected row that never reached the server is removed from the list and
// the pending table, and only the delivered one is asked of the server.
TEST_F(MultiSelectBarTest, DeleteRemovesUnsentRowsLocally) {
    seedConversation(kDirect, 0, 3);
    seed(kDirect, 1, 3);
    runTask(store.db().savePendingMessage("c-local", kDirect, "never sent", 0, "{}", kAlice));
    runTask(store.db().updatePendingSendStatus("c-local", 1));
    ChatPage& p = open();
    connect();
    auto hasRow = [&p](const QString& id) {
        const QList<QVariantMap> rows = p.state().controller().messages();
        return std::any_of(rows.begin(), rows.end(), [&](const QVariantMap& m) { return m.value("id").toString() == id; });
    };
    ASSERT_TRUE(hasRow("c-local"));
    p.state().enterSelection(kDirect + "-2");
    p.state().toggleSelection("c-local");
    pump(50);
    ASSERT_TRUE(press(QStringLiteral("删除"), bar()));
    ASSERT_TRUE(pressInDialog(QStringLiteral("删除")));
    ASSERT_TRUE(runUntil([&] {
        pump(50);
        return !hasRow("c-local") && !sent("message_delete").isEmpty();
    }, 20000));
    const QList<QJsonObject> deletes = sent("message_delete");
    ASSERT_EQ(deletes.size(), 1);
    EXPECT_EQ(deletes.first().value("messageId").toString(), kDirect + "-2");
    EXPECT_TRUE(runTask(store.db().getPendingMessages(kDirect)).isEmpty());
    EXPECT_FALSE(p.state().selectionMode());
}

// 逐条转发 of three of bob's group messages to two chats picked in the forward picker sends six
// forwards, one after another, which the server takes, and says so.
TEST_F(MultiSelectBarTest, ForwardOneByOneToTwoChats) {
    const QString otherGroup = link.groups(kAlice, {kAlice, kBob}, 1, "fwd").first();
    link.post(kBob, {kGroup}, 3);
    seedConversation(kGroup, 1, 0);
    runTask(store.db().upsertConversations({QVariantMap{{"id", kDirect}, {"type", 0}, {"peerUserName", kBobName}},
                                            QVariantMap{{"id", otherGroup}, {"type", 1}}}));
    ChatPage& p = open({{"id", kGroup}, {"type", 1}, {"name", kGroupName}});
    connect();
    const QStringList picked{kGroup + "-1", kGroup + "-2", kGroup + "-3"};
    ASSERT_TRUE(runUntil([&] {
        pump(50);
        const QList<QVariantMap> rows = p.state().controller().messages();
        return std::all_of(picked.begin(), picked.end(), [&](const QString& id) {
            return std::any_of(rows.begin(), rows.end(), [&](const QVariantMap& m) { return m.value("id").toString() == id; });
        });
    }, 20000));
    p.state().enterSelection(picked[0]);
    p.state().toggleSelection(picked[1]);
    p.state().toggleSelection(picked[2]);
    pump(50);
    ASSERT_TRUE(press(QStringLiteral("逐条转发"), bar()));
    ForwardPicker* picker = nullptr;
    ASSERT_TRUE(runUntil([&] {
        pump(50);
        picker = window.findChild<ForwardPicker*>();
        return picker && !picker->isLoading() && picker->shownNames().size() == 2;
    }, 20000)) << (picker ? picker->shownNames().join(",").toStdString() : "no picker");
    // The names are what the server's list calls the chats.
    for (const QString& name : picker->shownNames()) ASSERT_TRUE(press(name, picker)) << name.toStdString();
    ASSERT_TRUE(press(QStringLiteral("确认转发 (2)"), picker));
    ASSERT_TRUE(runUntil([&] {
        pump(100);
        return sent("message_forward").size() == 6;
    }, 30000)) << sent("message_forward").size();
    EXPECT_TRUE(runUntil([&] {
        pump(50);
        return toastNow() == oneByOneForwardText(3, 2);
    }, 10000)) << toastNow().toStdString();
    QStringList targets;
    for (const QJsonObject& f : sent("message_forward")) targets << f.value("toConversationId").toString();
    EXPECT_EQ(targets.count(kDirect), 3);
    EXPECT_EQ(targets.count(otherGroup), 3);
    // The server took them all: each chat holds the three forwarded texts.
    const auto rows = link.messageRows();
    EXPECT_EQ(rows.count(otherGroup) ? rows.at(otherGroup).size() : 0u, 3u);
}

}  // namespace
}  // namespace vontu::test

// The chat page on the live widgets, offscreen, over alice's real controller, engine and store
// against the test server: the message area's three states, typing and sending, the header in
// multi-select mode, the banner, drag and drop, and the paste keys.
#include "chat/views/chat_page.h"

#include "../chat_engine_fixture.h"
#include "chat/views/chat_header.h"
#include "chat/views/chat_input_area.h"
#include "chat/views/chat_input_edit.h"
#include "chat/views/drop_overlay.h"
#include "message_views/message_bubble.h"
#include "message_views/message_text_view.h"
#include "support/print_qt.h"


#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QLabel>

#include <algorithm>
#include <QMimeData>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace vontu::test {
namespace {

class ChatPageTest : public ChatEngineFixture {
protected:
    void SetUp() override {
        ChatEngineFixture::SetUp();
        ChatSendingHooks hooks;
        hooks.confirmAndSendFiles = [this](ChatController&, const QStringList& paths) { confirmedFiles << paths; };
        hooks.sendMediaFile = [this](ChatController&, const QString& path, const QString& mime, const QString&) { media << path << mime; };
        ChatPageState::setSendingHooks(hooks);
        window.resize(800, 700);
        new QVBoxLayout(&window);
        window.layout()->setContentsMargins(0, 0, 0, 0);
        window.show();
    }
    void releaseChat() override {
        ChatPageState::setSendingHooks({});
        delete page;
    }

    ChatPage& open(QVariantMap conversation) {
        ChatPage::Options options;
        options.conversation = std::move(conversation);
        options.link = ws.get();
        options.services = ChatServices{ws.get(), &store.db(), &friends, nullptr, nullptr};
        page = new ChatPage(options, &window);
        window.layout()->addWidget(page);
        page->show();
        return *page;
    }
    void started() {
        ASSERT_TRUE(runUntil([this] { return !page->state().controller().isLoading(); }, 10000));
        settle();
    }
    // The contents of the rows on screen, oldest first.
    QStringList listTexts() {
        QWidget* list = page->findChild<QWidget*>(QStringLiteral("message_list"));
        if (!list) return {};
        QList<QWidget*> views;
        for (QWidget* view : list->findChildren<QWidget*>(QStringLiteral("content")))
            if (view->isVisibleTo(list)) views << view;
        std::sort(views.begin(), views.end(),
                  [list](QWidget* a, QWidget* b) { return a->mapTo(list, QPoint()).y() < b->mapTo(list, QPoint()).y(); });
        QStringList out;
        for (QWidget* view : views) out << accessibleTextOf(view);
        return out;
    }
    void drag(QEvent::Type type, const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        const QPoint at = page->rect().center();
        if (type == QEvent::DragLeave) {
            QDragLeaveEvent leave;
            QApplication::sendEvent(page, &leave);
        } else if (type == QEvent::Drop) {
            QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(page, &drop);
        } else {
            QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(page, &enter);
        }
    }

    QWidget window;
    QPointer<ChatPage> page;
    QList<QStringList> confirmedFiles;
    QStringList media;
};

QVariantMap direct() {
    return {{"id", kDirect}, {"type", 0}, {"peerId", kBob}, {"name", "Bob"}};
}

// The skeleton stands until the first load ends, then the empty state; typing "hello" and Return
// shows the row at once and the input empties; the header names the peer.
TEST_F(ChatPageTest, TypeAndSend) {
    connect();
    seedConversation(kDirect, 0, 0);
    ChatPage& p = open(direct());
    EXPECT_EQ(p.messageArea()->objectName(), "loading");
    started();
    EXPECT_EQ(p.messageArea()->objectName(), "empty");
    EXPECT_EQ(p.header()->titleText(), "Bob");
    ChatInputEdit* edit = p.inputArea()->edit();
    QTest::keyClicks(edit, "hello");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(p.messageArea()->objectName(), "message_list");
    EXPECT_EQ(listTexts(), QStringList{"hello"});
    EXPECT_EQ(edit->text(), "");
    ASSERT_TRUE(runUntil([&] { return !p.state().controller().rows().pendingAt(0); }, 10000));
    EXPECT_EQ(listTexts(), QStringList{"hello"});
}

// Multi-select replaces the input by the bar and the title by the count.
TEST_F(ChatPageTest, MultiSelectFrame) {
    seedConversation(kDirect, 0, 0);
    ChatPage& p = open(direct());
    started();
    p.state().enterSelection("a");
    EXPECT_EQ(p.header()->titleText(), "已选 1 条");
    EXPECT_FALSE(p.inputArea()->isVisible());
    p.state().toggleSelection("a");
    EXPECT_EQ(p.header()->titleText(), "请选择消息");
    p.state().exitSelectionMode();
    EXPECT_EQ(p.header()->titleText(), "Bob");
    EXPECT_TRUE(p.inputArea()->isVisible());
}

// The rows on screen take a selection at once: the pressed row's box is ticked, and a click on a
// row toggles it.
TEST_F(ChatPageTest, MultiSelectRows) {
    connect();
    seedConversation(kDirect, 0, 0);
    ChatPage& p = open(direct());
    started();
    QTest::keyClicks(p.inputArea()->edit(), "hello");
    QTest::keyClick(p.inputArea()->edit(), Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return !p.state().controller().rows().pendingAt(0); }, 10000));
    settle();
    MessageBubble* row = nullptr;
    for (MessageBubble* b : page->findChildren<MessageBubble*>())
        if (b->isVisible()) row = b;
    ASSERT_NE(row, nullptr);
    auto* box = row->findChild<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isVisible());

    p.state().enterSelection(p.state().controller().rows().at(0).value("id").toString());
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(box->isChecked());
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 5, row->height() / 2));
    EXPECT_EQ(p.header()->titleText(), "请选择消息");
    EXPECT_FALSE(box->isChecked());
    p.state().exitSelectionMode();
    EXPECT_FALSE(box->isVisible());
}

// A drag of files in and out shows and hides the overlay and sends nothing; a drop hands the
// files on; a web address is no file.
TEST_F(ChatPageTest, DragAndDrop) {
    seedConversation(kDirect, 0, 0);
    ChatPage& p = open(direct());
    started();
    const QUrl file = QUrl::fromLocalFile("/tmp/a.png");
    drag(QEvent::DragEnter, {file});
    EXPECT_TRUE(p.dropOverlay()->isVisible());
    drag(QEvent::DragLeave, {});
    EXPECT_FALSE(p.dropOverlay()->isVisible());
    EXPECT_TRUE(confirmedFiles.isEmpty());
    drag(QEvent::DragEnter, {QUrl("http://example.com/a.png")});
    EXPECT_FALSE(p.dropOverlay()->isVisible());
    drag(QEvent::Drop, {QUrl("http://example.com/a.png")});
    EXPECT_TRUE(confirmedFiles.isEmpty());
    drag(QEvent::DragEnter, {file});
    drag(QEvent::Drop, {file, QUrl("https://example.com/b")});
    EXPECT_FALSE(p.dropOverlay()->isVisible());
    EXPECT_EQ(confirmedFiles, (QList<QStringList>{{"/tmp/a.png"}}));
}

// Ctrl+V in the field replaces the selection with copied text; copied files and PNG bytes are
// handed on instead (the bytes as a .png).
TEST_F(ChatPageTest, PasteKeys) {
    seedConversation(kDirect, 0, 0);
    ChatPage& p = open(direct());
    started();
    ChatInputEdit* edit = p.inputArea()->edit();
    QTest::keyClicks(edit, "hello world");
    p.state().input().setSelection(6, 11);
    QApplication::clipboard()->setText(QStringLiteral("there"));
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit->text(), "hello there");

    auto* files = new QMimeData;
    files->setUrls({QUrl::fromLocalFile("/tmp/doc.pdf")});
    QApplication::clipboard()->setMimeData(files);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(confirmedFiles, (QList<QStringList>{{"/tmp/doc.pdf"}}));

    auto* picture = new QMimeData;
    picture->setData("image/png", QByteArray("\x89PNG\r\n\x1a\nrest", 12));
    QApplication::clipboard()->setMimeData(picture);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(media.size(), 2);
    EXPECT_TRUE(media.at(0).endsWith(".png"));
    EXPECT_EQ(media.at(1), "image/png");
    EXPECT_EQ(edit->text(), "hello there");
}

// A group's announcement shows under the header; its close icon hides it.
TEST_F(ChatPageTest, AnnouncementBanner) {
    runTask(store.db().upsertConversations(
        {QVariantMap{{"id", kGroup}, {"type", 1}, {"announcement", "今晚八点开会"}, {"groupName", "Team"}}}));
    ChatPage& p = open({{"id", kGroup}, {"type", 1}, {"groupName", "Team"}, {"announcement", "今晚八点开会"}});
    started();
    p.state().controller().setShowAnnouncement(true);
    p.state().controller().notifyChanged();
    QWidget* banner = nullptr;
    for (QWidget* w : p.findChildren<QWidget*>())
        if (w->accessibleName() == "群公告") banner = w;
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->accessibleDescription(), "今晚八点开会");
    QToolButton* close = nullptr;
    for (QToolButton* b : banner->findChildren<QToolButton*>())
        if (b->accessibleName() == "关闭公告") close = b;
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(banner->isVisible());
}

// 更多 shows only where it has an information page to open: a group's page is not there yet, and
// the button did nothing there.
TEST_F(ChatPageTest, MoreShowsOnlyWithAnInformationPage) {
    const auto moreButton = [this]() -> QAbstractButton* {
        for (QAbstractButton* b : page->findChildren<QAbstractButton*>())
            if (b->accessibleName() == QStringLiteral("更多")) return b;
        return nullptr;
    };
    ChatPageMakers makers;
    makers.chatInfo = [](const QVariantMap&, std::function<void(const QString&, qint64)>, bool) { return new QWidget; };
    ChatPage::setPageMakers(makers);
    open({{"id", kGroup}, {"type", 1}, {"groupName", "Team"}});
    started();
    ASSERT_NE(moreButton(), nullptr);
    EXPECT_FALSE(moreButton()->isVisible());
    delete page;
    open(direct());
    started();
    ASSERT_NE(moreButton(), nullptr);
    EXPECT_TRUE(moreButton()->isVisible());
    ChatPage::setPageMakers({});
}

}  // namespace
}  // namespace vontu::test

// The message contents on the live chat page, offscreen: the rows show their content views (links,
// Markdown, code cards, quotes), own messages' marks follow their state, the bottom bar shows the
// notices, and "@" in a group offers the members.

#include "chat/views/chat_page.h"

#include "../chat_engine_fixture.h"
#include "chat/views/chat_header.h"
#include "chat/views/chat_input_area.h"
#include "chat/views/chat_input_edit.h"
#include "message_views/chat_notices.h"
#include "message_views/code_block_view.h"
#include "message_views/mention_picker.h"
#include "message_views/message_status_line.h"
#include "message_views/message_text_view.h"
#include "message_views/quote_block.h"
#include "shell/app_toast.h"
#include "shell/external_links.h"
#include "support/print_qt.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QJsonArray>
#include <QJsonObject>
#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>

namespace vontu::test {
namespace {

class ChatPageContentTest : public ChatEngineFixture {
protected:
    void SetUp() override {
        ChatEngineFixture::SetUp();
        window.setLayout(new QVBoxLayout);
        window.resize(900, 1400);
        window.show();
        setExternalUrlOpenerForTests([this](const QUrl& url) {
            opened << url.toString();
            return true;
        });
    }
    void TearDown() override {
        setExternalUrlOpenerForTests({});
        AppToast::hide();
        ChatEngineFixture::TearDown();
    }
    void releaseChat() override { delete page; }

    ChatPage& open(QVariantMap conversation) {
        ChatPage::Options options;
        options.conversation = std::move(conversation);
        options.link = ws.get();
        options.services = ChatServices{ws.get(), &store.db(), &friends, nullptr, nullptr};
        page = new ChatPage(options, &window);
        window.layout()->addWidget(page);
        page->show();
        EXPECT_TRUE(runUntil([this] { return !page->state().controller().isLoading(); }, 10000));
        settle();
        return *page;
    }
    void storeRow(const QString& conversation, qint64 seq, const QString& content, QVariantMap extra = {}) {
        QVariantMap row = storedMessage(conversation, seq);
        row.insert("content", content);
        for (auto it = extra.constBegin(); it != extra.constEnd(); ++it) row.insert(it.key(), it.value());
        runTask(store.db().upsertMessages({row}));
    }
    // The first visible widget of a type on the page whose text passes the test.
    template <typename T>
    T* find(const std::function<bool(T*)>& accept = {}) {
        for (T* w : page->findChildren<T*>())
            if (w->isVisibleTo(page) && (!accept || accept(w))) return w;
        return nullptr;
    }
    template <typename T>
    T* waitFor(const std::function<bool(T*)>& accept = {}) {
        T* found = nullptr;
        runUntil([&] {
            found = find<T>(accept);
            return found != nullptr;
        }, 10000);
        return found;
    }

    QWidget window;
    QPointer<ChatPage> page;
    QStringList opened;
};

QVariantMap directChat() { return {{"id", kDirect}, {"type", 0}, {"peerId", kBob}, {"name", "Bob"}}; }

// Every row draws its content by type: links open only web addresses, Markdown shows its marks
// as formatting and its tags as text, code stands in a card whose copy works, and a quote's tap
// brings the quoted message forward.
TEST_F(ChatPageContentTest, RowsShowTheirContentViews) {
    seedConversation(kDirect, 0, 4);
    storeRow(kDirect, 1, "see https://example.com/a and file:///etc/passwd");
    storeRow(kDirect, 2, "**bold** <b>tag</b>\n\n- [x] done\n\n| a | b |\n|---|---|\n| 1 | 2 |");
    storeRow(kDirect, 3, "```json\n{\"a\": 1}\n```");
    storeRow(kDirect, 4, "answer",
          {{"replyTo", QVariantMap{{"messageId", QStringLiteral("%1-1").arg(kDirect)}, {"senderId", kBob}, {"senderName", "Bob"},
                                   {"content", "see https://example.com/a"}, {"contentType", 0}}}});
    open(directChat());

    // The plain row: a real click on its address reaches the browser; file: is no link.
    MessageTextView* plain = waitFor<MessageTextView>([](MessageTextView* v) {
        return v->document()->toPlainText().startsWith("see https://");
    });
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->linkTargets(), QStringList{"https://example.com/a"});
    QTextCursor at(plain->document());
    at.setPosition(int(plain->document()->toPlainText().indexOf("example")));
    const QRect caret = plain->document()->documentLayout()->blockBoundingRect(at.block()).toRect();
    const QPoint linkPoint = plain->textOrigin() +
                             QPoint(QFontMetrics(plain->document()->defaultFont()).horizontalAdvance("see https://exa"), caret.center().y());
    QTest::mouseClick(plain, Qt::LeftButton, {}, linkPoint);
    EXPECT_EQ(opened, QStringList{"https://example.com/a"});

    // Markdown: the tag as typed, the task's box, the table's cells.
    MessageTextView* markdown = find<MessageTextView>([](MessageTextView* v) { return v->accessibleText().contains("done"); });
    ASSERT_NE(markdown, nullptr);
    const QString text = markdown->accessibleText();
    EXPECT_TRUE(text.contains("bold")) << text.toStdString();
    EXPECT_FALSE(text.contains("**")) << text.toStdString();
    EXPECT_TRUE(text.contains("<b>tag</b>")) << text.toStdString();
    EXPECT_TRUE(text.contains("☑ done")) << text.toStdString();

    // The code card copies its code.
    CodeBlockView* code = find<CodeBlockView>();
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->language(), "json");
    QTest::mouseClick(code->copyButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "{\"a\": 1}");
    EXPECT_EQ(code->copyButton()->text(), "已复制");

    // The quote's tap highlights the quoted message.
    QuoteBlock* quote = find<QuoteBlock>();
    ASSERT_NE(quote, nullptr);
    EXPECT_EQ(quote->quoteBox()->sender(), "Bob");
    QTest::mouseClick(quote->quoteBox(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return page->state().controller().highlightedMessageId == QStringLiteral("%1-1").arg(kDirect); }, 5000));
}

// An own message's mark changes in place: sending until the server takes it, then sent.
TEST_F(ChatPageContentTest, StatusMarkFollowsTheMessage) {
    connect();
    seedConversation(kDirect, 0, 0);
    ChatPage& p = open(directChat());
    ChatInputEdit* edit = p.inputArea()->edit();
    QTest::keyClicks(edit, "hello");
    QTest::keyClick(edit, Qt::Key_Return);
    StatusMarkView* mark = waitFor<StatusMarkView>();
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->accessibleName(), "发送中");
    ASSERT_TRUE(runUntil([&] {
        StatusMarkView* now = find<StatusMarkView>();
        return now != nullptr && now->accessibleName() == QStringLiteral("已发送");
    }, 10000));
}

// The bottom bar: a channel shows its notice; a group muted for everybody or for the user shows
// the matching one and no input.
TEST_F(ChatPageContentTest, BottomBarNotices) {
    seedConversation(kDirect, 2, 0);
    ChatPage& channel = open({{"id", kDirect}, {"type", 2}, {"name", "News"}});
    InputNotice* notice = waitFor<InputNotice>();
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), "官方公众号");
    EXPECT_FALSE(channel.inputArea()->isVisible());
    delete page;

    connect();
    link.control("/__test/groups/settings", QJsonObject{{"conversationId", kGroup}, {"mutedMembers", QJsonArray{kAlice}}});
    runTask(store.db().upsertConversations({QVariantMap{{"id", kGroup}, {"type", 1}, {"groupName", kGroupName}}}));
    ChatPage& group = open({{"id", kGroup}, {"type", 1}, {"groupName", kGroupName}});
    notice = waitFor<InputNotice>([](InputNotice* n) { return n->text() == QStringLiteral("您已被禁言"); });
    ASSERT_NE(notice, nullptr) << (find<InputNotice>() ? find<InputNotice>()->text().toStdString() : "no notice");
    EXPECT_FALSE(group.inputArea()->isVisible());
}

// "@" in a group offers the members, 所有人 first for the group's owner; a row chosen the way
// assistive technology does inserts "@name ".
TEST_F(ChatPageContentTest, MentionPickerInsertsTheName) {
    connect();
    runTask(store.db().upsertConversations({QVariantMap{{"id", kGroup}, {"type", 1}, {"groupName", kGroupName}}}));
    ChatPage& p = open({{"id", kGroup}, {"type", 1}, {"groupName", kGroupName}});
    ASSERT_TRUE(runUntil([&] { return p.state().controller().members().contains(kBob); }, 10000));
    ChatInputEdit* edit = p.inputArea()->edit();
    QTest::keyClicks(edit, "@");
    MentionPicker* picker = waitFor<MentionPicker>([](MentionPicker* m) { return !m->rows().isEmpty(); });
    ASSERT_NE(picker, nullptr);
    QStringList names;
    for (MentionRow* row : picker->rows()) names << row->accessibleName();
    ASSERT_FALSE(names.isEmpty());
    EXPECT_EQ(names.first(), "所有人") << names.join(',').toStdString();
    EXPECT_TRUE(names.contains(kBobName)) << names.join(',').toStdString();
    MentionRow* bob = nullptr;
    for (MentionRow* row : picker->rows())
        if (row->accessibleName() == kBobName) bob = row;
    ASSERT_NE(bob, nullptr);
    QAccessible::queryAccessibleInterface(bob)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(runUntil([&] { return edit->text() == "@" + kBobName + " "; }, 5000)) << edit->text().toStdString();
}

}  // namespace
}  // namespace vontu::test

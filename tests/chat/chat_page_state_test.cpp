// The chat page's state over alice's real controller, engine and store against the test server,
// every timer on the manual clock: sending text, drafts, landing on a target, quote jumps,
// multi-select, mentions, the typing pace, the scroll rule, drop and paste.
#include "chat_engine_fixture.h"

#include "chat/chat_page_state.h"
#include "chat/clipboard_reader.h"
#include "support/print_qt.h"

#include <QFile>
#include <QJsonArray>

namespace vontu::test {
namespace {

class FakeClipboard final : public ClipboardReader {
public:
    QStringList fileList;
    std::optional<ClipboardImage> picture;
    QString plain;
    QStringList files() const override { return fileList; }
    std::optional<ClipboardImage> image() const override { return picture; }
    QString text() const override { return plain; }
};

class ChatPageStateTest : public ChatEngineFixture {
protected:
    void SetUp() override {
        ChatEngineFixture::SetUp();
        ChatSendingHooks hooks;
        hooks.confirmAndSendFiles = [this](ChatController&, const QStringList& paths) { confirmedFiles << paths; };
        hooks.sendMediaFile = [this](ChatController&, const QString& path, const QString& mime, const QString& source) {
            media << QStringList{path, mime, source};
        };
        ChatPageState::setSendingHooks(hooks);
    }
    void releaseChat() override {
        ChatPageState::setSendingHooks({});
        for (auto& s : states) s->tearDown();
    }
    void releaseChatObjects() override { states.clear(); }

    ChatPageState& open(QVariantMap conversation, std::optional<qint64> target = std::nullopt) {
        ChatPageOptions options{std::move(conversation), target, false, false, ChatServices{ws.get(), &store.db(), &friends, nullptr, nullptr}};
        states.push_back(std::make_unique<ChatPageState>(options));
        ChatPageState& s = *states.back();
        s.setToastSink([this](const QString& text, AppToastType) { toasts << text; });
        bool started = false;
        QObject::connect(&s, &ChatPageState::started, &s, [&started] { started = true; });
        s.start(&scroll);
        EXPECT_TRUE(runUntil([&] { return started; }, 10000));
        settle();
        return s;
    }

    std::vector<std::unique_ptr<ChatPageState>> states;
    QList<QStringList> confirmedFiles;
    QList<QStringList> media;
};

QVariantMap directChat() {
    return {{"id", kDirect}, {"type", 0}, {"peerId", kBob}, {"name", "Bob"}};
}
QVariantMap group() {
    return {{"id", kGroup}, {"type", 1}, {"groupName", "Vontu 开发群"}};
}

// A sent text shows at once as one pending row ("刚刚") and the input empties; the server's copy
// replaces it: one row with its seqId, stored, no pending record left, the draft cleared.
TEST_F(ChatPageStateTest, SentTextIsPendingThenDelivered) {
    connect();
    seedConversation(kDirect, 0, 0);
    runTask(store.db().saveDraft(kDirect, QStringLiteral("old draft")));
    ChatPageState& s = open(directChat());
    s.input().setText(QStringLiteral("hello"));
    s.sendInputText();
    ASSERT_EQ(s.controller().rows().size(), 1);
    EXPECT_TRUE(s.controller().rows().pendingAt(0));
    EXPECT_EQ(s.controller().rows().at(0).value("time"), "刚刚");
    EXPECT_EQ(s.input().text(), "");
    ASSERT_TRUE(runUntil([&] { return s.controller().rows().size() == 1 && !s.controller().rows().pendingAt(0); }, 10000));
    settle();
    EXPECT_EQ(s.controller().rows().size(), 1);
    EXPECT_GT(s.controller().rows().seqAt(0), 0);
    EXPECT_TRUE(runTask(store.db().getPendingMessages(kDirect)).isEmpty());
    EXPECT_EQ(runTask(store.db().getDraft(kDirect)), std::nullopt);
    const QList<QJsonObject> wire = sent("chat_message");
    ASSERT_EQ(wire.size(), 1);
    EXPECT_EQ(wire.first().value("content").toString(), "hello");
    EXPECT_FALSE(wire.first().contains("mentions"));
}

// What the caller refuses (blank, over 5000 units) sends nothing and keeps the input; 5000 units go.
TEST_F(ChatPageStateTest, LengthLimitOfTheCaller) {
    connect();
    seedConversation(kDirect, 0, 0);
    ChatPageState& s = open(directChat());
    s.input().setText(QStringLiteral(" \n "));
    s.sendInputText();
    s.input().setText(QString(5001, QLatin1Char('x')));
    s.sendInputText();
    EXPECT_EQ(toasts, QStringList{"消息过长,请精简到 5000 字以内"});
    EXPECT_EQ(s.input().text().size(), 5001);
    EXPECT_TRUE(s.controller().rows().isEmpty());
    s.input().setText(QString(5000, QLatin1Char('x')));
    s.sendInputText();
    EXPECT_EQ(s.controller().rows().size(), 1);
}

// A quoting text carries replyToMessageId and its summary; the reply target is consumed.
TEST_F(ChatPageStateTest, QuotingText) {
    connect();
    seedConversation(kDirect, 0, 3);
    seed(kDirect, 1, 3);
    ChatPageState& s = open(directChat());
    s.controller().replyTarget = s.controller().rows().at(0);
    s.input().setText(QStringLiteral("re"));
    s.sendInputText();
    EXPECT_FALSE(s.controller().replyTarget.has_value());
    settle();
    const QList<QJsonObject> wire = sent("chat_message");
    ASSERT_EQ(wire.size(), 1);
    EXPECT_EQ(wire.first().value("replyToMessageId").toString(), QStringLiteral("%1-3").arg(kDirect));
    const qsizetype pending = s.controller().rows().indexOfId(s.controller().rows().at(0).value("id").toString());
    EXPECT_EQ(s.controller().rows().at(pending).value("replyTo").toMap().value("content"), "m3");
}

// A mention from an avatar goes out with the text; one the user deleted again does not.
TEST_F(ChatPageStateTest, MentionsThatStillStand) {
    connect();
    seedConversation(kGroup, 1, 0);
    ChatPageState& s = open(group());
    s.mentionSender(kBob, QStringLiteral(" bob "));
    EXPECT_EQ(s.input().text(), "@bob ");
    s.insertTextAtCursor(QStringLiteral("hi"));
    s.sendInputText();
    s.mentionSender(kBob, QStringLiteral("bob"));
    s.input().setText(QStringLiteral("no one"));
    s.sendInputText();
    s.mentionSender(kAlice, QStringLiteral("me"));  // never oneself
    EXPECT_EQ(s.input().text(), "");
    settle();
    const QList<QJsonObject> wire = sent("chat_message");
    ASSERT_EQ(wire.size(), 2);
    EXPECT_EQ(wire.at(0).value("content").toString(), "@bob hi");
    EXPECT_EQ(wire.at(0).value("mentions").toArray(), QJsonArray{kBob});
    EXPECT_FALSE(wire.at(1).contains("mentions"));
}

// Typing sends typing_status at most once per 3 s, never for a blank input; the picker state
// follows the "@" in a group.
TEST_F(ChatPageStateTest, TypingPaceAndPicker) {
    connect();
    seedConversation(kGroup, 1, 0);
    ChatPageState& s = open(group());
    const int before = int(sent("typing_status").size());
    s.input().setText(QStringLiteral("a"));
    advance(1000);
    s.input().setText(QStringLiteral("ab @Bo"));
    EXPECT_TRUE(s.controller().mentionActive);
    EXPECT_EQ(s.controller().mentionQuery, "bo");
    advance(1900);
    s.input().setText(QStringLiteral("ab @Bo x"));
    EXPECT_FALSE(s.controller().mentionActive);
    settle();
    EXPECT_EQ(int(sent("typing_status").size()), before + 1);
    advance(200);
    s.input().setText(QStringLiteral("ab @Bo xy"));
    s.input().setText(QString());
    advance(5000);
    s.input().setText(QStringLiteral(" "));
    settle();
    EXPECT_EQ(int(sent("typing_status").size()), before + 2);
}

// The stored draft comes back with its spaces and the cursor at its end; one of spaces only is
// none; what the user typed before the store answered is kept.
TEST_F(ChatPageStateTest, Drafts) {
    seedConversation(kDirect, 0, 0);
    {
        ChatPageState& s = open(directChat());
        s.input().setText(QStringLiteral("  draft  "));
        s.tearDown();
        settle();
        EXPECT_EQ(runTask(store.db().getDraft(kDirect)), std::optional<QString>("  draft  "));
    }
    ChatPageState& again = open(directChat());
    EXPECT_EQ(again.input().text(), "  draft  ");
    EXPECT_EQ(again.input().selectionBase(), 9);
    again.input().setText(QStringLiteral("   "));
    again.tearDown();
    settle();
    EXPECT_EQ(runTask(store.db().getDraft(kDirect)), std::nullopt);

    runTask(store.db().saveDraft(kDirect, QStringLiteral("stored")));
    ChatPageOptions options{directChat(), std::nullopt, false, false, ChatServices{ws.get(), &store.db(), &friends, nullptr, nullptr}};
    states.push_back(std::make_unique<ChatPageState>(options));
    ChatPageState& typing = *states.back();
    typing.start(&scroll);
    typing.input().setText(QStringLiteral("typed first"));
    settle();
    EXPECT_EQ(typing.input().text(), "typed first");
}

// A loaded target is highlighted for 2 s; a target merged within 15 s is highlighted when it
// comes; one later is not.
TEST_F(ChatPageStateTest, LandingOnTarget) {
    seedConversation(kDirect, 0, 10);
    seed(kDirect, 1, 10);
    ChatPageState& s = open(directChat(), 5);
    settle();
    EXPECT_EQ(s.controller().highlightedMessageId, std::optional<QString>(QStringLiteral("%1-5").arg(kDirect)));
    advance(2000);
    EXPECT_FALSE(s.controller().highlightedMessageId.has_value());

    for (const int arrivesAfterMs : {14000, 16000}) {
        ChatPageState& late = open(directChat(), 40);
        advance(arrivesAfterMs);
        late.controller().mergeMessages({late.controller().normaliseStoreRow(
            {{"id", "late"}, {"conversation_id", kDirect}, {"sender_id", kBob}, {"content", "x"}, {"seq_id", 40}, {"created_at", 1}})});
        late.controller().notifyMessages();
        settle();
        EXPECT_EQ(late.controller().highlightedMessageId.has_value(), arrivesAfterMs < 15000) << arrivesAfterMs;
        late.tearDown();
    }
}

// A quote of a loaded message highlights it; one only in the store opens a new page at its
// seqId; one in neither does nothing.
TEST_F(ChatPageStateTest, QuoteJumps) {
    seedConversation(kDirect, 0, 100);
    seed(kDirect, 1, 100);
    ChatPageState& s = open(directChat());
    QList<qint64> opened;
    QObject::connect(&s, &ChatPageState::openAtSeqRequested, &s, [&opened](qint64 seq) { opened << seq; });
    runTask(s.jumpToQuotedMessage(QStringLiteral("%1-100").arg(kDirect)));
    settle();
    EXPECT_EQ(s.controller().highlightedMessageId, std::optional<QString>(QStringLiteral("%1-100").arg(kDirect)));
    ASSERT_LT(s.controller().rows().indexOfId(QStringLiteral("%1-2").arg(kDirect)), 0);
    runTask(s.jumpToQuotedMessage(QStringLiteral("%1-2").arg(kDirect)));
    runTask(s.jumpToQuotedMessage(QStringLiteral("nowhere")));
    EXPECT_EQ(opened, QList<qint64>{2});
    EXPECT_TRUE(toasts.isEmpty());
}

// Entering selects exactly one; the 101st pick is refused with its toast; a pick can be dropped
// and another taken; dropping the last keeps the mode; exit empties it.
TEST_F(ChatPageStateTest, MultiSelect) {
    seedConversation(kDirect, 0, 0);
    ChatPageState& s = open(directChat());
    s.enterSelection("x");
    s.enterSelection("m0");
    EXPECT_EQ(s.selectedIds().ids(), QStringList{"m0"});
    for (int i = 1; i < 100; ++i) s.toggleSelection(QStringLiteral("m%1").arg(i));
    const qint64 version = s.selectionVersion.value();
    s.toggleSelection("m100");
    EXPECT_EQ(s.selectedIds().size(), 100);
    EXPECT_EQ(s.selectionVersion.value(), version);
    EXPECT_EQ(toasts, QStringList{"最多选择 100 条消息"});
    s.toggleSelection("m5");
    s.toggleSelection("m100");
    EXPECT_TRUE(s.selectedIds().contains("m100"));
    EXPECT_FALSE(s.selectedIds().contains("m5"));
    s.exitSelectionMode();
    s.enterSelection("only");
    s.toggleSelection("only");
    EXPECT_TRUE(s.selectionMode());
    EXPECT_TRUE(s.selectedIds().isEmpty());
    EXPECT_TRUE(s.callbacks().isSelectionMode());
    s.exitSelectionMode();
    EXPECT_FALSE(s.selectionModeNotifier.value());
}

// A paste hands files on before pictures, pictures before text; pasted PNG bytes keep their
// format; text replaces the selection. A drop ends the drag and hands its files on.
TEST_F(ChatPageStateTest, PasteAndDrop) {
    seedConversation(kDirect, 0, 0);
    ChatPageState& s = open(directChat());
    const QByteArray png("\x89PNG\r\n\x1a\nrest", 12);
    FakeClipboard clip;
    clip.fileList = {"/tmp/a.txt"};
    clip.picture = ClipboardImage{png, "image/png"};
    clip.plain = "text";
    s.handlePaste(clip);
    clip.fileList.clear();
    s.handlePaste(clip);
    clip.picture.reset();
    s.input().setText(QStringLiteral("hello world"));
    s.input().setSelection(6, 11);
    s.handlePaste(clip);
    EXPECT_EQ(confirmedFiles, (QList<QStringList>{{"/tmp/a.txt"}}));
    ASSERT_EQ(media.size(), 1);
    EXPECT_TRUE(media.first().at(0).endsWith(".png")) << media.first().at(0).toStdString();
    EXPECT_EQ(media.first().mid(1), (QStringList{"image/png", "paste.image_bytes"}));
    QFile file(media.first().at(0));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), png);
    EXPECT_EQ(s.input().text(), "hello text");
    EXPECT_EQ(s.input().selectionBase(), 10);

    s.onDropEnter();
    EXPECT_TRUE(s.isDragging());
    s.onDragDone({"/tmp/b.png", "/tmp/c.pdf"});
    s.onDragDone({});
    EXPECT_FALSE(s.isDragging());
    EXPECT_EQ(confirmedFiles.size(), 2);
    EXPECT_EQ(confirmedFiles.last(), (QStringList{"/tmp/b.png", "/tmp/c.pdf"}));
}

}  // namespace
}  // namespace vontu::test

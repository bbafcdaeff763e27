// The chat input's and frame's pure rules, as tables of their edge cases.
#include "chat/chat_input_rules.h"

#include "support/print_qt.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

// The send checks run in their order (friendship before HTML), count links only in groups that
// block them, and let a "<" that opens no tag through.
TEST(ChatInputRules, OutgoingTextChecks) {
    const QVariantMap direct{{"type", 0}};
    const QVariantMap stranger{{"type", 0}, {"isFriend", false}};
    const QVariantMap group{{"type", 1}};
    const QVariantMap channel{{"type", 2}, {"isFriend", false}};
    const QString notFriend = QStringLiteral("对方不是你的好友，请先添加对方为好友后再尝试");
    const QString html = QStringLiteral("消息中不能包含HTML代码");
    const QString links = QStringLiteral("本群禁止发送链接");
    struct Case {
        const char* name;
        QString text;
        QVariantMap conversation;
        bool blockLinks;
        bool hasId;
        QString toast;  // "-" for a text that may go, "" for a silent refusal
    };
    const QList<Case> cases = {
        {"spaces and newlines", " \n\t ", direct, false, true, ""},
        {"plain", "hello", direct, false, true, "-"},
        {"bold tag", "a <b>x</b>", direct, false, true, html},
        {"less-than then space", "1 < 2 and 3 > 2", direct, false, true, "-"},
        {"less-than then digit", "<3 you>", direct, false, true, "-"},
        {"stranger with a tag: friendship first", "<b>x</b>", stranger, false, true, notFriend},
        {"friendship unknown", "hi", QVariantMap{{"type", 0}, {"isFriend", QVariant()}}, false, true, "-"},
        {"channel ignores friendship", "hi", channel, false, true, "-"},
        {"capital web prefix in a blocking group", "see WWW.EXAMPLE.ORG", group, true, true, links},
        {"word ending in .cn", "go to foo.cn now", group, true, true, links},
        {"capital .COM", "HOST.COM", group, true, true, links},
        {"link in a group that allows links", "www.example.org", group, false, true, "-"},
        {"link in a one-to-one chat", "www.example.org", QVariantMap{{"type", 0}}, true, true, "-"},
        {"no conversation id", "hi", direct, false, false, QStringLiteral("会话异常，无法发送消息")},
    };
    for (const Case& c : cases) {
        const auto refusal = refuseOutgoingText(c.text, {c.conversation, c.blockLinks, c.hasId});
        EXPECT_EQ(refusal ? refusal->toast : QStringLiteral("-"), c.toast) << c.name;
    }
    EXPECT_EQ(refuseOutgoingText("<b>x</b>", {stranger, false, true})->type, AppToastType::warning);
}

// The counter is absent below 4500 units, grey up to 5000 and red beyond; units are UTF-16, so an
// emoji counts twice.
TEST(ChatInputRules, LengthCounter) {
    struct Case {
        qsizetype units;
        LengthCounterLook look;
        const char* text;
    };
    const Case cases[] = {{4499, LengthCounterLook::hidden, ""},
                          {4500, LengthCounterLook::normal, "4500/5000"},
                          {5000, LengthCounterLook::normal, "5000/5000"},
                          {5001, LengthCounterLook::over, "5001/5000"}};
    for (const Case& c : cases) EXPECT_EQ(lengthCounter(c.units), (LengthCounter{c.look, QString::fromLatin1(c.text)})) << c.units;
    EXPECT_EQ(QStringLiteral("😀").size(), 2);
}

// The picker opens for an "@" before the cursor with no blank in between, even inside a word, and
// never outside groups.
TEST(ChatInputRules, MentionDetection) {
    struct Case {
        const char* name;
        QString text;
        int cursor;
        bool isGroup;
        std::optional<MentionQuery> expected;
    };
    const QList<Case> cases = {
        {"inside a word", "ab@Cd", 5, true, MentionQuery{"cd", 2}},
        {"bare @", "hi @", 4, true, MentionQuery{"", 3}},
        {"space after @", "@bob x", 6, true, std::nullopt},
        {"newline after @", "@bo\nb", 5, true, std::nullopt},
        {"last @ wins", "@a @bo", 6, true, MentionQuery{"bo", 3}},
        {"cursor before the @", "x@bob", 1, true, std::nullopt},
        {"cursor 0", "@bob", 0, true, std::nullopt},
        {"cursor beyond the text", "@bob", 9, true, std::nullopt},
        {"one-to-one chat", "@bob", 4, false, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(detectMention(c.text, c.cursor, c.isGroup), c.expected) << c.name;
}

// The three insertions: a picked mention replaces "@query" and keeps what follows; a sender's
// mention adds a blank before it after a letter, none at the start; text replaces the selection.
TEST(ChatInputRules, Insertions) {
    EXPECT_EQ(insertPickedMention("hi @bo tail", 6, 3, "bob"), (TextEdit{"hi @bob  tail", 8}));
    EXPECT_EQ(insertPickedMention("@b", -1, 0, "bob"), (TextEdit{"@bob ", 5}));
    EXPECT_EQ(insertSenderMention("hi", 2, 2, "  Bob  "), (TextEdit{"hi @Bob ", 8}));
    EXPECT_EQ(insertSenderMention("", -1, -1, "Bob"), (TextEdit{"@Bob ", 5}));
    EXPECT_EQ(insertSenderMention("a ", 2, 2, "Bob"), (TextEdit{"a @Bob ", 7}));
    EXPECT_EQ(insertSenderMention("a xyz", 2, 5, "Bob"), (TextEdit{"a @Bob ", 7}));
    EXPECT_EQ(insertSenderMention("abc", 1, 1, "   "), std::nullopt);
    EXPECT_EQ(insertAtSelection("hello world", 6, 11, "there"), (TextEdit{"hello there", 11}));
    EXPECT_EQ(insertAtSelection("abc", -1, -1, "d"), (TextEdit{"abcd", 4}));
}

// Only mentions whose "@name" still stands are sent; an id with no recorded text is kept.
TEST(ChatInputRules, MentionsStillInText) {
    const QHash<QString, QStringList> texts{{"1", {"@bob "}}, {"2", {"@carol "}}};
    struct Case {
        const char* name;
        QString text;
        QStringList ids;
        QStringList kept;
    };
    const QList<Case> cases = {
        {"both stand", "@bob @carol hi", {"1", "2"}, {"1", "2"}},
        {"carol deleted", "@bob hi", {"1", "2"}, {"1"}},
        {"trailing blank trimmed away", "hi @bob", {"1"}, {"1"}},
        {"name cut short", "@bo hi", {"1"}, {}},
        {"picked twice", "@bob", {"1", "1"}, {"1"}},
        {"unknown text kept", "hi", {"9"}, {"9"}},
    };
    for (const Case& c : cases) EXPECT_EQ(mentionsStillInText(c.text, c.ids, texts), c.kept) << c.name;
}

// The typing signal goes out at most once in 3 whole seconds.
TEST(ChatInputRules, TypingPace) {
    EXPECT_TRUE(typingSignalDue(std::nullopt, 0));
    EXPECT_FALSE(typingSignalDue(1000, 3999));
    EXPECT_TRUE(typingSignalDue(1000, 4000));
}

// The reply preview's label by content type (read as a truncated number) and its sender line.
TEST(ChatInputRules, ReplyPreview) {
    struct Case {
        QVariant type;
        const char* label;
    };
    const QList<Case> cases = {{1, "[图片]"},    {1.0, "[图片]"},    {2, "[语音]"},      {3, "[视频]"},     {4, "[文件]"},
                               {5, "[通话]"},    {8, "[表情]"},      {10, "[转账]"},     {11, "[红包]"},    {12, "[钱包通知]"},
                               {13, "[名片]"},   {14, "[名片]"},     {15, "[合并转发]"}, {16, "[会议]"},    {19, "[实况图]"},
                               {17, "raw"},      {18, "raw"},        {0, "raw"},         {-1, "raw"},       {QVariant(), "raw"}};
    for (const Case& c : cases) {
        QVariantMap m{{"text", "raw"}};
        if (!c.type.isNull()) m.insert("contentType", c.type);
        EXPECT_EQ(replyPreviewText(m), QString::fromUtf8(c.label)) << c.type.toString().toStdString();
    }
    EXPECT_EQ(replyPreviewText({{"contentType", 6}, {"content", "c"}}), "c");

    const QHash<QString, QVariantMap> members{{"7", {{"myNickname", QVariant()}, {"displayName", "Seven"}}}};
    const QVariantMap direct{{"type", 0}, {"name", "Bob"}};
    struct Sender {
        const char* name;
        QVariantMap message;
        QString expected;
    };
    const QList<Sender> senders = {
        {"own name", {{"senderId", "7"}, {"senderName", "Sam"}}, "Sam"},
        {"name equal to id falls to the member", {{"senderId", "7"}, {"senderName", "7"}}, "Seven"},
        {"me without a member entry", {{"senderId", "1"}}, "你"},
        {"peer without a name: the conversation", {{"senderId", "2"}}, "Bob"},
    };
    for (const Sender& s : senders) EXPECT_EQ(replyPreviewSenderName(s.message, members, "1", direct), s.expected) << s.name;
    // The summary of a quoting text: the conversation names a peer, but not the user.
    EXPECT_EQ(quotedSenderName({{"senderId", "1"}, {"senderName", ""}}, {}, "1", direct), "");
    EXPECT_EQ(quotedSenderName({{"senderId", "1"}}, {}, "1", direct), "1");
    EXPECT_EQ(quotedSenderName({{"senderId", "2"}}, {}, "1", direct), "Bob");
}

// Owner or administrator only in groups, and only from a real list of administrators.
TEST(ChatInputRules, OwnerOrAdmin) {
    struct Case {
        const char* name;
        QVariantMap conversation;
        bool expected;
    };
    const QList<Case> cases = {
        {"owner", {{"type", 1}, {"ownerId", "1"}}, true},
        {"owner_id", {{"type", 1}, {"owner_id", "1"}}, true},
        {"admin in list", {{"type", 1}, {"adminIds", QVariantList{"3", "1"}}}, true},
        {"admin_ids", {{"type", 1}, {"admin_ids", QVariantList{"1"}}}, true},
        {"admins as text", {{"type", 1}, {"adminIds", "1"}}, false},
        {"owner outside a group", {{"type", 0}, {"ownerId", "1"}}, false},
        {"member", {{"type", 1}, {"ownerId", "2"}}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(isOwnerOrAdmin(c.conversation, "1"), c.expected) << c.name;
}

// The header's titles: a group's remark, name and count; a chat's remark or name; "Chat" for none.
TEST(ChatInputRules, Titles) {
    struct Case {
        const char* name;
        QVariantMap conversation;
        int members;
        QString expected;
    };
    const QList<Case> cases = {
        {"group members not loaded", {{"type", 1}, {"groupName", "Team"}}, 0, "Team(0)"},
        {"empty remark", {{"type", 1}, {"groupRemark", ""}, {"groupName", "Team"}}, 3, "Team(3)"},
        {"remark", {{"type", 1}, {"group_remark", "Mine"}, {"groupName", "Team"}}, 3, "Mine(3)"},
        {"empty groupName hides name", {{"type", 1}, {"groupName", ""}, {"name", "N"}}, 2, "群聊(2)"},
        {"no name", {{"type", 1}}, 5, "群聊(5)"},
        {"remark of a chat", {{"type", 0}, {"peerRemark", "B"}, {"name", "Bob"}}, 0, "B"},
        {"empty stored remark of a chat", {{"type", 0}, {"peer_remark", ""}, {"name", "Bob"}}, 0, "Bob"},
        {"channel name", {{"type", 2}, {"name", "News"}}, 0, "News"},
        {"no title", {{"type", 0}}, 0, "Chat"},
    };
    for (const Case& c : cases) EXPECT_EQ(chatTitle(c.conversation, c.members), c.expected) << c.name;
    EXPECT_EQ(selectionTitle(0), "请选择消息");
    EXPECT_EQ(selectionTitle(3), "已选 3 条");
    EXPECT_EQ(headerPeerId({{"peer_user_id", "9"}}), "9");
    EXPECT_EQ(headerPeerId({}), "");
}

// The text area's height stays within 80 and 400 whatever the drag.
TEST(ChatInputRules, InputHeight) {
    EXPECT_EQ(inputHeightAfterDrag(120, -500), 400);
    EXPECT_EQ(inputHeightAfterDrag(120, 100), 80);
    EXPECT_EQ(inputHeightAfterDrag(120, -30), 150);
}

// File types by ending in any case; picture bytes by their signature.
TEST(ChatInputRules, FileTypes) {
    struct Case {
        const char* path;
        std::optional<QString> mime;
    };
    const QList<Case> cases = {{"a.JPG", "image/jpeg"}, {"a.jpeg", "image/jpeg"}, {"a.png", "image/png"},
                               {"a.gif", "image/gif"},  {"a.webp", "image/webp"}, {"a.bmp", "image/bmp"},
                               {"a.HEIC", "image/heic"}, {"a.heif", "image/heif"}, {"a.mp4", "video/mp4"},
                               {"a.mov", "video/quicktime"}, {"a.avi", "video/x-msvideo"}, {"a.MKV", "video/x-matroska"},
                               {"a.m4v", "video/x-m4v"}, {"a.3gp", "video/3gpp"}, {"a.pdf", std::nullopt},
                               {"png", std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(mimeTypeForPath(c.path), c.mime) << c.path;
    EXPECT_TRUE(isHeicPath("x.HEIF"));
    EXPECT_TRUE(isImagePath("x.heic"));
    EXPECT_FALSE(isImagePath("x.mp4"));
    EXPECT_TRUE(isVideoPath("x.3GP"));

    struct Bytes {
        QByteArray bytes;
        const char* extension;
    };
    const QList<Bytes> pictures = {{QByteArray("\x89PNG\r\n\x1a\n....", 12), "png"},
                                   {QByteArray("\xff\xd8\xff\xe0", 4), "jpg"},
                                   {"GIF89a..", "gif"},
                                   {QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16), "webp"},
                                   {"BM......", "bmp"},
                                   {"hello", ""}};
    for (const Bytes& b : pictures) {
        const auto format = imageFormatOf(b.bytes);
        EXPECT_EQ(format ? format->extension : QString(), QString::fromLatin1(b.extension)) << b.extension;
    }
}

}  // namespace
}  // namespace vontu

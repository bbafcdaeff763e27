/*
 * Exercises the merged-forward functions from both ends, with no widgets involved. The writer
 * tests turn a conversation and its messages into JSON text and check titles, names and cuts. The
 * reader test feeds broken content back in and expects defaults. The record tests cover what a
 * record page needs from one record: size, time, initial, chip and place in the gallery. The tests
 * share no state, so they can run in any order.
 */
#include "message_views/merged_forward.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace vontu {
namespace {

// The macro must be a string literal, since it is joined to "/" at compile time. A file that does
// not open gives an empty array, so the comparison fails instead of crashing. Without the Text
// flag line ends are not translated, and a trailing newline in the file would count.
QByteArray fixture(const char* name) {
    QFile f(QStringLiteral(VONTU_MESSAGE_VIEWS_FIXTURES "/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The writer's text is what peers store and compare byte for byte: key order, compact form,
// UTF-8, cuts that keep whole characters, null times and the flattened labels.
TEST(MergedForwardWriter, MatchesTheHandWrittenFixture) {
    const QVariantMap conversation{{"type", 0}, {"peerUserName", "Bob 鲍勃"}};
    // One edge case a row: 21 letters, one past the cut; 20 characters under "content" with no
    // type; 19 letters and an emoji whose two UTF-16 units are the 20th and 21st, so a plain cut
    // would split it; a nested forward; no name or time.
    const QList<QVariantMap> messages{
        {{"senderId", "10001"}, {"senderName", "Alice 爱丽丝"}, {"contentType", 0}, {"text", "abcdefghijklmnopqrstu"}, {"createdAt", 1700000000000LL}},
        {{"senderId", "10002"}, {"senderName", "Bob"}, {"content", "一二三四五六七八九十一二三四五六七八九十"}, {"createdAt", 1700000001000LL}},
        {{"senderId", "10003"}, {"isMe", true}, {"contentType", 0}, {"text", QString::fromUtf8("abcdefghijklmnopqrs😀x")}, {"createdAt", 1700000002000LL}},
        {{"senderId", "10001"}, {"senderName", "Alice"}, {"contentType", 15}, {"text", R"({"title":"x","summary":[],"messages":[]})"}, {"createdAt", 1700000003000LL}},
        {{"senderId", "10002"}, {"contentType", 17}, {"text", "**粗体**"}},
    };
    EXPECT_EQ(mergedForwardContent(conversation, messages).toUtf8(), fixture("merged_forward_five.json"));
}

TEST(MergedForwardWriter, TitlesNamesAndCuts) {
    // A missing group name falls back to 群聊 and a missing peer name to 聊天记录, which is why the last
    // title repeats itself.
    EXPECT_EQ(mergedForwardTitle({{"type", 1}, {"groupName", "Dev"}}), QStringLiteral("Dev的聊天记录"));
    EXPECT_EQ(mergedForwardTitle({{"type", 1}}), QStringLiteral("群聊的聊天记录"));
    EXPECT_EQ(mergedForwardTitle({{"type", 0}}), QStringLiteral("聊天记录的聊天记录"));
    // A name that is present but empty stays empty; the fallback is for an absent one.
    EXPECT_EQ(mergedSenderName({{"senderName", ""}}, {}), QString());
    EXPECT_EQ(mergedSenderName({}, {}), QStringLiteral("对方"));
    // The limit is inclusive: 20 characters pass unchanged, 21 become 20 plus the dots. In the
    // nested case below, {"title":" takes ten, leaving room for a to j; the sender's name is not
    // counted.
    EXPECT_EQ(cutSummaryText(QString(20, QLatin1Char('a'))), QString(20, QLatin1Char('a')));
    EXPECT_EQ(cutSummaryText(QString(21, QLatin1Char('a'))), QString(20, QLatin1Char('a')) + "...");
    // The nested merged forward's summary shows its JSON text; the system notice its text.
    EXPECT_EQ(mergedSummaryLine({{"senderName", "A"}, {"contentType", 15}, {"text", R"({"title":"abcdefghijklmnop"})"}}, {}),
              QStringLiteral(R"(A: {"title":"abcdefghij...)"));
    EXPECT_EQ(mergedSummaryLine({{"senderName", "A"}, {"contentType", 6}, {"text", "notice"}}, {}), QStringLiteral("A: notice"));
    // A picture is flattened to its label and becomes type 0, so readers draw it as plain text.
    const auto image = mergedRecordOf({{"contentType", 1}, {"content", "{}"}}, {});
    EXPECT_EQ(image["content"], "[图片]");
    EXPECT_EQ(image["contentType"], 0);
}

// Readers never fail: content of the wrong shape gives the defaults.
TEST(MergedForwardReader, MalformedContent) {
    // The numbers are expected counts. Fields fall back separately, so a good title survives bad
    // lists, but one wrong element empties its whole list. Five summary lines are cut to three.
    const struct {
        QVariant content;
        const char* title;
        int summary;
        int records;
    } cases[] = {
        {QStringLiteral("plain text"), "聊天记录", 0, 0},
        {QStringLiteral("[1,2]"), "聊天记录", 0, 0},
        {42, "聊天记录", 0, 0},
        {QStringLiteral(R"({"title":5,"summary":"x","messages":{}})"), "聊天记录", 0, 0},
        {QStringLiteral(R"({"title":"T","summary":["a",1],"messages":[{},2]})"), "T", 0, 0},
        {QStringLiteral(R"({"title":"T","summary":["1","2","3","4","5"],"messages":[{},{}]})"), "T", 3, 2},
    };
    for (const auto& c : cases) {
        const MergedForwardView v = readMergedForward({{"content", c.content}});
        EXPECT_EQ(v.title, QString::fromUtf8(c.title)) << c.content.toString().toStdString();
        EXPECT_EQ(v.summary.size(), c.summary);
        EXPECT_EQ(v.records.size(), c.records);
    }
}

TEST(MergedForwardRecords, SizesTimesAndInitials) {
    EXPECT_EQ(recordSizeText(1023), QStringLiteral("1023 B"));
    EXPECT_EQ(recordSizeText(1536), QStringLiteral("1.5 KB"));
    EXPECT_EQ(recordSizeText(1048576), QStringLiteral("1.0 MB"));
    // Two GB is 2^31, one more than a 32-bit int holds, hence the LL.
    EXPECT_EQ(recordSizeText(1073741824LL * 2), QStringLiteral("2.0 GB"));
    // Built in local time, so the expected text does not depend on the machine's zone. Month and
    // day are unpadded, hour and minute are.
    const qint64 may3 = QDateTime(QDate(2024, 5, 3), QTime(9, 7)).toMSecsSinceEpoch();
    EXPECT_EQ(recordTimeText(may3).value_or(""), QStringLiteral("5/3 09:07"));
    EXPECT_FALSE(recordTimeText(QVariant()).has_value());
    // Far outside the range of a 64-bit millisecond count, so it must be refused before any
    // conversion.
    EXPECT_FALSE(recordTimeText(1e300).has_value());
    EXPECT_EQ(recordInitial(""), QStringLiteral("?"));
    EXPECT_EQ(recordInitial(QString::fromUtf8("😀bob")), QString::fromUtf8("😀"));
}

TEST(MergedForwardRecords, Chips) {
    // An amount may be a number or text. The receiver is shown beside an amount, not alone, and a
    // notice's detail needs a title. Unreadable meeting content counts as not ended.
    const struct {
        int type;
        const char* content;
        const char* chip;  // nullptr: drawn otherwise
    } cases[] = {
        {1, "{}", "[图片]"},
        {1, R"({"url":"u"})", nullptr},
        {2, "", "[语音消息]"},
        {4, R"({"name":"a.pdf"})", nullptr},
        {8, "x", "[表情]"},
        {10, R"({"amount":5})", "[转账] 5 积分"},
        {10, R"({"receiverName":"R"})", "[转账]"},
        {10, R"({"amount":"5","receiverName":"R"})", "[转账] 5 积分 → R"},
        {11, "{}", "[红包]"},
        {12, R"({"title":"T","detail":"D"})", "[通知] T: D"},
        {12, R"({"detail":"D"})", "[通知]"},
        {13, R"({"name":"N"})", "[个人名片] N"},
        {14, "{}", "[群聊名片]"},
        {16, R"({"status":"ended","title":"T"})", "[会议已结束] T"},
        {16, "not json", "[会议中]"},
        {15, "{}", nullptr},
        {0, "[图片]", nullptr},
    };
    for (const auto& c : cases) {
        const auto chip = recordChipText(c.type, QString::fromUtf8(c.content));
        if (c.chip) EXPECT_EQ(chip.value_or("<none>"), QString::fromUtf8(c.chip)) << c.type << c.content;
        else EXPECT_FALSE(chip.has_value()) << c.type << c.content;
    }
}

// Images A, video V, image B: the gallery is A, V, B; B opens at 2, V at 1.
TEST(MergedForwardRecords, Gallery) {
    // Three of the six records qualify: the text, the type 19 link and the picture with unreadable
    // content are left out.
    const QList<QVariantMap> records{
        {{"contentType", 1}, {"content", R"({"url":"A","thumbnail":"a"})"}},
        {{"contentType", 0}, {"content", "hi"}},
        {{"contentType", 3}, {"content", R"({"url":"V"})"}},
        {{"contentType", 19}, {"content", R"({"url":"L"})"}},
        {{"contentType", 1}, {"content", "broken"}},
        {{"contentType", 1}, {"content", R"({"url":"B","encrypted":{"k":1}})"}},
    };
    const auto gallery = recordGalleryItems(records);
    ASSERT_EQ(gallery.size(), 3);
    EXPECT_EQ(gallery.at(0).value("thumbnailUrl").toString(), QStringLiteral("a"));
    EXPECT_TRUE(gallery.at(2).contains("encrypted"));
    EXPECT_EQ(recordGalleryIndex(gallery, "B", false), 2);
    EXPECT_EQ(recordGalleryIndex(gallery, "V", true), 1);
    // An unknown url opens the first item.
    EXPECT_EQ(recordGalleryIndex(gallery, "nothing", false), 0);
}

}  // namespace
}  // namespace vontu

// What the message searches show of a hit: previews, highlighted ranges and time texts.

#include "chat/chat_history_search.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using searchtext::highlightRanges;

// QDateTime takes the date and time as local time here, and the expected texts below are local
// wall-clock times too, so a case such as 9:05 giving "09:05" does not depend on the machine's
// time zone.
qint64 localMs(int y, int mo, int d, int h, int mi) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi)).toMSecsSinceEpoch();
}

MessageSearchResult hit(qint64 type, const QString& content) {
    MessageSearchResult r;
    r.contentType = type;
    r.content = content;
    return r;
}

// Types without a case of their own, here 13 and -1, show the content unchanged, even when it is
// JSON. A transfer takes its amount as a number or a string and adds the arrow only when both
// names are there. Content that can't be parsed leaves the bare label, and a notice without a
// title falls back to the wallet label even if it has a detail.
TEST(SearchRules, PreviewText) {
    struct Case {
        qint64 type;
        const char* content;
        const char* preview;
    } cases[] = {
        {0, "hello", "hello"},
        {1, "{}", "[图片]"},
        {13, "{\"raw\":1}", "{\"raw\":1}"},
        {19, "", "[实况图]"},
        {-1, "neg", "neg"},
        {10, "{\"amount\":20,\"senderName\":\"A\",\"receiverName\":\"B\"}", "[转账] 20 积分 A → B"},
        {10, "{\"amount\":\"5\",\"senderName\":\"A\"}", "[转账] 5 积分"},
        {10, "not json", "[转账]"},
        {11, "{\"greeting\":\"恭喜发财\"}", "[红包] 恭喜发财"},
        {11, "{\"greeting\":\"\"}", "[红包]"},
        {12, "{\"title\":\"到账\",\"detail\":\"10 积分\"}", "[通知] 到账: 10 积分"},
        {12, "{\"title\":\"到账\",\"detail\":\"\"}", "[通知] 到账"},
        {12, "{\"title\":\"\",\"detail\":\"x\"}", "[钱包通知]"},
        {12, "[1,2]", "[钱包通知]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(searchtext::previewText(hit(c.type, QString::fromUtf8(c.content))), QString::fromUtf8(c.preview)) << c.content;
}

// Ranges are of the shown text, in its own letter case, never overlapping; a keyword whose
// lower-case form is longer ("İ") does not shift later ranges past the end.
TEST(SearchRules, HighlightRanges) {
    using Ranges = QList<QPair<int, int>>;
    // Each range is {start, length} in the text. Matching goes on after the end of a hit, so "aaa"
    // holds "aa" once, at 0, and not again at 1. The characters % and _ stand for themselves:
    // "50%" does not match "500".
    struct Case {
        const char* text;
        const char* keyword;
        Ranges ranges;
    } cases[] = {
        {"Hello and hello", "hello", {{0, 5}, {10, 5}}},
        {"ab AB aB", "Ab", {{0, 2}, {3, 2}, {6, 2}}},
        {"aaa", "aa", {{0, 2}}},
        {"nothing here", "xyz", {}},
        {"anything", "", {}},
        {"İİ x İ", "İ", {{0, 1}, {1, 1}, {5, 1}}},
        {"50% off, 500 off", "50%", {{0, 3}}},
        {"a_b and acb", "a_b", {{0, 3}}},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        const Ranges ranges = highlightRanges(text, QString::fromUtf8(c.keyword));
        EXPECT_EQ(ranges, c.ranges) << c.text << " / " << c.keyword;
        // EXPECT_EQ does not stop the test, so after a mismatch this still tells whether a range
        // runs past the end of the text.
        for (const auto& [start, length] : ranges) EXPECT_LE(start + length, text.size()) << c.text;
    }
}

// The calendar day decides, not the hours passed: 23:59 on 14 June is about twelve hours before
// now, yet it gets its date. The year appears only when it differs from that of now.
TEST(SearchRules, InChatTimeText) {
    const qint64 now = localMs(2026, 6, 15, 12, 0);
    struct Case {
        qint64 at;
        const char* text;
    } cases[] = {
        {localMs(2026, 6, 15, 9, 5), "09:05"},
        {localMs(2026, 3, 7, 9, 5), "3月7日 09:05"},
        {localMs(2026, 6, 14, 23, 59), "6月14日 23:59"},
        {localMs(2023, 12, 31, 23, 59), "2023年12月31日 23:59"},
    };
    for (const Case& c : cases) EXPECT_EQ(searchtext::inChatTimeText(c.at, now), QString::fromUtf8(c.text)) << c.text;
}

// Midnight still counts as today, and 0 gives no text. Days other than today and yesterday show
// month/day without a year, so 15 June 2025 reads "6/15"; a later day, 16 June, is written the
// same way.
TEST(SearchRules, GlobalTimeText) {
    const qint64 now = localMs(2026, 6, 15, 12, 0);
    struct Case {
        qint64 at;
        const char* text;
    } cases[] = {
        {0, ""},
        {localMs(2026, 6, 15, 0, 0), "00:00"},
        {localMs(2026, 6, 14, 23, 59), "昨天"},
        {localMs(2026, 6, 13, 23, 59), "6/13"},
        {localMs(2025, 6, 15, 12, 0), "6/15"},
        {localMs(2026, 6, 16, 8, 0), "6/16"},
    };
    for (const Case& c : cases) EXPECT_EQ(searchtext::globalTimeText(c.at, now), QString::fromUtf8(c.text)) << c.text;
}

TEST(SearchRules, ConversationOfHit) {
    MessageSearchResult r;
    r.conversationId = "c1";
    r.conversationType = 1;
    QVariantMap map = searchtext::conversationOfHit(r);
    EXPECT_EQ(map.value("id"), "c1");
    EXPECT_EQ(map.value("conversationId"), "c1");
    EXPECT_EQ(map.value("name"), "未知用户");
    EXPECT_EQ(map.value("avatar"), "");
    EXPECT_EQ(map.value("type").toLongLong(), 1);
    EXPECT_TRUE(map.value("peerUserName").isNull());
    // Without a name the map shows a placeholder under "name" but leaves "peerUserName" null; once
    // the hit has a name, that key carries it.
    r.conversationName = "Bob";
    EXPECT_EQ(searchtext::conversationOfHit(r).value("peerUserName"), "Bob");
}

}  // namespace
}  // namespace vontu

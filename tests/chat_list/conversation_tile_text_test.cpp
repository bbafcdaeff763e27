// What a row shows, worked out from its map: titles, time texts, the initials colour, the preview
// with its markers and highlights, the trailing marks, and where the add menu stands.

#include "chat_list/conversation_tile_text.h"
#include "chat_list/quick_action_menu.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace vontu {
namespace {

namespace tt = tiletext;

QString flat(const QList<tt::Span>& spans) {
    QStringList out;
    for (const tt::Span& s : spans) {
        const char* mark = s.mark == tt::Span::Mark::primary ? "P" : (s.mark == tt::Span::Mark::danger ? "D" : "");
        out << QString::fromLatin1(mark) + QLatin1Char('<') + s.text + QLatin1Char('>');
    }
    return out.join(QString());
}

// Remarks win, a null name falls back, an empty name stays empty: a title must never show "null".
TEST(ConversationTileTextTest, Titles) {
    const struct {
        QVariantMap map;
        const char* title;
    } cases[] = {
        {{{"type", 1}, {"groupRemark", ""}, {"groupName", QVariant()}}, "群聊"},
        {{{"type", 1}, {"groupRemark", ""}, {"groupName", ""}}, ""},
        {{{"type", 1}, {"groupRemark", "家人"}, {"groupName", "群"}}, "家人"},
        {{{"type", 0}, {"peer_remark", ""}, {"peerUserName", QVariant()}}, "未知会话"},
        {{{"type", 0}, {"peer_remark", "老王"}, {"peerUserName", "Wang"}}, "老王"},
        {{{"type", 2}, {"peerUserName", "Vontu 官方"}}, "Vontu 官方"},
    };
    for (const auto& c : cases) EXPECT_EQ(tt::titleOf(c.map), QString::fromUtf8(c.title));
}

// Seconds and milliseconds of one instant read alike; today, yesterday and older days differ.
TEST(ConversationTileTextTest, TimeTexts) {
    const QDateTime now(QDate(2026, 3, 10), QTime(15, 0));
    const auto at = [](QDate d, QTime t) { return QDateTime(d, t).toMSecsSinceEpoch(); };
    const qint64 morning = at(QDate(2026, 3, 10), QTime(9, 5));
    const struct {
        QVariant time;
        const char* text;
    } cases[] = {
        {morning, "09:05"},
        {morning / 1000, "09:05"},
        {at(QDate(2026, 3, 9), QTime(23, 59)), "昨天"},
        {at(QDate(2026, 3, 8), QTime(12, 0)), "3/8"},
        {at(QDate(2025, 12, 31), QTime(12, 0)), "12/31"},
        {0, ""},
        {-5, ""},
        {QVariant(), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(tt::timeText(c.time, now), QString::fromUtf8(c.text)) << c.time.toLongLong();
}

// The palette index stays in range for every name, the one whose hash wraps to the lowest 64-bit
// integer included; names away from that edge keep the colour the signed rule gave them.
TEST(ConversationTileTextTest, InitialsColourStaysInItsPalette) {
    // The lowest 64-bit integer has no signed absolute value; its magnitude is 2^63.
    EXPECT_EQ(tt::paletteIndexOfHash(0x8000000000000000ULL), static_cast<int>(0x8000000000000000ULL % 10));
    EXPECT_EQ(tt::paletteIndexOfHash(~0ULL), 1);  // -1
    for (const char* name : {"Alice", "张三", "", "Bob 鲍勃", "a very long name that wraps the hash many times over"}) {
        qint64 signedHash = 0;
        for (const QChar unit : QString::fromUtf8(name)) signedHash = static_cast<qint64>(static_cast<quint64>(signedHash) * 31 + unit.unicode());
        const int expected = static_cast<int>((signedHash < 0 ? -static_cast<quint64>(signedHash) : static_cast<quint64>(signedHash)) % 10);
        EXPECT_EQ(tt::initialsColourIndex(QString::fromUtf8(name)), expected) << name;
    }
    EXPECT_EQ(tt::initialOf(QString()), QStringLiteral("?"));
    EXPECT_EQ(tt::initialOf(QStringLiteral("alice")), QStringLiteral("A"));
    EXPECT_EQ(tt::initialOf(QStringLiteral("👍🏽ok")), QStringLiteral("👍🏽"));
}

// The preview's parts in order, with their marks: a draft hides everything else; mentions need
// unread messages, announcements do not; tags are highlighted for red packets and transfers, and
// for notices only while unread.
TEST(ConversationTileTextTest, PreviewComposition) {
    const QVariantMap group{{"type", 1}, {"lastMessageSenderName", "  Bob  "}, {"lastMessageContent", "hi"}, {"lastMessageContentType", 0}};
    const auto with = [](QVariantMap m, QVariantMap extra) {
        for (auto it = extra.cbegin(); it != extra.cend(); ++it) m.insert(it.key(), it.value());
        return m;
    };
    const struct {
        QVariantMap map;
        const char* expected;
    } cases[] = {
        {group, "<Bob: ><hi>"},
        {with(group, {{"type", 0}}), "<hi>"},
        {with(group, {{"draft", "写了一半"}, {"unreadCount", 2}, {"mentionedSeqIds", QVariantList{3}}}), "D<[草稿] ><写了一半>"},
        {with(group, {{"draft", "   "}}), "<Bob: ><hi>"},
        {with(group, {{"unreadCount", 2}, {"mentionedSeqIds", QVariantList{3}}}), "P<[有人@了你] ><Bob: ><hi>"},
        {with(group, {{"unreadCount", 0}, {"mentionedSeqIds", QVariantList{3}}}), "<Bob: ><hi>"},
        {with(group, {{"announcement", "公告"}, {"announcementRead", 0}}), "P<[有新群公告] ><Bob: ><hi>"},
        {with(group, {{"announcement", "公告"}, {"announcementRead", 1}}), "<Bob: ><hi>"},
        {with(group, {{"announcement", "[]"}}), "<Bob: ><hi>"},
        {with(group, {{"lastMessageContentType", 11}, {"lastMessageContent", R"({"greeting":"吉祥"})"}}), "<Bob: >P<[红包]>< 吉祥>"},
        {with(group, {{"lastMessageContentType", 12}, {"lastMessageContent", R"({"title":"到账"})"}}), "<Bob: ><[通知] 到账>"},
        {with(group, {{"lastMessageContentType", 12}, {"lastMessageContent", R"({"title":"到账"})"}, {"unreadCount", 1}}), "<Bob: >P<[通知]>< 到账>"},
        {with(group, {{"type", 0}, {"lastMessageContent", "[转账] 50"}}), "P<[转账]>< 50>"},
        {with(group, {{"type", 0}, {"lastMessageContent", "[通知] x"}}), "<[通知] x>"},
        {with(group, {{"type", 0}, {"lastMessageContentType", 10}, {"lastMessageContent", "{}"}}), "P<[转账]>"},
    };
    for (const auto& c : cases) EXPECT_EQ(flat(tt::previewSpans(c.map)), QString::fromUtf8(c.expected));
}

// The pill counts up to 99, then "99+"; a muted conversation shows a dot and its mark instead.
TEST(ConversationTileTextTest, TrailingMarks) {
    const struct {
        QVariantMap map;
        const char* pill;
        bool dot;
        bool muted;
    } cases[] = {
        {{{"unreadCount", 5}}, "5", false, false},
        {{{"unreadCount", 99}}, "99", false, false},
        {{{"unreadCount", 100}}, "99+", false, false},
        {{{"unreadCount", 7}, {"muted", true}}, "", true, true},
        {{{"unreadCount", 0}, {"muted", true}}, "", false, true},
        {{{"unreadCount", QVariant()}}, "", false, false},
    };
    for (const auto& c : cases) {
        const tt::Trailing t = tt::trailingOf(c.map);
        EXPECT_EQ(t.pill, QString::fromUtf8(c.pill));
        EXPECT_EQ(t.dot, c.dot);
        EXPECT_EQ(t.mutedMark, c.muted);
    }
}

// Centred under a button far from the edge (arrow in the middle); at most 16 from the right edge
// with the arrow moving right but staying 40 from the menu's end; two entries, 2 × 44 + 7 + 16 high.
TEST(QuickActionMenuTest, Geometry) {
    const auto far = QuickActionMenuGeometry::of(QRectF(400, 20, 32, 32), 1200, 2);
    EXPECT_DOUBLE_EQ(far.menu.width(), 200);
    EXPECT_DOUBLE_EQ(far.menu.left(), 416 - 100);
    EXPECT_DOUBLE_EQ(far.menu.top(), 52 + 6);
    EXPECT_DOUBLE_EQ(far.arrowLeft, 93);
    EXPECT_DOUBLE_EQ(far.menu.height(), 2 * 44 + 7 + 16);
    const auto edge = QuickActionMenuGeometry::of(QRectF(1170, 20, 32, 32), 1200, 2);
    EXPECT_DOUBLE_EQ(edge.menu.right(), 1200 - 16);
    EXPECT_DOUBLE_EQ(edge.arrowLeft, 200 - 40);
}

}  // namespace
}  // namespace vontu

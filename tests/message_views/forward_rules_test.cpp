/*
 * Checks the rules for forwarding, multi-selection and reporting on plain row maps, with no
 * window, store or network. Rows go through the function under test and come back as lists, which
 * idsOf() reduces to ids, so one comparison covers both which rows survive and in what order. The
 * texts shown to the user are compared literally. The tests share no state and can run in any
 * order.
 */
#include "message_views/forward_rules.h"
#include "message_views/report_api.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace vontu {
namespace {

// Extra fields are inserted last, so a key given there replaces the base field of the same name.
QVariantMap conv(const char* id, int type, const char* peer = "", QVariantMap extra = {}) {
    QVariantMap m{{"id", id}, {"type", type}, {"peer_user_name", peer}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) m.insert(it.key(), it.value());
    return m;
}

// A row without an id becomes an empty string here, so one that slipped through a filter would
// still break the comparison.
QStringList idsOf(const QList<QVariantMap>& rows) {
    QStringList out;
    for (const auto& r : rows) out << r.value("id").toString();
    return out;
}

// The open conversation, channels, rows without an id and repeated ids are never offered.
TEST(ForwardPickerRules, TargetsAndSearch) {
    QVariantMap noId{{"type", 0}};
    const QList<QVariantMap> store{conv("a", 0, "Alice"), conv("here", 0), conv("ch", 2), noId,
                                   conv("g", 1, "", {{"group_name", "Alice 群"}}), conv("a", 0, "again"), conv("b", 0, "Bob")};
    const auto targets = forwardTargetsOf(store, QStringLiteral("here"));
    // The second "a" stands after "g" in the store, so this order also shows that a repeated id
    // keeps its first place.
    EXPECT_EQ(idsOf(targets), (QStringList{"a", "g", "b"}));
    // Only the peer name is searched: the group named "Alice 群" is not found by "alice".
    EXPECT_EQ(idsOf(filterForwardTargets(targets, QStringLiteral("  ALI "))), (QStringList{"a"}));
    // A query of blanks trims to nothing and filters nothing out.
    EXPECT_EQ(idsOf(filterForwardTargets(targets, QStringLiteral("   "))), (QStringList{"a", "g", "b"}));
}

TEST(ForwardPickerRules, NamesAndLabels) {
    // An empty remark does not count as a name; the group name is used instead.
    EXPECT_EQ(forwardTargetName(conv("g", 1, "", {{"group_remark", ""}, {"group_name", "Dev"}})), QStringLiteral("Dev"));
    EXPECT_EQ(forwardTargetName(conv("g", 1, "", {{"group_remark", "R"}, {"group_name", "Dev"}})), QStringLiteral("R"));
    EXPECT_EQ(forwardTargetName(conv("g", 1)), QStringLiteral("群聊"));
    EXPECT_EQ(forwardTargetName(conv("d", 0)), QStringLiteral("未知会话"));
    EXPECT_EQ(forwardConfirmLabel(0, true), QStringLiteral("请选择联系人"));
    EXPECT_EQ(forwardConfirmLabel(1, false), QStringLiteral("确认转发"));
    EXPECT_EQ(forwardConfirmLabel(3, true), QStringLiteral("确认转发 (3)"));
}

// One target: a second pick replaces the first. Several: the order of picking is kept.
TEST(ForwardPickerRules, SelectionOrder) {
    ForwardSelection single(false);
    single.toggle(conv("a", 0));
    single.toggle(conv("b", 0));
    EXPECT_EQ(idsOf(single.rows()), (QStringList{"b"}));
    ForwardSelection many(true);
    for (const char* id : {"c", "a", "b"}) many.toggle(conv(id, 0));
    // The first toggle takes "a" out (c, b) and the second appends it again, so it loses its old
    // place and ends last.
    many.toggle(conv("a", 0));
    many.toggle(conv("a", 0));
    EXPECT_EQ(idsOf(many.rows()), (QStringList{"c", "b", "a"}));
}

// Oldest first with pending rows last; the report goes to the oldest other sender.
TEST(MultiSelectRules, SelectionForwardableAndReportTarget) {
    const QList<QVariantMap> newestFirst{
        {{"id", "p"}, {"seqId", 9007199254740991LL}, {"isMe", true}, {"senderId", "me"}},
        {{"id", "m3"}, {"seqId", 3}, {"senderId", "bob"}},
        {{"id", "m2"}, {"seqId", 2}, {"senderId", "carol"}, {"contentType", 2}},
        {{"id", "m1"}, {"seqId", 1}, {"isMe", true}, {"senderId", "me"}},
    };
    // "gone" matches no row and is dropped. The order of the ids does not matter, since the result
    // is sorted by seqId.
    const auto picked = selectedMessagesOf({"m3", "p", "gone", "m1", "m2"}, newestFirst);
    EXPECT_EQ(idsOf(picked), (QStringList{"m1", "m2", "m3", "p"}));
    // The oldest row, m1, is the user's own, so the next one, m2 from carol, decides.
    EXPECT_EQ(multiSelectReportTarget(picked), QStringLiteral("carol"));
    // With nothing but own messages picked, the target falls back to the user's own id.
    EXPECT_EQ(multiSelectReportTarget(selectedMessagesOf({"m1", "p"}, newestFirst)), QStringLiteral("me"));
    EXPECT_FALSE(isForwardableMessage(picked.at(1)));
    EXPECT_FALSE(isForwardableMessage({{"contentType", 5}}));
    EXPECT_TRUE(isForwardableMessage({}));
}

TEST(MultiSelectRules, ResultTexts) {
    // The number of conversations is named from two upwards; with one target it is left out.
    EXPECT_EQ(oneByOneForwardText(3, 2), QStringLiteral("已逐条转发 3 条消息到 2 个会话"));
    EXPECT_EQ(oneByOneForwardText(3, 1), QStringLiteral("已逐条转发 3 条消息"));
    EXPECT_EQ(mergedForwardText(3, 1), QStringLiteral("已批量转发 3 条消息"));
    EXPECT_EQ(oneByOneForwardFailureText(2, 4), QStringLiteral("已转发 2 条，失败 4 条（网络中断）"));
    EXPECT_EQ(mergedForwardFailureText(1, 1), QStringLiteral("已发送到 1 个会话，失败 1 个（网络中断）"));
}

// The report body carries four texts, the description trimmed.
TEST(ReportRules, BodyAndResults) {
    const QJsonObject body = reportRequestBody(QStringLiteral("其他"), QStringLiteral("   "), QStringLiteral("m1"), QStringLiteral("MESSAGE"));
    // QJsonObject keeps its keys sorted, so the exact bytes can be compared whatever order the
    // body was filled in.
    EXPECT_EQ(QJsonDocument(body).toJson(QJsonDocument::Compact),
              QByteArray(R"({"category":"其他","description":"","targetId":"m1","targetType":"MESSAGE"})"));
    EXPECT_EQ(reportReasons().size(), 6);
    EXPECT_FALSE(reportAccepted({{"success", "true"}}));
    EXPECT_TRUE(reportAccepted({{"success", true}}));
    EXPECT_EQ(reportFailureText({{"success", false}}), QStringLiteral("提交失败，请稍后重试"));
    EXPECT_EQ(reportFailureText({{"message", "太频繁"}}), QStringLiteral("太频繁"));
}

}  // namespace
}  // namespace vontu

/*
 * Checks the merge, order and lookups of the chat's row list, then the plain functions that shape
 * rows, times, texts and loading decisions, all on hand-made values with no controller, store or
 * connection. Rows are plain maps: small builders make a server copy or an unsent one, ChatRows
 * merges batches of them, and the tests compare ids in list order, merge counts and log lines. The
 * rest are mostly tables of input and expected result. The time rules get the current time as an
 * argument, and one test switches the process's time zone and puts it back.
 */
#include "chat/chat_rows.h"
#include "chat/chat_rules.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace vontu {
namespace {

// A server copy, from bob unless told otherwise. Unsent rows default to alice, so a copy meant to
// replace one must name alice as well as the client id.
QVariantMap delivered(const QString& id, qint64 seq, qint64 createdAt = 0, const QString& cmid = {},
                      const QString& sender = QStringLiteral("bob")) {
    QVariantMap m{{"id", id}, {"seqId", seq}, {"createdAt", createdAt}, {"senderId", sender}};
    // The key stays even without a client id, holding a null value instead of an empty string.
    m.insert("clientMessageId", cmid.isEmpty() ? QVariant() : QVariant(cmid));
    return m;
}

// An unsent row uses its client id as its id too, with kPendingSeqId in place of a server number.
// The id therefore changes on delivery, from c1 to m1, and the client id ties the two together.
QVariantMap pending(const QString& cmid, qint64 createdAt = 0, const QString& sender = QStringLiteral("alice")) {
    return {{"id", cmid}, {"clientMessageId", cmid}, {"seqId", kPendingSeqId}, {"createdAt", createdAt}, {"senderId", sender}};
}

// Ids come out in list order, so one comparison checks both which rows are there and how they are
// sorted.
QStringList idsOf(const ChatRows& rows) {
    QStringList out;
    for (const QVariantMap& m : rows.maps()) out << m.value("id").toString();
    return out;
}

// The merge replaces the user's pending row by the server's copy whatever road it takes, never
// doubles a row and never lets a pending copy replace a delivered one.
TEST(ChatRowsTest, MergeTable) {
    // The merges run in order on one fresh list; ids is the list after all of them, last the stats
    // of the final merge alone.
    struct Case {
        const char* name;
        QList<QList<QVariantMap>> merges;
        QStringList ids;
        MergeStats last;
    };
    // A row matched by client id and sender counts as replacedGhost even if the delivered copy is
    // already in the list, as in the late ack; the page sent twice has no client ids, so its rows
    // count as skippedDup. A skipped pending row leaves maxSeq at 0, since its placeholder number
    // is no server seq.
    const QList<Case> cases = {
        {"ack replaces pending", {{pending("c1", 5)}, {delivered("m1", 10, 6, "c1", "alice")}}, {"m1"}, {1, 0, 1, 0, 0, 10, 10}},
        {"sync page first, ack later", {{pending("c1", 5)}, {delivered("m1", 10, 6, "c1", "alice")}, {delivered("m1", 10, 6, "c1", "alice")}},
         {"m1"}, {1, 0, 1, 0, 0, 10, 10}},
        {"delivered stored pending row is skipped", {{delivered("m1", 10, 6, "c1", "alice")}, {pending("c1", 5)}}, {"m1"}, {1, 0, 0, 0, 1, 0, 0}},
        {"overlapping page", {{delivered("a", 3), delivered("b", 2)}, {delivered("a", 3), delivered("c", 1)}}, {"a", "b", "c"},
         {2, 1, 0, 0, 1, 1, 3}},
        {"a page twice", {{delivered("a", 3), delivered("b", 2)}, {delivered("a", 3), delivered("b", 2)}}, {"a", "b"}, {2, 0, 0, 0, 2, 2, 3}},
        {"same seq new id replaces", {{delivered("a", 3)}, {delivered("a2", 3)}}, {"a2"}, {1, 0, 0, 1, 0, 3, 3}},
        // Another member's message that carries the user's client id leaves the pending row alone.
        {"foreign sender's client id", {{pending("c1", 5)}, {delivered("x", 10, 6, "c1", "bob")}}, {"c1", "x"}, {1, 1, 0, 0, 0, 10, 10}},
    };
    for (const Case& c : cases) {
        ChatRows rows;
        MergeStats stats;
        // Each merge overwrites the stats, so the checks below see the last one.
        for (const auto& batch : c.merges) stats = rows.merge(batch, {});
        EXPECT_EQ(idsOf(rows), c.ids) << c.name;
        EXPECT_EQ(stats.incoming, c.last.incoming) << c.name;
        EXPECT_EQ(stats.added, c.last.added) << c.name;
        EXPECT_EQ(stats.replacedGhost, c.last.replacedGhost) << c.name;
        EXPECT_EQ(stats.replacedSeq, c.last.replacedSeq) << c.name;
        EXPECT_EQ(stats.skippedDup, c.last.skippedDup) << c.name;
        EXPECT_EQ(stats.maxSeq, c.last.maxSeq) << c.name;
    }
}

// After pages land below, above and among the rows, every lookup finds the row a scan finds.
TEST(ChatRowsTest, LookupsFollowEveryMerge) {
    ChatRows rows;
    // Each step moves the rows in another way: appended below, inserted on top, both at once, and
    // replaced under a new id. Any index kept from before such a move would point at the wrong
    // row.
    const QList<QList<QVariantMap>> merges = {
        {pending("c-p", 1)},
        [] {
            QList<QVariantMap> page;
            for (qint64 s = 100; s > 80; --s) page << delivered(QStringLiteral("m%1").arg(s), s, s, QStringLiteral("c%1").arg(s));
            return page;
        }(),
        [] {  // an older page, below every row
            QList<QVariantMap> page;
            for (qint64 s = 80; s > 60; --s) page << delivered(QStringLiteral("m%1").arg(s), s, s, QStringLiteral("c%1").arg(s));
            return page;
        }(),
        {delivered("m120", 120, 120, "c120")},               // newer, above
        {delivered("m59", 59, 59), delivered("m130", 130, 130)},  // both ends at once
        {delivered("m-p", 140, 140, "c-p", "alice")},         // the pending row replaced
    };
    // Checking after each merge, not just at the end, shows which step left a lookup stale.
    for (const QList<QVariantMap>& merge : merges) {
        rows.merge(merge, {});
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const QVariantMap& m = rows.at(i);
            const QString id = m.value("id").toString();
            EXPECT_EQ(rows.indexOfId(id), i) << id.toStdString();
            EXPECT_TRUE(rows.containsId(id));
            const QString cmid = m.value("clientMessageId").toString();
            // m59 and m130 have no client id, so they are checked by id alone.
            if (!cmid.isEmpty()) {
                EXPECT_EQ(rows.indexOfClientId(cmid), i) << cmid.toStdString();
                EXPECT_EQ(rows.indexOfSenderClientId(cmid, m.value("senderId").toString()), i) << cmid.toStdString();
            }
        }
    }
    // 1 pending row, two pages of 20 (100 to 81 and 80 to 61), m120, m59 and m130 make 44; m-p
    // takes the pending row's place and adds none.
    EXPECT_EQ(rows.size(), 44);
    EXPECT_EQ(rows.at(0).value("id"), "m-p");
    EXPECT_EQ(rows.at(rows.size() - 1).value("id"), "m59");
}

// Newest first; a pending row stays on top, a failed one sits just above the newest message loaded
// when it failed, and createdAt breaks ties.
TEST(ChatRowsTest, OrderOfPendingAndFailedRows) {
    ChatRows rows;
    QVariantMap failed = pending("f", 500);
    failed.insert("sendFailed", true);
    // The order comes out as if f had seq 121, one above 120: it ties with s121 and wins by
    // createdAt, 500 against 400, while s122 stays above it. The pending p is on top although its
    // createdAt of 50 is the lowest.
    failed.insert("failedAtMaxSeqId", 120);
    rows.merge({delivered("s120", 120, 100), failed, pending("p", 50), delivered("s121", 121, 400), delivered("s122", 122, 600),
                delivered("s125", 125, 700)},
               {});
    EXPECT_EQ(idsOf(rows), (QStringList{"p", "s125", "s122", "f", "s121", "s120"}));
    // The unsent rows do not count here; 125 is the highest delivered seq.
    EXPECT_EQ(rows.maxLoadedSeqId(), 125);

    // Without its own placement a failed row follows maxLoadedSeqId.
    ChatRows loose;
    // With createdAt 1 this row would lose any tie, so its place on top comes from the loaded
    // maximum. It moves up with that maximum, from above 5 to above 9.
    QVariantMap unplaced = pending("u", 1);
    unplaced.insert("sendFailed", true);
    loose.merge({delivered("a", 5, 10), unplaced}, {});
    EXPECT_EQ(idsOf(loose), (QStringList{"u", "a"}));
    loose.merge({delivered("b", 9, 5)}, {});
    EXPECT_EQ(idsOf(loose), (QStringList{"u", "b", "a"}));
}

// The merge's lines are what the ghost hunts read.
TEST(ChatRowsTest, MergeLogLines) {
    ChatRows rows;
    QStringList ghost;
    QStringList summary;
    // The first sink gets the lines for single rows and the closing total, the second gets one
    // summary per merge.
    const ChatRows::Log log{[&](const QString& l) { ghost << l; }, [&](const QString& l) { summary << l; }};
    rows.merge({pending("c1", 5)}, log);
    rows.merge({delivered("m1", 10, 6, "c1", "alice"), delivered("m0", 9)}, log);
    // contentType is empty because the builder sets no such key.
    EXPECT_TRUE(ghost.contains("[GHOST] merge ADD id=c1, clientMsgId=c1, pending=true, contentType="));
    EXPECT_TRUE(ghost.contains("[GHOST] merge REPLACE idx=0, id=m1, clientMsgId=c1, pending=false, oldId=c1"));
    EXPECT_EQ(ghost.last(), "[GHOST] merge DONE total=2");
    // A batch without any server seq has no range to print, hence pending-only; the second batch
    // holds 10 and 9 and prints 9..10.
    EXPECT_EQ(summary.first(), "[IM_MSG] merge summary incoming=1 added=1 replacedGhost=0 replacedSeq=0 skippedDup=0 totalAfter=1 "
                               "incomingRange=pending-only");
    EXPECT_EQ(summary.last(), "[IM_MSG] merge summary incoming=2 added=1 replacedGhost=1 replacedSeq=0 skippedDup=0 totalAfter=2 "
                              "incomingRange=9..10");
}

// The converters give every source its keys; "" client ids count as none, is_recalled only 1.
TEST(ChatRulesTest, Normalisers) {
    const QHash<QString, QVariantMap> members{{"bob", {{"myNickname", "Bobby"}, {"avatar_url", "a.png"}, {"role", 1}}}};
    const QVariantMap conversation{{"peer_remark", "Remark"}};
    // The context is given pointers to members and conversation, so both must outlive its use.
    const MessageContext context{"alice", &members, &conversation, 1767225600000};
    const QVariantMap store = normaliseStoreRow({{"id", "m"}, {"sender_id", "bob"}, {"seq_id", 4}, {"client_message_id", ""},
                                                  {"is_recalled", 2}, {"created_at", qint64(1767225600000)}, {"reply_to_json", "[1"}},
                                                 context);
    // value() returns the same null for a key that is absent, so the key count below is needed to
    // notice a key that was dropped.
    EXPECT_EQ(store.value("clientMessageId"), QVariant());
    EXPECT_FALSE(store.value("isRecalled").toBool());
    EXPECT_EQ(store.value("senderName"), "Bobby");
    EXPECT_EQ(store.value("senderAvatar"), "a.png");
    EXPECT_EQ(store.value("senderRole"), 1);
    // "[1" is not valid JSON, and a quote that can't be parsed becomes null.
    EXPECT_EQ(store.value("replyTo"), QVariant());
    EXPECT_FALSE(store.contains("mentions"));
    EXPECT_EQ(store.size(), 14);

    const QVariantMap wire = normaliseWireMessage(
        {{"id", "w"}, {"senderId", "carol"}, {"seqId", 5}, {"createdAt", 12.9},
         {"replyTo", QVariantMap{{"senderId", "dave"}, {"senderName", "dave"}}}},
        context);
    // A fractional createdAt is cut, not rounded: 12.9 gives 12.
    EXPECT_EQ(wire.value("createdAt"), 12);
    EXPECT_EQ(wire.value("mentions"), QVariantList());
    // A quoted name equal to the sender's id counts as no name. dave is not among the members, so
    // the conversation's peer_remark is used.
    EXPECT_EQ(wire.value("replyTo").toMap().value("senderName"), "Remark");
    EXPECT_EQ(wire.size(), 15);
    const QVariantMap bare = normaliseWireMessage({{"id", "w"}, {"seqId", 5}}, context);
    EXPECT_EQ(bare.value("time"), "刚刚");
    EXPECT_EQ(bare.value("createdAt"), QVariant());
    const QVariantMap quotingMember =
        normaliseWireMessage({{"id", "q"}, {"replyTo", QVariantMap{{"senderId", "bob"}, {"senderName", ""}}}}, context);
    // For a known member the nickname comes before the peer remark.
    EXPECT_EQ(quotingMember.value("replyTo").toMap().value("senderName"), "Bobby");
}

// Local time, in a zone other than UTC too (the hours and the day both move).
TEST(ChatRulesTest, TimeText) {
    const QByteArray zone = qgetenv("TZ");
    // The zone must be set before now is built, because QDateTime reads its date and time as
    // local.
    qputenv("TZ", "Asia/Shanghai");
    tzset();
    const QDateTime now(QDate(2026, 3, 15), QTime(18, 30));
    EXPECT_EQ(timeText(QDateTime(QDate(2026, 3, 15), QTime(0, 10)).toMSecsSinceEpoch(), now.toMSecsSinceEpoch()), "00:10");
    // In UTC this is the day before now, but at +8 hours it is 00:30 on the same day, so no date
    // is shown.
    EXPECT_EQ(timeText(qint64(1773505800000), now.toMSecsSinceEpoch()), "00:30");  // 2026-03-14 16:30 UTC
    // A null array means TZ was not set at all, which differs from set but empty. The EXPECT
    // checks above don't leave the test on failure, so this restore is reached either way.
    if (zone.isNull()) qunsetenv("TZ");
    else qputenv("TZ", zone);
    tzset();
}

// Both now and the cases are built in local time, so the results hold in any zone. The calendar
// decides the form: same day gives the time, same year adds month and day without leading zeros,
// and 31 December 2025 gets its year though it is under three months back.
TEST(ChatRulesTest, TimeTextCases) {
    const QDateTime now(QDate(2026, 3, 15), QTime(18, 30));
    const qint64 nowMs = now.toMSecsSinceEpoch();
    struct Case {
        QVariant createdAt;
        const char* text;
    };
    const QList<Case> cases = {
        {QVariant(), "刚刚"},
        {QDateTime(QDate(2026, 3, 15), QTime(8, 5)).toMSecsSinceEpoch(), "08:05"},
        {QDateTime(QDate(2026, 1, 2), QTime(23, 59)).toMSecsSinceEpoch(), "1月2日 23:59"},
        {QDateTime(QDate(2025, 12, 31), QTime(0, 0)).toMSecsSinceEpoch(), "2025年12月31日 00:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(timeText(c.createdAt, nowMs), QString::fromUtf8(c.text));
}

TEST(ChatRulesTest, TextsAndMarkers) {
    struct Failure {
        const char* reason;
        const char* shown;
    };
    // The Chinese and the English reason lead to the same text; a reason that is not recognised
    // passes through unchanged.
    for (const Failure& f : std::initializer_list<Failure>{{"对方已将你删除", "对方不是你的好友，请先添加对方为好友后再尝试"},
                                                           {"you are not friend", "对方不是你的好友，请先添加对方为好友后再尝试"},
                                                           {"您已被禁言", "您已被禁言"}})
        EXPECT_EQ(friendlyFailureText(QString::fromUtf8(f.reason)), QString::fromUtf8(f.shown));
    struct Upload {
        const char* error;
        const char* shown;
    };
    // The order and the case of the match matter: "size and network" is reported as a size
    // problem, and "Timeout" with a capital misses the timeout rule and gets the general text.
    for (const Upload& u : std::initializer_list<Upload>{{"SocketException: reset", "网络连接失败，请检查网络后重试"},
                                                         {"size and network", "文件大小超过限制，请压缩后重新发送"},
                                                         {"read timeout", "上传超时，请稍后重试"},
                                                         {"Timeout", "上传失败，请稍后重试"}})
        EXPECT_EQ(uploadErrorText(QString::fromUtf8(u.error)), QString::fromUtf8(u.shown));
    // The value may be JSON text or a list; broken JSON counts as no mention.
    for (const auto& [value, expected] : std::initializer_list<std::pair<QVariant, bool>>{
             {"[]", false}, {"[1", false}, {"[5]", true}, {QVariantList{3}, true}, {QVariantList{}, false}, {QVariant(), false}})
        EXPECT_EQ(conversationHasMention({{"mentionedSeqIds", value}}), expected) << value.toString().toStdString();
    // Text that is no JSON array, and an empty array, come back as they are; an entry without
    // content gives an empty text.
    EXPECT_EQ(latestAnnouncementText(R"([{"content":"hello"}])"), "hello");
    EXPECT_EQ(latestAnnouncementText("plain text"), "plain text");
    EXPECT_EQ(latestAnnouncementText("[]"), "[]");
    EXPECT_EQ(latestAnnouncementText(R"([{"title":"x"}])"), "");
    EXPECT_EQ(latestAnnouncementText(""), "");
}

TEST(ChatRulesTest, Decisions) {
    struct Route {
        qint64 local, server;
        bool notification;
        OpenRoute route;
    };
    // With local rows, a distance of 500 (10 to 510) is still synced forward and 501 switches to
    // recent history with backfill. A notification lifts that limit, but with nothing local the
    // recent history is loaded either way. A server value of 0 still syncs, unlike an equal one.
    for (const Route& r : std::initializer_list<Route>{{0, 50, false, OpenRoute::recentHistory},
                                                       {10, 510, false, OpenRoute::syncAfterLocal},
                                                       {10, 511, false, OpenRoute::recentWithBackfill},
                                                       {10, 10, false, OpenRoute::none},
                                                       {10, 0, false, OpenRoute::syncAfterLocal},
                                                       {10, 5000, true, OpenRoute::syncAfterLocal},
                                                       {0, 5000, true, OpenRoute::recentHistory}})
        EXPECT_EQ(openRouteDecision(r.local, r.server, r.notification).route, r.route) << r.local << " " << r.server;
    EXPECT_EQ(loadMoreDecision(false, 12), (LoadMoreDecision{true, true}));
    EXPECT_EQ(loadMoreDecision(false, 30), (LoadMoreDecision{true, false}));
    EXPECT_EQ(loadMoreDecision(true, 30), (LoadMoreDecision{false, true}));
    // The start is held at 0: 100 gives 10, 90 lower, while 50 would fall below zero.
    EXPECT_EQ(loadMoreWindowStart(50), 0);
    EXPECT_EQ(loadMoreWindowStart(100), 10);
    for (qint64 v : {1, 2, 3, 10, 20}) EXPECT_TRUE(notifyVersionLogged(v));
    for (qint64 v : {4, 9, 11, 25}) EXPECT_FALSE(notifyVersionLogged(v));
}

// Seqs are listed newest first and both ends of a gap are inclusive, so 120 next to 118 gives 119
// to 119. Nothing at or below the cleared seq is reported: with 112 cleared the gap below 120
// starts at 113, and with 119 cleared none is left.
TEST(ChatRulesTest, FindGaps) {
    struct Case {
        QList<qint64> seqs;
        qint64 cleared;
        QList<SeqGap> gaps;
    };
    const QList<Case> cases = {
        {{120, 118}, 0, {{119, 119}}},
        {{120, 110}, 112, {{113, 119}}},
        {{120, 110}, 119, {}},
        {{120, kPendingSeqId, 110}, 0, {}},  // a failed pending row between hides the gap
        {{kPendingSeqId, 50, 40, 39, 0, 10}, 0, {{41, 49}}},
    };
    for (const Case& c : cases) EXPECT_EQ(findGaps(c.seqs, c.cleared), c.gaps);
}

// A store page is taken only as far as it continues the list: a hole ends it, and a page that does
// not start right below the oldest loaded row gives nothing.
TEST(ChatRulesTest, RowsWithoutHole) {
    // below is the seq of the oldest loaded row, or empty when there is none; kept is how many
    // rows from the front of the page may be taken.
    struct Case {
        QList<qint64> seqs;
        std::optional<qint64> below;
        qsizetype kept;
    };
    // Without a lower bound the first row is accepted at any seq, so 201 is kept and the jump to
    // 100 ends the page. Under 50 the first row must be 49: a page from 40 keeps nothing.
    const QList<Case> cases = {
        {{}, 50, 0},
        {{49, 48, 47}, 50, 3},
        {{40, 39}, 50, 0},
        {{49, 48, 30, 29}, 50, 2},
        {{201, 100, 99}, std::nullopt, 1},
        {{201, 200}, std::nullopt, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(rowsWithoutHole(c.seqs, c.below), c.kept) << c.seqs.size() << " " << c.below.value_or(0);
}

}  // namespace
}  // namespace vontu

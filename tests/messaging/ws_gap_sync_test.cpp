// Gap detection and the requests for what is missing, background paging with its claim and cap,
// and the buffer of recent events a chat page opened late replays.

#include "engine_fixture.h"

#include "messaging/gap_detector.h"
#include "messaging/ws_recent_events.h"
#include "messaging/ws_streams.h"
#include "store/local_database.h"
#include "support/manual_clock.h"
#include "support/run_task.h"
#include "support/seed_ids.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::kDirect;
using test::kGroup;
using test::runTask;

// A jump past the highest number seen is a gap; the first number of a conversation, the next
// one and any number not above the highest are not, and never lower what is stored.
TEST(GapDetectorTest, ReportsOnlyJumpsPastTheHighest) {
    struct Case {
        qint64 stored;  // 0: nothing stored yet
        qint64 seq;
        GapCheckResult expected;
        qint64 storedAfter;
    };
    const Case cases[] = {
        {10, 11, {false, 0, 0}, 11},
        {10, 14, {true, 11, 13}, 14},
        {10, 9, {false, 0, 0}, 10},
        {10, 10, {false, 0, 0}, 10},
        {0, 500, {false, 0, 0}, 500},
    };
    for (const auto& c : cases) {
        GapDetector detector;
        if (c.stored > 0) detector.set(QStringLiteral("c"), c.stored);
        const GapCheckResult got = detector.check(QStringLiteral("c"), c.seq);
        EXPECT_EQ(got.hasGap, c.expected.hasGap) << c.stored << "->" << c.seq;
        EXPECT_EQ(got.from, c.expected.from) << c.stored << "->" << c.seq;
        EXPECT_EQ(got.to, c.expected.to) << c.stored << "->" << c.seq;
        EXPECT_EQ(detector.highest(QStringLiteral("c")), c.storedAfter) << c.stored << "->" << c.seq;
    }
}

// A stored page moves the highest number only when it continues it (from 1 when nothing is
// known): a page above a hole leaves the number below the hole, so the next live message still
// asks for what lies between; a page that holds nothing new changes nothing.
TEST(GapDetectorTest, StoredPagesRaiseOnlyWhatTheyContinue) {
    struct Case {
        qint64 stored;  // 0: nothing stored yet
        qint64 lowest;
        qint64 highest;
        qint64 storedAfter;
    };
    const Case cases[] = {
        {5, 6, 55, 55}, {5, 3, 40, 40}, {5, 56, 105, 5}, {5, 1, 4, 5}, {0, 1, 50, 50}, {0, 20, 50, 0}, {5, 0, 0, 5},
    };
    for (const auto& c : cases) {
        GapDetector detector;
        if (c.stored > 0) detector.set(QStringLiteral("c"), c.stored);
        detector.raiseThrough(QStringLiteral("c"), c.lowest, c.highest);
        EXPECT_EQ(detector.highest(QStringLiteral("c")), c.storedAfter) << c.stored << ": " << c.lowest << "-" << c.highest;
    }
}

class GapSyncTest : public test::EngineTest {};

// The open chat's sync goes out while the catch-up pace holds other conversations' syncs back:
// the page the user looks at never waits behind every stale conversation.
TEST_F(GapSyncTest, OpenConversationSyncIsNotPaced) {
    connectAuthenticated();
    const int before = int(sent("v3_sync").size());
    for (int i = 0; i < 6; ++i) ws->requestV3Sync(QStringLiteral("g_stale%1").arg(i), 1);
    ws->setActiveConversationId(kDirect);
    ws->requestV3Sync(kDirect, 7);
    ASSERT_TRUE(waitSent("v3_sync", before + 5));
    bool open = false;
    for (const auto& m : sent("v3_sync")) open = open || m.value("conversationId").toString() == kDirect;
    EXPECT_TRUE(open);
    EXPECT_EQ(int(sent("v3_sync").size()), before + 5);  // four paced, the open one; two still wait
    ws->setActiveConversationId(std::nullopt);
}

// A gap of up to 50 is asked for with a "v3_sync" after the last number held; a larger one with
// the newest 50 before its end, a log line, and background pages from its start (once for one
// start), so the part below the newest 50 is fetched too.
TEST_F(GapSyncTest, GapsAreAskedForBySize) {
    connectAuthenticated();
    WsGapSync& gaps = ws->gapSync();
    gaps.gapDetector().set(kDirect, 10);
    gaps.checkNewMessage(kDirect, 14);
    EXPECT_TRUE(log.contains(QStringLiteral("[GapDetect] gap in d_10001_10002: missing 11-13 (size=3)")));
    gaps.requestGapSync(kDirect, 101, 150);
    gaps.requestGapSync(kDirect, 101, 151);
    gaps.requestGapSync(kDirect, 101, 199);
    ASSERT_TRUE(waitSent("v3_sync", 3));
    ASSERT_TRUE(waitSent("v3_query_messages", 2));
    test::processEventsFor(50);
    const auto syncs = sent("v3_sync");
    ASSERT_EQ(syncs.size(), 3);
    EXPECT_EQ(syncs.at(0).value("afterSeqId").toInt(), 10);
    EXPECT_EQ(syncs.at(1).value("afterSeqId").toInt(), 100);
    EXPECT_FALSE(syncs.at(1).contains("limit"));
    EXPECT_EQ(syncs.at(2).value("afterSeqId").toInt(), 100);
    EXPECT_EQ(syncs.at(2).value("limit").toInt(), 200);
    const auto queries = sent("v3_query_messages");
    EXPECT_EQ(queries.at(0).value("beforeSeqId").toInt(), 152);
    EXPECT_EQ(queries.at(1).value("beforeSeqId").toInt(), 200);
    EXPECT_EQ(queries.at(1).value("maxCount").toInt(), 50);
    EXPECT_TRUE(queries.at(1).value("descending").toBool());
    EXPECT_TRUE(log.contains(QStringLiteral("[v3 GapSync] large gap (99) in d_10001_10002, paginating with maxCount=50")));
}

// A live message that comes after an authentication, before the detector is refilled, is
// checked against the refilled numbers: after a start the detector knows nothing, and taking the
// message as the first number would hide the burst missed before it, even when the store writer
// stored the message before the refill read the store. A message older than what is stored
// (delivered again) reveals nothing.
TEST_F(GapSyncTest, MessagesBeforeTheRefillAreCheckedAgainstIt) {
    connectAuthenticated();
    QVariantList rows;
    for (int seq : {1, 2, 3, 4, 5, 106}) rows << QVariantMap{{"id", QStringLiteral("d%1").arg(seq)}, {"conversationId", kDirect}, {"seqId", seq}};
    for (int seq = 1; seq <= 10; ++seq) rows << QVariantMap{{"id", QStringLiteral("g%1").arg(seq)}, {"conversationId", kGroup}, {"seqId", seq}};
    runTask(store.db().upsertMessages(rows));
    WsGapSync& gaps = ws->gapSync();
    gaps.gapDetector().reset();
    gaps.holdChecksUntilRefill();
    gaps.checkNewMessage(kDirect, 106);
    gaps.checkNewMessage(kGroup, 3);
    runTask(gaps.initGapDetector(store.db()));
    EXPECT_TRUE(log.contains(QStringLiteral("[GapDetect] gap in d_10001_10002: missing 6-105 (size=100)")));
    EXPECT_EQ(gaps.gapDetector().highest(kDirect), 106);
    EXPECT_EQ(gaps.gapDetector().highest(kGroup), 10);
    ASSERT_TRUE(waitSent("v3_query_messages", 1));
    ASSERT_TRUE(waitSent("v3_sync", 1));
    test::processEventsFor(50);
    EXPECT_EQ(sent("v3_query_messages").size(), 1);
    EXPECT_EQ(sent("v3_query_messages").front().value("beforeSeqId").toInt(), 106);
    EXPECT_EQ(sent("v3_sync").front().value("afterSeqId").toInt(), 5);
    EXPECT_EQ(log.count(QStringLiteral("[GapDetect] gap in")), 1);

    // Held again, a catch-up that ends before any refill lets the checks run all the same.
    gaps.holdChecksUntilRefill();
    gaps.checkNewMessage(kGroup, 15);
    EXPECT_EQ(log.count(QStringLiteral("[GapDetect] gap in")), 1);
    gaps.releaseHeldChecks();
    EXPECT_TRUE(log.contains(QStringLiteral("[GapDetect] gap in g_20001: missing 11-14 (size=4)")));
}

// A page is asked for only after the last claim of its conversation, and at most 100 times
// between two resets.
TEST_F(GapSyncTest, BackgroundPagingClaimsAndCap) {
    WsGapSync& gaps = ws->gapSync();
    EXPECT_FALSE(gaps.requestBackgroundPage(QString(), 5, QStringLiteral("t")));
    EXPECT_FALSE(gaps.requestBackgroundPage(kDirect, 0, QStringLiteral("t")));
    EXPECT_TRUE(gaps.requestBackgroundPage(kDirect, 100, QStringLiteral("t")));
    EXPECT_FALSE(gaps.requestBackgroundPage(kDirect, 100, QStringLiteral("t")));
    EXPECT_FALSE(gaps.requestBackgroundPage(kDirect, 90, QStringLiteral("t")));
    EXPECT_TRUE(log.contains(QStringLiteral("[IM_SYNC] bg paging skipped (dup claim) | convId=d_10001_10002 prevAfter=100 nextAfter=90 source=t")));
    for (int hop = 2; hop <= 100; ++hop) ASSERT_TRUE(gaps.requestBackgroundPage(kDirect, 100 + hop, QStringLiteral("t"))) << hop;
    EXPECT_FALSE(gaps.requestBackgroundPage(kDirect, 1000, QStringLiteral("t")));
    EXPECT_TRUE(log.contains(QStringLiteral("[IM_SYNC] bg paging hops cap reached | convId=d_10001_10002 hops=101 source=t")));
    gaps.resetBackgroundPaging(kDirect);
    EXPECT_TRUE(gaps.requestBackgroundPage(kDirect, 5, QStringLiteral("t")));
}

// The recent events: kept under the conversation they name (also through a list of messages),
// not kept when they name none but published all the same, at most 200 and none older than 180 s.
TEST(RecentEventsTest, BufferIsBoundByAgeAndSize) {
    test::ManualClock clock;
    WsStreams streams;
    test::StreamRecorder recorder(streams);
    WsRecentEvents events(streams, clock);

    events.emitSyncEvent({{"type", "sync_response"}, {"data", QVariantList{QVariantMap{{"conversationId", "c"}, {"seqId", 1}}}}});
    events.emitSyncEvent({{"type", "v3_conversation_list_response"}, {"data", QVariantList{QVariantMap{{"id", "c"}}}}});
    test::deliverQueued();
    EXPECT_EQ(recorder.on(QStringLiteral("syncEventStream")).size(), 2u);
    EXPECT_EQ(events.bufferedEventsFor(QStringLiteral("c")).size(), 1);
    EXPECT_TRUE(events.bufferedEventsFor(QString()).isEmpty());

    clock.advance(181000);
    EXPECT_TRUE(events.bufferedEventsFor(QStringLiteral("c")).isEmpty());

    for (int i = 0; i < 201; ++i) events.emitSyncEvent({{"type", "new_message"}, {"conversationId", "c"}, {"n", i}});
    const auto kept = events.bufferedEventsFor(QStringLiteral("c"));
    ASSERT_EQ(kept.size(), 200);
    EXPECT_EQ(kept.front().value("n").toInt(), 1);
    EXPECT_EQ(kept.back().value("n").toInt(), 200);
}

// The age limit holds when the wall clock went back: an event received after the change is older
// by its time than the ones before it, and goes first.
TEST(RecentEventsTest, AgeLimitHoldsAfterTheClockWentBack) {
    test::ManualClock clock;
    WsStreams streams;
    WsRecentEvents events(streams, clock);
    events.emitSyncEvent({{"type", "new_message"}, {"conversationId", "c"}, {"n", 1}});
    clock.shiftWall(-100000);
    events.emitSyncEvent({{"type", "new_message"}, {"conversationId", "c"}, {"n", 2}});
    clock.advance(190000);  // 190 s after the second, 90 s after the first
    const auto kept = events.bufferedEventsFor(QStringLiteral("c"));
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept.front().value("n").toInt(), 1);
    events.emitSyncEvent({{"type", "new_message"}, {"conversationId", "c"}, {"n", 3}});
    clock.advance(131000);
    const auto later = events.bufferedEventsFor(QStringLiteral("c"));
    ASSERT_EQ(later.size(), 1);
    EXPECT_EQ(later.front().value("n").toInt(), 3);
}

}  // namespace
}  // namespace vontu

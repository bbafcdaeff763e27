// The store writer: what each received event leaves in the user's store, what it emits after
// storing, that a conversation's events land in arrival order, and that a message is
// acknowledged only once its row is committed.

#include "link_test_support.h"

#include "messaging/frame_codec.h"
#include "messaging/gap_detector.h"
#include "messaging/ws_gap_sync.h"
#include "support/engine_environment.h"
#include "support/engine_idle.h"
#include "support/manual_clock.h"
#include "support/run_task.h"
#include "support/temp_home.h"
#include "support/seed_ids.h"
#include "messaging/json_literal.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <memory>

namespace vontu {
namespace {

using test::runTask;
using test::runUntil;

using test::kAlice;

using test::parse;

class StoreWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        runTask(store.db().openForUser(kAlice));
        ws.beginSession(WsSession{kAlice, std::nullopt});
        runTask(store.db().upsertConversations({QVariantMap{{"id", "c1"}, {"type", 0}}, QVariantMap{{"id", "c2"}, {"type", 0}},
                                                QVariantMap{{"id", "g1"}, {"type", 1}}}));
    }
    void TearDown() override {
        test::waitForEngineIdle(ws);
        test::processEventsFor(20);
    }

    // Applies the event as the dispatcher's store step does, and waits for the steps it only
    // started.
    void apply(const QVariantMap& message) {
        runTask(ws.storeWriter().applyToStore(message.value("type").toString(), message));
        test::processEventsFor(20);
    }
    void apply(const char* json) { apply(parse(json)); }
    QVariantMap conversation(const QString& id) {
        return store.query("SELECT * FROM conversations WHERE id = ?", {id}).value(0);
    }
    qint64 count(const char* sql) { return store.query(QString::fromLatin1(sql)).value(0).value("n").toLongLong(); }

    test::ScopedManualClock clock;
    test::TempHome home;
    test::LogCapture log;
    test::TestStore store;
    WsService ws{test::engineEnvironment(store.db(), &clock.clock)};
    test::StreamRecorder recorder{ws};
};

// An engine destroyed while a received message is being written (a sign-out, a test tearing down)
// lets the write finish without touching the freed writer; the row is still stored.
TEST_F(StoreWriterTest, WriteOutlivingItsEngineLeavesTheWriterAlone) {
    auto gone = std::make_unique<WsService>(test::engineEnvironment(store.db(), &clock.clock));
    const QVariantMap message =
        parse(R"({"type":"new_message","data":{"id":"late","conversationId":"c1","seqId":2,"content":"x","createdAt":5}})");
    auto write = gone->storeWriter().applyToStore(QStringLiteral("new_message"), message);
    gone.reset();
    runTask(std::move(write));
    test::processEventsFor(20);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM messages WHERE id = 'late'"), 1);
}

// A value whose last copy, when freed, notes whether the event loop's thread freed it.
struct FreedOn {
    std::atomic<int> onLoop{0};
    std::atomic<int> elsewhere{0};
    struct Mark {
        FreedOn* counts;
        ~Mark() { (QThread::currentThread() == QCoreApplication::instance()->thread() ? counts->onLoop : counts->elsewhere)++; }
    };
    QVariant mark() { return QVariant::fromValue(std::shared_ptr<Mark>(new Mark{this})); }
    int freed() const { return onLoop + elsewhere; }
};

// An engine destroyed while received messages wait behind a write as one group, or while that
// group is being written (a sign-out during a burst): the event loop does not free the group,
// which can hold thousands of messages, and a group that was waiting does not stay in memory.
TEST_F(StoreWriterTest, AGroupOutlivingItsEngineIsFreedOffTheLoop) {
    constexpr int kGrouped = 2000;
    for (const bool writing : {false, true}) {
        SCOPED_TRACE(writing ? "being written" : "waiting");
        const QString conv = writing ? QStringLiteral("c2") : QStringLiteral("c1");
        FreedOn counts;
        auto gone = std::make_unique<WsService>(test::engineEnvironment(store.db(), &clock.clock));
        auto& writer = gone->storeWriter();
        for (int i = 0; i <= kGrouped; ++i) {
            QVariantMap message{{"type", "new_message"},
                                {"data", QVariantMap{{"id", conv + QString::number(i)}, {"conversationId", conv}, {"seqId", i + 1},
                                                     {"content", "x"}, {"createdAt", 10 + i}}}};
            // The first is written alone; every later one joins the group behind it.
            if (i > 0) message.insert(QStringLiteral("trace"), counts.mark());
            writer.persistEvent(QStringLiteral("new_message"), message);
        }
        // The group is on its way to the store once only its own messages are still to be written.
        if (writing) {
            ASSERT_TRUE(runUntil([&] { return writer.pendingWrites() == kGrouped; }));
        }
        gone.reset();
        ASSERT_TRUE(runUntil([&] { return counts.freed() == kGrouped; })) << counts.freed();
        EXPECT_EQ(counts.onLoop.load(), 0);
        const qint64 stored = store.query("SELECT COUNT(*) AS n FROM messages WHERE conversation_id = ?", {conv}).value(0).value("n").toLongLong();
        EXPECT_EQ(stored, writing ? kGrouped + 1 : 1);
    }
}

// A received message: stored with its preview and the server's highest number; without an id
// nothing at all; with no sequence number no highest number; without a time the preview takes
// the clock's. An acknowledgement of the user's own message stores the row only.
TEST_F(StoreWriterTest, MessagesAndTheirPreview) {
    struct Case {
        const char* json;
        const char* conversation;
        qint64 rows;            // messages of the conversation afterwards
        const char* preview;    // last_message_content, "" when none may be written
        qint64 previewTime;     // -1: the clock's now
        qint64 serverMax;
    };
    const Case cases[] = {
        {R"({"type":"new_message","data":{"conversationId":"c1","seqId":3,"content":"x","createdAt":5}})", "c1", 0, "", 0, 0},
        {R"({"type":"new_message","data":{"id":"m1","conversationId":"c1","seqId":7,"content":"hi","contentType":0,"createdAt":1700000000123}})",
         "c1", 1, "hi", 1700000000123, 7},
        {R"({"type":"new_message","data":{"id":"m0","conversationId":"c2","content":"no number"}})", "c2", 1, "no number", -1, 0},
        {R"({"type":"message_sent_ack","data":{"id":"m9","conversationId":"g1","seqId":4,"content":"mine","createdAt":9}})", "g1", 1, "", 0, 0},
    };
    for (const auto& c : cases) {
        apply(c.json);
        const QString id = QString::fromLatin1(c.conversation);
        EXPECT_EQ(store.query("SELECT id FROM messages WHERE conversation_id = ?", {id}).size(), c.rows) << c.json;
        const QVariantMap row = conversation(id);
        EXPECT_EQ(row.value("last_message_content").toString(), QString::fromUtf8(c.preview)) << c.json;
        if (*c.preview) {
            EXPECT_EQ(row.value("last_message_time").toLongLong(), c.previewTime < 0 ? clock.clock.nowMs() : c.previewTime) << c.json;
        }
        EXPECT_EQ(row.value("server_max_seq_id").toLongLong(), c.serverMax) << c.json;
    }
}

// A sync answer: its preview comes from its newest message of that conversation only (a recalled
// one shows as recalled), and it drives background paging: more pages after the highest number
// when the server names none, a log line and nothing asked for with nothing to derive from, the
// paging record reset when there is no more.
TEST_F(StoreWriterTest, SyncResponsePreviewAndPaging) {
    apply(R"({"type":"sync_response","conversationId":"c1","hasMore":false,"data":[
        {"id":"a1","conversationId":"c1","seqId":1,"content":"old","createdAt":10},
        {"id":"a2","conversationId":"c1","seqId":2,"content":"gone","createdAt":20,"is_recalled":1},
        {"id":"b9","conversationId":"c2","seqId":9,"content":"other","createdAt":30}]})");
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM messages"), 3);
    EXPECT_EQ(conversation("c1").value("last_message_content").toString(), QStringLiteral("[消息已撤回]"));
    EXPECT_EQ(conversation("c1").value("last_message_content_type").toInt(), 0);
    EXPECT_EQ(conversation("c1").value("server_max_seq_id").toLongLong(), 2);
    EXPECT_TRUE(conversation("c2").value("last_message_content").toString().isEmpty());

    apply(R"({"type":"sync_response","conversationId":"c1","hasMore":true,"data":[
        {"id":"a3","conversationId":"c1","seqId":340,"content":"x"}]})");
    EXPECT_TRUE(log.contains(QStringLiteral("[IM_SYNC] bg paging missing nextAfterSeqId | convId=c1 derivedAfter=340 payloadCount=1")));
    EXPECT_TRUE(log.contains(QStringLiteral("[IM_SYNC] bg paging request | convId=c1 afterSeqId=340 hops=1 source=ws_global_bg")));
    EXPECT_FALSE(ws.requestBackgroundPage(QStringLiteral("c1"), 340, QStringLiteral("test")));  // claimed

    log.clear();
    apply(R"({"type":"sync_response","conversationId":"c2","hasMore":true,"data":[]})");
    EXPECT_TRUE(log.contains(QStringLiteral("derivedAfter=0 payloadCount=0")));
    EXPECT_FALSE(log.contains(QStringLiteral("bg paging request")));

    apply(R"({"type":"sync_response","conversationId":"c1","hasMore":false,"data":[]})");
    EXPECT_TRUE(ws.requestBackgroundPage(QStringLiteral("c1"), 340, QStringLiteral("test")));  // reset
}

// The next page of a sync is asked for as soon as its answer is taken in, not once its rows are
// committed: the request travels while the store writes (here the page waits behind another).
TEST_F(StoreWriterTest, NextSyncPageIsAskedForBeforeTheRowsAreCommitted) {
    auto other = ws.storeWriter().applyToStore(QStringLiteral("sync_response"), parse(R"({"type":"sync_response",
        "conversationId":"c2","hasMore":false,"data":[{"id":"b1","conversationId":"c2","seqId":1,"content":"b"}]})"));
    auto paged = ws.storeWriter().applyToStore(QStringLiteral("sync_response"), parse(R"({"type":"sync_response",
        "conversationId":"c1","hasMore":true,"nextAfterSeqId":2,"data":[
        {"id":"a1","conversationId":"c1","seqId":1,"content":"a"},{"id":"a2","conversationId":"c1","seqId":2,"content":"b"}]})"));
    EXPECT_FALSE(ws.requestBackgroundPage(QStringLiteral("c1"), 2, QStringLiteral("test")));  // claimed already
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM messages WHERE conversation_id = 'c1'"), 0);
    runTask(std::move(other));
    runTask(std::move(paged));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM messages WHERE conversation_id = 'c1'"), 2);
    EXPECT_TRUE(log.contains(QStringLiteral("[IM_SYNC] bg paging request | convId=c1 afterSeqId=2 hops=1 source=ws_global_bg")));
}

// A sync page and its conversation's update are stored together, with the update's own rules:
// messages the user cleared give no preview (the highest number still moves), a page older than
// the stored preview leaves it and its time alone, and a page whose number cannot be read still
// has its rows stored before the error surfaces.
TEST_F(StoreWriterTest, SyncPageUpdatesItsConversationByItsRules) {
    store.query("UPDATE conversations SET cleared_before_seq_id = 5, last_message_content = 'kept', "
                "last_message_content_type = 3, last_message_time = 500 WHERE id = 'c2'");
    apply(R"({"type":"sync_response","conversationId":"c2","hasMore":false,"data":[
        {"id":"k4","conversationId":"c2","seqId":4,"content":"cleared","createdAt":900},
        {"id":"k5","conversationId":"c2","seqId":5,"content":"cleared too","createdAt":950}]})");
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM messages WHERE conversation_id = 'c2'"), 0);
    EXPECT_EQ(conversation("c2").value("last_message_content").toString(), QStringLiteral("kept"));
    EXPECT_EQ(conversation("c2").value("last_message_time").toLongLong(), 500);
    EXPECT_EQ(conversation("c2").value("server_max_seq_id").toLongLong(), 5);

    // Older than the stored preview: stored, but the preview and its time stay.
    apply(R"({"type":"sync_response","conversationId":"c2","hasMore":false,"data":[
        {"id":"k6","conversationId":"c2","seqId":6,"content":"older","contentType":0,"createdAt":400}]})");
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM messages WHERE conversation_id = 'c2'"), 1);
    EXPECT_EQ(conversation("c2").value("last_message_content").toString(), QStringLiteral("kept"));
    EXPECT_EQ(conversation("c2").value("last_message_content_type").toInt(), 3);
    EXPECT_EQ(conversation("c2").value("last_message_time").toLongLong(), 500);
    EXPECT_EQ(conversation("c2").value("server_max_seq_id").toLongLong(), 6);

    // Newer and above the mark: its preview, type and time.
    apply(R"({"type":"sync_response","conversationId":"c2","hasMore":false,"data":[
        {"id":"k7","conversationId":"c2","seqId":7,"content":"newer","contentType":1,"createdAt":600}]})");
    EXPECT_EQ(conversation("c2").value("last_message_content").toString(), QStringLiteral("newer"));
    EXPECT_EQ(conversation("c2").value("last_message_content_type").toInt(), 1);
    EXPECT_EQ(conversation("c2").value("last_message_time").toLongLong(), 600);
    EXPECT_EQ(conversation("c2").value("server_max_seq_id").toLongLong(), 7);

    const QVariantMap unreadable = parse(R"({"type":"sync_response","conversationId":"c1","hasMore":false,"data":[
        {"id":"u1","conversationId":"c1","seqId":1,"content":"fine","createdAt":10},
        {"id":"u2","conversationId":"c1","seqId":"not a number","content":"bad","createdAt":20}]})");
    EXPECT_ANY_THROW(runTask(ws.storeWriter().applyToStore(QStringLiteral("sync_response"), unreadable)));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM messages WHERE conversation_id = 'c1'"), 2);
    EXPECT_TRUE(conversation("c1").value("last_message_content").toString().isEmpty());
}

// Sync pages that arrive while one is being written are stored together, yet each as if alone:
// every page's rows and its conversation's update land, and a page the store refuses fails by
// itself (the others of its group are still stored).
TEST_F(StoreWriterTest, SyncPagesWrittenTogetherKeepTheirOwnOutcome) {
    store.query("CREATE TRIGGER refuse_boom BEFORE INSERT ON messages WHEN NEW.id = 'boom' "
                "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    auto page = [](const char* conversation, const char* id, int seq) {
        return QVariantMap{{"type", "sync_response"}, {"conversationId", conversation}, {"hasMore", false},
                           {"data", QVariantList{QVariantMap{{"id", id}, {"conversationId", conversation}, {"seqId", seq},
                                                             {"content", QStringLiteral("text %1").arg(seq)},
                                                             {"createdAt", 1000 + seq}}}}};
    };
    // Started one after another without waiting: the second and third wait for the first.
    auto first = ws.storeWriter().applyToStore(QStringLiteral("sync_response"), page("c1", "p1", 1));
    auto refused = ws.storeWriter().applyToStore(QStringLiteral("sync_response"), page("c2", "boom", 2));
    auto third = ws.storeWriter().applyToStore(QStringLiteral("sync_response"), page("g1", "p3", 3));
    EXPECT_NO_THROW(runTask(std::move(first)));
    EXPECT_ANY_THROW(runTask(std::move(refused)));
    EXPECT_NO_THROW(runTask(std::move(third)));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM messages"), 2);
    EXPECT_EQ(conversation("c1").value("last_message_content").toString(), QStringLiteral("text 1"));
    EXPECT_EQ(conversation("g1").value("last_message_content").toString(), QStringLiteral("text 3"));
    EXPECT_EQ(conversation("g1").value("server_max_seq_id").toLongLong(), 3);
    EXPECT_EQ(conversation("c2").value("server_max_seq_id").toLongLong(), 0);
}

// Pages stored together never reorder one conversation's events: of two pages of a conversation,
// each held up behind others' pages, the later one's copy of a message is the one kept, and an
// event queued behind them (the deletion of a message only the later page brings) lands after it.
TEST_F(StoreWriterTest, SyncPagesWrittenTogetherKeepEachConversationsOrder) {
    auto page = [](const char* conversation, QVariantList rows) {
        return QVariantMap{{"type", "sync_response"}, {"conversationId", conversation}, {"hasMore", false}, {"data", rows}};
    };
    auto row = [](const char* conversation, const char* id, int seq, const char* content) {
        return QVariantMap{{"id", id}, {"conversationId", conversation}, {"seqId", seq}, {"content", content}, {"createdAt", 1000 + seq}};
    };
    WsStoreWriter& writer = ws.storeWriter();
    // The first is written at once; g1's first page and c2's wait and are then stored together,
    // while g1's second page and the deletion wait for g1's first page.
    writer.persistEvent(QStringLiteral("sync_response"), page("c1", {row("c1", "a1", 1, "a")}));
    writer.persistEvent(QStringLiteral("sync_response"), page("g1", {row("g1", "x1", 1, "first copy")}));
    writer.persistEvent(QStringLiteral("sync_response"), page("c2", {row("c2", "b1", 1, "b")}));
    writer.persistEvent(QStringLiteral("sync_response"),
                        page("g1", {row("g1", "x1", 1, "second copy"), row("g1", "x2", 2, "two")}));
    writer.persistEvent(QStringLiteral("message_deleted"),
                        {{"type", "message_deleted"}, {"data", QVariantMap{{"messageId", "x2"}, {"conversationId", "g1"}}}});
    ASSERT_TRUE(test::waitForEngineIdle(ws));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM messages"), 4);
    EXPECT_EQ(store.query("SELECT content FROM messages WHERE id = 'x1'").value(0).value("content").toString(),
              QStringLiteral("second copy"));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM messages WHERE id = 'x2' AND is_deleted = 1"), 1);
    EXPECT_EQ(conversation("g1").value("last_message_content").toString(), QStringLiteral("two"));
    EXPECT_EQ(conversation("g1").value("server_max_seq_id").toLongLong(), 2);
    EXPECT_EQ(conversation("c2").value("last_message_content").toString(), QStringLiteral("b"));
}

// Every kind of stored page moves the gap detector over what it continues, for its own
// conversation only: a sync answer (not another conversation's messages it carries), a query
// answer and each entry of a batch answer. A page above a hole leaves the number below it, so
// the next live message still asks for the hole.
TEST_F(StoreWriterTest, StoredPagesMoveTheGapDetector) {
    const GapDetector& detector = ws.gapSync().gapDetector();
    ws.gapSync().gapDetector().set(QStringLiteral("c1"), 2);
    apply(R"({"type":"sync_response","conversationId":"c1","hasMore":false,"data":[
        {"id":"a3","conversationId":"c1","seqId":3},{"id":"a4","conversationId":"c1","seqId":4},
        {"id":"b9","conversationId":"c2","seqId":9}]})");
    EXPECT_EQ(detector.highest(QStringLiteral("c1")), 4);
    EXPECT_EQ(detector.highest(QStringLiteral("c2")), 0);
    apply(R"({"type":"v3_query_messages_response","conversationId":"c1","hasMore":false,"data":[
        {"id":"a7","conversationId":"c1","seqId":7},{"id":"a6","conversationId":"c1","seqId":6},
        {"id":"a5","conversationId":"c1","seqId":5}]})");
    EXPECT_EQ(detector.highest(QStringLiteral("c1")), 7);
    apply(R"({"type":"v3_query_messages_response","conversationId":"c1","hasMore":true,"data":[
        {"id":"a20","conversationId":"c1","seqId":20},{"id":"a19","conversationId":"c1","seqId":19}]})");
    EXPECT_EQ(detector.highest(QStringLiteral("c1")), 7);
    apply(R"({"type":"v3_batch_sync_response","data":[
        {"conversationId":"c3","data":[{"id":"c3a","conversationId":"c3","seqId":2},{"id":"c3b","conversationId":"c3","seqId":1}]},
        {"conversationId":"c1","data":[{"id":"a8","conversationId":"c1","seqId":8}]}]})");
    EXPECT_EQ(detector.highest(QStringLiteral("c3")), 2);
    EXPECT_EQ(detector.highest(QStringLiteral("c1")), 8);
}

// The first list answer of an authentication stores the synchronisation time and fires
// authSuccessStream; a later one of the same connection does neither. The open conversation's
// unread count is stored as 0.
TEST_F(StoreWriterTest, ListAnswersAndConversationUpdates) {
    ws.catchUp().setAuthSuccessPending(true);
    apply(R"({"type":"v3_conversation_list_response","data":[{"id":"c3","type":0,"lastMessageTime":0}]})");
    const qint64 firstSync = runTask(store.db().getConversationSyncTimestamp());
    EXPECT_EQ(firstSync, clock.clock.nowMs());
    clock.clock.advance(1000);
    apply(R"({"type":"v3_conversation_sync_response","data":[]})");
    EXPECT_EQ(runTask(store.db().getConversationSyncTimestamp()), firstSync);
    test::deliverQueued();
    EXPECT_EQ(recorder.on(QStringLiteral("authSuccessStream")).size(), 1u);
    EXPECT_FALSE(conversation("c3").isEmpty());

    ws.setActiveConversationId(QStringLiteral("c1"));
    apply(R"({"type":"conversation_updated","data":{"id":"c1","unreadCount":5,"lastMessageTime":100}})");
    apply(R"({"type":"conversation_updated","data":{"id":"c2","unreadCount":5,"lastMessageTime":100}})");
    EXPECT_EQ(conversation("c1").value("unread_count").toInt(), 0);
    EXPECT_EQ(conversation("c2").value("unread_count").toInt(), 5);
}

// Read points of the peer are stored; the user's own (from another device) and a 0 are not.
TEST_F(StoreWriterTest, PeerReadPoints) {
    apply(R"({"type":"read_point_updated","conversationId":"c1","userId":"10001","readSeqId":9})");
    apply(R"({"type":"read_point_updated","conversationId":"c1","userId":"10002","readSeqId":0})");
    EXPECT_EQ(conversation("c1").value("peer_read_seq_id").toLongLong(), 0);
    apply(R"({"type":"read_point_updated","conversationId":"c1","userId":"10002","readSeqId":4})");
    EXPECT_EQ(conversation("c1").value("peer_read_seq_id").toLongLong(), 4);
}

// Group events: settings are stored only from real booleans and always emitted; a join that names
// the user creates a group missing from the store; a created group gets its default preview; a
// pin list is stored and emitted, a pin event without a map neither.
TEST_F(StoreWriterTest, GroupEvents) {
    apply(R"({"type":"group_settings_updated","data":{"conversationId":"g1","muteAll":"true","blockLinks":true,"joinMode":null}})");
    EXPECT_EQ(conversation("g1").value("mute_all").toInt(), 0);
    EXPECT_EQ(conversation("g1").value("block_links").toInt(), 1);
    apply(R"({"type":"group_settings_updated","data":{"conversationId":"g1","ownerId":"10002"}})");
    test::deliverQueued();
    EXPECT_EQ(recorder.on(QStringLiteral("groupSettingsStream")).size(), 2u);

    apply(R"({"type":"group_member_joined","data":{"conversationId":"g7","groupName":"七","memberCount":3,
        "newMembers":[{"userId":"10001","nickname":"A"}]}})");
    EXPECT_EQ(conversation("g7").value("type").toInt(), 1);
    EXPECT_EQ(conversation("g7").value("group_name").toString(), QStringLiteral("七"));
    apply(R"({"type":"group_member_joined","data":{"conversationId":"g1","memberCount":5,"newMembers":[{"userId":"10003"}]}})");
    EXPECT_EQ(conversation("g1").value("member_count").toInt(), 5);
    EXPECT_EQ(store.query("SELECT 1 FROM group_members WHERE conv_id = 'g1'").size(), 1);
    apply(R"({"type":"group_member_joined","data":{"conversationId":"g8","newMembers":[{"userId":"10003"}]}})");
    EXPECT_TRUE(conversation("g8").isEmpty());

    apply(R"({"type":"group_created","data":{"conversationId":"g9","name":"新群","ownerId":"10001","memberCount":2}})");
    EXPECT_EQ(conversation("g9").value("last_message_content").toString(), QStringLiteral("群聊创建成功，我们来聊天吧"));
    EXPECT_EQ(conversation("g9").value("last_message_content_type").toInt(), 6);
    EXPECT_EQ(conversation("g9").value("last_message_time").toLongLong(), clock.clock.nowMs());

    recorder.clear();
    apply(R"({"type":"message_pinned","data":"m1"})");
    apply(R"({"type":"message_pinned","data":{"conversationId":"g1","allPinned":[{"messageId":"m1"}]}})");
    test::deliverQueued();
    EXPECT_EQ(recorder.on(QStringLiteral("pinEventStream")).size(), 1u);
    EXPECT_EQ(runTask(store.db().getPinnedMessages(QStringLiteral("g1"))).size(), 1);
}

// Events of one conversation land in arrival order: a recall that arrives right after its message
// is not overwritten by the message's upsert.
TEST_F(StoreWriterTest, AConversationsEventsLandInOrder) {
    for (int i = 0; i < 20; ++i) {
        const QString id = QStringLiteral("r%1").arg(i);
        ws.storeWriter().persistEvent(QStringLiteral("new_message"),
                                      {{"type", "new_message"}, {"data", QVariantMap{{"id", id}, {"conversationId", "c1"}, {"seqId", i + 1}}}});
        ws.storeWriter().persistEvent(QStringLiteral("message_recalled"),
                                      {{"type", "message_recalled"}, {"data", QVariantMap{{"messageId", id}, {"conversationId", "c1"}}}});
    }
    ASSERT_TRUE(test::waitForEngineIdle(ws));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM messages WHERE is_recalled = 1"), 20);
}

// Messages that queue behind a busy conversation are written together, and the result is the one
// of writing them one by one: every row, the newest preview, the highest number, an
// acknowledgement each; a recall among them still lands after its message; a message whose write
// fails stays unacknowledged alone.
TEST_F(StoreWriterTest, QueuedMessagesLandAsIfWrittenOneByOne) {
    struct Case {
        const char* conversation;
        bool withBadMessage;
    };
    for (const Case& c : {Case{"c1", false}, Case{"c2", true}}) {
        SCOPED_TRACE(c.conversation);
        const QString conv = QString::fromLatin1(c.conversation);
        auto received = [&](const QString& id, QVariant seq, qint64 time) {
            return QVariantMap{{"type", "new_message"},
                               {"data", QVariantMap{{"id", conv + id}, {"conversationId", conv}, {"seqId", seq}, {"content", id}, {"createdAt", time}}}};
        };
        ws.acknowledgements().flushAcks();
        auto& writer = ws.storeWriter();
        writer.persistEvent(QStringLiteral("new_message"), received(QStringLiteral("q0"), 1, 100));
        // Behind q0: a group, a recall that closes it, then a second group.
        writer.persistEvent(QStringLiteral("new_message"), received(QStringLiteral("q1"), 2, 300));
        writer.persistEvent(QStringLiteral("new_message"), received(QStringLiteral("q2"), 3, 200));
        if (c.withBadMessage) writer.persistEvent(QStringLiteral("new_message"), received(QStringLiteral("bad"), "two", 250));
        writer.persistEvent(QStringLiteral("message_recalled"),
                            {{"type", "message_recalled"}, {"data", QVariantMap{{"messageId", conv + "q1"}, {"conversationId", conv}}}});
        writer.persistEvent(QStringLiteral("new_message"), received(QStringLiteral("q3"), 5, 400));
        writer.persistEvent(QStringLiteral("new_message"), received(QStringLiteral("q4"), 4, 400));
        ASSERT_TRUE(test::waitForEngineIdle(ws));
        test::processEventsFor(20);

        // The refused one's row is written before its number fails to read, as when written alone.
        EXPECT_EQ(store.query("SELECT id FROM messages WHERE conversation_id = ?", {conv}).size(), c.withBadMessage ? 6 : 5);
        EXPECT_EQ(store.query("SELECT is_recalled FROM messages WHERE id = ?", {conv + "q1"}).value(0).value("is_recalled").toInt(), 1);
        EXPECT_EQ(ws.acknowledgements().ackQueueSize(), 5);
        const QVariantMap row = conversation(conv);
        // Of the two newest (equal times) the later one is the preview.
        EXPECT_EQ(row.value("last_message_content").toString(), QStringLiteral("q4"));
        EXPECT_EQ(row.value("last_message_time").toLongLong(), 400);
        EXPECT_EQ(row.value("server_max_seq_id").toLongLong(), 5);
        EXPECT_EQ(log.contains(QStringLiteral("[DB] persist error type=new_message")), c.withBadMessage);
    }
}

// A message is acknowledged once its row is committed, and not at all when its write failed:
// the server then delivers it again.
TEST_F(StoreWriterTest, AcknowledgedOnlyAfterTheCommit) {
    ws.storeWriter().persistEvent(QStringLiteral("new_message"),
                                  {{"type", "new_message"}, {"data", QVariantMap{{"id", "k1"}, {"conversationId", "c1"}, {"seqId", 1}}}});
    EXPECT_EQ(ws.acknowledgements().ackQueueSize(), 0);
    ASSERT_TRUE(test::waitForEngineIdle(ws));
    EXPECT_EQ(ws.acknowledgements().ackQueueSize(), 1);

    ws.storeWriter().persistEvent(QStringLiteral("new_message"),
                                  {{"type", "new_message"}, {"data", QVariantMap{{"id", "k2"}, {"conversationId", "c1"}, {"seqId", "two"}}}});
    ASSERT_TRUE(test::waitForEngineIdle(ws));
    EXPECT_EQ(ws.acknowledgements().ackQueueSize(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("[DB] persist error type=new_message")));
}

}  // namespace
}  // namespace vontu

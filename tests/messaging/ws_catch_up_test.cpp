// The catch-up after authentication: which list request it makes, whose store it opens when no
// one signed in, which unacknowledged messages it sends again, and the syncs of stale and
// prefetched conversations that the list answer starts.

#include "engine_fixture.h"

#include "accounts/secure_storage.h"
#include "platform/preferences.h"
#include "store/local_database.h"
#include "support/run_task.h"
#include "support/seed_ids.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runTask;
using test::runUntil;

using test::kDirect;

class CatchUpTest : public test::EngineTest {
protected:
    QList<QJsonObject> all(const QString& type) {
        QList<QJsonObject> out;
        for (const auto& r : link.received(test::kAliceId))
            if (r.toObject().value("type").toString() == type) out << r.toObject().value("message").toObject();
        return out;
    }
};

// A store never synchronised asks for the whole list (100); afterwards the changes since the
// time the first answer was stored.
TEST_F(CatchUpTest, ListOrChangesSinceTheLastSync) {
    connectAuthenticated();
    ASSERT_EQ(all("v3_conversation_list").size(), 1);
    EXPECT_EQ(all("v3_conversation_list").front().value("limit").toInt(), 100);
    EXPECT_EQ(all("getUserInfo").size(), 1);
    const qint64 syncedAt = runTask(store.db().getConversationSyncTimestamp());
    ASSERT_EQ(syncedAt, clock.clock.nowMs());

    clock.clock.advance(5000);
    ws->forceReconnectNow();
    ASSERT_TRUE(runUntil([&] { return all("v3_conversation_sync").size() == 1; }, 10000));
    EXPECT_EQ(all("v3_conversation_sync").front().value("afterTimestamp").toInteger(), syncedAt);
}

// A start that authenticates with the stored token, before anyone signs in, takes the stored
// user: copied to the preference when only the credential store has it, its store opened.
TEST_F(CatchUpTest, WithoutASessionTheStoredUserIsTaken) {
    runTask(SecureStorage::instance().writeToken(token));
    runTask(SecureStorage::instance().writeUserId(test::kAliceId));
    ASSERT_FALSE(Preferences::instance().getString(QStringLiteral("userId")).has_value());
    ws->setBaseUrl(server.wsBase());
    ASSERT_TRUE(runUntil([&] { return !recorder->on(QStringLiteral("authSuccessStream")).empty(); }, 10000));
    EXPECT_EQ(ws->session().userId, test::kAliceId);
    EXPECT_EQ(Preferences::instance().getString(QStringLiteral("userId")), std::optional<QString>(test::kAliceId));
    EXPECT_TRUE(QFile::exists(store.db().filePathFor(test::kAliceId)));
}

// Unacknowledged messages go again unless they failed, were tried more than twice or are older
// than 5 minutes (those are marked failed); a payload that is no message is left alone, and so is
// one whose media is still a local file.
TEST_F(CatchUpTest, ResendRules) {
    runTask(store.db().openForUser(test::kAliceId));
    struct Row {
        const char* id;
        int status;
        int retries;
        qint64 ageMs;
        const char* payload;
        bool sent;
        int statusAfter;
        int retriesAfter;
    };
    const QString ok = QStringLiteral(R"({"type":"chat_message","clientMessageId":"%1","conversationId":"d_10001_10002","content":"x","contentType":0})");
    const Row rows[] = {
        {"r-fresh", 0, 2, 240000, nullptr, true, 0, 3},
        {"r-edge", 0, 0, 300000, nullptr, true, 0, 1},
        {"r-old", 0, 0, 300001, nullptr, false, 1, 0},
        {"r-failed", 1, 0, 1000, nullptr, false, 1, 0},
        {"r-tried", 0, 3, 1000, nullptr, false, 1, 3},
        {"r-garbled", 0, 0, 1000, "not json", false, 0, 0},
        {"r-upload", 0, 0, 1000, R"({"type":"chat_message","clientMessageId":"r-upload","content":"/home/a/pic.jpg","contentType":1})", false, 0, 0},
    };
    for (const Row& r : rows) {
        const QString id = QString::fromLatin1(r.id);
        const QString payload = r.payload ? QString::fromLatin1(r.payload) : ok.arg(id);
        runTask(store.db().savePendingMessage(id, kDirect, QStringLiteral("x"), 0, payload, test::kAliceId));
        store.query("UPDATE pending_messages SET send_status = ?, retry_count = ?, sent_at = ? WHERE client_message_id = ?",
                    {r.status, r.retries, clock.clock.nowMs() - r.ageMs, id});
    }
    runTask(ws->catchUp().resendPendingMessages(store.db()));
    test::processEventsFor(50);
    for (const Row& r : rows) {
        const QVariantMap row =
            store.query("SELECT send_status, retry_count FROM pending_messages WHERE client_message_id = ?", {QString::fromLatin1(r.id)})
                .value(0);
        EXPECT_EQ(ws->outbox().inFlight().contains(QString::fromLatin1(r.id)), r.sent) << r.id;
        EXPECT_EQ(row.value("send_status").toInt(), r.statusAfter) << r.id;
        EXPECT_EQ(row.value("retry_count").toInt(), r.retriesAfter) << r.id;
    }
    // Without a socket every message that goes is logged as not sent.
    EXPECT_EQ(log.count(QStringLiteral("Cannot send message: WS not connected")), 2);
}

// Of the conversations the list answer shows newer than the store, the 50 furthest behind are
// synced, furthest first, each after its highest stored message; unread conversations with
// nothing stored are fetched 10 at a time, 200 ms apart.
TEST_F(CatchUpTest, StaleAndUnreadConversations) {
    connectAuthenticated();
    runTask(store.db().upsertMessages({QVariantMap{{"id", "s1"}, {"conversationId", "g_s59"}, {"seqId", 7}}}));
    QVariantList serverList;
    for (int i = 0; i < 60; ++i) serverList << QVariantMap{{"id", QStringLiteral("g_s%1").arg(i)}, {"lastMessageTime", 1000 + i}};
    fireAndForget(ws->catchUp().syncStaleConversations(serverList, store.db()), QStringLiteral("test"));
    ASSERT_TRUE(runUntil([&] { return log.contains(QStringLiteral("[GapSync] 60 stale conversations, syncing 50")); }));
    // Paced: the next goes once an answer came or the wait for one ran out.
    for (int i = 0; i < 30 && sent("v3_sync").size() < 50; ++i) advance(15000);
    const auto syncs = sent("v3_sync");
    ASSERT_EQ(syncs.size(), 50);
    EXPECT_EQ(syncs.front().value("conversationId").toString(), QStringLiteral("g_s59"));
    EXPECT_EQ(syncs.front().value("afterSeqId").toInt(), 7);
    EXPECT_EQ(syncs.at(1).value("conversationId").toString(), QStringLiteral("g_s58"));
    EXPECT_EQ(syncs.at(1).value("afterSeqId").toInt(), 0);
    EXPECT_EQ(syncs.back().value("conversationId").toString(), QStringLiteral("g_s10"));

    QVariantList unread;
    for (int i = 0; i < 25; ++i) unread << QVariantMap{{"id", QStringLiteral("g_u%1").arg(i)}, {"unreadCount", 1}};
    unread << QVariantMap{{"id", "g_s59"}, {"unreadCount", 3}} << QVariantMap{{"id", "g_read"}, {"unreadCount", 0}};
    fireAndForget(ws->catchUp().prefetchConversations(unread, store.db()), QStringLiteral("test"));
    ASSERT_TRUE(waitSent("v3_batch_sync", 1));
    advance(199);
    EXPECT_EQ(sent("v3_batch_sync").size(), 1);
    advance(1);
    ASSERT_TRUE(waitSent("v3_batch_sync", 2));
    advance(200);
    ASSERT_TRUE(waitSent("v3_batch_sync", 3));
    QList<qsizetype> sizes;
    for (const QJsonObject& m : sent("v3_batch_sync")) sizes << m.value("conversations").toArray().size();
    EXPECT_EQ(sizes, (QList<qsizetype>{10, 10, 5}));
    EXPECT_TRUE(log.contains(QStringLiteral("[Prefetch] batch fetching 5 conversations (3/3)")));
}

// The list answer is compared with the store as it was when the catch-up asked for the list: the
// chats list stores that same answer too, and when its write lands first the conversation still
// counts as behind and is synced after its highest stored message.
TEST_F(CatchUpTest, ListAnswerIsComparedWithTheStoreBeforeItWasStored) {
    runTask(store.db().openForUser(test::kAliceId));
    runTask(store.db().upsertConversations({QVariantMap{{"id", kDirect}, {"type", 0}, {"lastMessageTime", 1}}}));
    runTask(store.db().upsertMessages({QVariantMap{{"id", "m1"}, {"conversationId", kDirect}, {"seqId", 1}}}));
    link.post(test::kBob, {kDirect}, 3);
    link.control(QStringLiteral("/__test/link/stall"), {{"hold", QJsonArray{QStringLiteral("v3_conversation_list")}}});
    ws->beginSession(WsSession{test::kAliceId, token});
    ws->setBaseUrl(server.wsBase());
    ASSERT_TRUE(runUntil([&] { return !all("v3_conversation_list").isEmpty(); }, 10000));
    test::processEventsFor(50);
    // What the chats list's write of the answer leaves: the conversation as new as the server's.
    store.query("UPDATE conversations SET last_message_time = ? WHERE id = ?", {Q_INT64_C(9000000000000), kDirect});
    link.control(QStringLiteral("/__test/link/stall"), {{"hold", QJsonArray{}}});
    ASSERT_TRUE(runUntil([&] { return !recorder->on(QStringLiteral("authSuccessStream")).empty(); }, 10000));
    auto directSync = [&]() -> std::optional<QJsonObject> {
        for (const QJsonObject& m : all("v3_sync"))
            if (m.value("conversationId").toString() == kDirect) return m;
        return std::nullopt;
    };
    ASSERT_TRUE(runUntil([&] { return directSync().has_value(); }, 10000)) << log.lines().join('\n').toStdString();
    EXPECT_EQ(directSync()->value("afterSeqId").toInt(), 1);
}

}  // namespace
}  // namespace vontu

// Two client engines in one process, alice's and bob's, each with its own session, store and
// network, talking through the test server: live messages both ways with their acknowledgements
// and read points, the offline catch-up, a server restart and a message sent before
// authentication. Every check compares the engines' stores with the server's own rows.

#include "link_test_support.h"
#include "test_engine.h"

#include "platform/secret_store.h"
#include "support/dev_server_fixture.h"
#include "support/run_task.h"
#include "support/temp_home.h"
#include "support/seed_ids.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::LinkServer;
using test::messageRowsOf;
using test::runUntil;
using test::TestEngine;

using test::kAlice;
using test::kBob;
using test::kDirect;

class EnginePairTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Nothing of either engine may come from the process's stored session.
        SecretStore::setInstance(std::make_unique<MemorySecretStore>());
        ASSERT_TRUE(folder.isValid());
        const QString aliceToken = link.login(QStringLiteral("alice"), QStringLiteral("alice-pass-1"));
        const QString bobToken = link.login(QStringLiteral("bob"), QStringLiteral("bob-pass-2"));
        ASSERT_FALSE(aliceToken.isEmpty());
        ASSERT_FALSE(bobToken.isEmpty());
        alice = std::make_unique<TestEngine>(kAlice, aliceToken, QDir(folder.path()).filePath("a"));
        bob = std::make_unique<TestEngine>(kBob, bobToken, QDir(folder.path()).filePath("b"));
    }
    void TearDown() override {
        alice.reset();
        bob.reset();
        SecretStore::setInstance(nullptr);
    }

    // Started, authenticated and past the first list answer.
    void startAndCatchUp(TestEngine& engine) {
        const int before = engine.catchUps();
        engine.start(server.wsBase());
        ASSERT_TRUE(runUntil([&] { return engine.catchUps() > before; }, 30000));
    }
    static std::map<QString, std::vector<qint64>> storeRows(TestEngine& engine) {
        return messageRowsOf(engine.query(QStringLiteral("SELECT conversation_id, seq_id FROM messages ORDER BY conversation_id, seq_id")));
    }
    static bool noPendingRows(TestEngine& engine) { return engine.query(QStringLiteral("SELECT 1 FROM pending_messages")).isEmpty(); }

    test::TempHome home;
    QTemporaryDir folder;
    // Only the messages these tests send: the official channel's posts would be counted too.
    test::DevServerFixture server{test::DevServerFixture::seedWithoutChannels()};
    LinkServer link{server};
    std::unique_ptr<TestEngine> alice;
    std::unique_ptr<TestEngine> bob;
};

// Each engine's text reaches the other's store and stream, and its own pending row becomes the
// acknowledged message; a read point reaches the peer; three messages within 500 ms are
// acknowledged by one "batch_ack". Neither engine sees what belongs to the other user.
TEST_F(EnginePairTest, TwoEnginesTalkBothWays) {
    startAndCatchUp(*alice);
    startAndCatchUp(*bob);
    EXPECT_EQ(alice->ws().session().userId, kAlice);
    EXPECT_EQ(bob->ws().session().userId, kBob);

    alice->send(kDirect, QStringLiteral("你好 Bob"), QStringLiteral("cm-hello"));
    ASSERT_TRUE(runUntil([&] { return bob->synced("new_message") == 1 && bob->messageCount() == 1; }));
    const auto row = bob->query(QStringLiteral("SELECT content, sender_id, seq_id FROM messages")).first();
    EXPECT_EQ(row.value("content").toString(), QStringLiteral("你好 Bob"));
    EXPECT_EQ(row.value("sender_id").toString(), kAlice);
    ASSERT_TRUE(runUntil([&] {
        return alice->synced("message_sent_ack") == 1 && noPendingRows(*alice) &&
               alice->query(QStringLiteral("SELECT 1 FROM messages WHERE client_message_id = 'cm-hello'")).size() == 1;
    }));
    // Acknowledged once, after bob stored it.
    ASSERT_TRUE(runUntil([&] { return link.receivedOf(kBob, "message_ack") == 1; }));

    bob->send(kDirect, QStringLiteral("Hi Alice"), QStringLiteral("cm-reply"));
    ASSERT_TRUE(runUntil([&] { return alice->synced("new_message") == 1 && alice->messageCount() == 2; }));
    const auto reply = alice->query(QStringLiteral("SELECT content, sender_id, seq_id FROM messages WHERE sender_id = ?"), {kBob});
    ASSERT_EQ(reply.size(), 1);
    EXPECT_EQ(reply.first().value("content").toString(), QStringLiteral("Hi Alice"));
    EXPECT_EQ(reply.first().value("seq_id").toLongLong(), 2);
    ASSERT_TRUE(runUntil([&] { return bob->synced("message_sent_ack") == 1 && noPendingRows(*bob) && bob->messageCount() == 2; }));

    bob->ws().scheduleReadPoint(kDirect, 2);
    ASSERT_TRUE(runUntil([&] { return alice->synced("read_point_updated") == 1; }));
    ASSERT_TRUE(runUntil([&] {
        const auto c = alice->query(QStringLiteral("SELECT peer_read_seq_id FROM conversations WHERE id = ?"), {kDirect});
        return !c.isEmpty() && c.first().value("peer_read_seq_id").toLongLong() == 2;
    }));
    // Bob's own read point, echoed to his other devices, is not taken as the peer's.
    EXPECT_EQ(bob->query(QStringLiteral("SELECT peer_read_seq_id FROM conversations WHERE id = ?"), {kDirect})
                  .value(0)
                  .value("peer_read_seq_id")
                  .toLongLong(),
              0);

    for (int i = 0; i < 3; ++i) alice->send(kDirect, QStringLiteral("burst %1").arg(i));
    ASSERT_TRUE(runUntil([&] { return bob->messageCount() == 5; }));
    ASSERT_TRUE(runUntil([&] { return link.receivedOf(kBob, "batch_ack") == 1; }));
    QJsonArray acks;
    for (const auto& r : link.received(kBob))
        if (r.toObject().value("type") == QLatin1String("batch_ack")) acks = r.toObject().value("message").toObject().value("acks").toArray();
    ASSERT_EQ(acks.size(), 3);
    EXPECT_EQ(acks.at(0).toObject().value("seqId").toInt(), 3);
    EXPECT_EQ(acks.at(2).toObject().value("seqId").toInt(), 5);
    EXPECT_EQ(link.receivedOf(kBob, "message_ack"), 1);
    EXPECT_EQ(storeRows(*alice), link.messageRows());
    EXPECT_EQ(storeRows(*bob), link.messageRows());
}

// Bob offline while alice's account posts 500 messages across 5 conversations: after
// reconnecting bob holds every message once, in order; live messages that skip sequence numbers
// are filled in too. What is asserted is what bob ends up holding: how many sync requests it took
// depends on timing.
TEST_F(EnginePairTest, OfflineCatchUp) {
    QStringList ids{kDirect};
    ids << link.groups(kAlice, {kAlice, kBob}, 4, QStringLiteral("off"));
    startAndCatchUp(*bob);
    bob->stop();

    link.post(kAlice, ids, 100);
    startAndCatchUp(*bob);
    ASSERT_TRUE(runUntil([&] { return bob->messageCount() == 500; }, 120000)) << bob->messageCount();
    const auto rows = storeRows(*bob);
    EXPECT_EQ(rows, link.messageRows());
    for (const auto& [id, seqs] : rows) {
        ASSERT_EQ(seqs.size(), 100u) << id.toStdString();
        for (std::size_t i = 0; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], static_cast<qint64>(i + 1)) << id.toStdString();
    }

    // Live delivery from here. The link then loses three; the messages after them reveal the gap
    // 102-104, which bob fills from the server.
    link.post(kAlice, {kDirect}, 1);
    ASSERT_TRUE(runUntil([&] { return bob->messageCount() == 501; }, 60000)) << bob->messageCount();
    link.control("/__test/messages/skip_live", {{"userId", kBob}, {"count", 3}});
    link.post(kAlice, {kDirect}, 4);
    ASSERT_TRUE(runUntil([&] { return bob->messageCount() == 505; }, 60000)) << bob->messageCount();
    EXPECT_EQ(storeRows(*bob), link.messageRows());
    const auto duplicates = bob->query(
        QStringLiteral("SELECT conversation_id, seq_id FROM messages GROUP BY conversation_id, seq_id HAVING COUNT(*) > 1"));
    EXPECT_TRUE(duplicates.isEmpty());
}

// A server restart while both are connected: both come back by the back-off rule, and what alice
// sent while the server was down reaches bob.
TEST_F(EnginePairTest, ServerRestartLosesNothing) {
    startAndCatchUp(*alice);
    startAndCatchUp(*bob);
    alice->send(kDirect, QStringLiteral("before"));
    ASSERT_TRUE(runUntil([&] { return bob->messageCount() == 1; }));

    const int aliceCatchUps = alice->catchUps();
    const int bobCatchUps = bob->catchUps();
    server.restart();
    ASSERT_TRUE(runUntil([&] { return !alice->ws().isAuthenticated(); }, 30000));
    alice->send(kDirect, QStringLiteral("while the server was away"), QStringLiteral("cm-away"));
    ASSERT_TRUE(runUntil([&] { return alice->catchUps() > aliceCatchUps && bob->catchUps() > bobCatchUps; }, 90000));
    ASSERT_TRUE(runUntil([&] { return bob->messageCount() == 2; }, 60000));
    EXPECT_EQ(storeRows(*bob), link.messageRows());
    EXPECT_EQ(link.messageRows()[kDirect].size(), 2u);
    ASSERT_TRUE(runUntil([&] { return noPendingRows(*alice); }));
}

// A message sent before the authentication is answered goes out after it, once in the server's
// rows although the client sends it twice (held back, then resent as unacknowledged).
TEST_F(EnginePairTest, MessageSentBeforeAuthenticationIsStoredOnce) {
    startAndCatchUp(*bob);
    link.control("/__test/link/stall", {{"auth", true}});
    alice->start(server.wsBase());
    ASSERT_TRUE(runUntil([&] { return link.sessions().size() >= 2; }));
    alice->send(kDirect, QStringLiteral("early"), QStringLiteral("cm-early"));
    ASSERT_TRUE(runUntil([&] { return alice->query(QStringLiteral("SELECT 1 FROM pending_messages")).size() == 1; }, 30000));
    link.control("/__test/link/stall", {{"auth", false}});
    ASSERT_TRUE(runUntil([&] { return bob->messageCount() == 1; }, 60000));
    ASSERT_TRUE(runUntil([&] { return noPendingRows(*alice); }));
    EXPECT_EQ(link.messageRows()[kDirect].size(), 1u);
    EXPECT_GE(link.receivedOf(kAlice, "chat_message"), 1);
}

// Messages missed while offline are all stored once a live message follows the sign-in, whether
// the catch-up fetched them or never got its answer: after a catch-up that stored them the live
// message reveals no gap (nothing more is asked for); when the server leaves the catch-up's list
// request unanswered, the live message's gap brings in the whole burst, not only its newest part.
TEST_F(EnginePairTest, BurstMissedOfflineIsCompleteAfterALiveMessage) {
    startAndCatchUp(*alice);
    link.post(kBob, {kDirect}, 5);
    ASSERT_TRUE(runUntil([&] { return alice->messageCount() == 5; }));
    auto gapRequests = [&] {
        return link.receivedOf(kAlice, QStringLiteral("v3_query_messages")) + link.receivedOf(kAlice, QStringLiteral("v3_sync"));
    };
    struct Case {
        const char* what;
        bool listAnswered;
    };
    const Case cases[] = {{"catch-up answered", true}, {"catch-up unanswered", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const qint64 before = alice->messageCount();
        alice->stop();
        link.post(kBob, {kDirect}, 100);
        if (c.listAnswered) {
            startAndCatchUp(*alice);
            ASSERT_TRUE(runUntil([&] { return alice->messageCount() == before + 100; }, 60000)) << alice->messageCount();
        } else {
            link.control("/__test/link/stall", {{"ignore", QJsonArray{QStringLiteral("v3_conversation_sync")}}});
            alice->start(server.wsBase());
            ASSERT_TRUE(runUntil([&] { return link.receivedOf(kAlice, QStringLiteral("v3_conversation_sync")) > 0; }, 30000));
            test::processEventsFor(300);
        }
        const int requestsBefore = gapRequests();
        link.post(kBob, {kDirect}, 1);
        ASSERT_TRUE(runUntil([&] { return alice->messageCount() == before + 101; }, 60000)) << alice->messageCount();
        test::processEventsFor(300);
        if (c.listAnswered) {
            EXPECT_EQ(gapRequests(), requestsBefore);
        }
        link.control("/__test/link/stall", {{"ignore", QJsonArray{}}});
        EXPECT_EQ(storeRows(*alice), link.messageRows());
    }
}

}  // namespace
}  // namespace vontu

// Two client engines, each in a process of its own, talking through the test server: live
// messages, acknowledgements and read points, the offline catch-up, a kill in the middle of a
// catch-up, a server restart and a message sent before authentication. Every check compares the
// engines' stores with the server's own rows.

#include "engine_peer_process.h"
#include "link_test_support.h"

#include "support/dev_server_fixture.h"
#include "support/run_task.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <map>

namespace vontu {
namespace {

using test::EnginePeerProcess;
using test::LinkServer;

const QString kAlice = QStringLiteral("10001");
const QString kBob = QStringLiteral("10002");
const QString kDirect = QStringLiteral("d_10001_10002");

class EngineEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        aliceToken = link.login(QStringLiteral("alice"), QStringLiteral("alice-pass-1"));
        bobToken = link.login(QStringLiteral("bob"), QStringLiteral("bob-pass-2"));
        ASSERT_FALSE(aliceToken.isEmpty());
        ASSERT_FALSE(bobToken.isEmpty());
        alice = std::make_unique<EnginePeerProcess>(kAlice, aliceToken, server.wsBase(), QDir(folder.path()).filePath("a"));
        bob = std::make_unique<EnginePeerProcess>(kBob, bobToken, server.wsBase(), QDir(folder.path()).filePath("b"));
    }
    void TearDown() override {
        alice->quit();
        bob->quit();
    }

    static bool authenticated(EnginePeerProcess& p) {
        const auto& e = p.events();
        for (auto it = e.crbegin(); it != e.crend(); ++it) {
            const QString name = it->value("event").toString();
            if (name == QLatin1String("authenticated")) return true;
            if (name == QLatin1String("lost")) return false;
        }
        return false;
    }
    // Started, authenticated and past the first list response.
    void startAndCatchUp(EnginePeerProcess& p) {
        const int before = p.count("catchUpStarted");
        p.start();
        ASSERT_TRUE(p.waitFor([&] { return p.count("catchUpStarted") > before; })) << p.userId().toStdString();
    }

    // The server's rows: conversation id -> sequence numbers.
    std::map<QString, std::vector<qint64>> serverRows() {
        std::map<QString, std::vector<qint64>> out;
        const QJsonArray rows = test::httpGet(QUrl(server.url("/__test/messages/rows"))).json().value("data").toArray();
        for (const auto& r : rows) out[r.toObject().value("conversationId").toString()].push_back(r.toObject().value("seqId").toInteger());
        return out;
    }
    static std::map<QString, std::vector<qint64>> storeRows(EnginePeerProcess& p) {
        std::map<QString, std::vector<qint64>> out;
        for (const auto& r : p.query("SELECT conversation_id, seq_id FROM messages ORDER BY conversation_id, seq_id"))
            out[r.value("conversation_id").toString()].push_back(r.value("seq_id").toLongLong());
        return out;
    }
    // Per conversation: server maximum / highest stored / rows stored, for a failure message.
    static std::string summary(EnginePeerProcess& p) {
        std::string out = std::to_string(p.messageCount()) + " rows;";
        for (const auto& r : p.query("SELECT c.id, c.server_max_seq_id AS s, MAX(m.seq_id) AS h, COUNT(m.id) AS n FROM conversations c "
                                     "LEFT JOIN messages m ON m.conversation_id = c.id GROUP BY c.id"))
            out += " " + r.value("id").toString().toStdString() + ":" + r.value("s").toString().toStdString() + "/" +
                   r.value("h").toString().toStdString() + "/" + r.value("n").toString().toStdString();
        return out;
    }
    QJsonArray postControl(const QString& path, const QJsonObject& body) {
        return link.control(path, body).value("data").toArray();
    }
    // count groups with both users, plus the one-to-one conversation.
    QStringList conversations(int groups, const QString& prefix) {
        QStringList ids{kDirect};
        for (const auto& id : postControl("/__test/messages/groups",
                                          {{"ownerId", kAlice}, {"members", QJsonArray{kAlice, kBob}}, {"count", groups}, {"prefix", prefix}}))
            ids << id.toString();
        return ids;
    }
    void post(const QStringList& ids, int perConversation) {
        link.control("/__test/messages/post",
                     {{"senderId", kAlice}, {"conversationIds", QJsonArray::fromStringList(ids)}, {"perConversation", perConversation}});
    }
    int receivedOf(const QString& userId, const QString& type) {
        int n = 0;
        for (const auto& r : link.received(userId))
            if (r.toObject().value("type").toString() == type) ++n;
        return n;
    }

    QTemporaryDir folder;
    // Only the messages these tests send: the official channel's posts would be counted too.
    test::DevServerFixture server{test::DevServerFixture::seedWithoutChannels()};
    LinkServer link{server};
    QString aliceToken;
    QString bobToken;
    std::unique_ptr<EnginePeerProcess> alice;
    std::unique_ptr<EnginePeerProcess> bob;
};

// A's text reaches B's store and stream; A's pending row becomes the acknowledged message; B's
// read point reaches A; three messages within 500 ms are acknowledged by one "batch_ack".
TEST_F(EngineEndToEndTest, TwoClientsTalk) {
    startAndCatchUp(*alice);
    startAndCatchUp(*bob);

    alice->send(kDirect, QStringLiteral("你好 Bob"), QStringLiteral("cm-hello"));
    ASSERT_TRUE(bob->waitFor([&] { return bob->count("sync", "new_message") == 1; }));
    ASSERT_TRUE(bob->waitFor([&] { return bob->messageCount() == 1; }));
    const auto row = bob->query("SELECT content, sender_id, seq_id FROM messages").first();
    EXPECT_EQ(row.value("content").toString(), QStringLiteral("你好 Bob"));
    EXPECT_EQ(row.value("sender_id").toString(), kAlice);
    ASSERT_TRUE(alice->waitFor([&] { return alice->count("sync", "message_sent_ack") == 1; }));
    ASSERT_TRUE(alice->waitFor([&] {
        return alice->query("SELECT 1 FROM pending_messages").isEmpty() &&
               alice->query("SELECT 1 FROM messages WHERE client_message_id = 'cm-hello'").size() == 1;
    }));
    // Acknowledged once, after B stored it.
    ASSERT_TRUE(bob->waitFor([&] { return receivedOf(kBob, "message_ack") == 1; }));

    bob->readPoint(kDirect, row.value("seq_id").toLongLong());
    ASSERT_TRUE(alice->waitFor([&] { return alice->count("sync", "read_point_updated") == 1; }));
    ASSERT_TRUE(alice->waitFor([&] {
        const auto c = alice->query("SELECT peer_read_seq_id FROM conversations WHERE id = ?", {kDirect});
        return !c.isEmpty() && c.first().value("peer_read_seq_id").toLongLong() == 1;
    }));

    for (int i = 0; i < 3; ++i) alice->send(kDirect, QStringLiteral("burst %1").arg(i));
    ASSERT_TRUE(bob->waitFor([&] { return bob->messageCount() == 4; }));
    ASSERT_TRUE(bob->waitFor([&] { return receivedOf(kBob, "batch_ack") == 1; }));
    QJsonArray acks;
    for (const auto& r : link.received(kBob))
        if (r.toObject().value("type") == QLatin1String("batch_ack")) acks = r.toObject().value("message").toObject().value("acks").toArray();
    ASSERT_EQ(acks.size(), 3);
    EXPECT_EQ(acks.at(0).toObject().value("seqId").toInt(), 2);
    EXPECT_EQ(acks.at(2).toObject().value("seqId").toInt(), 4);
    EXPECT_EQ(receivedOf(kBob, "message_ack"), 1);
}

// B offline while A sends 500 messages across 5 conversations: after reconnecting B holds every
// message once, in order; live messages that skip sequence numbers are filled in too. What is
// asserted is what B ends up holding: how many sync requests it took depends on timing.
TEST_F(EngineEndToEndTest, OfflineCatchUp) {
    const QStringList ids = conversations(4, QStringLiteral("off"));
    startAndCatchUp(*bob);
    bob->quit();

    post(ids, 100);
    startAndCatchUp(*bob);
    ASSERT_TRUE(bob->waitFor([&] { return bob->messageCount() == 500; }, 120000)) << bob->messageCount();
    const auto rows = storeRows(*bob);
    EXPECT_EQ(rows, serverRows());
    for (const auto& [id, seqs] : rows) {
        ASSERT_EQ(seqs.size(), 100u) << id.toStdString();
        for (std::size_t i = 0; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], static_cast<qint64>(i + 1)) << id.toStdString();
    }

    // Live delivery from here. The link then loses three; the messages after them reveal the gap
    // 102-104, which B fills from the server.
    post({kDirect}, 1);
    ASSERT_TRUE(bob->waitFor([&] { return bob->messageCount() == 501; }, 60000)) << bob->messageCount();
    link.control("/__test/messages/skip_live", {{"userId", kBob}, {"count", 3}});
    post({kDirect}, 4);
    ASSERT_TRUE(bob->waitFor([&] { return bob->messageCount() == 505; }, 60000)) << bob->messageCount();
    EXPECT_EQ(storeRows(*bob), serverRows());
    const auto duplicates = bob->query("SELECT conversation_id, seq_id FROM messages GROUP BY conversation_id, seq_id HAVING COUNT(*) > 1");
    EXPECT_TRUE(duplicates.isEmpty());
}

// B killed with SIGKILL in the middle of catching up 5,000 messages and started again: every
// message is there exactly once.
TEST_F(EngineEndToEndTest, KilledDuringCatchUpLosesNothing) {
    const QStringList ids = conversations(4, QStringLiteral("kill"));
    startAndCatchUp(*bob);
    bob->quit();
    post(ids, 1000);

    bob->start();
    ASSERT_TRUE(bob->waitFor([&] { return bob->messageCount() > 600; }, 120000));
    bob->kill();
    const qint64 atKill = bob->messageCount();
    ASSERT_LT(atKill, 5000);

    startAndCatchUp(*bob);
    ASSERT_TRUE(bob->waitFor([&] { return bob->messageCount() == 5000; }, 180000)) << summary(*bob);
    EXPECT_EQ(storeRows(*bob), serverRows());
    const auto duplicates = bob->query("SELECT conversation_id, seq_id FROM messages GROUP BY conversation_id, seq_id HAVING COUNT(*) > 1");
    EXPECT_TRUE(duplicates.isEmpty());
}

// A server restart while both are connected: both come back by the back-off rule, and what A sent
// while the server was down reaches B.
TEST_F(EngineEndToEndTest, ServerRestartLosesNothing) {
    startAndCatchUp(*alice);
    startAndCatchUp(*bob);
    alice->send(kDirect, QStringLiteral("before"));
    ASSERT_TRUE(bob->waitFor([&] { return bob->messageCount() == 1; }));

    const int aliceAuths = alice->count("authenticated");
    const int bobAuths = bob->count("authenticated");
    server.restart();
    ASSERT_TRUE(alice->waitFor([&] { return !authenticated(*alice); }, 30000));
    alice->send(kDirect, QStringLiteral("while the server was away"), QStringLiteral("cm-away"));
    ASSERT_TRUE(alice->waitFor([&] { return alice->count("authenticated") > aliceAuths && bob->count("authenticated") > bobAuths; },
                               90000));
    ASSERT_TRUE(bob->waitFor([&] { return bob->messageCount() == 2; }, 60000));
    EXPECT_EQ(storeRows(*bob), serverRows());
    EXPECT_EQ(serverRows()[kDirect].size(), 2u);
    ASSERT_TRUE(alice->waitFor([&] { return alice->query("SELECT 1 FROM pending_messages").isEmpty(); }));
}

// A message sent before the authentication is answered goes out after it, once in the server's
// rows although the client sends it twice (held back, then resent as unacknowledged).
TEST_F(EngineEndToEndTest, MessageSentBeforeAuthenticationIsStoredOnce) {
    startAndCatchUp(*bob);
    link.control("/__test/link/stall", {{"auth", true}});
    alice->start();
    ASSERT_TRUE(alice->waitFor([&] { return link.sessions().size() >= 2; }));
    alice->send(kDirect, QStringLiteral("early"), QStringLiteral("cm-early"));
    ASSERT_TRUE(test::runUntil([&] { return alice->query("SELECT 1 FROM pending_messages").size() == 1; }, 30000));
    link.control("/__test/link/stall", {{"auth", false}});
    ASSERT_TRUE(bob->waitFor([&] { return bob->messageCount() == 1; }, 60000));
    ASSERT_TRUE(alice->waitFor([&] { return alice->query("SELECT 1 FROM pending_messages").isEmpty(); }));
    EXPECT_EQ(serverRows()[kDirect].size(), 1u);
    EXPECT_GE(receivedOf(kAlice, "chat_message"), 1);
}

}  // namespace
}  // namespace vontu

// A client engine in a process of its own, killed in the middle of a catch-up: what a SIGKILL
// leaves behind can only be had from a real process. Everything else of two engines talking runs
// in one process (engine_pair_test.cpp).

#include "engine_peer_process.h"
#include "link_test_support.h"

#include "support/dev_server_fixture.h"
#include "support/run_task.h"
#include "support/seed_ids.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::EnginePeerProcess;
using test::LinkServer;

using test::kAlice;
using test::kBob;
using test::kDirect;

class EngineEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        const QString bobToken = link.login(QStringLiteral("bob"), QStringLiteral("bob-pass-2"));
        ASSERT_FALSE(bobToken.isEmpty());
        bob = std::make_unique<EnginePeerProcess>(kBob, bobToken, server.wsBase(), QDir(folder.path()).filePath("b"));
    }
    void TearDown() override { bob->quit(); }

    // Started, authenticated and past the first list response.
    void startAndCatchUp(EnginePeerProcess& p) {
        const int before = p.count("catchUpStarted");
        p.start();
        ASSERT_TRUE(p.waitFor([&] { return p.count("catchUpStarted") > before; })) << p.userId().toStdString();
    }
    static std::map<QString, std::vector<qint64>> storeRows(EnginePeerProcess& p) {
        return test::messageRowsOf(p.query("SELECT conversation_id, seq_id FROM messages ORDER BY conversation_id, seq_id"));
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

    QTemporaryDir folder;
    // Only the messages these tests send: the official channel's posts would be counted too.
    test::DevServerFixture server{test::DevServerFixture::seedWithoutChannels()};
    LinkServer link{server};
    std::unique_ptr<EnginePeerProcess> bob;
};

// Bob killed with SIGKILL in the middle of catching up 5,000 messages and started again: every
// message is there exactly once.
TEST_F(EngineEndToEndTest, KilledDuringCatchUpLosesNothing) {
    QStringList ids{kDirect};
    ids << link.groups(kAlice, {kAlice, kBob}, 4, QStringLiteral("kill"));
    startAndCatchUp(*bob);
    bob->quit();
    link.post(kAlice, ids, 1000);

    bob->start();
    ASSERT_TRUE(bob->waitFor([&] { return bob->messageCount() > 600; }, 120000));
    bob->kill();
    const qint64 atKill = bob->messageCount();
    ASSERT_LT(atKill, 5000);

    startAndCatchUp(*bob);
    ASSERT_TRUE(bob->waitFor([&] { return bob->messageCount() == 5000; }, 180000)) << summary(*bob);
    EXPECT_EQ(storeRows(*bob), link.messageRows());
    const auto duplicates = bob->query("SELECT conversation_id, seq_id FROM messages GROUP BY conversation_id, seq_id HAVING COUNT(*) > 1");
    EXPECT_TRUE(duplicates.isEmpty());
}

}  // namespace
}  // namespace vontu

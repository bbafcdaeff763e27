// The red-packet dialog's state over a signed-in link: opening subscribes and asks for the
// packet, the answers it applies, and nothing after it closed.

#include "wallet/red_packet_dialog_state.h"

#include "messaging/ws_service.h"
#include "net/net_fixture.h"
#include "support/signed_in_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runUntil;

class RedPacketDialogStateTest : public test::NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        const QJsonObject packet{{"id", "rp-1"},
                                 {"conversationId", "d_10001_10002"},
                                 {"senderId", "10002"},
                                 {"info", QJsonObject{{"greeting", "恭喜发财"}, {"remainingCount", 1}}}};
        ASSERT_EQ(test::httpRequest("POST", QUrl(server.url("/__test/red_packets")), QJsonDocument(packet).toJson(),
                                    {{"Content-Type", "application/json"}})
                      .status,
                  200);
        alice = std::make_unique<test::SignedInClient>(server, "alice", "alice-pass-1");
        ASSERT_TRUE(alice->ok());
    }
    void TearDown() override {
        alice.reset();
        NetTest::TearDown();
    }
    int infoRequests() const { return static_cast<int>(alice->sent("wallet_get_red_packet_info").size()); }

    test::DevServerFixture server;
    std::unique_ptr<test::SignedInClient> alice;
};

// Opening asks for the packet once and shows the server's answer; an answer that arrives after the
// dialog closed, even one already on its way when it closed, changes nothing.
TEST_F(RedPacketDialogStateTest, OpensWithTheServersAnswerAndIgnoresEventsAfterClosing) {
    RedPacketDialogState dialog("rp-1", false, alice->ws());
    dialog.open();
    ASSERT_TRUE(runUntil([&] { return dialog.info().has_value(); }));
    EXPECT_EQ(dialog.info()->value("greeting").toString(), QStringLiteral("恭喜发财"));
    const QJsonArray asked = alice->sent("wallet_get_red_packet_info");
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.at(0).toObject().value("message").toObject().value("redPacketId").toString(), "rp-1");

    // Queued on the stream, then the dialog closes before the loop delivers it.
    QSignalSpy changed(&dialog, &RedPacketDialogState::changed);
    emit alice->ws().walletEventStream(QVariantMap{{"type", "wallet_red_packet_info"}, {"data", QVariantMap{{"greeting", "late"}}}});
    dialog.close();
    // One the server pushes afterwards; a listener of its own shows when it has been delivered.
    QObject witness;
    int delivered = 0;
    alice->ws().listen(&WsService::walletEventStream, &witness, [&](const QVariantMap&) { ++delivered; });
    alice->push({{"type", "wallet_red_packet_claimed"}, {"success", true}, {"data", QJsonObject{{"amount", "1.00"}}}});
    ASSERT_TRUE(runUntil([&] { return delivered == 1; }));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(dialog.info()->value("greeting").toString(), QStringLiteral("恭喜发财"));
    EXPECT_FALSE(dialog.claimedAmount().has_value());
    EXPECT_EQ(infoRequests(), 1);
}

// Claim results: success keeps the amount and asks for the packet again; a failure gives the
// server's text or "领取失败" and asks nothing; an information reply without data clears it.
TEST_F(RedPacketDialogStateTest, ClaimResultsAndEmptyInformation) {
    struct Case {
        const char* name;
        QVariantMap event;
        std::optional<QString> amount;
        QString failure;
        int requestsAfter;
    };
    const QList<Case> cases{
        {"success", {{"type", "wallet_red_packet_claimed"}, {"success", true}, {"data", QVariantMap{{"amount", "1.50"}}}}, "1.50", {}, 2},
        {"refused with a message", {{"type", "wallet_red_packet_claimed"}, {"success", false}, {"message", "红包已领完"}}, {}, "红包已领完", 1},
        {"refused without one", {{"type", "wallet_red_packet_claimed"}, {"success", false}}, {}, "领取失败", 1},
        {"success as text is no success", {{"type", "wallet_red_packet_claimed"}, {"success", "true"}}, {}, "领取失败", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = infoRequests();
        RedPacketDialogState dialog("rp-1", false, alice->ws());
        dialog.open();
        ASSERT_TRUE(runUntil([&] { return dialog.info().has_value() && infoRequests() == before + 1; }));
        QSignalSpy failed(&dialog, &RedPacketDialogState::claimFailed);
        dialog.onWalletEvent(c.event);
        EXPECT_EQ(dialog.claimedAmount(), c.amount);
        if (c.failure.isEmpty()) {
            EXPECT_EQ(failed.count(), 0);
        } else {
            ASSERT_EQ(failed.count(), 1);
            EXPECT_EQ(failed.at(0).at(0).toString(), c.failure);
        }
        EXPECT_TRUE(runUntil([&] { return infoRequests() == before + c.requestsAfter; }));
        dialog.onWalletEvent({{"type", "wallet_red_packet_info"}});
        EXPECT_FALSE(dialog.info().has_value());
        dialog.close();
    }
}

}  // namespace
}  // namespace vontu

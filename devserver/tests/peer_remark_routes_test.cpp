// The peer remark: kept per user, in that user's lists as "peerRemark", sent to the user's other
// devices, cleared by null or "", refused outside the user's one-to-one conversations.

#include "dev_db.h"
#include "dev_server.h"
#include "link_test_waits.h"
#include "support/seed_ids.h"

#include <gtest/gtest.h>

namespace {

using devserver::test::RawClient;
using devserver::test::signIn;
using devserver::test::waitForType;
using vontu::test::DevServerFixture;

using vontu::test::kDirect;

QString remarkIn(RawClient& client) {
    const size_t before = client.frames.size();
    client.sendText({{"type", "v3_conversation_list"}, {"limit", 20}});
    for (const auto& c : waitForType(client, "v3_conversation_list_response", before).value("data").toArray())
        if (c.toObject().value("id").toString() == kDirect) return c.toObject().value("peerRemark").toString(QStringLiteral("<none>"));
    return QStringLiteral("<missing>");
}

// A remark set on one device reaches the user's other device with the whole row and stays in the
// user's lists (also after a restart); the other side's list never shows it.
TEST(PeerRemarkRoutes, StoredPerUserAndSentToOtherDevices) {
    DevServerFixture server;
    RawClient laptop(server);
    signIn(laptop, server, "alice", "alice-pass-1");
    RawClient desktop(server);
    signIn(desktop, server, "alice", "alice-pass-1");
    RawClient bob(server);
    signIn(bob, server, "bob", "bob-pass-2");
    EXPECT_EQ(remarkIn(laptop), QString());

    const size_t before = desktop.frames.size();
    const size_t laptopBefore = laptop.frames.size();
    laptop.sendText({{"type", "set_conversation_peer_remark"}, {"conversationId", kDirect}, {"remark", QStringLiteral("老鲍")}});
    const QJsonObject row = waitForType(desktop, "conversation_updated", before).value("data").toObject();
    EXPECT_EQ(row.value("id").toString(), kDirect);
    EXPECT_EQ(row.value("peerRemark").toString(), QStringLiteral("老鲍"));
    EXPECT_EQ(row.value("peerUserId").toString(), "10002");
    EXPECT_EQ(remarkIn(laptop), QStringLiteral("老鲍"));
    for (size_t i = laptopBefore; i < laptop.frames.size(); ++i)
        EXPECT_NE(laptop.frames[i].message.value("type").toString(), "conversation_updated");
    EXPECT_EQ(remarkIn(bob), QString());

    // The user answers carry it too, to its keeper only.
    auto remarkOfBob = [&](const QString& username, const QString& password) {
        return devserver::test::apiCall(server, "GET", "/api/user/10002", devserver::test::tokenOf(server, username, password))
            .json().value("data").toObject().value("peerRemark");
    };
    EXPECT_EQ(remarkOfBob("alice", "alice-pass-1").toString(), QStringLiteral("老鲍"));
    EXPECT_TRUE(remarkOfBob("carol", "carol-pass-3").isUndefined());

    server.restart();
    RawClient again(server);
    signIn(again, server, "alice", "alice-pass-1");
    EXPECT_EQ(remarkIn(again), QStringLiteral("老鲍"));
    again.sendText({{"type", "set_conversation_peer_remark"}, {"conversationId", kDirect}, {"remark", QJsonValue()}});
    EXPECT_EQ(remarkIn(again), QString());
}

// Only a side of a one-to-one conversation names its other side, and only with text or null.
TEST(PeerRemarkRoutes, Refusals) {
    DevServerFixture server;
    RawClient carol(server);
    signIn(carol, server, "carol", "carol-pass-3");
    struct Case {
        QJsonObject request;
        const char* code;
    } cases[] = {
        {{{"conversationId", kDirect}, {"remark", "x"}}, "forbidden"},
        {{{"conversationId", "g_20001"}, {"remark", "x"}}, "forbidden"},
        {{{"conversationId", "d_10001_10003"}, {"remark", 5}}, "bad_request"},
    };
    for (const Case& c : cases) {
        QJsonObject m = c.request;
        m.insert("type", "set_conversation_peer_remark");
        const size_t before = carol.frames.size();
        carol.sendText(m);
        EXPECT_EQ(waitForType(carol, "error", before).value("code").toString(), c.code);
    }
    EXPECT_TRUE(server.server().context().db->query("SELECT 1 FROM peer_remarks").isEmpty());
}

}  // namespace

// Red-packet information over the link: handed to a member of the packet's conversation, refused
// like a missing packet to anyone else, and kept over a restart.

#include "link_test_waits.h"

#include <gtest/gtest.h>

namespace {

using devserver::test::apiCall;
using devserver::test::RawClient;
using devserver::test::signIn;
using devserver::test::waitForType;
using vontu::test::DevServerFixture;

const QJsonObject kPacket{{"id", "rp-1"},
                          {"conversationId", "d_10001_10002"},
                          {"senderId", "10002"},
                          {"info", QJsonObject{{"greeting", "恭喜发财"}, {"remainingCount", 1}, {"totalAmount", "8.88"}}}};

QJsonObject askFor(RawClient& client, const QString& id, const QString& answerType) {
    const size_t before = client.frames.size();
    client.sendText({{"type", "wallet_get_red_packet_info"}, {"redPacketId", id}});
    return waitForType(client, answerType, before);
}

// Members of the conversation get the information with the packet's id and sender; an unknown id
// and a packet of a conversation the asker is not in get the same "error".
TEST(RedPacketRoutes, InformationGoesOnlyToMembersOfItsConversation) {
    DevServerFixture server;
    ASSERT_EQ(apiCall(server, "POST", "/__test/red_packets", {}, kPacket).status, 200);
    RawClient alice(server);
    signIn(alice, server, "alice", "alice-pass-1");
    const QJsonObject data = askFor(alice, "rp-1", "wallet_red_packet_info").value("data").toObject();
    EXPECT_EQ(data.value("id").toString(), "rp-1");
    EXPECT_EQ(data.value("senderId").toString(), "10002");
    EXPECT_EQ(data.value("greeting").toString(), "恭喜发财");
    EXPECT_EQ(data.value("totalAmount").toString(), "8.88");

    struct Refused {
        const char* user;
        const char* password;
        const char* id;
    };
    for (const Refused& r : {Refused{"alice", "alice-pass-1", "rp-unknown"}, Refused{"carol", "carol-pass-3", "rp-1"}}) {
        RawClient client(server);
        signIn(client, server, r.user, r.password);
        const QJsonObject error = askFor(client, r.id, "error");
        EXPECT_EQ(error.value("code").toString(), "not_found") << r.user << " " << r.id;
        EXPECT_EQ(error.value("message").toString(), QStringLiteral("红包不存在")) << r.user << " " << r.id;
    }
}

// A placed packet is part of the server's stored state.
TEST(RedPacketRoutes, PacketsSurviveARestart) {
    DevServerFixture server;
    ASSERT_EQ(apiCall(server, "POST", "/__test/red_packets", {}, kPacket).status, 200);
    server.restart();
    RawClient bob(server);
    signIn(bob, server, "bob", "bob-pass-2");
    EXPECT_EQ(askFor(bob, "rp-1", "wallet_red_packet_info").value("data").toObject().value("greeting").toString(), "恭喜发财");
}

}  // namespace

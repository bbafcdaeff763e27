// The official account's channel: who lists and reads it, that only the account posts to it, and
// that follows and posts survive a restart.

#include "channel_routes.h"
#include "dev_db.h"
#include "dev_server.h"
#include "link_test_waits.h"

#include <gtest/gtest.h>

namespace {

using devserver::test::jsonBytes;
using devserver::test::RawClient;
using devserver::test::signIn;
using devserver::test::waitForType;
using vontu::test::DevServerFixture;
using vontu::test::httpRequest;

const QString kChannel = QStringLiteral("c_10000");

QJsonObject channelIn(const QJsonArray& list) {
    for (const auto& c : list)
        if (c.toObject().value("id").toString() == kChannel) return c.toObject();
    return {};
}

QJsonArray listOf(RawClient& client) {
    const size_t before = client.frames.size();
    client.sendText({{"type", "v3_conversation_list"}, {"limit", 20}});
    return waitForType(client, "v3_conversation_list_response", before).value("data").toArray();
}

// A follower's list carries the channel as type 2 with the account's name and avatar and the
// unread posts; someone who does not follow it neither lists nor reads it.
TEST(ChannelRoutes, FollowersListAndReadTheChannel) {
    DevServerFixture server;
    RawClient alice(server);
    signIn(alice, server, "alice", "alice-pass-1");
    const QJsonObject channel = channelIn(listOf(alice));
    ASSERT_FALSE(channel.isEmpty());
    EXPECT_EQ(channel.value("type").toInt(), 2);
    EXPECT_EQ(channel.value("peerUserId").toString(), "10000");
    EXPECT_EQ(channel.value("peerUserName").toString(), QStringLiteral("Vontu 官方"));
    EXPECT_TRUE(channel.contains("peerUserAvatar"));
    EXPECT_EQ(channel.value("unreadCount").toInt(), 3);
    EXPECT_FALSE(channel.contains("peerRemark"));

    size_t before = alice.frames.size();
    alice.sendText({{"type", "v3_sync"}, {"conversationId", kChannel}, {"afterSeqId", 0}});
    const QJsonArray posts = waitForType(alice, "sync_response", before).value("data").toArray();
    ASSERT_EQ(posts.size(), 3);
    EXPECT_EQ(posts.at(0).toObject().value("senderId").toString(), "10000");

    RawClient carol(server);
    signIn(carol, server, "carol", "carol-pass-3");
    EXPECT_TRUE(channelIn(listOf(carol)).isEmpty());
    before = carol.frames.size();
    carol.sendText({{"type", "v3_sync"}, {"conversationId", kChannel}, {"afterSeqId", 0}});
    EXPECT_EQ(waitForType(carol, "error", before).value("code").toString(), "forbidden");
}

// The friend check names the channel as the account's conversation with a follower, and with
// nobody else.
TEST(ChannelRoutes, FriendCheckNamesTheChannel) {
    DevServerFixture server;
    const auto alice = devserver::test::apiCall(server, "GET", "/api/friend/check/10000", devserver::test::tokenOf(server, "alice", "alice-pass-1"));
    EXPECT_EQ(alice.json().value("data").toObject(), (QJsonObject{{"isFriend", false}, {"conversationId", kChannel}}));
    const auto carol = devserver::test::apiCall(server, "GET", "/api/friend/check/10000", devserver::test::tokenOf(server, "carol", "carol-pass-3"));
    EXPECT_EQ(carol.json().value("data").toObject(), (QJsonObject{{"isFriend", false}}));
}

// Followers read; only the account posts, and its posts reach the followers live.
TEST(ChannelRoutes, OnlyTheAccountPosts) {
    DevServerFixture server;
    RawClient bob(server);
    signIn(bob, server, "bob", "bob-pass-2");
    const size_t before = bob.frames.size();
    bob.sendText({{"type", "chat_message"}, {"clientMessageId", "c1"}, {"conversationId", kChannel}, {"content", "hi"}});
    EXPECT_EQ(waitForType(bob, "message_send_failed", before).value("data").toObject().value("clientMessageId").toString(), "c1");

    const auto posted = httpRequest("POST", server.url("/__test/channels/post"), jsonBytes({{"accountId", "10000"}, {"text", "新公告"}}));
    EXPECT_EQ(posted.status, 200);
    const QJsonObject live = waitForType(bob, "new_message", before).value("data").toObject();
    EXPECT_EQ(live.value("conversationId").toString(), kChannel);
    EXPECT_EQ(live.value("content").toString(), QStringLiteral("新公告"));
    EXPECT_EQ(httpRequest("POST", server.url("/__test/channels/post"), jsonBytes({{"accountId", "10001"}})).status, 404);
}

// The account cannot sign in; follows and posts are kept across a restart, and the seed's channels
// are not seeded twice.
TEST(ChannelRoutes, AccountAndStateAcrossRestart) {
    DevServerFixture server;
    EXPECT_EQ(devserver::test::tokenOf(server, "vontu_official", "!"), QString());
    httpRequest("POST", server.url("/__test/channels/follow"), jsonBytes({{"accountId", "10000"}, {"userId", "10003"}}));
    server.restart();
    devserver::DevDb& db = *server.server().context().db;
    EXPECT_EQ(devserver::channelMembers(db, kChannel), (QStringList{"10000", "10001", "10002", "10003"}));
    EXPECT_EQ(db.query("SELECT 1 FROM messages WHERE conversation_id = ?", {kChannel}).size(), 3);
    EXPECT_EQ(devserver::followedChannelOf(db, "10003", "10000"), std::optional<QString>(kChannel));
    EXPECT_EQ(devserver::followedChannelOf(db, "10001", "10002"), std::nullopt);
    EXPECT_TRUE(db.query("SELECT bio FROM users WHERE id = '10000'").first().value("bio").toString().contains(QStringLiteral("官方公众号")));
}

}  // namespace

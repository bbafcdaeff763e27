// The own profile on the link: "getUserInfo" answers "userInfo" with the keys the client's pages
// read, the same map the user lookup gives its owner.

#include "server_test_support.h"

#include <gtest/gtest.h>

namespace {

using devserver::test::apiCall;
using devserver::test::RawClient;
using devserver::test::tokenOf;
using vontu::test::DevServerFixture;

TEST(UserInfo, AnswersTheOwnProfile) {
    DevServerFixture server;
    const QString token = tokenOf(server, "alice", "alice-pass-1");
    RawClient client(server);
    ASSERT_TRUE(client.authenticates(token));
    const size_t before = client.frames.size();
    client.sendText({{"type", "getUserInfo"}});
    ASSERT_TRUE(vontu::test::runUntil([&] { return !client.ofType("userInfo").empty(); }, 5000)) << before;
    const QJsonObject data = client.ofType("userInfo").front().value("data").toObject();
    for (const char* key : {"id", "username", "displayName", "avatarUrl", "gender", "bio", "myInviteCode"})
        EXPECT_TRUE(data.contains(key)) << key;
    EXPECT_FALSE(data.contains("nickname"));
    EXPECT_EQ(data.value("displayName").toString(), QStringLiteral("Alice 爱丽丝"));
    EXPECT_FALSE(data.value("myInviteCode").toString().isEmpty());
    EXPECT_EQ(data, apiCall(server, "GET", "/api/user/10001", token).json().value("data").toObject());
}

}  // namespace

// The friend requests against the test server and what they leave in the local friends table.

#include "contacts/friend_api.h"
#include "net/net_fixture.h"
#include "store/local_database.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runTask;

QStringList idsOf(const QList<QVariantMap>& friends) {
    QStringList ids;
    for (const auto& f : friends) ids.append(f.value("userId").toString());
    return ids;
}

class FriendApiTest : public test::NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        ApiClient::instance().setBaseUrl(server.httpBase());
        const auto reply = test::httpRequest("POST", server.url("/api/auth/login"),
                                             R"({"username":"alice","password":"alice-pass-1","clientVersion":"1.0.3+103"})",
                                             {{"Content-Type", "application/json"}});
        ApiClient::instance().setToken(reply.json().value("token").toString());
        runTask(LocalDatabase::instance().openForUser("10001"));
    }
    void TearDown() override {
        runTask(LocalDatabase::instance().closeForLogout());
        NetTest::TearDown();
    }
    test::DevServerFixture server;
    FriendApi& api = FriendApi::instance();
};

// A successful list replaces the local table: new friends are written, friends the server no
// longer lists are deleted.
TEST_F(FriendApiTest, ListRewritesTheLocalTable) {
    runTask(LocalDatabase::instance().upsertFriends(
        {QVariantMap{{"userId", "99999"}, {"username", "gone"}, {"displayName", "Gone"}}}));
    const QVariantMap result = runTask(api.getFriendList());
    EXPECT_TRUE(result.value("success").toBool()) << result.value("message").toString().toStdString();
    EXPECT_EQ(result.value("data").toList().size(), 1);
    const auto local = runTask(api.getLocalFriends());
    EXPECT_EQ(idsOf(local), QStringList{"10002"});
    EXPECT_EQ(local.at(0).value("conversationId").toString(), QStringLiteral("p_10001_10002"));
    EXPECT_TRUE(runTask(api.refreshFriendList()));
}

// A failed request changes nothing locally and ends in the failure map, never an exception.
TEST_F(FriendApiTest, FailuresLeaveTheTableAlone) {
    runTask(api.getFriendList());
    struct Case {
        int status;
        const char* body;
        QString message;
    } cases[] = {
        {500, "{}", QStringLiteral("服务器错误 500")},
        {403, R"({"message":"禁止访问"})", QStringLiteral("禁止访问")},
        {200, "[]", QStringLiteral("Unknown Error: ")},
    };
    for (const auto& c : cases) {
        server.addFault({{"path", "/api/friend/list"}, {"status", c.status}, {"body", c.body}, {"times", 1}});
        const QVariantMap r = runTask(api.getFriendList());
        EXPECT_FALSE(r.value("success").toBool());
        EXPECT_TRUE(r.value("message").toString().startsWith(c.message)) << r.value("message").toString().toStdString();
        EXPECT_EQ(idsOf(runTask(api.getLocalFriends())), QStringList{"10002"});
    }
    server.addFault({{"path", "/api/friend/list"}, {"status", 500}, {"body", "{}"}, {"times", 1}});
    EXPECT_FALSE(runTask(api.refreshFriendList()));
}

// The pending requests are those sent to the user; a failure is a map with "success" false.
TEST_F(FriendApiTest, PendingRequests) {
    const QVariantMap r = runTask(api.getPendingFriendRequests());
    ASSERT_TRUE(r.value("success").toBool());
    const QVariantList data = r.value("data").toList();
    ASSERT_EQ(data.size(), 1);
    EXPECT_EQ(data.at(0).toMap().value("fromUserId").toString(), QStringLiteral("10003"));
    server.addFault({{"path", "/api/friend/requests"}, {"status", 502}, {"body", "bad gateway"}, {"times", 1}});
    const QVariantMap failed = runTask(api.getPendingFriendRequests());
    EXPECT_FALSE(failed.value("success").toBool()) << QJsonDocument::fromVariant(failed).toJson().toStdString();
    EXPECT_EQ(failed.value("message").toString(), QStringLiteral("服务器错误 502"));
}

}  // namespace
}  // namespace vontu

// The moments client's cover and privacy-relation calls against the test server: what they answer
// and what they fall back to when the server or the network fails.

#include "moments/moment_service.h"
#include "net/net_fixture.h"
#include "support/signed_in_client.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runTask;

class MomentServiceTest : public test::NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        ApiClient::instance().setBaseUrl(server.httpBase());
        ApiClient::instance().setToken(test::sessionToken(server, "alice", "alice-pass-1"));
    }
    test::DevServerFixture server;
    MomentService moments{ApiClient::instance()};
};

// The relation starts with both flags off, keeps what was set, and is the signed-in user's own:
// bob's view of alice is untouched by alice's choice.
TEST_F(MomentServiceTest, RelationRoundTrip) {
    EXPECT_EQ(runTask(moments.getRelationSetting("10002")), (MomentsRelation{false, false}));
    EXPECT_TRUE(runTask(moments.updateRelationSetting("10002", true, false)));
    EXPECT_EQ(runTask(moments.getRelationSetting("10002")), (MomentsRelation{true, false}));
    EXPECT_TRUE(runTask(moments.updateRelationSetting("10002", false, true)));
    EXPECT_EQ(runTask(moments.getRelationSetting("10002")), (MomentsRelation{false, true}));

    ApiClient::instance().setToken(test::sessionToken(server, "bob", "bob-pass-2"));
    EXPECT_EQ(runTask(moments.getRelationSetting("10001")), (MomentsRelation{false, false}));
}

// Every failure is an answer: false for an update the server refused or never got, both flags off
// for a relation it could not read, each with its log line.
TEST_F(MomentServiceTest, FailuresFallBack) {
    EXPECT_FALSE(runTask(moments.updateRelationSetting("99999", true, true)));
    EXPECT_TRUE(loggedStart("[MomentService] updateRelationSetting failed: status=404 {"));

    server.addFault({{"method", "POST"}, {"path", "/api/moments/privacy/relation"}, {"status", 200}, {"body", R"({"success":"true"})"}, {"times", 1}});
    EXPECT_FALSE(runTask(moments.updateRelationSetting("10002", true, true)));
    EXPECT_EQ(runTask(moments.getRelationSetting("10002")), (MomentsRelation{false, false}));

    // Dropped connections, also on every retry.
    server.addFault({{"method", "POST"}, {"path", "/api/moments/privacy/relation"}, {"drop", true}});
    EXPECT_FALSE(runTask(moments.updateRelationSetting("10002", true, true)));
    server.clearFaults();
    EXPECT_TRUE(loggedStart("[MomentService] updateRelationSetting error: "));

    server.addFault({{"path", "/api/moments/privacy/relation/10002"}, {"status", 200}, {"body", R"({"data":[1]})"}, {"times", 1}});
    EXPECT_EQ(runTask(moments.getRelationSetting("10002")), (MomentsRelation{false, false}));
    server.addFault({{"path", "/api/moments/privacy/relation/10002"}, {"drop", true}});
    EXPECT_EQ(runTask(moments.getRelationSetting("10002")), (MomentsRelation{false, false}));
    server.clearFaults();
    EXPECT_TRUE(loggedStart("[MomentService] getRelationSetting error: "));
}

// The cover is the user answer's "momentsBgUrl" when it is text; anything else gives none.
TEST_F(MomentServiceTest, CoverOfTheUserAnswer) {
    struct Case {
        int status;
        const char* body;
        std::optional<QString> cover;
    } cases[] = {
        {200, R"({"success":true,"data":{"id":"10002","momentsBgUrl":"http://x/cover.jpg"}})", QStringLiteral("http://x/cover.jpg")},
        {200, R"({"success":true,"data":{"id":"10002"}})", std::nullopt},
        {200, R"({"success":true,"data":{"momentsBgUrl":7}})", std::nullopt},
        {200, R"({"success":true,"data":"10002"})", std::nullopt},
        {404, R"({"message":"用户不存在"})", std::nullopt},
    };
    for (const Case& c : cases) {
        server.addFault({{"path", "/api/user/10002"}, {"status", c.status}, {"body", c.body}, {"times", 1}});
        EXPECT_EQ(runTask(moments.getMyCoverUrl("10002")), c.cover) << c.body;
    }
    server.addFault({{"path", "/api/user/10002"}, {"drop", true}});
    EXPECT_EQ(runTask(moments.getMyCoverUrl("10002")), std::nullopt);
    server.clearFaults();
    EXPECT_TRUE(loggedStart("[MomentService] getMyCoverUrl error: "));
}

}  // namespace
}  // namespace vontu

namespace vontu {
namespace {

// The badge counts: what the server holds for the user, the body's own "count" when it has no data
// map, and 0 for every failure (the unread count's failure logged).
TEST_F(MomentServiceTest, BadgeCounts) {
    EXPECT_EQ(runTask(moments.getUnreadCount()), 0);
    EXPECT_EQ(runTask(moments.getLatestTimestamp()), 0);
    const auto body = QJsonDocument(QJsonObject{{"userId", "10001"}, {"unreadCount", 5}, {"latestTimestamp", 1767225600123.0}}).toJson();
    ASSERT_EQ(test::httpRequest("POST", server.url("/__test/moments/badge"), body, {{"Content-Type", "application/json"}}).status, 200);
    EXPECT_EQ(runTask(moments.getUnreadCount()), 5);
    EXPECT_EQ(runTask(moments.getLatestTimestamp()), 1767225600123);

    const struct {
        const char* path;
        int status;
        const char* body;
        qint64 unread;
    } cases[] = {
        {"/api/moments/unread-count", 200, R"({"count":7})", 7},
        {"/api/moments/unread-count", 200, R"({"data":{}})", 0},
        {"/api/moments/unread-count", 200, R"({"data":{"count":"7"}})", 0},
        {"/api/moments/unread-count", 500, R"({"message":"x","code":"y"})", 0},
        {"/api/moments/unread-count", 200, R"([1])", 0},
    };
    for (const auto& c : cases) {
        server.addFault({{"path", c.path}, {"status", c.status}, {"body", c.body}, {"times", 1}});
        EXPECT_EQ(runTask(moments.getUnreadCount()), c.unread) << c.body;
    }
    server.addFault({{"path", "/api/moments/unread-count"}, {"drop", true}});
    EXPECT_EQ(runTask(moments.getUnreadCount()), 0);
    server.clearFaults();
    EXPECT_TRUE(loggedStart("[MomentService] getUnreadCount error: "));
    server.addFault({{"path", "/api/moments/latest-timestamp"}, {"status", 200}, {"body", R"({"data":{"latestTimestamp":null}})"}, {"times", 1}});
    EXPECT_EQ(runTask(moments.getLatestTimestamp()), 0);
}

}  // namespace
}  // namespace vontu

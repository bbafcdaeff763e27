// The moments privacy relation: each user's own flags per other user, what is refused, and the
// covers the user answers carry.

#include "dev_db.h"
#include "dev_server.h"
#include "link_test_waits.h"

#include <gtest/gtest.h>

namespace {

using devserver::test::jsonBytes;
using devserver::test::tokenOf;
using vontu::test::DevServerFixture;
using vontu::test::HttpResponse;
using vontu::test::httpRequest;

// Sends a JSON request with the token as a bearer header. The token goes out exactly as given, so
// a test can pass a made-up string to provoke a 401. A GET leaves the body empty.
HttpResponse call(DevServerFixture& server, const QString& method, const QString& path, const QString& token,
                  const QByteArray& body = {}) {
    return httpRequest(method, server.url(path), body,
                       {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token.toUtf8()}});
}

// Flags are kept per user and target, and survive a restart; never-set flags read false.
TEST(MomentsPrivacyRoutes, FlagsPerUserAndTarget) {
    DevServerFixture server;
    const QString alice = tokenOf(server, "alice", "alice-pass-1");
    const HttpResponse set = call(server, "POST", "/api/moments/privacy/relation", alice,
                                  jsonBytes({{"targetUserId", "10002"}, {"hideMyMoments", true}, {"hideHisMoments", false}}));
    EXPECT_EQ(set.status, 200);
    EXPECT_TRUE(set.json().value("success").toBool());
    // The token taken before the restart is used again below, so the sign-in has to outlive the
    // restart along with the flags.
    server.restart();
    const QJsonObject mine = call(server, "GET", "/api/moments/privacy/relation/10002", alice).json().value("data").toObject();
    // Whole objects are compared, so an extra or missing key fails as well as a wrong value.
    EXPECT_EQ(mine, (QJsonObject{{"hideMyMoments", true}, {"hideHisMoments", false}}));
    const QString bob = tokenOf(server, "bob", "bob-pass-2");
    // This asks the opposite direction, bob towards alice. Her hideMyMoments is true for him, yet
    // his own row must still read false, so one side's choice is not mirrored to the other.
    const QJsonObject his = call(server, "GET", "/api/moments/privacy/relation/10001", bob).json().value("data").toObject();
    EXPECT_EQ(his, (QJsonObject{{"hideMyMoments", false}, {"hideHisMoments", false}}));
}

TEST(MomentsPrivacyRoutes, Refusals) {
    DevServerFixture server;
    const QString alice = tokenOf(server, "alice", "alice-pass-1");
    // In order: a string in place of a bool, a missing flag, alice naming herself, an unknown
    // user, and a body that is an array. Only the unknown user gives 404.
    struct Case {
        QByteArray body;
        int status;
    } cases[] = {
        {jsonBytes({{"targetUserId", "10002"}, {"hideMyMoments", "yes"}, {"hideHisMoments", false}}), 400},
        {jsonBytes({{"targetUserId", "10002"}, {"hideMyMoments", true}}), 400},
        {jsonBytes({{"targetUserId", "10001"}, {"hideMyMoments", true}, {"hideHisMoments", true}}), 400},
        {jsonBytes({{"targetUserId", "99999"}, {"hideMyMoments", true}, {"hideHisMoments", true}}), 404},
        {"[1]", 400},
    };
    for (const Case& c : cases) {
        const HttpResponse r = call(server, "POST", "/api/moments/privacy/relation", alice, c.body);
        EXPECT_EQ(r.status, c.status) << c.body.toStdString();
        EXPECT_FALSE(r.json().value("message").toString().isEmpty());
    }
    EXPECT_EQ(call(server, "GET", "/api/moments/privacy/relation/99999", alice).status, 404);
    EXPECT_EQ(call(server, "GET", "/api/moments/privacy/relation/10002", "forged").status, 401);
    // No request in this test may succeed, so one row here means a refused request was stored, for
    // instance the one carrying only hideMyMoments.
    EXPECT_TRUE(server.server().context().db->query("SELECT 1 FROM moments_relations").isEmpty());
}

// A cover set through test control is the user answer's "momentsBgUrl"; an empty one removes it.
TEST(MomentsPrivacyRoutes, Covers) {
    DevServerFixture server;
    const QString alice = tokenOf(server, "alice", "alice-pass-1");
    // Each call fetches the user again, so the same lambda reads the state before and after a
    // change.
    auto cover = [&] { return call(server, "GET", "/api/user/10002", alice).json().value("data").toObject().value("momentsBgUrl").toString(); };
    httpRequest("POST", server.url("/__test/moments/cover"), jsonBytes({{"userId", "10002"}, {"url", "http://x/c.jpg"}}));
    EXPECT_EQ(cover(), "http://x/c.jpg");
    httpRequest("POST", server.url("/__test/moments/cover"), jsonBytes({{"userId", "10002"}, {"url", ""}}));
    // toString() gives a null string for a missing key, and Qt compares null and empty strings as
    // equal, so either form of answer passes.
    EXPECT_EQ(cover(), QString());
}

}  // namespace

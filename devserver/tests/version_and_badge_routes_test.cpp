// The version check and the moments badge counts: what /__test/ sets is what the client reads,
// kept across a restart; bad versions and strangers are refused.

#include "dev_server.h"
#include "link_test_waits.h"

#include <gtest/gtest.h>

namespace {

using devserver::test::jsonBytes;
using devserver::test::tokenOf;
using vontu::test::DevServerFixture;
using vontu::test::HttpResponse;
using vontu::test::httpRequest;

HttpResponse call(DevServerFixture& server, const QString& method, const QString& path, const QString& token = {},
                  const QByteArray& body = {}) {
    QHash<QByteArray, QByteArray> headers{{"Content-Type", "application/json"}};
    if (!token.isEmpty()) headers.insert("Authorization", "Bearer " + token.toUtf8());
    return httpRequest(method, server.url(path), body, headers);
}

QJsonObject checkAs(DevServerFixture& server, const QString& encodedVersion) {
    return call(server, "GET", "/api/open/version/check?platform=windows&version=" + encodedVersion).json().value("data").toObject();
}

// Nothing newer until a release is set; then newer builds are offered (forced when set), equal or
// older ones are not; the "+" must come encoded, and a bare one is a bad version.
TEST(VersionRoutes, NewerBuildsOnly) {
    DevServerFixture server;
    EXPECT_FALSE(checkAs(server, "1.0.3%2B103").value("hasUpdate").toBool());
    EXPECT_EQ(call(server, "GET", "/api/open/version/check?platform=windows&version=1.0.3+103").status, 400);
    EXPECT_EQ(call(server, "GET", "/api/open/version/check?version=1.0.3%2B103").status, 400);
    ASSERT_EQ(call(server, "POST", "/__test/version", {},
                   jsonBytes({{"latestVersion", "1.1.0"}, {"buildNumber", 110}, {"forceUpdate", true}, {"releaseNotes", "修复"},
                              {"downloadUrl", "https://dl.example/v"}}))
                  .status,
              200);
    server.restart();
    const QJsonObject offer = checkAs(server, "1.0.3%2B103");
    EXPECT_TRUE(offer.value("hasUpdate").toBool());
    EXPECT_TRUE(offer.value("forceUpdate").toBool());
    EXPECT_EQ(offer.value("latestVersion").toString(), "1.1.0");
    EXPECT_EQ(offer.value("buildNumber").toInt(), 110);
    EXPECT_EQ(offer.value("downloadUrl").toString(), "https://dl.example/v");
    const QJsonObject current = checkAs(server, "1.1.0%2B110");
    EXPECT_FALSE(current.value("hasUpdate").toBool());
    EXPECT_FALSE(current.value("forceUpdate").toBool());
    EXPECT_EQ(call(server, "POST", "/__test/version", {}, jsonBytes({{"latestVersion", "1.1.0"}})).status, 400);
}

// Each user reads their own counts, 0 until set; strangers without a session get 401.
TEST(MomentsBadgeRoutes, PerUserCounts) {
    DevServerFixture server;
    const QString alice = tokenOf(server, "alice", "alice-pass-1");
    const QString bob = tokenOf(server, "bob", "bob-pass-2");
    EXPECT_EQ(call(server, "GET", "/api/moments/unread-count", alice).json().value("data").toObject().value("count").toInt(), 0);
    ASSERT_EQ(call(server, "POST", "/__test/moments/badge", {}, jsonBytes({{"userId", "10001"}, {"unreadCount", 3}, {"latestTimestamp", 1767225600000.0}}))
                  .status,
              200);
    ASSERT_EQ(call(server, "POST", "/__test/moments/badge", {}, jsonBytes({{"userId", "10001"}, {"unreadCount", 4}})).status, 200);
    server.restart();
    EXPECT_EQ(call(server, "GET", "/api/moments/unread-count", alice).json().value("data").toObject().value("count").toInt(), 4);
    EXPECT_EQ(call(server, "GET", "/api/moments/latest-timestamp", alice).json().value("data").toObject().value("latestTimestamp").toDouble(),
              1767225600000.0);
    EXPECT_EQ(call(server, "GET", "/api/moments/unread-count", bob).json().value("data").toObject().value("count").toInt(), 0);
    EXPECT_EQ(call(server, "GET", "/api/moments/unread-count", "forged").status, 401);
    EXPECT_EQ(call(server, "POST", "/__test/moments/badge", {}, jsonBytes({{"userId", "99999"}})).status, 404);
}

}  // namespace

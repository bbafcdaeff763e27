#include "support/dev_server_fixture.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

using vontu::test::DevServerFixture;
using vontu::test::httpGet;
using vontu::test::httpRequest;

// Several nodes per region and a staging group; production addresses never contain "test",
// staging ones do, and every node's API answers under its own prefix.
TEST(ConfigRoutes, NodeConfigurationWithStaging) {
    DevServerFixture server;
    const QJsonObject config = httpGet(server.url("/config/cdn.json")).json();
    EXPECT_GE(config.value("international").toArray().size(), 3);
    EXPECT_GE(config.value("china").toArray().size(), 2);
    ASSERT_EQ(config.value("staging").toArray().size(), 1);
    for (const char* region : {"international", "china"}) {
        for (const auto& n : config.value(region).toArray()) {
            const QJsonObject node = n.toObject();
            EXPECT_FALSE(node.value("appServerUrl").toString().contains("test", Qt::CaseInsensitive));
            EXPECT_FALSE(node.value("websocketUrl").toString().contains("test", Qt::CaseInsensitive));
            EXPECT_EQ(httpGet(QUrl(node.value("appServerUrl").toString() + "/api/health")).status, 200);
            EXPECT_EQ(httpGet(QUrl(node.value("speedTestUrl").toString())).status, 200);
        }
    }
    EXPECT_TRUE(config.value("staging").toArray()[0].toObject().value("appServerUrl").toString().contains("test"));
}

// A node's probe can be made slow, failing or hanging; a bad request says why.
TEST(ConfigRoutes, SpeedTestFaults) {
    DevServerFixture server;
    EXPECT_EQ(httpRequest("POST", server.url("/__test/speedtest"), R"({"node":"intl-3","mode":"fail"})").status, 200);
    EXPECT_EQ(httpGet(server.url("/speedtest/intl-3")).status, 0);
    EXPECT_EQ(httpGet(server.url("/speedtest/intl-2")).status, 200);
    EXPECT_EQ(httpRequest("POST", server.url("/__test/speedtest"), R"({"node":"intl-2","mode":"hang"})").status, 200);
    EXPECT_EQ(httpRequest("GET", server.url("/speedtest/intl-2"), {}, {}, 500).status, 0);
    EXPECT_EQ(httpRequest("POST", server.url("/__test/speedtest"), R"({"node":"intl-2","mode":"odd"})").status, 400);
}

// A fault scripted for an API path applies to that path under any node's prefix too, as often as
// it was asked for: a test need not know which node the client picked.
TEST(ConfigRoutes, FaultsApplyUnderNodePrefixes) {
    DevServerFixture server;
    EXPECT_EQ(httpRequest("POST", server.url("/__test/faults"), R"({"method":"GET","path":"/api/health","status":503,"times":2})").status,
              200);
    EXPECT_EQ(httpGet(server.url("/node/intl-2/api/health")).status, 503);
    EXPECT_EQ(httpGet(server.url("/api/health")).status, 503);
    EXPECT_EQ(httpGet(server.url("/node/intl-3/api/health")).status, 200);
}

// The crash receiver keeps events with their project and key, refuses events without a key.
TEST(ConfigRoutes, CrashReceiver) {
    DevServerFixture server;
    const QByteArray event = R"({"event_id":"abc","level":"error"})";
    EXPECT_EQ(httpRequest("POST", server.url("/crash/api/7/store/"), event).status, 401);
    EXPECT_EQ(httpRequest("POST", server.url("/crash/api/7/store/"), event,
                          {{"X-VCrash-Auth", "vcrash_version=1, vcrash_key=pk"}, {"Content-Type", "application/json"}})
                  .status,
              200);
    const QJsonArray stored = httpGet(server.url("/__test/crash-events")).json().value("data").toArray();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].toObject().value("key").toString(), "pk");
    EXPECT_EQ(stored[0].toObject().value("project").toString(), "7");
    EXPECT_EQ(stored[0].toObject().value("event").toObject().value("event_id").toString(), "abc");
}

// Chosen statuses and bodies for the client's tests, and a cacheable answer with its 304.
TEST(ConfigRoutes, TestApiRoutes) {
    DevServerFixture server;
    const auto r400 = httpGet(server.url("/api/test/status/400?message=bad&code=40001"));
    EXPECT_EQ(r400.status, 400);
    EXPECT_EQ(r400.json().value("message").toString(), "bad");
    EXPECT_EQ(r400.json().value("code").toInt(), 40001);
    const auto text = httpGet(server.url("/api/test/status/500?body=text"));
    EXPECT_EQ(text.status, 500);
    EXPECT_EQ(text.body, "plain text failure");
    const auto first = httpGet(server.url("/api/test/cache/x"));
    EXPECT_EQ(first.headers.value("etag"), "\"x-v1\"");
    EXPECT_EQ(first.headers.value("cache-control"), "max-age=60");
    EXPECT_EQ(httpRequest("GET", server.url("/api/test/cache/x"), {}, {{"If-None-Match", "\"x-v1\""}}).status, 304);
}

}  // namespace

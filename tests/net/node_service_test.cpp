#include "net_fixture.h"

#include "support/manual_clock.h"

namespace vontu {
namespace {

using test::DevServerFixture;
using test::runTask;

class NodeServiceTest : public test::NetTest {
protected:
    void useConfigOf(DevServerFixture& server) {
        qputenv("VONTU_NODE_CONFIG_URL", server.url("/config/cdn.json").toUtf8());
    }
    void captureLink() {
        NodeService::instance().setLinkAddressHook([this](const QString& a) { linkAddresses << a; });
    }
    // A later start of the program: fresh services, the same preference store.
    void restartServices() {
        NodeService::instance().resetForTests();
        ApiClient::instance().resetForTests();
        AppEventLog::instance().resetForTests();
        linkAddresses.clear();
        captureLink();
    }
    QStringList linkAddresses;
};

// Three production nodes (fast, 2 s slow, dead) and a staging node: the fast node wins, its
// addresses reach the API client and the link, and the configuration and fallback are kept.
TEST_F(NodeServiceTest, RaceAppliesFastNode) {
    DevServerFixture server;
    useConfigOf(server);
    captureLink();
    test::httpRequest("POST", server.url("/__test/speedtest"), R"({"node":"intl-2","mode":"slow","delayMs":2000})");
    test::httpRequest("POST", server.url("/__test/speedtest"), R"({"node":"intl-3","mode":"fail"})");
    auto& nodes = NodeService::instance();
    runTask(nodes.init());

    ASSERT_TRUE(nodes.currentNode().has_value());
    EXPECT_EQ(nodes.currentNode()->id, "local-1");
    EXPECT_FALSE(nodes.isManual());
    EXPECT_EQ(ApiClient::instance().baseUrl(), server.httpBase());
    EXPECT_EQ(apiBaseUrl(), server.httpBase());
    ASSERT_FALSE(linkAddresses.isEmpty());
    EXPECT_EQ(linkAddresses.last(), server.wsBase());
    EXPECT_TRUE(logged("[NodeService] 测速选择节点: Local"));
    EXPECT_TRUE(logged("[NodeService] 解析完成: 中国=2, 国际=3, 预发布=1"));
    auto& prefs = Preferences::instance();
    EXPECT_EQ(prefs.getString("cdn_fallback_base_url").value_or(""), server.httpBase());
    const QJsonObject stored = QJsonDocument::fromJson(prefs.getString("cdn_config_json").value_or("").toUtf8()).object();
    EXPECT_EQ(stored.value("international").toArray().size(), 3);
    EXPECT_EQ(nodes.allStagingNodes().size(), 1u);
    EXPECT_EQ(nodes.productionNodes().size(), 5u);
    // The download carried the anti-cache query.
    const QJsonArray downloads = requestsTo(server, "/config/cdn.json");
    ASSERT_EQ(downloads.size(), 1);
    EXPECT_TRUE(downloads[0].toObject().value("query").toString().startsWith("t="));
}

// With the server gone, a later start applies the remembered address and the cached nodes, and
// after a failed race the first production node.
TEST_F(NodeServiceTest, LaterStartWithServerDownUsesCache) {
    QString httpBase;
    QString remembered;
    {
        DevServerFixture server;
        httpBase = server.httpBase();
        useConfigOf(server);
        captureLink();
        runTask(NodeService::instance().init());
        runTask(Preferences::instance().flush());
        remembered = Preferences::instance().getString("cdn_fallback_base_url").value_or("");
    }
    ASSERT_FALSE(remembered.isEmpty());
    restartServices();
    runTask(NodeService::instance().init());
    EXPECT_TRUE(logged("[NodeService] 应用缓存兜底地址: " + remembered));
    EXPECT_TRUE(logged("[NodeService] 从缓存加载 cdn.json"));
    EXPECT_TRUE(loggedStart("[NodeService] 获取 cdn.json 失败，使用缓存: "));
    EXPECT_TRUE(logged("[NodeService] 缓存立即应用节点: Local"));
    EXPECT_TRUE(logged("[NodeService] 全部超时，使用默认节点: Local"));
    EXPECT_EQ(ApiClient::instance().baseUrl(), httpBase);
    ASSERT_TRUE(NodeService::instance().currentNode().has_value());
    EXPECT_EQ(NodeService::instance().currentNode()->id, "local-1");
}

// A persisted staging node is applied at the next start without a race; returning to automatic
// removes it and races again.
TEST_F(NodeServiceTest, StagingOverridePersistsAndResets) {
    DevServerFixture server;
    useConfigOf(server);
    for (const char* slow : {"intl-2", "intl-3"}) {
        test::httpRequest("POST", server.url("/__test/speedtest"),
                          QStringLiteral(R"({"node":"%1","mode":"slow","delayMs":1500})").arg(slow).toUtf8());
    }
    captureLink();
    auto& nodes = NodeService::instance();
    runTask(nodes.init());
    const ServerNode staging = nodes.allStagingNodes().front();
    runTask(nodes.persistStagingOverride(staging));
    EXPECT_EQ(ApiClient::instance().baseUrl(), staging.appServerUrl);

    restartServices();
    runTask(nodes.init());
    EXPECT_TRUE(logged("[NodeService] 跳过首个节点应用:有持久化预发布覆盖待处理"));
    EXPECT_TRUE(logged("[NodeService] 应用持久化预发布节点: Staging 1"));
    EXPECT_FALSE(loggedStart("[NodeService] 地区: "));
    EXPECT_EQ(nodes.currentNode()->id, staging.id);
    EXPECT_TRUE(nodes.isManual());
    EXPECT_EQ(linkAddresses.last(), staging.websocketUrl);

    runTask(nodes.resetToAutomatic());
    EXPECT_FALSE(Preferences::instance().containsKey("log_staging_override_node_id"));
    EXPECT_FALSE(nodes.isManual());
    EXPECT_EQ(nodes.currentNode()->id, "local-1");
    EXPECT_EQ(ApiClient::instance().baseUrl(), server.httpBase());
}

// A download that does not read as a configuration never replaces the stored one.
TEST_F(NodeServiceTest, BrokenDownloadDoesNotPoisonCache) {
    DevServerFixture server;
    useConfigOf(server);
    captureLink();
    runTask(NodeService::instance().init());
    const QString good = Preferences::instance().getString("cdn_config_json").value_or("");
    ASSERT_FALSE(good.isEmpty());
    for (const char* body : {"not json", R"({"china": {"id": 1}})", R"({"international": [{"id": 5}]})", "[1,2]"}) {
        server.clearFaults();
        server.addFault({{"path", "/config/cdn.json"}, {"status", 200}, {"body", body}});
        restartServices();
        runTask(NodeService::instance().init());
        runTask(Preferences::instance().flush());
        EXPECT_EQ(Preferences::instance().getString("cdn_config_json").value_or(""), good) << body;
        EXPECT_TRUE(loggedStart("[NodeService] 获取 cdn.json 失败，使用缓存: ")) << body;
    }
    server.clearFaults();
    server.addFault({{"path", "/config/cdn.json"}, {"status", 500}, {"body", "{}"}});
    restartServices();
    runTask(NodeService::instance().init());
    EXPECT_TRUE(logged("[NodeService] S3 返回 500"));
    EXPECT_EQ(Preferences::instance().getString("cdn_config_json").value_or(""), good);
}

// Plain addresses towards another host are skipped; staging is told by the word "test" in any
// case; ids seen in several groups are listed once, with the later data.
TEST_F(NodeServiceTest, ParsingRules) {
    const QJsonObject config = QJsonDocument::fromJson(R"({
        "china": [{"id":"c1","name":"C1","appServerUrl":"https://a.example","websocketUrl":"https://a.example/ws"},
                  {"id":"s1","name":"S1 old","appServerUrl":"https://b.example","websocketUrl":"wss://TEST.example"}],
        "international": [{"id":"p1","name":"Plain","appServerUrl":"http://c.example","websocketUrl":"ws://c.example"},
                          {"id":"l1","name":"Loop","appServerUrl":"http://127.0.0.1:1","websocketUrl":"ws://127.0.0.1:1"}],
        "staging": [{"id":"s1","name":"S1 new","appServerUrl":"https://test.example","ossPublicEndpoint":null},
                    {"id":"x","name":"Not staging","appServerUrl":"https://d.example"}],
        "other": 5})").object();
    std::vector<ServerNode> china, intl, staging;
    NodeService::parseGroups(config, &china, &intl, &staging);
    EXPECT_EQ(china.size(), 2u);
    EXPECT_TRUE(china[1].isStaging());
    EXPECT_TRUE(intl[0].hasPlainRemoteAddress());
    EXPECT_FALSE(intl[1].hasPlainRemoteAddress());
    EXPECT_FALSE(staging[1].isStaging());
    EXPECT_FALSE(staging[0].ossPublicEndpoint.has_value());

    const struct {
        const char* in;
        const char* out;
    } links[] = {{"https://a/ws", "wss://a/ws"}, {"http://a/v3", "ws://a/v3"}, {"wss://a/ws/v3", "wss://a/ws/v3"},
                 {"tcp://a", "tcp://a"}};
    for (const auto& l : links) EXPECT_EQ(NodeService::linkAddressOf(l.in), l.out);

    for (const char* bad : {R"({"china": 1})", R"({"china": ["x"]})", R"({"china": [{"name": 3}]})"}) {
        EXPECT_THROW(NodeService::parseGroups(QJsonDocument::fromJson(bad).object(), &china, &intl, &staging),
                     NodeConfigError)
            << bad;
    }
}

// A node whose probe has no address fails at once and the other node of its region still wins.
TEST_F(NodeServiceTest, NodeWithoutProbeAddressLoses) {
    DevServerFixture server;
    const QString config = QStringLiteral(R"({"international": [
        {"id":"n0","name":"No probe","appServerUrl":"%1/node/n0","websocketUrl":"%2/node/n0"},
        {"id":"n1","name":"Probe","appServerUrl":"%1/node/n1","websocketUrl":"%2/node/n1","speedTestUrl":"%1/speedtest/n1"}]})")
                               .arg(server.httpBase(), server.wsBase());
    server.addFault({{"path", "/config/cdn.json"}, {"status", 200}, {"body", config}});
    useConfigOf(server);
    captureLink();
    runTask(NodeService::instance().init());
    EXPECT_EQ(NodeService::instance().currentNode()->id, "n1");
    const auto measured = runTask(NodeService::instance().measureAllNodes(false));
    EXPECT_EQ(measured.value("n0"), -1);
    EXPECT_GE(measured.value("n1"), 0);
}

// Applying a node whose API address the client refuses stops before the link is touched.
TEST_F(NodeServiceTest, RefusedAddressStopsApply) {
    captureLink();
    ServerNode bad;
    bad.appServerUrl = "no host";
    bad.websocketUrl = "wss://x";
    EXPECT_THROW(NodeService::instance().applyNode(bad), std::invalid_argument);
    EXPECT_TRUE(linkAddresses.isEmpty());
}

}  // namespace
}  // namespace vontu

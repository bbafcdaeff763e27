#pragma once

#include "net/server_node.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>

#include <functional>
#include <optional>
#include <vector>

class QJsonObject;
class QNetworkAccessManager;

namespace vontu {

// Which server node the client talks to. The nodes come from the node configuration file
// (cdn.json, cached under "cdn_config_json"); at start the node of last time and the first
// cached production node are applied at once, then a persisted staging override or the winner
// of a latency race between the production nodes of the preferred region (of the other region
// when none answers). Applying a node points the API client and the link at it.
class NodeService final : public QObject {
    Q_OBJECT
public:
    static constexpr int kRaceLimitMs = 5000;
    static constexpr int kConnectLimitMs = 5000;
    static constexpr int kHeadLimitMs = 5000;

    static NodeService& instance();

    QCoro::Task<> init();
    QCoro::Task<> loadConfig();
    QCoro::Task<> selectFastestNode();
    void applyNode(const ServerNode& node);
    void selectManually(const ServerNode& node);
    QCoro::Task<> persistStagingOverride(ServerNode node);
    QCoro::Task<> resetToAutomatic();
    // Node id to whole milliseconds, -1 for a failed measurement.
    QCoro::Task<QHash<QString, int>> measureAllNodes(bool includeStaging);

    const std::vector<ServerNode>& chinaNodes() const { return _china; }
    const std::vector<ServerNode>& internationalNodes() const { return _international; }
    const std::vector<ServerNode>& stagingNodes() const { return _staging; }
    std::vector<ServerNode> productionNodes() const;
    std::vector<ServerNode> allStagingNodes() const;
    std::vector<ServerNode> preferredRegionNodes() const;
    std::vector<ServerNode> otherRegionNodes() const;
    const std::optional<ServerNode>& currentNode() const { return _current; }
    bool isManual() const { return _isManual; }

    // Where the link learns its address (the converted websocketUrl); main.cpp connects it to
    // WsService::setBaseUrl.
    using LinkAddressHook = std::function<void(const QString& address)>;
    void setLinkAddressHook(LinkAddressHook hook) { _linkAddress = std::move(hook); }

    // "https://" becomes "wss://", "http://" becomes "ws://"; anything else stays.
    static QString linkAddressOf(const QString& websocketUrl);
    // Reads the three groups; throws NodeConfigError for a malformed file.
    static void parseGroups(const QJsonObject& config, std::vector<ServerNode>* china,
                            std::vector<ServerNode>* international, std::vector<ServerNode>* staging);

    void resetForTests();

private:
    NodeService();
    void applyFallbackBaseUrl();
    void parseConfig(const QJsonObject& config);
    void applyFirstCachedNode();
    bool applyPersistedOverride();
    QCoro::Task<std::optional<ServerNode>> race(std::vector<ServerNode> nodes);
    // Elapsed milliseconds of one probe, nullopt on failure.
    QCoro::Task<std::optional<int>> measure(QString url);
    QCoro::Task<> probe(ServerNode node, std::function<void(const ServerNode&, bool)> done);
    std::vector<ServerNode> usable(const std::vector<ServerNode>& nodes, const char* group) const;

    QNetworkAccessManager* _manager = nullptr;
    std::vector<ServerNode> _china;
    std::vector<ServerNode> _international;
    std::vector<ServerNode> _staging;
    std::optional<ServerNode> _current;
    bool _isManual = false;
    bool _initialized = false;
    std::optional<QString> _pendingOverrideId;
    LinkAddressHook _linkAddress;
};

}  // namespace vontu

#pragma once

#include "net/server_node.h"

#include <QCoro/QCoroTask>
#include <QHash>

#include <optional>
#include <vector>

namespace vontu {

// What the node pages read and ask of the node selection. service() is the process-wide
// NodeService; tests hand the pages a scripted one.
class NodeControl {
public:
    virtual ~NodeControl() = default;

    virtual QCoro::Task<> loadConfig() = 0;
    virtual QCoro::Task<QHash<QString, int>> measureAllNodes(bool includeStaging) = 0;
    virtual QCoro::Task<> resetToAutomatic() = 0;
    virtual void selectManually(const ServerNode& node) = 0;
    virtual QCoro::Task<> persistStagingOverride(ServerNode node) = 0;

    virtual std::vector<ServerNode> preferredRegionNodes() const = 0;
    virtual std::vector<ServerNode> otherRegionNodes() const = 0;
    virtual std::vector<ServerNode> allStagingNodes() const = 0;
    virtual std::optional<ServerNode> currentNode() const = 0;
    virtual bool isManual() const = 0;
    virtual bool inChina() const = 0;

    static NodeControl& service();
};

}  // namespace vontu

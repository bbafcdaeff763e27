/*
 * Bridges the NodeControl interface to the process-wide NodeService, with the region question
 * going to RegionFlags instead. The bridge holds no data, so what a page reads is whatever the
 * service holds at that moment.
 */
#include "net/node_control.h"

#include "net/node_service.h"

namespace vontu {

namespace {

class ServiceNodeControl final : public NodeControl {
public:
    QCoro::Task<> loadConfig() override { return nodes().loadConfig(); }
    QCoro::Task<QHash<QString, int>> measureAllNodes(bool includeStaging) override {
        return nodes().measureAllNodes(includeStaging);
    }
    QCoro::Task<> resetToAutomatic() override { return nodes().resetToAutomatic(); }
    void selectManually(const ServerNode& node) override { nodes().selectManually(node); }
    QCoro::Task<> persistStagingOverride(ServerNode node) override { return nodes().persistStagingOverride(std::move(node)); }

    std::vector<ServerNode> preferredRegionNodes() const override { return nodes().preferredRegionNodes(); }
    std::vector<ServerNode> otherRegionNodes() const override { return nodes().otherRegionNodes(); }
    std::vector<ServerNode> allStagingNodes() const override { return nodes().allStagingNodes(); }
    std::optional<ServerNode> currentNode() const override { return nodes().currentNode(); }
    bool isManual() const override { return nodes().isManual(); }
    bool inChina() const override { return RegionFlags::inChina(); }

private:
    // Looked up on every call rather than stored, so creating the control does not touch
    // NodeService.
    static NodeService& nodes() { return NodeService::instance(); }
};

}  // namespace

NodeControl& NodeControl::service() {
    // Built on the first call and kept until the process ends, so controllers may hold on to the
    // returned reference.
    static ServiceNodeControl control;
    return control;
}

}  // namespace vontu

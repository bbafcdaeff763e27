/*
 * Implements the node selection interface with public fields that serve as both script and record.
 * A test fills the lists and flags, runs the code that uses the interface, then reads the counters
 * and id lists to see what was asked of it. By default loads and measurements finish without
 * waiting; with a hold flag set they suspend until the test completes them.
 */
#pragma once

// A node selection whose answers the test scripts: node lists, the current node, and
// measurements and loads that complete when the test says so.

#include "net/node_control.h"
#include "platform/async.h"

#include <deque>

namespace vontu::test {

// Derives every address from the id. A staging node gets ".test" after its id in the host, the
// word by which staging nodes are recognised.
inline ServerNode makeNode(const QString& id, const QString& name, bool staging = false) {
    ServerNode n;
    n.id = id;
    n.name = name;
    const QString host = staging ? id + QStringLiteral(".test.vontu.app") : id + QStringLiteral(".vontu.app");
    n.appServerUrl = QStringLiteral("https://") + host;
    n.websocketUrl = QStringLiteral("wss://") + host;
    n.baseUrl = n.appServerUrl;
    n.speedTestUrl = n.appServerUrl + QStringLiteral("/speedtest");
    return n;
}

class FakeNodeControl final : public NodeControl {
public:
    QCoro::Task<> loadConfig() override {
        // Counted before the wait, so a load that is still held is already included.
        ++loads;
        if (holdLoad) co_await loadDone;
    }
    QCoro::Task<QHash<QString, int>> measureAllNodes(bool includeStaging) override {
        measuredWithStaging.push_back(includeStaging);
        if (!holdMeasurements) co_return QHash<QString, int>(latencies);  // a copy: co_return moves
        Completion<QHash<QString, int>> done;
        // The queue gets a copy while this coroutine awaits the original, so completing the copy
        // has to wake this await.
        pending.push_back(done);
        co_return co_await done;
    }
    QCoro::Task<> resetToAutomatic() override {
        ++resets;
        // The attempt is counted, but mode and current node stay as they were. The exception
        // reaches whoever awaits the task.
        if (failReset) throw std::runtime_error("reload failed");
        manual = false;
        // Without a pick the current node stays, even one chosen by hand.
        if (automaticPick) current = automaticPick;
        co_return;
    }
    void selectManually(const ServerNode& node) override {
        current = node;
        manual = true;
        manualChoices.push_back(node.id);
    }
    QCoro::Task<> persistStagingOverride(ServerNode node) override {
        current = node;
        manual = true;
        // Kept apart from manualChoices, so a test can tell a persisted override from a choice for
        // this run.
        persisted.push_back(node.id);
        co_return;
    }
    std::vector<ServerNode> preferredRegionNodes() const override { return preferred; }
    std::vector<ServerNode> otherRegionNodes() const override { return other; }
    std::vector<ServerNode> allStagingNodes() const override { return staging; }
    std::optional<ServerNode> currentNode() const override { return current; }
    bool isManual() const override { return manual; }
    bool inChina() const override { return china; }

    // Completes the oldest measurement still running.
    void finishMeasurement(QHash<QString, int> result) {
        // Needs a held measurement, since front() on an empty queue is undefined. The entry is
        // removed before it is completed because the waiting code may resume right there and start
        // another measurement.
        auto done = pending.front();
        pending.pop_front();
        done.complete(std::move(result));
    }

    std::vector<ServerNode> preferred, other, staging;
    std::optional<ServerNode> current;
    std::optional<ServerNode> automaticPick;
    bool manual = false;
    bool china = false;
    bool holdLoad = false;
    Completion<> loadDone;
    bool holdMeasurements = false;
    // Milliseconds by node id: -1 stands for a timeout, and an id that is absent has no result.
    QHash<QString, int> latencies;
    std::deque<Completion<QHash<QString, int>>> pending;
    std::vector<bool> measuredWithStaging;
    std::vector<QString> manualChoices, persisted;
    bool failReset = false;
    int loads = 0;
    int resets = 0;
};

}  // namespace vontu::test

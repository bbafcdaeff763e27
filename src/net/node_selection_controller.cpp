/*
 * Turns the node selection into rows, captions and texts for a page, and runs the slow steps as
 * coroutines. load() leads into measure(), and so does reselectAutomatically(); results land in
 * _latencies, from which texts and colours are worked out on demand. State changes are announced
 * with changed(), after which a listener reads the getters afresh. A coroutine may outlive the
 * controller, so each one holds a QPointer to it and checks that after waiting.
 */
#include "net/node_selection_controller.h"

#include "platform/async.h"
#include "platform/clock.h"

#include <QPointer>

namespace vontu {

namespace {
constexpr int kGreenBelowMs = 200;
constexpr int kOrangeBelowMs = 500;
}  // namespace

NodeSelectionController::NodeSelectionController(NodeControl& nodes, QObject* parent) : QObject(parent), _nodes(nodes) {}

QCoro::Task<> NodeSelectionController::load() {
    QPointer<NodeSelectionController> self(this);
    _isLoading = true;
    _latencies.clear();
    emit changed();
    try {
        co_await _nodes.loadConfig();
    } catch (...) {
        // The page shows what the node selection has; it has no error of its own to show.
    }
    // The controller may have been destroyed during the wait; touching a member before this check
    // would use freed memory.
    if (!self) co_return;
    _isLoading = false;
    emit changed();
    co_await measure();
}

QCoro::Task<> NodeSelectionController::measure() {
    QPointer<NodeSelectionController> self(this);
    _isTesting = true;
    emit changed();
    QHash<QString, int> measured;
    try {
        measured = co_await _nodes.measureAllNodes(_showStaging);
    } catch (...) {
        // A failed run ends like one without results: the rows lose their latency text instead of
        // keeping old numbers.
        measured.clear();
    }
    if (!self) co_return;
    _latencies = measured;
    _isTesting = false;
    emit changed();
}

QCoro::Task<> NodeSelectionController::reselectAutomatically() {
    QPointer<NodeSelectionController> self(this);
    _isTesting = true;
    emit changed();
    try {
        co_await _nodes.resetToAutomatic();
    } catch (...) {
    }
    if (!self) co_return;
    // The old results stay on screen until the new ones arrive.
    co_await measure();
}

// Counts taps whose gap to the previous tap is at most 1500 ms; the gap is not taken from the
// first tap. Taps at 0, 1400, 2800, 4200 and 5600 ms reveal the staging nodes on the fifth, while
// a gap of 1501 ms restarts the count at 1. A new measurement follows because earlier runs left
// staging out.
void NodeSelectionController::onTitleTap() {
    const qint64 now = Clock::instance().nowMs();
    if (_lastTitleTapAt && now - *_lastTitleTapAt > kTapSeriesMs) _titleTapCount = 0;
    _lastTitleTapAt = now;
    ++_titleTapCount;
    if (_titleTapCount >= kRevealTaps && !_showStaging) {
        _showStaging = true;
        emit changed();
        fireAndForget(measure(), QStringLiteral("NodeSelectionController.measure"));
    }
}

void NodeSelectionController::switchTo(const ServerNode& node) {
    _nodes.selectManually(node);
    emit changed();
}

QString NodeSelectionController::currentNodeName() const {
    const auto current = _nodes.currentNode();
    return current ? current->name : QStringLiteral("未选择");
}

QString NodeSelectionController::modeText() const {
    return _nodes.isManual() ? QStringLiteral("手动选择（仅当次生效）") : QStringLiteral("自动选择");
}

NodeSelectionController::Row NodeSelectionController::rowOf(const ServerNode& node) const {
    Row row;
    row.node = node;
    row.latencyText = latencyText(node.id);
    row.tone = latencyTone(node.id);
    const auto current = _nodes.currentNode();
    // Compared by id and regardless of the mode: under automatic selection the node in use is
    // ticked too.
    row.selected = current && current->id == node.id;
    return row;
}

QList<NodeSelectionController::Section> NodeSelectionController::sections() const {
    QList<Section> out;
    const bool china = _nodes.inChina();
    const auto addSection = [&](const QString& caption, const std::vector<ServerNode>& nodes) {
        if (nodes.empty()) return;
        Section section{caption, {}};
        for (const auto& n : nodes) section.rows.append(rowOf(n));
        out.append(section);
    };
    addSection(china ? QStringLiteral("中国节点（优先）") : QStringLiteral("国际节点（优先）"), _nodes.preferredRegionNodes());
    addSection(china ? QStringLiteral("国际节点") : QStringLiteral("中国节点"), _nodes.otherRegionNodes());
    if (_showStaging) addSection(QStringLiteral("预发布节点"), _nodes.allStagingNodes());
    return out;
}

bool NodeSelectionController::noProductionNodes() const {
    return _nodes.preferredRegionNodes().empty() && _nodes.otherRegionNodes().empty();
}

QString NodeSelectionController::latencyTextOf(std::optional<int> latency, bool testing) {
    // No value means there is no result yet, a negative one a failure; 0 is a real result and
    // gives "0ms".
    if (!latency) return testing ? QStringLiteral("测速中...") : QString();
    if (*latency < 0) return QStringLiteral("超时");
    return QString::number(*latency) + QStringLiteral("ms");
}

LatencyTone NodeSelectionController::latencyToneOf(std::optional<int> latency) {
    if (!latency || *latency < 0) return LatencyTone::grey;
    // The upper bounds are exclusive: 199 is green, 200 and 499 are orange, 500 is red.
    if (*latency < kGreenBelowMs) return LatencyTone::green;
    if (*latency < kOrangeBelowMs) return LatencyTone::orange;
    return LatencyTone::red;
}

QString NodeSelectionController::latencyText(const QString& nodeId) const {
    const auto it = _latencies.constFind(nodeId);
    // constFind keeps a missing node apart from a measured 0; value() would return 0 for both.
    return latencyTextOf(it == _latencies.constEnd() ? std::nullopt : std::optional<int>(*it), _isTesting);
}

LatencyTone NodeSelectionController::latencyTone(const QString& nodeId) const {
    const auto it = _latencies.constFind(nodeId);
    return latencyToneOf(it == _latencies.constEnd() ? std::nullopt : std::optional<int>(*it));
}

QString NodeSelectionController::confirmTitle(const ServerNode& node) {
    return QStringLiteral("切换到 ") + node.name;
}

QString NodeSelectionController::confirmMessage() {
    return QStringLiteral("手动选择仅当次生效，重启后将恢复自动模式");
}

}  // namespace vontu

/*
 * Turns the process-wide event log and the current server node into what a log page shows, and
 * carries out its changes. A logged line reaches onLog(), which queues a single logChanged(); the
 * view then calls filteredEntries() again, since no filtered list is kept here. Counting, copying
 * and colouring are worked out on demand from the same entries. Node switches are coroutines that
 * report failure as false and emit nodeChanged() after success.
 */
#include "diagnostics/run_log_controller.h"

#include <QDateTime>
#include <QPointer>
#include <QUrl>

namespace vontu {

RunLogController::RunLogController(NodeControl& nodes, QObject* parent) : QObject(parent), _nodes(nodes) {
    _listener = AppEventLog::instance().addListener([this] { onLog(); });
}

RunLogController::~RunLogController() {
    // The listener holds a bare pointer to this object, so it has to be gone before the members
    // are.
    AppEventLog::instance().removeListener(_listener);
}

void RunLogController::onLog() {
    // Called inside every appLog(): only schedule, so a burst of lines costs one rebuild.
    if (_notifyQueued) return;
    _notifyQueued = true;
    QMetaObject::invokeMethod(this, [this] {
        // Cleared before the signal, so a line logged by a slot of logChanged() queues another
        // round instead of being lost to the view.
        _notifyQueued = false;
        emit logChanged();
    }, Qt::QueuedConnection);
}

void RunLogController::setFilterText(const QString& text) {
    if (text == _filterText) return;
    _filterText = text;
    emit logChanged();
}

void RunLogController::setFollowNewLines(bool follow) {
    if (follow == _follow) return;
    _follow = follow;
    emit followChanged(follow);
}

// Returns copies, so the caller's list stays valid when the log drops or clears entries later.
std::vector<AppEventEntry> RunLogController::filteredEntries() const {
    const auto& entries = AppEventLog::instance().entries();
    std::vector<AppEventEntry> out;
    if (_filterText.isEmpty()) {
        out.assign(entries.begin(), entries.end());
        return out;
    }
    const QString needle = _filterText.toLower();
    for (const auto& e : entries)
        if (e.text.toLower().contains(needle)) out.push_back(e);
    return out;
}

// The caller passes the count it already has, which saves filtering the log again; 3 with a filter
// set gives "3 条日志 (已过滤)".
QString RunLogController::countText(int shown) const {
    QString text = QString::number(shown) + QStringLiteral(" 条日志");
    if (!_filterText.isEmpty()) text += QStringLiteral(" (已过滤)");
    return text;
}

std::optional<QString> RunLogController::copyAllText() const {
    const auto shown = filteredEntries();
    if (shown.empty()) return std::nullopt;
    QString text;
    for (const auto& e : shown) {
        text += lineText(e);
        text += QLatin1Char('\n');
    }
    return text;
}

void RunLogController::clear() {
    AppEventLog::instance().clear();
}

RunLogController::Badge RunLogController::nodeBadge() const {
    const auto current = _nodes.currentNode();
    if (current && current->isStaging()) return {QStringLiteral("预发布"), true};
    return {QStringLiteral("生产"), false};
}

RunLogController::EnvironmentSheet RunLogController::environmentSheet() const {
    EnvironmentSheet sheet;
    const auto current = _nodes.currentNode();
    const bool staging = current && current->isStaging();
    if (staging) {
        sheet.title = QStringLiteral("当前:预发布 · ") + current->name;
    } else {
        sheet.title = QStringLiteral("当前:生产 · ") + (current ? current->name : QStringLiteral("自动"));
    }
    for (const auto& node : _nodes.allStagingNodes()) {
        const bool seen = std::any_of(sheet.stagingNodes.cbegin(), sheet.stagingNodes.cend(),
                                      [&](const ServerNode& n) { return n.id == node.id; });
        // A node id listed twice gets one action. Node and label are appended together, so index i
        // means the same node in both lists; the page relies on this to map the chosen action
        // back.
        if (seen) continue;
        sheet.stagingNodes.append(node);
        sheet.actionLabels.append(node.name + QStringLiteral("  ·  ") + hostOfUrl(node.appServerUrl));
    }
    sheet.message = sheet.stagingNodes.isEmpty()
                        ? QStringLiteral("暂无预发布节点")
                        : QStringLiteral("切换后持久生效,重启仍使用该节点,直到点击\"切回生产\"");
    sheet.offerProduction = staging;
    return sheet;
}

QCoro::Task<bool> RunLogController::switchToStaging(ServerNode node) {
    // The controller may be destroyed while the switch is awaited, so the signal goes through a
    // guarded pointer. The result is still true then, because the override was stored. The node is
    // taken by value to outlive the suspension.
    QPointer<RunLogController> self(this);
    try {
        co_await _nodes.persistStagingOverride(node);
    } catch (...) {
        co_return false;
    }
    if (self) emit self->nodeChanged();
    co_return true;
}

QCoro::Task<bool> RunLogController::switchBackToProduction() {
    QPointer<RunLogController> self(this);
    try {
        co_await _nodes.resetToAutomatic();
    } catch (...) {
        co_return false;
    }
    if (self) emit self->nodeChanged();
    co_return true;
}

QString RunLogController::formatLogTime(qint64 unixMs) {
    return QDateTime::fromMSecsSinceEpoch(unixMs).toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString RunLogController::lineText(const AppEventEntry& entry) {
    return QLatin1Char('[') + formatLogTime(entry.timeMs) + QStringLiteral("] ") + entry.text;
}

// The order decides when several tests match: "[WS] auth_success" is authSuccess rather than link,
// and adding "error" to it makes it error. The "[ws" test looks at the start of the line alone.
LogLineTone RunLogController::toneOf(const QString& text) {
    const QString lower = text.toLower();
    if (lower.contains(QLatin1String("error")) || lower.contains(QStringLiteral("失败"))) return LogLineTone::error;
    if (lower.contains(QLatin1String("warning"))) return LogLineTone::warning;
    if (lower.contains(QLatin1String("auth_success"))) return LogLineTone::authSuccess;
    if (lower.startsWith(QLatin1String("[ws"))) return LogLineTone::link;
    if (lower.contains(QStringLiteral("╔")) || lower.contains(QStringLiteral("║")) || lower.contains(QStringLiteral("╚")))
        return LogLineTone::box;
    return LogLineTone::plain;
}

QString RunLogController::hostOfUrl(const QString& url) {
    const QUrl parsed(url, QUrl::StrictMode);
    // A bare host name without a scheme parses as a path with an empty host, so it comes back
    // unchanged.
    if (!parsed.isValid() || parsed.host().isEmpty()) return url;
    return parsed.host();
}

}  // namespace vontu

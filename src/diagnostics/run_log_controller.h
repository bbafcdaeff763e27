#pragma once

#include "diagnostics/app_event_log.h"
#include "net/node_control.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

namespace vontu {

// How a line of the run log is coloured, by the first test its lower-cased text passes.
enum class LogLineTone { error, warning, authSuccess, link, box, plain };

// The state of the run-log page: the filter, following the newest line, what is shown and
// copied, and the environment switch between staging and production nodes. It listens to the
// event log for as long as it lives and coalesces a burst of lines into one change.
class RunLogController final : public QObject {
    Q_OBJECT
public:
    struct Badge {
        QString text;  // "预发布" or "生产"
        bool staging = false;
    };
    struct EnvironmentSheet {
        QString title;
        QString message;
        QList<ServerNode> stagingNodes;  // one action each, in order
        QStringList actionLabels;        // the labels of those actions
        bool offerProduction = false;    // the destructive "切回生产环境" after them
    };

    explicit RunLogController(NodeControl& nodes = NodeControl::service(), QObject* parent = nullptr);
    ~RunLogController() override;

    QString filterText() const { return _filterText; }
    void setFilterText(const QString& text);
    bool followNewLines() const { return _follow; }
    void setFollowNewLines(bool follow);

    // The event log's entries, oldest first, that contain the filter (ignoring case).
    std::vector<AppEventEntry> filteredEntries() const;
    QString countText(int shown) const;
    // The text "复制" puts on the clipboard; none when nothing is shown.
    std::optional<QString> copyAllText() const;
    void clear();

    Badge nodeBadge() const;
    EnvironmentSheet environmentSheet() const;
    // Both complete with false when the switch did not complete.
    QCoro::Task<bool> switchToStaging(ServerNode node);
    QCoro::Task<bool> switchBackToProduction();

    // "HH:mm:ss.zzz" of the local time.
    static QString formatLogTime(qint64 unixMs);
    // "[time] text", as one line is copied.
    static QString lineText(const AppEventEntry& entry);
    static LogLineTone toneOf(const QString& text);
    // The host of an address; the whole text when it does not parse as one.
    static QString hostOfUrl(const QString& url);

signals:
    // The log or the filter changed; the view rebuilds (and follows when asked to).
    void logChanged();
    void followChanged(bool follow);
    void nodeChanged();

private:
    void onLog();

    NodeControl& _nodes;
    QString _filterText;
    bool _follow = true;
    int _listener = -1;
    bool _notifyQueued = false;
};

}  // namespace vontu

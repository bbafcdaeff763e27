#pragma once

#include "net/node_control.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace vontu {

// How a latency is coloured: grey for none or a failure, then green, orange and red.
enum class LatencyTone { grey, green, orange, red };

// The state of the node selection page: loading the configuration, measuring every node, the
// title taps that reveal the staging nodes, and what each row shows. All decisions are the node
// selection's own; this only shows them and calls it. Lives as long as the page.
class NodeSelectionController final : public QObject {
    Q_OBJECT
public:
    static constexpr int kRevealTaps = 5;
    static constexpr qint64 kTapSeriesMs = 1500;

    struct Row {
        ServerNode node;
        QString latencyText;  // empty: no trailing text
        LatencyTone tone = LatencyTone::grey;
        bool selected = false;
    };
    struct Section {
        QString caption;
        QList<Row> rows;
    };

    explicit NodeSelectionController(NodeControl& nodes = NodeControl::service(), QObject* parent = nullptr);

    // Opening: loads the configuration, then measures.
    QCoro::Task<> load();
    QCoro::Task<> measure();
    // The "重新测速" button and the automatic row: back to automatic selection, then measures.
    QCoro::Task<> reselectAutomatically();
    void onTitleTap();
    // After the user confirmed the manual choice.
    void switchTo(const ServerNode& node);

    bool isLoading() const { return _isLoading; }
    bool isTesting() const { return _isTesting; }
    bool showStaging() const { return _showStaging; }
    int titleTapCount() const { return _titleTapCount; }
    const QHash<QString, int>& latencies() const { return _latencies; }

    QString currentNodeName() const;  // "未选择" without a node
    QString modeText() const;
    bool automaticSelected() const { return !_nodes.isManual(); }
    // The production sections (preferred region first) and, when revealed, the staging one.
    QList<Section> sections() const;
    // Neither region has a production node.
    bool noProductionNodes() const;

    QString latencyText(const QString& nodeId) const;
    LatencyTone latencyTone(const QString& nodeId) const;
    static QString latencyTextOf(std::optional<int> latency, bool testing);
    static LatencyTone latencyToneOf(std::optional<int> latency);

    // Title and message of the confirmation sheet of a manual choice.
    static QString confirmTitle(const ServerNode& node);
    static QString confirmMessage();

signals:
    void changed();

private:
    Row rowOf(const ServerNode& node) const;

    NodeControl& _nodes;
    bool _isLoading = true;
    bool _isTesting = false;
    int _titleTapCount = 0;
    std::optional<qint64> _lastTitleTapAt;
    bool _showStaging = false;
    QHash<QString, int> _latencies;
};

}  // namespace vontu

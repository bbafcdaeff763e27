#pragma once

#include "net/node_control.h"

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace vontu {

class NodeSelectionController;
class PageTitleBar;

// One row of a card on the settings-like pages: a title, an optional grey subtitle, an optional
// trailing text in its colour and a check mark when selected, with a thin line under it unless
// it is the last row. The whole row is one button; without an action it is disabled.
class OptionRow final : public QAbstractButton {
    Q_OBJECT
public:
    struct Options {
        QString title;
        QString subtitle;
        QString trailing;
        QColor trailingColor;
        bool selected = false;
        bool last = false;
        bool enabled = true;
    };
    explicit OptionRow(Options options, QWidget* parent = nullptr);

    const Options& options() const { return _options; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    Options _options;
};

// "节点选择": the node in use, the automatic choice, the nodes of both regions with their
// latencies (and the staging nodes after five quick taps on the title), and a manual choice for
// this run after a confirmation sheet.
class NodeSelectionPage final : public QWidget {
    Q_OBJECT
public:
    explicit NodeSelectionPage(NodeControl& nodes = NodeControl::service(), QWidget* parent = nullptr);
    ~NodeSelectionPage() override;

    NodeSelectionController* controller() const { return _controller; }
    PageTitleBar* titleBar() const { return _titleBar; }
    bool showsLoading() const;
    // What the page shows now (after the pending rebuild has run).
    QString currentNodeText() const;
    QString modeText() const;
    QPushButton* retestButton() const { return _retest; }
    OptionRow* automaticRow() const { return _automatic; }
    QList<OptionRow*> nodeRows() const;
    QStringList captions() const;
    QLabel* emptyLabel() const { return _empty; }

    static QColor colorOf(int tone);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRebuild();
    void rebuild();
    QCoro::Task<> confirmSwitch(ServerNode node);

    NodeSelectionController* _controller;
    PageTitleBar* _titleBar;
    QStackedWidget* _stack;
    QWidget* _loading;
    QScrollArea* _scroll;
    QWidget* _content = nullptr;
    QLabel* _currentName = nullptr;
    QLabel* _mode = nullptr;
    QPushButton* _retest = nullptr;
    QWidget* _testingIndicator = nullptr;
    OptionRow* _automatic = nullptr;
    QLabel* _empty = nullptr;
    QList<QPointer<OptionRow>> _rows;
    QList<QPointer<QLabel>> _captions;
    bool _rebuildQueued = false;
    bool _started = false;
};

}  // namespace vontu

#pragma once

#include "diagnostics/run_log_controller.h"

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace vontu {

class PageTitleBar;
class Timer;

// The shown entries of the run log for the line list.
class LogLineModel final : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void setEntries(std::vector<AppEventEntry> entries);
    const AppEventEntry& entry(int row) const { return _entries.at(static_cast<size_t>(row)); }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<AppEventEntry> _entries;
};

// One line: the time in grey, then the text in the colour of its kind, in a monospace font.
class LogLineView final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static QColor lineColor(const QString& text);
    static QFont lineFont();
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The button that turns following the newest line on and off.
class FollowToggle final : public QAbstractButton {
    Q_OBJECT
public:
    explicit FollowToggle(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// "运行日志": the in-memory event log line by line as it grows, filtered by a text, copied and
// cleared, with the switch between staging and production nodes in its title bar. A line is
// copied by holding the mouse on it for half a second, or with Return or Ctrl+C on the current
// line.
class RunLogPage final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLongPressMs = 500;

    explicit RunLogPage(NodeControl& nodes = NodeControl::service(), QWidget* parent = nullptr);
    ~RunLogPage() override;

    RunLogController* controller() const { return _controller; }
    PageTitleBar* titleBar() const { return _titleBar; }
    QPushButton* badge() const { return _badge; }
    QPushButton* clearButton() const { return _clear; }
    QPushButton* copyButton() const { return _copy; }
    QLineEdit* filterField() const { return _filter; }
    FollowToggle* followToggle() const { return _follow; }
    QLabel* countLabel() const { return _count; }
    QListView* lineList() const { return _list; }
    LogLineModel* model() const { return _model; }
    bool showsEmpty() const;

    void copyAll();
    void copyLine(int row);
    QCoro::Task<> openEnvironmentSheet();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void scheduleScrollToEnd();
    void scrollToEnd();
    void refreshBadge();

    RunLogController* _controller;
    PageTitleBar* _titleBar;
    QPushButton* _badge;
    QPushButton* _clear;
    QPushButton* _copy;
    QLineEdit* _filter;
    FollowToggle* _follow;
    QLabel* _count;
    QStackedWidget* _stack;
    QListView* _list;
    LogLineModel* _model;
    QLabel* _empty;
    QPointer<Timer> _press;
    int _pressedRow = -1;
    bool _scrollQueued = false;
};

}  // namespace vontu

#pragma once

#include <QAbstractButton>
#include <QPointer>

#include <functional>

namespace vontu {

class ClockAnimation;
class NavigatorKey;

// The hidden debug button over the whole application: a dark 40 × 40 circle that shows while
// DebugOverlaySwitch is on (the home page's seven taps on 我的 flip it) and opens the run-log page
// when tapped (click, Space/Enter, or its accessible press). It can be dragged anywhere inside its
// host and docks to the nearer side when dropped. It lies over its host as a child of its own,
// following the host's size, and starts 12 from the right edge and 120 from the top.
class DebugFloatingButton final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kSize = 40;
    static constexpr int kStartRight = 12;
    static constexpr int kStartTop = 120;
    static constexpr int kEdge = 4;

    // The run-log page, made by app/ (the diagnostics views are not linked here). Without one
    // the tap only logs.
    static void setRunLogPageFactory(std::function<QWidget*()> factory);

    // Lies over host; the page opens on the navigator of key (else the root navigator above host).
    DebugFloatingButton(QWidget* host, NavigatorKey* key);
    ~DebugFloatingButton() override;

    // Where a drop at x (the button's left edge) docks: the nearer side, the right from the middle.
    static int dockedX(int x, int hostWidth);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void openRunLog();
    void followSwitch(bool visible);
    void keepInside();

    QPointer<QWidget> _host;
    NavigatorKey* _key;
    ClockAnimation* _opacity;  // 0: resting (0.55), 1: dragging (0.9)
    bool _placed = false;
    bool _dragging = false;
    QPoint _pressGlobal;
    QPoint _startPos;
};

}  // namespace vontu

#pragma once

#include "message_views/swipe_maths.h"

#include <QWidget>

#include <functional>

namespace vontu {

class ClockAnimation;

// Wraps a message row: when enabled, pulling it to the left reveals a reply indicator and,
// released far or fast enough, calls onReply; the row then springs back over 250 ms on the
// injectable clock. Disabled (as the chat list builds it) it follows no drag at all.
class SwipeToReply final : public QWidget {
    Q_OBJECT
public:
    SwipeToReply(QWidget* child, std::function<void()> onReply, bool enabled, QWidget* parent = nullptr);

    QWidget* child() const { return _child; }
    bool swipeEnabled() const { return _enabled; }
    // The offset drawn now: the spring's while it runs, else the drag's.
    double visibleOffset() const;
    bool springRunning() const;
    ClockAnimation* spring() const { return _spring; }

    // The gestures, in logical pixels and pixels per second; the mouse handlers call them.
    void dragUpdate(double dx);
    void dragEnd(double velocity);

    // The width the reply threshold is taken from; the screen's when not set.
    void setScreenWidthForTests(double width) { _screenWidth = width; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeChild();

    QWidget* _child;
    std::function<void()> _onReply;
    bool _enabled;
    SwipeModel _model;
    ClockAnimation* _spring;
    double _springFrom = 0.0;
    double _screenWidth = 0.0;
    bool _dragging = false;
    QPointF _lastPos;
    qint64 _lastMs = 0;
    double _velocity = 0.0;
};

}  // namespace vontu

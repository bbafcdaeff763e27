#pragma once

#include <QPointF>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <optional>

namespace vontu {

class Timer;

// Shows one content view at a scale the user chooses between two limits (the wheel, a pinch of
// the touchpad, or + and -), and moves it by dragging; the content's centre stays inside the view.
// A click without movement is a tap; a press held still is a long press; a secondary click (or the
// menu key) asks for the context actions. The content gets no mouse input of its own.
class ZoomPanView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLongPressMs = 500;

    // The view takes the content; at scale 1 it has baseSize, centred.
    ZoomPanView(QWidget* content, QSize baseSize, double minScale, double maxScale, QWidget* parent = nullptr);

    QWidget* content() const { return _content; }
    double scale() const { return _scale; }
    QPointF offset() const { return _offset; }
    // Scales about a point of the view (its centre when none), within the limits.
    void setScale(double scale, std::optional<QPointF> anchor = std::nullopt);
    void setBaseSize(QSize size);

signals:
    void tapped();
    void longPressed(QPoint position);
    void contextRequested(QPoint position);

protected:
    bool event(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();
    void clampOffset();

    QPointer<QWidget> _content;
    QSize _base;
    double _min;
    double _max;
    double _scale = 1.0;
    QPointF _offset;  // of the content's centre from the view's centre
    Timer* _longPress;
    QPointF _pressAt;
    QPointF _lastAt;
    bool _pressed = false;
    bool _dragging = false;
    bool _longPressFired = false;
};

}  // namespace vontu

/*
 * Turns wheel, pinch, key and drag input into a scale and an offset, and sets the content widget's
 * geometry from them. Changes to either go through place(), which limits the offset before it
 * positions the content. The mouse handlers share a small press state that tells a tap, a drag and
 * a long press apart.
 */
#include "media/zoom_pan_view.h"

#include "platform/clock.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace vontu {

namespace {
// A usual wheel notch reports 120, so it scales by 1.0015^120, about 1.2.
constexpr double kWheelStep = 1.0015;  // per eighth of a degree of the wheel
constexpr double kKeyStep = 1.25;
}  // namespace

ZoomPanView::ZoomPanView(QWidget* content, QSize baseSize, double minScale, double maxScale, QWidget* parent)
    : QWidget(parent), _content(content), _base(baseSize), _min(minScale), _max(maxScale), _longPress(new Timer(this)) {
    setFocusPolicy(Qt::StrongFocus);
    if (_content) {
        _content->setParent(this);
        // Presses on the content reach this view instead, which needs them for dragging and taps.
        _content->setAttribute(Qt::WA_TransparentForMouseEvents);
        _content->show();
    }
    _longPress->setSingleShot(true);
    _longPress->setInterval(kLongPressMs);
    connect(_longPress, &Timer::timeout, this, [this] {
        // Fires only for a press that is still held and has not become a drag; the flag then keeps
        // the release from also counting as a tap.
        if (!_pressed || _dragging) return;
        _longPressFired = true;
        emit longPressed(_pressAt.toPoint());
    });
}

void ZoomPanView::setBaseSize(QSize size) {
    _base = size;
    place();
}

void ZoomPanView::setScale(double scale, std::optional<QPointF> anchor) {
    const double next = std::clamp(scale, _min, _max);
    if (next == _scale) return;
    // The point under the anchor stays where it is.
    const QPointF centre = QRectF(rect()).center();
    const QPointF at = anchor.value_or(centre);
    // With a view 400 wide, offset 0 and the anchor at x = 300, the anchor lies 100 from the
    // content's centre. Going from scale 1 to 2 adds 100 - 200 = -100 to the offset: the centre
    // moves to 100, and the same content point, now 200 away, is again at 300. The clamp in
    // place() can still shift it near the edges.
    const QPointF fromContent = at - (centre + _offset);
    _offset += fromContent - fromContent * (next / _scale);
    _scale = next;
    place();
}

void ZoomPanView::clampOffset() {
    const double halfW = width() / 2.0;
    const double halfH = height() / 2.0;
    _offset.setX(std::clamp(_offset.x(), -halfW, halfW));
    _offset.setY(std::clamp(_offset.y(), -halfH, halfH));
}

void ZoomPanView::place() {
    clampOffset();
    // The QPointer turns null if the content is deleted elsewhere.
    if (!_content) return;
    const QSizeF size = QSizeF(_base) * _scale;
    QRectF box(QPointF(0, 0), size);
    box.moveCenter(QRectF(rect()).center() + _offset);
    _content->setGeometry(box.toAlignedRect());
}

void ZoomPanView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

bool ZoomPanView::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The gesture value is a relative change: 0.1 enlarges by a tenth.
            setScale(_scale * (1.0 + gesture->value()), gesture->position());
            return true;
        }
    }
    return QWidget::event(event);
}

void ZoomPanView::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    // Purely horizontal scrolling is left to the parent.
    if (delta == 0) {
        event->ignore();
        return;
    }
    setScale(_scale * std::pow(kWheelStep, delta), event->position());
    event->accept();
}

void ZoomPanView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    _pressed = true;
    _dragging = false;
    _longPressFired = false;
    _pressAt = _lastAt = event->position();
    _longPress->start();
    event->accept();
}

void ZoomPanView::mouseMoveEvent(QMouseEvent* event) {
    if (!_pressed) return;
    const QPointF at = event->position();
    if (!_dragging && (at - _pressAt).manhattanLength() >= QApplication::startDragDistance()) {
        _dragging = true;
        _longPress->stop();
    }
    if (_dragging) {
        _offset += at - _lastAt;
        place();
    }
    // Updated before the drag begins too, so the content does not jump by the threshold distance
    // when it does.
    _lastAt = at;
    event->accept();
}

void ZoomPanView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !_pressed) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    _pressed = false;
    _longPress->stop();
    const bool tap = !_dragging && !_longPressFired;
    _dragging = false;
    event->accept();
    if (tap) emit tapped();
}

void ZoomPanView::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    emit contextRequested(event->pos());
}

void ZoomPanView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Plus:
        // Plus shares its key with the equals sign on many layouts, so it works without Shift.
        case Qt::Key_Equal: setScale(_scale * kKeyStep); break;
        case Qt::Key_Minus: setScale(_scale / kKeyStep); break;
        default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

}  // namespace vontu

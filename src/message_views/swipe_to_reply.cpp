/*
 * Lets a message row be pulled to the left to reply to it. An event filter on the child turns
 * mouse moves into dragUpdate and the release into dragEnd; SwipeModel holds the offset and
 * decides whether the pull counts. After the release a spring animation takes over and runs the
 * offset back to 0. placeChild and paintEvent both read visibleOffset, so row and indicator move
 * together whichever of the two is in charge.
 */
#include "message_views/swipe_to_reply.h"

#include "platform/clock.h"
#include "shell/app_colors.h"
#include "shell/clock_animation.h"
#include "shell/scale_service.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

namespace vontu {

namespace {

constexpr int kSpringMs = 250;

}  // namespace

SwipeToReply::SwipeToReply(QWidget* child, std::function<void()> onReply, bool enabled, QWidget* parent)
    : QWidget(parent), _child(child), _onReply(std::move(onReply)), _enabled(enabled) {
    child->setParent(this);
    _spring = new ClockAnimation(kSpringMs, this);
    _spring->setCurve(cubicCurve(0.215, 0.61, 0.355, 1.0));
    // The child is moved by its geometry and the indicator is painted by this widget, so a tick
    // needs both calls.
    connect(_spring, &ClockAnimation::valueChanged, this, [this] {
        placeChild();
        update();
    });
    if (_enabled) child->installEventFilter(this);
    setSizePolicy(child->sizePolicy());
}

bool SwipeToReply::springRunning() const { return _spring->isRunning(); }

double SwipeToReply::visibleOffset() const {
    // The model is already back at 0 when the spring runs, so the way home is computed from the
    // offset kept at release: from -80, a curved value of 0.25 draws the row at -60.
    if (_spring->isRunning()) return _springFrom * (1.0 - _spring->curvedValue());
    return _model.offset();
}

void SwipeToReply::dragUpdate(double dx) {
    // Moves that arrive while the row springs back are ignored, so drag and spring do not both set
    // its place.
    if (!_enabled || _spring->isRunning()) return;
    // The pulse at the haptic point: nothing to do on a desktop without haptics.
    _model.dragUpdate(dx);
    placeChild();
    update();
}

void SwipeToReply::dragEnd(double velocity) {
    if (!_enabled) return;
    // Read before the model's dragEnd, which resets the offset to 0.
    const double from = _model.offset();
    double width = _screenWidth;
    // A width set by setScreenWidthForTests wins; without it the screen's is used, and 1024 when
    // the widget has no screen.
    if (width <= 0) width = screen() != nullptr ? screen()->geometry().width() : 1024;
    const bool reply = _model.dragEnd(velocity, width);
    if (reply && _onReply) _onReply();
    _springFrom = from;
    // A row that was not pulled needs no spring, as after a plain click.
    if (from != 0.0) {
        _spring->setValue(0);
        _spring->forward();
    }
    placeChild();
    update();
}

QSize SwipeToReply::sizeHint() const { return _child->sizeHint(); }
bool SwipeToReply::hasHeightForWidth() const { return _child->hasHeightForWidth(); }
int SwipeToReply::heightForWidth(int width) const { return _child->heightForWidth(width); }

void SwipeToReply::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeChild();
}

// Offsets are rounded to whole pixels. The child keeps the full width and slides out past the left
// edge.
void SwipeToReply::placeChild() { _child->setGeometry(QRect(int(std::lround(visibleOffset())), 0, width(), height())); }

void SwipeToReply::paintEvent(QPaintEvent*) {
    const double v = visibleOffset();
    if (v >= 0) return;
    const double p = SwipeModel::progress(v);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(p);
    const double side = scaledWidth(32) * (0.5 + 0.5 * p);
    // The indicator's right edge is 40 beyond the row's, so it slides in as the row moves left.
    const double centreX = width() + v + 40 - scaledWidth(32) / 2.0;
    const QPointF centre(std::min<double>(centreX, width() - side / 2.0), height() / 2.0);
    // The faint halo appears once the pull passes 80% of the haptic distance, 76.8 pixels.
    if (p > 0.8) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppColors::withOpacity(AppColors::black(), 0.03));
        painter.drawEllipse(centre, side / 2.0 + 2.5, side / 2.0 + 2.5);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppColors::withOpacity(AppColors::primary(), 0.12));
    painter.drawEllipse(centre, side / 2.0, side / 2.0);
    // The reply arrow.
    const double a = side / 4.0;
    QPainterPath arrow;
    arrow.moveTo(centre + QPointF(-a, 0));
    arrow.lineTo(centre + QPointF(-a * 0.2, -a * 0.7));
    arrow.moveTo(centre + QPointF(-a, 0));
    arrow.lineTo(centre + QPointF(-a * 0.2, a * 0.7));
    arrow.moveTo(centre + QPointF(-a, 0));
    arrow.cubicTo(centre + QPointF(0, 0), centre + QPointF(a, 0), centre + QPointF(a, a));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(AppColors::primary(), side / 14.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(arrow);
}

bool SwipeToReply::eventFilter(QObject* watched, QEvent* event) {
    if (watched != _child || !_enabled) return QWidget::eventFilter(watched, event);
    const qint64 now = Clock::instance().monotonicMs();
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            _dragging = true;
            // Global positions are used because the child itself moves during the drag, which
            // would distort local ones.
            _lastPos = mouse->globalPosition();
            _lastMs = now;
            _velocity = 0;
        }
        break;
    }
    case QEvent::MouseMove: {
        if (!_dragging) break;
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPointF delta = mouse->globalPosition() - _lastPos;
        // A pull must begin more sideways than up or down. Until then _lastPos stays at the press,
        // so the whole movement since then is compared; once the row is out, vertical movement no
        // longer stops the drag.
        if (std::abs(delta.x()) <= std::abs(delta.y()) && _model.offset() == 0.0) break;
        // At least one millisecond, so two events in the same tick do not divide by zero.
        const qint64 elapsed = std::max<qint64>(1, now - _lastMs);
        _velocity = delta.x() * 1000.0 / double(elapsed);
        _lastPos = mouse->globalPosition();
        _lastMs = now;
        dragUpdate(delta.x());
        break;
    }
    case QEvent::MouseButtonRelease:
        if (_dragging) {
            _dragging = false;
            dragEnd(_velocity);
        }
        break;
    default: break;
    }
    // The events are watched, not consumed: the base class returns false and the child still gets
    // its clicks.
    return QWidget::eventFilter(watched, event);
}

}  // namespace vontu

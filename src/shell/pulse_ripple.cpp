/*
 * Derives three expanding rings from one looping animation value and keeps the child centred above
 * them. Every value change schedules a repaint, and painting asks ringsAt() for the geometry of
 * that moment, so no ring is stored between frames. Showing the widget starts the loop and hiding
 * it stops the loop.
 */
#include "shell/pulse_ripple.h"

#include "shell/app_colors.h"
#include "shell/clock_animation.h"
#include "shell/scale_service.h"

#include <QPainter>

#include <cmath>

namespace vontu {

namespace {
constexpr int kCycleMs = 2400;
constexpr double kBox = 180;           // design units
constexpr double kRingStart = 112;     // design units
constexpr double kRingGrowth = 56;     // design units
constexpr double kMaxOpacity = 0.45;
}  // namespace

PulseRipple::PulseRipple(QWidget* child, QWidget* parent)
    : QWidget(parent), _child(child), _animation(new ClockAnimation(kCycleMs, this)) {
    // The widest ring stays below 112 + 56 = 168 design units, so a box of 180 leaves about 6 on
    // each side for the pen.
    const int side = static_cast<int>(std::lround(scaledWidth(kBox)));
    setFixedSize(side, side);
    if (_child) _child->setParent(this);
    connect(_animation, &ClockAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

QList<PulseRipple::Ring> PulseRipple::ringsAt(double value) {
    QList<Ring> rings;
    for (int j = 0; j < 3; ++j) {
        // The wrap keeps the rings a third of a cycle apart: a value of 0.5 gives t = 0.5, 0.833
        // and 0.167.
        const double t = std::fmod(value + j / 3.0, 1.0);
        // At t = 0.5 this gives a diameter of 140 units, a border of 1.75 and an opacity of 0.225.
        // Opacity nears 0 as t nears 1, which hides the jump back to the small ring.
        rings.append({scaledWidth(kRingStart) + scaledWidth(kRingGrowth) * t, 2.5 - 1.5 * t, kMaxOpacity * (1.0 - t)});
    }
    return rings;
}

void PulseRipple::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(rect());
    const QPointF centre = QRectF(rect()).center();
    for (const Ring& ring : ringsAt(_animation->value())) {
        QColor color = AppColors::withOpacity(AppColors::primary(), ring.opacity);
        painter.setPen(QPen(color, ring.borderWidth));
        painter.setBrush(Qt::NoBrush);
        const double r = ring.diameter / 2;
        painter.drawEllipse(centre, r, r);
    }
}

void PulseRipple::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!_child) return;
    QRect geometry(QPoint(0, 0), _child->sizeHint().boundedTo(size()));
    geometry.moveCenter(rect().center());
    _child->setGeometry(geometry);
}

void PulseRipple::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!_animation->isRunning()) _animation->repeat();
}

void PulseRipple::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    _animation->stop();
}

}  // namespace vontu

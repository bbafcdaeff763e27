/*
 * Plays a child's entrance once, with one animation as the source of both position and opacity.
 * The first show event schedules a timer, the timer starts the animation, and each value change or
 * resize ends in apply, which works out the child's state afresh from the current value.
 */
#include "shell/staggered_entrance.h"

#include "platform/clock.h"
#include "shell/clock_animation.h"

#include <QGraphicsOpacityEffect>

#include <cmath>

namespace vontu {

namespace {
constexpr int kDurationMs = 350;
constexpr double kSlideShare = 0.3;  // of the child's height
}  // namespace

StaggeredEntrance::StaggeredEntrance(int delayMs, QWidget* child, QWidget* parent)
    : QWidget(parent), _delayMs(delayMs), _child(child), _animation(new ClockAnimation(kDurationMs, this)) {
    _animation->setCurve(cubicCurve(0.215, 0.61, 0.355, 1.0));
    connect(_animation, &ClockAnimation::valueChanged, this, &StaggeredEntrance::apply);
    if (_child) {
        _child->setParent(this);
        // Transparent from construction on, so the child does not flash in its place during the
        // delay.
        auto* effect = new QGraphicsOpacityEffect(_child);
        effect->setOpacity(0.0);
        _child->setGraphicsEffect(effect);
    }
}

StaggeredEntrance::~StaggeredEntrance() {
    if (_delay) _delay->stop();
}

QSize StaggeredEntrance::sizeHint() const {
    return _child ? _child->sizeHint() : QSize();
}

QSize StaggeredEntrance::minimumSizeHint() const {
    return _child ? _child->minimumSizeHint() : QSize();
}

void StaggeredEntrance::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Later show events leave the entrance alone, so it is not replayed.
    if (_scheduled) return;
    _scheduled = true;
    // The timer belongs to this view: closing it first means the animation never starts.
    _delay = Timer::singleShot(_delayMs, this, [this] { begin(); });
}

void StaggeredEntrance::begin() {
    _started = true;
    _animation->forward();
}

void StaggeredEntrance::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    apply();
}

void StaggeredEntrance::apply() {
    if (!_child) return;
    const double v = _animation->curvedValue();
    // At a height of 200 the child starts 60 px low (0.3 * 200), is 30 px low at v = 0.5 and in
    // place at v = 1.
    const int dy = static_cast<int>(std::lround((1.0 - v) * kSlideShare * height()));
    _child->setGeometry(rect().translated(0, dy));
    // The fade has its own curve over the raw progress, independent of the slide's.
    const double opacity = cubicCurve(0.0, 0.0, 0.58, 1.0).valueForProgress(_animation->value());
    if (!_animation->isRunning() && _animation->value() >= 1.0) {
        // Clearing the effect deletes it and ends the detour through an offscreen image; resizes
        // after this only set the geometry.
        _child->setGraphicsEffect(nullptr);
        return;
    }
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(_child->graphicsEffect())) effect->setOpacity(opacity);
}

}  // namespace vontu

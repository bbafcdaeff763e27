/*
 * Moves a value between 0 and 1 by measuring the time since a run began, not by counting frames,
 * so a late tick costs smoothness but does not stretch the run. forward(), reverse() and repeat()
 * go through start(), which records the starting value and time; tick() then computes the value,
 * arms the next single shot or stops, and emits the signals. Listeners may restart or destroy the
 * animation from valueChanged.
 */
#include "shell/clock_animation.h"

#include "platform/clock.h"

#include <QPointF>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace vontu {

namespace {
constexpr int kFrameMs = 16;
}  // namespace

QEasingCurve cubicCurve(double x1, double y1, double x2, double y2) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1.0, 1.0));
    return curve;
}

ClockAnimation::ClockAnimation(int durationMs, QObject* parent) : QObject(parent), _durationMs(durationMs) {}

ClockAnimation::~ClockAnimation() = default;

void ClockAnimation::forward() {
    start(Direction::forward);
}

void ClockAnimation::reverse() {
    start(Direction::backward);
}

void ClockAnimation::repeat() {
    _value = 0.0;
    start(Direction::repeating);
}

void ClockAnimation::stop() {
    _direction = Direction::idle;
    if (_ticker) _ticker->stop();
}

void ClockAnimation::setValue(double value) {
    stop();
    _value = std::clamp(value, 0.0, 1.0);
    emit valueChanged(_value);
}

double ClockAnimation::curvedValue() const {
    // _lastRanBackward outlives stop(), so the last frame of a reverse run, emitted when the
    // direction is already idle, still uses the reverse curve.
    const QEasingCurve& curve = (_lastRanBackward && _hasReverseCurve) ? _reverseCurve : _curve;
    return curve.valueForProgress(_value);
}

void ClockAnimation::start(Direction direction) {
    // A timer keeps the clock it was made on; follow the clock in force now. The old ticker may be
    // the one whose tick got us here, so it is released later.
    if (!_ticker || _clock != &Clock::instance()) {
        if (_ticker) {
            _ticker->stop();
            _ticker->deleteLater();
        }
        _clock = &Clock::instance();
        _ticker = new Timer(this);
        _ticker->setSingleShot(true);
        connect(_ticker, &Timer::timeout, this, &ClockAnimation::tick);
    }
    _direction = direction;
    _lastRanBackward = direction == Direction::backward;
    _startValue = _value;
    _startMs = _clock->monotonicMs();
    scheduleTick();
    // With nothing left to run, tick() is called at once, so the end value and the finishing
    // signal are emitted before forward() or reverse() returns.
    const bool atEnd = (direction == Direction::forward && _value >= 1.0) ||
                       (direction == Direction::backward && _value <= 0.0);
    if (atEnd || _durationMs <= 0) tick();
}

void ClockAnimation::scheduleTick() {
    // Frames every 16 ms, the last one exactly at the end, so a run finishes on time.
    int next = kFrameMs;
    const qint64 elapsed = _clock->monotonicMs() - _startMs;
    if (_direction == Direction::forward) {
        // From 0.5 over 200 ms, 100 ms are left: six ticks of 16 ms reach 96, and the last timer
        // is set to 4 ms.
        const double left = (1.0 - _startValue) * _durationMs - static_cast<double>(elapsed);
        next = static_cast<int>(std::clamp(std::ceil(left), 1.0, static_cast<double>(kFrameMs)));
    } else if (_direction == Direction::backward) {
        const int duration = _reverseDurationMs >= 0 ? _reverseDurationMs : _durationMs;
        const double left = _startValue * duration - static_cast<double>(elapsed);
        next = static_cast<int>(std::clamp(std::ceil(left), 1.0, static_cast<double>(kFrameMs)));
    }
    _ticker->start(next);
}

void ClockAnimation::tick() {
    const double elapsed = static_cast<double>(_clock->monotonicMs() - _startMs);
    switch (_direction) {
        case Direction::idle: return;
        case Direction::forward:
            // Starting half-way takes only the remaining part of the duration.
            _value = _durationMs <= 0 ? 1.0 : std::min(1.0, _startValue + elapsed / _durationMs);
            break;
        case Direction::backward: {
            const int duration = _reverseDurationMs >= 0 ? _reverseDurationMs : _durationMs;
            _value = duration <= 0 ? 0.0 : std::max(0.0, _startValue - elapsed / duration);
            break;
        }
        case Direction::repeating: {
            // At least 1, as a modulo by zero is undefined; with a duration of 1000 ms, 2250 ms
            // elapsed give 250 / 1000 = 0.25.
            const qint64 period = std::max(1, _durationMs);
            _value = static_cast<double>(static_cast<qint64>(elapsed) % period) / static_cast<double>(period);
            break;
        }
    }
    const bool finishedForward = _direction == Direction::forward && _value >= 1.0;
    const bool finishedBackward = _direction == Direction::backward && _value <= 0.0;
    // The state is settled before any signal goes out, so a run that a listener starts from one is
    // not stopped here, and isRunning() is already false when valueChanged delivers the end value.
    if (finishedForward || finishedBackward) stop();
    else scheduleTick();
    // A listener may destroy the animation together with its view.
    QPointer<ClockAnimation> self(this);
    emit valueChanged(_value);
    if (!self) return;
    if (finishedForward) emit completed();
    else if (finishedBackward) emit dismissed();
}

}  // namespace vontu

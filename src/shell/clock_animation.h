#pragma once

#include <QEasingCurve>
#include <QObject>

namespace vontu {

class Clock;
class Timer;

// A cubic Bézier easing through (x1, y1) and (x2, y2), like CSS cubic-bezier().
QEasingCurve cubicCurve(double x1, double y1, double x2, double y2);

// An animation controller on the injectable clock: a value from 0 to 1 that runs forward,
// backward or repeatedly over a set duration, ticking about 60 times a second. Tests move it with
// the manual clock instead of waiting.
class ClockAnimation final : public QObject {
    Q_OBJECT
public:
    explicit ClockAnimation(int durationMs, QObject* parent = nullptr);
    ~ClockAnimation() override;

    void setDuration(int ms) { _durationMs = ms; }
    // Duration of reverse(); the forward duration when not set.
    void setReverseDuration(int ms) { _reverseDurationMs = ms; }
    void setCurve(const QEasingCurve& curve) { _curve = curve; }
    // Curve while running backwards; the forward curve when not set.
    void setReverseCurve(const QEasingCurve& curve) { _reverseCurve = curve; _hasReverseCurve = true; }

    // Runs from the current value to 1 (forward) or to 0 (reverse).
    void forward();
    void reverse();
    // Runs from 0 to 1 over and over until stopped.
    void repeat();
    void stop();
    // Jumps to a value without animating.
    void setValue(double value);

    bool isRunning() const { return _direction != Direction::idle; }
    bool isReversing() const { return _direction == Direction::backward; }
    // The linear value of the controller.
    double value() const { return _value; }
    // The value passed through the curve of the direction it last ran in.
    double curvedValue() const;

signals:
    // Every tick and every jump.
    void valueChanged(double value);
    // forward() reached 1, or reverse() reached 0.
    void completed();
    void dismissed();

private:
    enum class Direction { idle, forward, backward, repeating };
    void start(Direction direction);
    void tick();
    void scheduleTick();

    int _durationMs;
    int _reverseDurationMs = -1;
    QEasingCurve _curve{QEasingCurve::Linear};
    QEasingCurve _reverseCurve{QEasingCurve::Linear};
    bool _hasReverseCurve = false;
    bool _lastRanBackward = false;
    Direction _direction = Direction::idle;
    double _value = 0.0;
    double _startValue = 0.0;
    qint64 _startMs = 0;
    Clock* _clock = nullptr;
    Timer* _ticker = nullptr;  // child; made on _clock
};

}  // namespace vontu

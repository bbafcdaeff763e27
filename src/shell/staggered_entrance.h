#pragma once

#include <QPointer>
#include <QWidget>

namespace vontu {

class ClockAnimation;
class Timer;

// Shows its child after a delay by sliding it up from 30 % of its height below while fading it
// in (grid items one after the other). Closed before the delay, it never animates.
class StaggeredEntrance final : public QWidget {
    Q_OBJECT
public:
    StaggeredEntrance(int delayMs, QWidget* child, QWidget* parent = nullptr);
    ~StaggeredEntrance() override;
    ClockAnimation* animation() const { return _animation; }
    QWidget* child() const { return _child; }
    bool started() const { return _started; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void apply();
    void begin();

    int _delayMs;
    QPointer<QWidget> _child;
    ClockAnimation* _animation;
    QPointer<Timer> _delay;
    bool _scheduled = false;
    bool _started = false;
};

}  // namespace vontu

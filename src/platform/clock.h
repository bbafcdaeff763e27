#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace vontu {

class Timer;

// What a Timer asks of the clock it was created on. The system clock backs it with a QTimer; the
// manual clock of the tests keeps its own schedule.
class TimerBackend {
public:
    virtual ~TimerBackend() = default;
    virtual void start(int intervalMs, bool singleShot) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    // Milliseconds until the next timeout, -1 when inactive.
    virtual int remainingMs() const = 0;
};

// The one source of time of the process. Every service takes the wall clock, the monotonic clock
// and its timers from here, so that a rule of 30 s can be tested without waiting 30 s.
class Clock {
public:
    virtual ~Clock() = default;

    // Wall clock, Unix milliseconds.
    virtual qint64 nowMs() const = 0;
    // Milliseconds of a clock that never goes back; its origin is arbitrary.
    virtual qint64 monotonicMs() const = 0;
    // Microsecond resolution of the wall clock; the default derives it from nowMs().
    virtual qint64 nowUs() const { return nowMs() * 1000; }

    QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(nowMs()); }

    virtual std::unique_ptr<TimerBackend> createTimerBackend(Timer* owner) = 0;

    // The clock in force; the system clock unless a test installed another one.
    static Clock& instance();
    // A clock that answers with whichever clock is in force at the moment of each call, for the
    // process-wide objects that are handed a clock once and outlive the clock of a test.
    static Clock& current();
    // Installs a clock for the whole process (tests only); nullptr restores the system clock.
    // Timers keep the clock they were created on.
    static void setInstance(Clock* clock);
};

// The wall and monotonic clock of the machine.
class SystemClock final : public Clock {
public:
    qint64 nowMs() const override;
    qint64 monotonicMs() const override;
    qint64 nowUs() const override;
    std::unique_ptr<TimerBackend> createTimerBackend(Timer* owner) override;
};

// A timer on the clock that was in force when it was created. Same shape as QTimer.
class Timer final : public QObject {
    Q_OBJECT
public:
    explicit Timer(QObject* parent = nullptr);
    // A timer on the given clock.
    explicit Timer(Clock& clock, QObject* parent = nullptr);
    ~Timer() override;

    void setInterval(int ms) { _intervalMs = ms; }
    int interval() const { return _intervalMs; }
    void setSingleShot(bool singleShot) { _singleShot = singleShot; }
    bool isSingleShot() const { return _singleShot; }

    void start();
    void start(int ms);
    void stop();
    bool isActive() const;
    int remainingMs() const;

    // Called by the backend when the time is up.
    void fire();

    // Runs fn once after ms on the current clock, unless context is destroyed first. Returns the
    // timer so that the caller may stop it; it deletes itself after firing.
    static Timer* singleShot(int ms, QObject* context, std::function<void()> fn);
    static Timer* singleShot(Clock& clock, int ms, QObject* context, std::function<void()> fn);

signals:
    void timeout();

private:
    std::unique_ptr<TimerBackend> _backend;
    int _intervalMs = 0;
    bool _singleShot = false;
};

}  // namespace vontu

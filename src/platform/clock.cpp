/*
 * Supplies the process-wide clock, its system implementation and the timers that run on it. A
 * Timer asks its clock for a backend once, in its constructor, and from then on start, stop and
 * queries go to that backend. When the time is up the backend calls fire(), which emits timeout().
 * Installing another clock therefore affects timers created later, not existing ones.
 */
#include "platform/clock.h"

#include <QElapsedTimer>
#include <QTimer>

#include <chrono>

namespace vontu {

namespace {

// Not owned: whoever installs a clock keeps it alive until it is replaced or reset to nullptr.
Clock* gInstalled = nullptr;

SystemClock& systemClock() {
    static SystemClock clock;
    return clock;
}

class QtTimerBackend final : public TimerBackend {
public:
    explicit QtTimerBackend(Timer* owner) {
        // Qt's default coarse timers may be off by about 5 % of the interval; precise ones aim for
        // the millisecond.
        _timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&_timer, &QTimer::timeout, owner, &Timer::fire);
    }
    void start(int intervalMs, bool singleShot) override {
        _timer.setSingleShot(singleShot);
        _timer.start(intervalMs);
    }
    void stop() override { _timer.stop(); }
    bool isActive() const override { return _timer.isActive(); }
    int remainingMs() const override { return _timer.remainingTime(); }

private:
    QTimer _timer;
};

// Forwards every call to the clock in force at that moment.
class CurrentClock final : public Clock {
public:
    qint64 nowMs() const override { return Clock::instance().nowMs(); }
    qint64 monotonicMs() const override { return Clock::instance().monotonicMs(); }
    qint64 nowUs() const override { return Clock::instance().nowUs(); }
    std::unique_ptr<TimerBackend> createTimerBackend(Timer* owner) override {
        return Clock::instance().createTimerBackend(owner);
    }
};

}  // namespace

Clock& Clock::current() {
    static CurrentClock clock;
    return clock;
}

Clock& Clock::instance() {
    return gInstalled ? *gInstalled : systemClock();
}

// Must not be given current(): that clock forwards to instance(), and each call would then recurse
// without end.
void Clock::setInstance(Clock* clock) {
    gInstalled = clock;
}

qint64 SystemClock::nowMs() const {
    return QDateTime::currentMSecsSinceEpoch();
}

qint64 SystemClock::nowUs() const {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

qint64 SystemClock::monotonicMs() const {
    // Started by the first call, so the origin is that moment and only differences between
    // readings mean anything.
    static QElapsedTimer origin = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return origin.elapsed();
}

std::unique_ptr<TimerBackend> SystemClock::createTimerBackend(Timer* owner) {
    return std::make_unique<QtTimerBackend>(owner);
}

Timer::Timer(QObject* parent) : Timer(Clock::instance(), parent) {}

// The backend receives this before construction has ended. The QObject base is complete by then,
// which is enough for connecting to it.
Timer::Timer(Clock& clock, QObject* parent) : QObject(parent), _backend(clock.createTimerBackend(this)) {}

Timer::~Timer() = default;

void Timer::start() {
    // Interval and mode are handed over here, so setInterval() or setSingleShot() on a running
    // timer takes effect at the next start.
    _backend->start(_intervalMs, _singleShot);
}

void Timer::start(int ms) {
    // Remembered, so a later start() without an argument reuses it.
    _intervalMs = ms;
    start();
}

void Timer::stop() {
    _backend->stop();
}

bool Timer::isActive() const {
    return _backend->isActive();
}

int Timer::remainingMs() const {
    return _backend->remainingMs();
}

void Timer::fire() {
    emit timeout();
}

Timer* Timer::singleShot(int ms, QObject* context, std::function<void()> fn) {
    return singleShot(Clock::instance(), ms, context, std::move(fn));
}

// The context becomes the timer's parent and deletes it when destroyed. Without a context nothing
// owns the timer, and since it deletes itself only on firing, a caller that stops it early must
// also delete it.
Timer* Timer::singleShot(Clock& clock, int ms, QObject* context, std::function<void()> fn) {
    auto* timer = new Timer(clock, context);
    timer->setSingleShot(true);
    QPointer<QObject> guard(context);
    // A null guard alone could mean "no context given" or "context destroyed"; this flag tells
    // them apart, and only the second suppresses fn.
    const bool hasContext = context != nullptr;
    connect(timer, &Timer::timeout, timer, [timer, guard, hasContext, fn = std::move(fn)] {
        // Delete first: fn may stop the event loop or destroy the context.
        timer->deleteLater();
        if (hasContext && !guard) return;
        fn();
    });
    timer->start(ms);
    return timer;
}

}  // namespace vontu

/*
 * Lets a test move time by hand. Each Timer gets a ManualTimerBackend, which registers with its
 * clock and notes when it is due on the monotonic time; advance() then fires the due ones through
 * their owners. Clock and backends may be destroyed in either order, as each side unlinks itself
 * from the other.
 */
#include "support/manual_clock.h"

#include <QCoreApplication>

#include <algorithm>

namespace vontu::test {

class ManualTimerBackend final : public TimerBackend {
public:
    ManualTimerBackend(ManualClock* clock, Timer* owner) : _clock(clock), _owner(owner) { _clock->attach(this); }
    ~ManualTimerBackend() override {
        if (_clock) _clock->detach(this);
    }

    void start(int intervalMs, bool singleShot) override {
        _interval = std::max(0, intervalMs);
        _single = singleShot;
        _due = _clock->monotonicMs() + _interval;
        // A fresh number at every start puts a restarted timer behind those already waiting for
        // the same moment.
        _sequence = _clock->nextSequence();
        _active = true;
    }
    void stop() override { _active = false; }
    bool isActive() const override { return _active; }
    int remainingMs() const override {
        return _active ? static_cast<int>(std::max<qint64>(0, _due - _clock->monotonicMs())) : -1;
    }

    ManualClock* _clock;
    Timer* _owner;
    qint64 _due = 0;
    int _interval = 0;
    bool _single = false;
    bool _active = false;
    quint64 _sequence = 0;
};

ManualClock::ManualClock(qint64 wallStartMs) : _wallStartMs(wallStartMs) {}

ManualClock::~ManualClock() {
    for (auto* t : _timers) t->_clock = nullptr;
}

std::unique_ptr<TimerBackend> ManualClock::createTimerBackend(Timer* owner) {
    return std::make_unique<ManualTimerBackend>(this, owner);
}

void ManualClock::attach(ManualTimerBackend* backend) {
    _timers.push_back(backend);
}

void ManualClock::detach(ManualTimerBackend* backend) {
    _timers.erase(std::remove(_timers.begin(), _timers.end(), backend), _timers.end());
}

// With a repeating 100 ms timer started at 0, advance(250) fires it at 100 and 200, then leaves
// the clock at 250 and the timer due at 300. A negative ms counts as 0.
void ManualClock::advance(qint64 ms) {
    const qint64 target = _elapsedMs + std::max<qint64>(0, ms);
    for (;;) {
        // Searched anew each round, since a firing may start, stop or destroy timers.
        ManualTimerBackend* next = nullptr;
        for (auto* t : _timers) {
            if (!t->_active || t->_due > target) continue;
            if (!next || t->_due < next->_due || (t->_due == next->_due && t->_sequence < next->_sequence)) next = t;
        }
        if (!next) break;
        _elapsedMs = std::max(_elapsedMs, next->_due);
        // The timer's state is settled before fire(), so the callback can restart, stop or delete
        // it; next is not touched afterwards.
        if (next->_single) {
            next->_active = false;
        } else {
            // A repeating timer of 0 ms would fire forever within one advance; treat it as 1 ms.
            next->_due += std::max(1, next->_interval);
            next->_sequence = nextSequence();
        }
        next->_owner->fire();
        QCoreApplication::sendPostedEvents();
    }
    _elapsedMs = target;
}

int ManualClock::activeTimerCount() const {
    return static_cast<int>(std::count_if(_timers.begin(), _timers.end(), [](auto* t) { return t->_active; }));
}

qint64 ManualClock::nextDueInMs() const {
    qint64 best = -1;
    for (auto* t : _timers) {
        if (!t->_active) continue;
        const qint64 in = std::max<qint64>(0, t->_due - _elapsedMs);
        if (best < 0 || in < best) best = in;
    }
    return best;
}

}  // namespace vontu::test

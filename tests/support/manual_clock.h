#pragma once

#include "platform/clock.h"

#include <vector>

namespace vontu::test {

class ManualTimerBackend;

// A clock that moves only when the test says so. Timers created while it is installed fire during
// advance(), in the order of their due times (ties in the order they were started), each with the
// clock set to its due time; queued events are delivered after each firing.
class ManualClock final : public Clock {
public:
    // 2026-01-01T00:00:00Z unless given.
    explicit ManualClock(qint64 wallStartMs = 1767225600000);
    ~ManualClock() override;

    qint64 nowMs() const override { return _wallStartMs + _elapsedMs; }
    qint64 monotonicMs() const override { return _elapsedMs; }
    std::unique_ptr<TimerBackend> createTimerBackend(Timer* owner) override;

    void advance(qint64 ms);
    // Moves the wall clock alone (a clock change on the machine); timers are not affected.
    void shiftWall(qint64 ms) { _wallStartMs += ms; }

    int activeTimerCount() const;
    // Milliseconds until the next timer fires; -1 when none is active.
    qint64 nextDueInMs() const;

private:
    friend class ManualTimerBackend;
    void attach(ManualTimerBackend* backend);
    void detach(ManualTimerBackend* backend);
    quint64 nextSequence() { return ++_sequence; }

    qint64 _wallStartMs;
    qint64 _elapsedMs = 0;
    quint64 _sequence = 0;
    std::vector<ManualTimerBackend*> _timers;
};

// Installs a ManualClock for the life of the object.
class ScopedManualClock {
public:
    explicit ScopedManualClock(qint64 wallStartMs = 1767225600000) : clock(wallStartMs) { Clock::setInstance(&clock); }
    ~ScopedManualClock() { Clock::setInstance(nullptr); }
    ManualClock clock;
};

}  // namespace vontu::test

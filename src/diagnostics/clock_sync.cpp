#include "diagnostics/clock_sync.h"

#include "diagnostics/log_time.h"
#include "platform/clock.h"

namespace vontu {

ClockSync& ClockSync::instance() {
    static ClockSync sync;
    return sync;
}

ClockSync::ClockSync() : _startMonotonicMs(Clock::instance().monotonicMs()) {}

qint64 ClockSync::localWallMs() {
    // Microseconds floored to milliseconds, so that a clock just before a millisecond boundary
    // does not round up.
    return unixMsOfUs(Clock::instance().nowUs());
}

void ClockSync::update(qint64 serverTimeMs) {
    _offsetMs = serverTimeMs - localWallMs();
}

qint64 ClockSync::now() const {
    return localWallMs() + _offsetMs;
}

qint64 ClockSync::monotonicMs() const {
    return Clock::instance().monotonicMs() - _startMonotonicMs;
}

void ClockSync::resetForTests() {
    _offsetMs = 0;
    _startMonotonicMs = Clock::instance().monotonicMs();
}

}  // namespace vontu

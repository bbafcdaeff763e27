#pragma once

#include <QtGlobal>

namespace vontu {

// The difference between the server's clock and the local wall clock, learnt from the server
// time of each authentication reply, and a monotonic counter that runs from the instance's
// creation. Used by diagnostics only; message times never go through it.
class ClockSync final {
public:
    static ClockSync& instance();

    // offset = serverTimeMs - local wall clock; every call replaces the offset.
    void update(qint64 serverTimeMs);
    // Unix milliseconds on the server's clock as last learnt (the local clock before any update).
    qint64 now() const;
    qint64 offsetMs() const { return _offsetMs; }
    // Milliseconds since the instance was created; never goes back.
    qint64 monotonicMs() const;

    // Tests: offset back to 0 and the counter restarted on the current clock.
    void resetForTests();

private:
    ClockSync();
    static qint64 localWallMs();

    qint64 _offsetMs = 0;
    qint64 _startMonotonicMs = 0;
};

}  // namespace vontu

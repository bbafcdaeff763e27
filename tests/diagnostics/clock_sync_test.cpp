#include "diagnostics/clock_sync.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

// The offset follows the latest authentication only, and now() is the local clock plus it.
TEST(ClockSync, OffsetFollowsLatestServerTime) {
    test::ScopedManualClock fake;
    auto& sync = ClockSync::instance();
    sync.resetForTests();
    const qint64 local = fake.clock.nowMs();
    EXPECT_EQ(sync.now(), local);
    sync.update(local + 5000);
    EXPECT_EQ(sync.offsetMs(), 5000);
    fake.clock.advance(1000);
    EXPECT_EQ(sync.now(), local + 6000);
    sync.update(fake.clock.nowMs());
    EXPECT_EQ(sync.offsetMs(), 0);
}

// The counter ignores changes of the wall clock.
TEST(ClockSync, MonotonicIgnoresWallClockChanges) {
    test::ScopedManualClock fake;
    auto& sync = ClockSync::instance();
    sync.resetForTests();
    fake.clock.advance(250);
    fake.clock.shiftWall(-3600000);
    EXPECT_EQ(sync.monotonicMs(), 250);
}

}  // namespace
}  // namespace vontu

#include "platform/async.h"
#include "platform/clock.h"
#include "support/manual_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::ScopedManualClock;

// A 30 s rule must be testable without waiting 30 s: the timer fires when the clock is moved.
TEST(ManualClock, FiresLongTimerWithoutWaiting) {
    ScopedManualClock fake;
    Timer timer;
    timer.setSingleShot(true);
    int fired = 0;
    QObject::connect(&timer, &Timer::timeout, [&] { ++fired; });
    timer.start(30000);
    fake.clock.advance(29999);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(timer.remainingMs(), 1);
    fake.clock.advance(1);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer.isActive());
    fake.clock.advance(60000);
    EXPECT_EQ(fired, 1);
}

// Timers fire in due order with the clock set to each one's due time, so a handler that reads
// the clock sees the time at which it was meant to run.
TEST(ManualClock, FiresInDueOrderAtDueTime) {
    ScopedManualClock fake;
    std::vector<std::pair<int, qint64>> log;
    Timer a, b, repeat;
    a.setSingleShot(true);
    b.setSingleShot(true);
    QObject::connect(&a, &Timer::timeout, [&] { log.push_back({1, Clock::instance().monotonicMs()}); });
    QObject::connect(&b, &Timer::timeout, [&] { log.push_back({2, Clock::instance().monotonicMs()}); });
    QObject::connect(&repeat, &Timer::timeout, [&] { log.push_back({3, Clock::instance().monotonicMs()}); });
    b.start(500);
    a.start(200);
    repeat.start(300);
    fake.clock.advance(700);
    const std::vector<std::pair<int, qint64>> want{{1, 200}, {3, 300}, {2, 500}, {3, 600}};
    EXPECT_EQ(log, want);
    EXPECT_EQ(fake.clock.monotonicMs(), 700);
}

// A timer armed from inside another timer's handler still fires within the same advance when it
// falls due in that window.
TEST(ManualClock, TimerArmedByHandlerFiresInSameAdvance) {
    ScopedManualClock fake;
    int second = 0;
    Timer::singleShot(100, nullptr, [&] { Timer::singleShot(100, nullptr, [&] { ++second; }); });
    fake.clock.advance(250);
    EXPECT_EQ(second, 1);
}

TEST(ManualClock, WallClockStartsAtGivenTimeAndMovesWithAdvance) {
    ScopedManualClock fake(1'000'000);
    fake.clock.advance(1500);
    EXPECT_EQ(Clock::instance().nowMs(), 1'001'500);
    fake.clock.shiftWall(-500);
    EXPECT_EQ(Clock::instance().nowMs(), 1'001'000);
    EXPECT_EQ(Clock::instance().monotonicMs(), 1500);
}

// singleShot must not call back into a destroyed context.
TEST(TimerSingleShot, SkipsDestroyedContext) {
    ScopedManualClock fake;
    bool called = false;
    auto* context = new QObject;
    Timer::singleShot(10, context, [&] { called = true; });
    delete context;  // the timer goes with its parent
    fake.clock.advance(20);
    EXPECT_FALSE(called);
}

// The system clock's timers are real timers on the event loop.
TEST(SystemClockTimer, FiresOnEventLoop) {
    bool called = false;
    Timer::singleShot(5, nullptr, [&] { called = true; });
    EXPECT_TRUE(test::runUntil([&] { return called; }, 2000));
}

}  // namespace
}  // namespace vontu

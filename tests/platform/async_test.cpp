/*
 * Checks the coroutine helpers for time limits, detached tasks and one-time completions. Most
 * tests install a manual clock before starting any task, so that its delays run on fake time.
 * Calling a coroutine runs it at once up to its first suspension; advancing the clock then resumes
 * it inside that call, and the results can be read straight afterwards.
 */
#include "platform/async.h"
#include "support/manual_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vontu {
namespace {

using test::ScopedManualClock;

QCoro::Task<int> valueAfter(int ms, int value, int* sideEffect = nullptr) {
    co_await delayMs(ms);
    // Written only after the delay, so it shows that the work ran to its end even when nobody
    // takes the returned value.
    if (sideEffect) *sideEffect = value;
    co_return value;
}

QCoro::Task<int> failAfter(int ms) {
    co_await delayMs(ms);
    throw std::runtime_error("boom");
}

// A time limit ends the wait but never cancels the work: its late effect still happens.
TEST(WithTimeout, TimesOutWithoutCancelling) {
    ScopedManualClock fake;
    int effect = 0;
    // The outer optional tells whether the awaiting coroutine has resumed; the inner one is the
    // answer of withTimeout, empty when the limit passed.
    std::optional<std::optional<int>> result;
    // The lambda is kept in a variable because the suspended coroutine still uses its captures,
    // which live in the closure and not in the coroutine frame.
    auto run = [&]() -> QCoro::Task<> { result = co_await withTimeout(valueAfter(6000, 7, &effect), 5000); };
    run();
    fake.clock.advance(5000);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->has_value());
    EXPECT_EQ(effect, 0);
    fake.clock.advance(1000);
    EXPECT_EQ(effect, 7);
}

TEST(WithTimeout, YieldsResultWithinLimitAndStopsTimer) {
    ScopedManualClock fake;
    std::optional<std::optional<int>> result;
    auto run = [&]() -> QCoro::Task<> { result = co_await withTimeout(valueAfter(100, 42), 5000); };
    run();
    fake.clock.advance(100);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->value_or(-1), 42);
    // The 5000 ms limit would have 4900 ms left here, so a count of 0 means its timer was stopped.
    EXPECT_EQ(fake.clock.activeTimerCount(), 0);
}

TEST(WithTimeout, AlreadyFinishedTaskNeedsNoTimer) {
    ScopedManualClock fake;
    auto ready = []() -> QCoro::Task<int> { co_return 5; };
    std::optional<std::optional<int>> result;
    auto run = [&]() -> QCoro::Task<> { result = co_await withTimeout(ready(), 10); };
    run();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->value_or(-1), 5);
}

// An error before the limit reaches the caller; an error after it is reported, not lost.
TEST(WithTimeout, ErrorsBeforeAndAfterTheLimit) {
    ScopedManualClock fake;
    QStringList reported;
    setUncaughtErrorHandler([&](const QString& where, const QString& error) { reported << where + ": " + error; });

    bool caught = false;
    auto early = [&]() -> QCoro::Task<> {
        try {
            co_await withTimeout(failAfter(10), 100);
        } catch (const std::runtime_error&) {
            caught = true;
        }
    };
    early();
    fake.clock.advance(10);
    EXPECT_TRUE(caught);
    EXPECT_TRUE(reported.isEmpty());

    std::optional<std::optional<int>> late;
    auto run = [&]() -> QCoro::Task<> { late = co_await withTimeout(failAfter(200), 100); };
    run();
    // One advance crosses both moments: the limit at 100 leaves the result empty, then the failure
    // at 200 goes to the handler.
    fake.clock.advance(300);
    ASSERT_TRUE(late.has_value());
    EXPECT_FALSE(late->has_value());
    EXPECT_EQ(reported, QStringList{QStringLiteral("withTimeout: boom")});
    // The handler refers to locals of this test, so it must not stay installed after them.
    setUncaughtErrorHandler(nullptr);
}

TEST(WithTimeout, VoidTaskReportsWhetherItFinished) {
    ScopedManualClock fake;
    std::vector<bool> results;
    auto run = [&](int workMs) -> QCoro::Task<> { results.push_back(co_await withTimeout(delayMs(workMs), 1000)); };
    run(500);
    run(1500);
    // Results are pushed in order of resumption: true at 500, then false at the 1000 limit.
    fake.clock.advance(2000);
    EXPECT_EQ(results, (std::vector<bool>{true, false}));
}

// A fire-and-forget task that throws must be reported through the installed handler.
TEST(FireAndForget, ReportsEscapingErrors) {
    ScopedManualClock fake;
    QString seen;
    setUncaughtErrorHandler([&](const QString& where, const QString& error) { seen = where + "|" + error; });
    fireAndForget([]() -> QCoro::Task<> { co_await failAfter(5); }(), QStringLiteral("sync"));
    fake.clock.advance(5);
    EXPECT_EQ(seen, QStringLiteral("sync|boom"));
    setUncaughtErrorHandler(nullptr);
}

TEST(Completion, WakesEveryWaiterOnceAndIgnoresLaterValues) {
    Completion<int> c;
    int sum = 0;
    auto wait = [&]() -> QCoro::Task<> { sum += co_await c; };
    wait();
    wait();
    c.complete(3);
    c.complete(100);
    wait();  // after completion: resumes at once with the first value
    // Two waiters and one latecomer each add 3; the later 100 adds nothing.
    EXPECT_EQ(sum, 9);
}

TEST(RunTask, ReturnsValueOfRealTimerTask) {
    // No manual clock here, so the 5 ms really pass.
    EXPECT_EQ(test::runTask(valueAfter(5, 11)), 11);
}

}  // namespace
}  // namespace vontu

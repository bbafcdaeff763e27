#pragma once

// Runs coroutines and event-loop conditions to completion inside a test, on a real event loop,
// with a time limit so that a hung operation fails the test instead of hanging the run.

#include "platform/async.h"

#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>

namespace vontu::test {

constexpr int kDefaultTaskLimitMs = 15000;

// Thrown when runTask's limit runs out.
struct TaskTimedOut : std::runtime_error {
    TaskTimedOut() : std::runtime_error("task did not complete within the test's limit") {}
};

namespace detail {
template <typename T>
QCoro::Task<> driveTask(QCoro::Task<T> task, Completion<> done, std::shared_ptr<std::optional<T>> out,
                        std::shared_ptr<std::exception_ptr> error) {
    try {
        out->emplace(co_await std::move(task));
    } catch (...) {
        *error = std::current_exception();
    }
    done.complete();
}
QCoro::Task<> driveVoidTask(QCoro::Task<> task, Completion<> done, std::shared_ptr<std::exception_ptr> error);

// Spins a real event loop until done completes or limitMs (real time) passes; false on time-out.
bool spinUntilDone(const Completion<>& done, int limitMs);
}  // namespace detail

// Runs the task to its end and returns its result; rethrows what it throws; throws TaskTimedOut
// after limitMs of real time.
template <typename T>
T runTask(QCoro::Task<T> task, int limitMs = kDefaultTaskLimitMs) {
    Completion<> done;
    auto out = std::make_shared<std::optional<T>>();
    auto error = std::make_shared<std::exception_ptr>();
    detail::driveTask<T>(std::move(task), done, out, error);
    if (!detail::spinUntilDone(done, limitMs)) throw TaskTimedOut();
    if (*error) std::rethrow_exception(*error);
    return std::move(**out);
}

void runTask(QCoro::Task<> task, int limitMs = kDefaultTaskLimitMs);

// Processes events until pred() holds or limitMs passes; returns pred()'s last value.
bool runUntil(const std::function<bool()>& pred, int limitMs = kDefaultTaskLimitMs);

// Processes events for about ms of real time (for "nothing else happens" checks only).
void processEventsFor(int ms);

}  // namespace vontu::test

#pragma once

// Running a coroutine to its end on the event loop, for the benchmarks. The loop sleeps until the
// answer arrives, so that the main thread's time is the work's own rather than a spin.

#include <QCoro/QCoroTask>
#include <QEventLoop>

#include <optional>

namespace vontu::bench {

template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::optional<T>* out, QEventLoop* loop, bool* done) {
    out->emplace(co_await std::move(task));
    *done = true;
    loop->quit();
}

inline QCoro::Task<> captureVoid(QCoro::Task<> task, QEventLoop* loop, bool* done) {
    co_await std::move(task);
    *done = true;
    loop->quit();
}

template <typename T>
T drive(QCoro::Task<T> task) {
    std::optional<T> out;
    QEventLoop loop;
    bool done = false;
    auto driver = capture<T>(std::move(task), &out, &loop, &done);
    if (!done) loop.exec();
    return std::move(*out);
}

inline void driveVoid(QCoro::Task<> task) {
    QEventLoop loop;
    bool done = false;
    auto driver = captureVoid(std::move(task), &loop, &done);
    if (!done) loop.exec();
}

}  // namespace vontu::bench

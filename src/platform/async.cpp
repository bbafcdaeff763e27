/*
 * Implements the awaitable pause, detached tasks with error reporting, and the time limit for
 * tasks without a result. The pause and the limit both rest on Completion, whose copies share one
 * state between a timer callback and the waiting coroutine. Errors nobody can receive any more end
 * up in reportUncaughtError().
 */
#include "platform/async.h"

#include <QDebug>

#include <cstdio>
#include <typeinfo>

namespace vontu {

namespace {

UncaughtErrorHandler& uncaughtHandler() {
    static UncaughtErrorHandler handler;
    return handler;
}

}  // namespace

QCoro::Task<> delayMs(int ms) {
    return delayMs(Clock::instance(), ms);
}

QCoro::Task<> delayMs(Clock& clock, int ms) {
    Completion<> elapsed;
    // The lambda's copy of elapsed shares its state with this frame, so completing the copy
    // resumes the wait below.
    Timer::singleShot(clock, ms, nullptr, [elapsed] { elapsed.complete(); });
    co_await elapsed;
}

void setUncaughtErrorHandler(UncaughtErrorHandler handler) {
    uncaughtHandler() = std::move(handler);
}

void reportUncaughtError(const QString& where, const QString& error) {
    if (auto& handler = uncaughtHandler()) {
        handler(where, error);
        return;
    }
    std::fprintf(stderr, "[Uncaught] %s: %s\n", qPrintable(where), qPrintable(error));
}

QString currentExceptionText() {
    try {
        // Rethrows the exception being handled to find its type, so this must run inside a catch
        // block; with none in flight the program terminates.
        throw;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (const QString& s) {
        return s;
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

namespace {

// Takes both arguments by value: the coroutine outlives the call that started it, and references
// could dangle after the first suspension.
QCoro::Task<> runGuarded(QCoro::Task<> task, QString where) {
    try {
        co_await std::move(task);
    } catch (...) {
        reportUncaughtError(where, currentExceptionText());
    }
}

QCoro::Task<> markFinished(QCoro::Task<> task, Completion<bool> finished,
                           std::shared_ptr<std::exception_ptr> error) {
    try {
        co_await std::move(task);
    } catch (...) {
        // Nobody waits any more once the time ran out: report instead of dropping it.
        if (finished.isDone()) {
            reportUncaughtError(QStringLiteral("withTimeout"), currentExceptionText());
        } else {
            *error = std::current_exception();
        }
    }
    // Comes after the error is stored, because complete() resumes withTimeout() synchronously and
    // that reads the error at once. After a timeout the call is ignored.
    finished.complete(true);
}

}  // namespace

void fireAndForget(QCoro::Task<> task, const QString& where) {
    runGuarded(std::move(task), where);
}

QCoro::Task<bool> withTimeout(QCoro::Task<> task, int ms) {
    auto error = std::make_shared<std::exception_ptr>();
    Completion<bool> race;
    markFinished(std::move(task), race, error);
    // The task runs up to its first suspension during the call above, so it may be finished
    // already and then needs no timer.
    if (!race.isDone()) {
        QPointer<Timer> timer = Timer::singleShot(ms, nullptr, [race] { race.complete(false); });
        const bool finished = co_await race;
        if (!finished) co_return false;
        // The task won, so the pending timer is removed; the QPointer is null if it is already
        // gone.
        delete timer.data();
    }
    if (*error) std::rethrow_exception(*error);
    co_return true;
}

}  // namespace vontu

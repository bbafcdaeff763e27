#pragma once

// Small building blocks for coroutines on the main event loop: a one-shot completion that can be
// awaited, a pause on the injectable clock, fire-and-forget with error capture, and a time limit
// that never cancels the work it limits.

#include "platform/clock.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vontu {

namespace detail {

template <typename T>
struct CompletionState {
    std::optional<T> value;
    std::vector<std::coroutine_handle<>> waiters;
};

template <>
struct CompletionState<void> {
    bool done = false;
    std::vector<std::coroutine_handle<>> waiters;
};

}  // namespace detail

// A value that is set once and can be awaited any number of times, before or after it is set.
// Copies share one state. Waiters resume synchronously inside complete(), on the caller's thread;
// complete() must therefore be called on the main thread.
template <typename T = void>
class Completion {
public:
    Completion() : _state(std::make_shared<detail::CompletionState<T>>()) {}

    bool isDone() const {
        if constexpr (std::is_void_v<T>) {
            return _state->done;
        } else {
            return _state->value.has_value();
        }
    }

    // Later calls after the first are ignored.
    template <typename... Args>
    void complete(Args&&... args) const {
        if (isDone()) return;
        if constexpr (std::is_void_v<T>) {
            _state->done = true;
        } else {
            _state->value.emplace(std::forward<Args>(args)...);
        }
        auto state = _state;  // keep alive while waiters run
        auto waiters = std::move(state->waiters);
        state->waiters.clear();
        for (auto handle : waiters) handle.resume();
    }

    auto operator co_await() const noexcept {
        struct Awaiter {
            std::shared_ptr<detail::CompletionState<T>> state;
            bool await_ready() const noexcept {
                if constexpr (std::is_void_v<T>) {
                    return state->done;
                } else {
                    return state->value.has_value();
                }
            }
            void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
            auto await_resume() const {
                if constexpr (!std::is_void_v<T>) return *state->value;
            }
        };
        return Awaiter{_state};
    }

private:
    std::shared_ptr<detail::CompletionState<T>> _state;
};

// Completes after ms on the current clock.
QCoro::Task<> delayMs(int ms);
// Completes after ms on the given clock.
QCoro::Task<> delayMs(Clock& clock, int ms);

// Where errors escaping a fire-and-forget task go. The default prints to stderr; the start-up
// replaces it with the application log.
using UncaughtErrorHandler = std::function<void(const QString& where, const QString& error)>;
void setUncaughtErrorHandler(UncaughtErrorHandler handler);
void reportUncaughtError(const QString& where, const QString& error);

// Text of the exception in flight (std::exception::what(), or a fixed text for other types).
QString currentExceptionText();

// Starts a task nobody waits for. Whatever it throws is reported, never lost silently.
void fireAndForget(QCoro::Task<> task, const QString& where);

namespace detail {
template <typename T>
QCoro::Task<> feedCompletion(QCoro::Task<T> task, Completion<std::optional<T>> done,
                             std::shared_ptr<std::exception_ptr> error, Completion<bool> race) {
    std::optional<T> result;
    try {
        result.emplace(co_await std::move(task));
    } catch (...) {
        // Nobody waits any more once the time ran out: report instead of dropping it.
        if (race.isDone()) {
            reportUncaughtError(QStringLiteral("withTimeout"), currentExceptionText());
        } else {
            *error = std::current_exception();
        }
    }
    done.complete(std::move(result));
    race.complete(true);
}

}  // namespace detail

// Waits at most ms for the task. A task that takes longer is not cancelled: it goes on, its late
// effects still happen, and only its result is dropped. Yields the result, or nullopt on timeout.
// An exception of the task within the limit reaches the caller.
template <typename T>
    requires(!std::is_void_v<T>)
QCoro::Task<std::optional<T>> withTimeout(QCoro::Task<T> task, int ms) {
    auto error = std::make_shared<std::exception_ptr>();
    Completion<std::optional<T>> done;
    Completion<bool> race;
    // Runs detached; its frame frees itself when the task ends, whoever still waits.
    detail::feedCompletion<T>(std::move(task), done, error, race);
    if (!done.isDone()) {
        QPointer<Timer> timer = Timer::singleShot(ms, nullptr, [race] { race.complete(false); });
        const bool finished = co_await race;
        if (!finished) co_return std::nullopt;
        delete timer.data();
    }
    if (*error) std::rethrow_exception(*error);
    co_return co_await done;
}

// The same for a task without a result: true when it finished within the limit.
QCoro::Task<bool> withTimeout(QCoro::Task<> task, int ms);

}  // namespace vontu

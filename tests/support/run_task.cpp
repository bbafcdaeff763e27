/*
 * Lets plain test code wait for coroutines and conditions by turning the event loop itself. A
 * wrapper coroutine awaits the task, keeps its exception and then completes done, which runTask
 * spins on before it rethrows.
 */
#include "support/run_task.h"

namespace vontu::test {

namespace detail {

QCoro::Task<> driveVoidTask(QCoro::Task<> task, Completion<> done, std::shared_ptr<std::exception_ptr> error) {
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    done.complete();
}

bool spinUntilDone(const Completion<>& done, int limitMs) {
    return runUntil([&] { return done.isDone(); }, limitMs);
}

}  // namespace detail

void runTask(QCoro::Task<> task, int limitMs) {
    Completion<> done;
    // Shared ownership, because after a time-out the wrapper coroutine may still write here when
    // this function has gone.
    auto error = std::make_shared<std::exception_ptr>();
    detail::driveVoidTask(std::move(task), done, error);
    if (!detail::spinUntilDone(done, limitMs)) throw TaskTimedOut();
    if (*error) std::rethrow_exception(*error);
}

bool runUntil(const std::function<bool()>& pred, int limitMs) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!pred()) {
        // One last look, so that a condition met during the final round still counts.
        if (elapsed.elapsed() > limitMs) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents leaves deleteLater() objects alone, so they are deleted here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void processEventsFor(int ms) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace vontu::test

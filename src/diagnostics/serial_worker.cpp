/*
 * Runs queued jobs on one thread and reports their completion on the main one. post() appends
 * under the mutex, loop() takes from the front and runs each job unlocked, and run() wraps a job
 * so that its end resumes the awaiting coroutine. The queue and both flags are touched only with
 * _mutex held.
 */
#include "diagnostics/serial_worker.h"

#include "platform/async.h"

#include <QCoreApplication>
#include <QThread>

namespace vontu {

void runOnMainThread(std::function<void()> fn) {
    auto* app = QCoreApplication::instance();
    if (!app) return;
    if (QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

// _thread is declared last, so the mutex, conditions and flags exist before loop() starts using
// them.
SerialWorker::SerialWorker() : _thread([this] { loop(); }) {}

SerialWorker::~SerialWorker() {
    {
        std::lock_guard lock(_mutex);
        _stop = true;
    }
    _wake.notify_all();
    _thread.join();
}

void SerialWorker::post(Job job) {
    bool wasEmpty = false;
    {
        std::lock_guard lock(_mutex);
        wasEmpty = _jobs.empty() && !_busy;
        _jobs.push_back(std::move(job));
    }
    // The worker only sleeps when it has nothing to do, so a wake-up is needed only then.
    if (wasEmpty) _wake.notify_one();
}

QCoro::Task<> SerialWorker::run(Job job) {
    Completion<> done;
    Job wrapped = [job = std::move(job), done] {
        if (job) job();
        runOnMainThread([done] { done.complete(); });
    };
    post(std::move(wrapped));
    co_await done;
}

void SerialWorker::waitIdle() {
    std::unique_lock lock(_mutex);
    _idle.wait(lock, [this] { return _jobs.empty() && !_busy; });
}

void SerialWorker::loop() {
    std::unique_lock lock(_mutex);
    for (;;) {
        _wake.wait(lock, [this] { return _stop || !_jobs.empty(); });
        // Stopping counts only once the queue is empty, which lets the destructor's join wait for
        // the remaining jobs.
        if (_jobs.empty()) {
            if (_stop) return;
            continue;
        }
        Job job = std::move(_jobs.front());
        _jobs.pop_front();
        _busy = true;
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A job reports its own failures; nothing may end the writer thread.
        }
        // Releases what the job captured while the mutex is free and _busy is still set, so
        // waitIdle() returns only after the captures are gone.
        job = nullptr;
        lock.lock();
        _busy = false;
        if (_jobs.empty()) _idle.notify_all();
    }
}

}  // namespace vontu

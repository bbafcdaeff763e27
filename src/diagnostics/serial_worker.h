#pragma once

#include <QCoro/QCoroTask>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vontu {

// One background thread that runs jobs strictly one after another, in the order they were
// posted. The diagnostics writers use it so that no file write ever waits on disk on the main
// thread while lines still land in call order.
class SerialWorker final {
public:
    using Job = std::function<void()>;

    SerialWorker();
    // Runs what is still queued, then ends the thread.
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Queues the job; never blocks on disk.
    void post(Job job);
    // Queues the job and completes on the main event loop once it has run (jobs posted earlier
    // have run too).
    QCoro::Task<> run(Job job);
    // Blocks the caller until every queued job has run. For tests, benchmarks and exit only.
    void waitIdle();

private:
    void loop();

    std::mutex _mutex;
    std::condition_variable _wake;
    std::condition_variable _idle;
    std::deque<Job> _jobs;
    bool _busy = false;
    bool _stop = false;
    std::thread _thread;
};

// Runs fn on the main event loop (at once when called there; dropped when no application exists
// any more, as at exit).
void runOnMainThread(std::function<void()> fn);

}  // namespace vontu

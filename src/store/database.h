#pragma once

// The asynchronous handle of one SQLite file. A worker thread of its own owns the connection;
// every operation is a job queued to that thread in call order, and its result (or error) is
// handed back on the main event loop, where the awaiting coroutine resumes. Jobs exchange whole
// values with the main thread (QVariant rows, copied arguments) and share nothing else.

#include "store/sql_connection.h"
#include "store/store_error.h"

#include "platform/async.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace vontu {

namespace detail {
// One "[DB]" line for a locked attempt that will be retried.
void logLockedRetry(const QString& what, int attempt, int delayMs);
}  // namespace detail

struct DatabaseOptions {
    // Runs on the worker right after the file is opened, before any other job: settings,
    // schema creation and upgrades. A throw fails the open and closes the file again.
    std::function<void(SqlConnection&)> onOpen;
    // The signed-in user whose file this is ("" for the shared file); read by the operations
    // that must tell the user's own messages from others'.
    QString ownerUserId;
    // Journal pages after which the worker checkpoints between jobs; 10,000 is about 40 MB with
    // 4 KiB pages. Each checkpoint syncs the journal and the file, so a catch-up that commits page
    // by page pays for one only every many pages.
    int checkpointFrames = 10000;
};

class Database final : public std::enable_shared_from_this<Database> {
    struct Token {};

public:
    // Opens the file at path, or yields the instance already open for that path (an open in
    // progress for the same path is joined rather than repeated). Throws StoreError.
    static QCoro::Task<std::shared_ptr<Database>> open(QString path, DatabaseOptions options);

    Database(Token, QString path, QString ownerUserId, int checkpointFrames);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    QString path() const { return _path; }
    QString ownerUserId() const { return _ownerUserId; }
    bool isOpen() const { return !_closing; }

    // Runs fn(SqlConnection&) on the worker and yields what it returns; what it throws is
    // rethrown to the awaiting caller. fn must capture by value: it runs on another thread.
    // Callers name the job first (auto job = [..]{..}; co_await db->run(std::move(job))): g++ 12
    // destroys a lambda written inside a co_await expression twice.
    template <typename F>
    auto run(F fn) -> QCoro::Task<std::invoke_result_t<F&, SqlConnection&>>;

    // The same, retried when SQLite reports "database is locked": after 50 ms and again after
    // 100 ms on the injectable clock; the third failure reaches the caller. fn must be safe to
    // run again (it runs in its own transaction each time). what names the operation in the log.
    template <typename F>
    auto runRetryingWhenLocked(F fn, QString what) -> QCoro::Task<std::invoke_result_t<F&, SqlConnection&>>;

    QCoro::Task<SqlRows> query(QByteArray sql, QVariantList args = {});
    QCoro::Task<int> execute(QByteArray sql, QVariantList args = {});
    // All statements in one transaction.
    QCoro::Task<> batch(std::vector<SqlStatement> statements);

    // Lets the jobs already queued finish, then closes the file and stops the worker. Later
    // operations fail with "database is closed". A second call waits for the first.
    QCoro::Task<> close();

private:
    using Job = std::function<void(SqlConnection*)>;
    template <typename R>
    struct JobState {
        Completion<> done;
        std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
        std::exception_ptr error;
    };

    QCoro::Task<> openOnWorker(std::function<void(SqlConnection&)> onOpen);
    void post(Job job);
    void workerLoop();
    void stopWorker();
    // Hands fn to the main event loop (a queued call), or drops it when there is no loop.
    static void toMainThread(std::function<void()> fn);

    const QString _path;
    const QString _ownerUserId;
    const int _checkpointFrames;
    bool _closing = false;
    std::optional<Completion<>> _closed;

    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<Job> _jobs;
    bool _stop = false;
    std::unique_ptr<SqlConnection> _connection;  // worker thread only
    std::thread _worker;
};

template <typename F>
auto Database::run(F fn) -> QCoro::Task<std::invoke_result_t<F&, SqlConnection&>> {
    using R = std::invoke_result_t<F&, SqlConnection&>;
    // Keeps the handle (and its worker) alive until the answer is back.
    auto self = shared_from_this();
    auto state = std::make_shared<JobState<R>>();
    post([fn = std::move(fn), state](SqlConnection* connection) mutable {
        try {
            if (!connection) throw StoreError(QStringLiteral("database is closed"));
            if constexpr (std::is_void_v<R>) {
                fn(*connection);
                state->value.emplace(true);
            } else {
                state->value.emplace(fn(*connection));
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        toMainThread([state] { state->done.complete(); });
    });
    co_await state->done;
    if (state->error) std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*state->value);
}

template <typename F>
auto Database::runRetryingWhenLocked(F fn, QString what) -> QCoro::Task<std::invoke_result_t<F&, SqlConnection&>> {
    using R = std::invoke_result_t<F&, SqlConnection&>;
    static constexpr int kRetryDelaysMs[] = {50, 100};
    for (int attempt = 0;; ++attempt) {
        int delayMsBeforeNext = 0;
        try {
            if constexpr (std::is_void_v<R>) {
                co_await run(fn);
                co_return;
            } else {
                co_return co_await run(fn);
            }
        } catch (const StoreError& e) {
            if (!e.isLocked() || attempt >= 2) throw;
            delayMsBeforeNext = kRetryDelaysMs[attempt];
        }
        // Outside the handler: a coroutine cannot wait inside one.
        detail::logLockedRetry(what, attempt + 1, delayMsBeforeNext);
        co_await delayMs(delayMsBeforeNext);
    }
}

}  // namespace vontu

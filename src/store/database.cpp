/*
 * Keeps at most one usable handle per database file and runs its SQL on a worker thread. An open
 * is registered as pending, opens the connection in the worker's first job, then moves to the
 * instance registry. Later calls travel as jobs through a mutex-guarded queue; each job stores its
 * outcome in shared state and queues a completion to the main loop. Closing posts a last job that
 * drops the connection and only then joins the thread.
 */
#include "store/database.h"

#include "store/sqlite_init.h"

#include "diagnostics/print_hook.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QMetaObject>

namespace vontu {

namespace detail {

// The attempt is one-based: the first failure logs attempt 1 with 50 ms, the second attempt 2 with
// 100 ms; the third is rethrown without a line.
void logLockedRetry(const QString& what, int attempt, int delayMs) {
    printHook(QStringLiteral("[DB] %1: database is locked (attempt %2), retrying in %3 ms")
                  .arg(what)
                  .arg(attempt)
                  .arg(delayMs));
}

}  // namespace detail

namespace {

// An open in progress, joined by every other open of the same path until it ends.
struct PendingOpen {
    Completion<> done;
    std::shared_ptr<Database> result;
    std::exception_ptr error;
};

// Main thread only: the one open instance of each path, and the opens under way.
QHash<QString, std::weak_ptr<Database>>& openInstances() {
    static QHash<QString, std::weak_ptr<Database>> instances;
    return instances;
}

QHash<QString, std::shared_ptr<PendingOpen>>& pendingOpens() {
    static QHash<QString, std::shared_ptr<PendingOpen>> pending;
    return pending;
}

// Makes relative and absolute spellings of a path meet in one entry, also before the file exists.
// Symbolic links are not resolved.
QString registryKey(const QString& path) {
    return QFileInfo(path).absoluteFilePath();
}

}  // namespace

// A caller that gets an existing or joined instance has its own options ignored, onOpen included.
QCoro::Task<std::shared_ptr<Database>> Database::open(QString path, DatabaseOptions options) {
    // Normally done by the start-up already; cheap after the first time.
    initSqlite();
    const QString key = registryKey(path);
    if (auto existing = openInstances().value(key).lock(); existing && existing->isOpen()) co_return existing;
    if (auto pending = pendingOpens().value(key)) {
        co_await pending->done;
        if (pending->error) std::rethrow_exception(pending->error);
        // A copy: every waiter of the same open gets the handle.
        co_return std::shared_ptr<Database>(pending->result);
    }

    auto pending = std::make_shared<PendingOpen>();
    // Registered before the first suspension, so a second open of this path joins instead of
    // starting another worker.
    pendingOpens().insert(key, pending);
    auto db = std::make_shared<Database>(Token{}, path, options.ownerUserId, options.checkpointFrames);
    std::exception_ptr error;
    try {
        co_await db->openOnWorker(std::move(options.onOpen));
    } catch (...) {
        error = std::current_exception();
    }
    // Removed before the waiters wake, so one that retries after a failure starts a fresh open.
    pendingOpens().remove(key);
    if (error) {
        db->_closing = true;
        db->stopWorker();
        pending->error = error;
        pending->done.complete();
        std::rethrow_exception(error);
    }
    // Must precede the completion: a resumed waiter that opens the path again then finds this
    // instance.
    openInstances().insert(key, db);
    pending->result = db;
    pending->done.complete();
    co_return db;
}

QCoro::Task<> Database::openOnWorker(std::function<void(SqlConnection&)> onOpen) {
    auto self = shared_from_this();
    auto state = std::make_shared<JobState<void>>();
    post([this, path = _path, onOpen = std::move(onOpen), state](SqlConnection*) {
        try {
            _connection = SqlConnection::open(path);
            if (onOpen) onOpen(*_connection);
        } catch (...) {
            // When onOpen throws, the file is already open; the reset closes it on the thread that
            // owns it.
            _connection.reset();
            state->error = std::current_exception();
        }
        toMainThread([state] { state->done.complete(); });
    });
    co_await state->done;
    if (state->error) std::rethrow_exception(state->error);
}

QCoro::Task<> Database::close() {
    if (_closed) {
        co_await *_closed;
        co_return;
    }
    auto self = shared_from_this();
    _closing = true;
    // Set before suspending, so that a second close() waits here rather than posting another job.
    _closed.emplace();
    const QString key = registryKey(_path);
    // Removes only its own entry; another instance registered for the path stays.
    if (openInstances().value(key).lock().get() == this) openInstances().remove(key);
    auto state = std::make_shared<JobState<void>>();
    // Queued behind every job posted so far, which therefore still run on the open file.
    post([this, state](SqlConnection*) {
        _connection.reset();
        toMainThread([state] { state->done.complete(); });
    });
    co_await state->done;
    // Jobs posted while the close was pending still run before the join, but with a null
    // connection, so run() reports them as closed.
    stopWorker();
    _closed->complete();
}

Database::Database(Token, QString path, QString ownerUserId, int checkpointFrames)
    : _path(std::move(path)), _ownerUserId(std::move(ownerUserId)), _checkpointFrames(checkpointFrames) {
    _worker = std::thread([this] { workerLoop(); });
}

Database::~Database() {
    stopWorker();
}

void Database::toMainThread(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    // Queued even when called on the main thread, so an answer from post() itself arrives only
    // after the caller has returned to the event loop.
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

// Checking _stop and queueing under one lock ensures that a queued job is seen by the worker
// before it exits.
void Database::post(Job job) {
    {
        std::lock_guard lock(_mutex);
        if (!_stop) {
            _jobs.push_back(std::move(job));
            _wake.notify_one();
            return;
        }
    }
    // The worker is gone: answer at once, as a closed connection.
    job(nullptr);
}

void Database::workerLoop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(_mutex);
            _wake.wait(lock, [this] { return _stop || !_jobs.empty(); });
            // Empty here means _stop is set; with jobs left, the loop drains them first.
            if (_jobs.empty()) break;
            job = std::move(_jobs.front());
            _jobs.pop_front();
        }
        job(_connection.get());
        // The job's answer is already on its way to the main loop.
        if (_connection) _connection->checkpointIfAtLeast(_checkpointFrames);
    }
    _connection.reset();
}

// Blocks the caller until the queue is drained. Repeatable, as the destructor calls it again after
// close(): a joined thread is no longer joinable.
void Database::stopWorker() {
    {
        std::lock_guard lock(_mutex);
        _stop = true;
        _wake.notify_one();
    }
    if (_worker.joinable()) _worker.join();
}

QCoro::Task<SqlRows> Database::query(QByteArray sql, QVariantList args) {
    auto job = [sql, args](SqlConnection& c) { return c.query(sql, args); };
    co_return co_await run(std::move(job));
}

QCoro::Task<int> Database::execute(QByteArray sql, QVariantList args) {
    auto job = [sql, args](SqlConnection& c) { return c.execute(sql, args); };
    co_return co_await run(std::move(job));
}

QCoro::Task<> Database::batch(std::vector<SqlStatement> statements) {
    auto job = [statements](SqlConnection& c) { c.batch(statements); };
    co_await run(std::move(job));
}

}  // namespace vontu

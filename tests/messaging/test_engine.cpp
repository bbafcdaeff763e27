/*
 * Runs one client engine on a folder, so that a test can stop it and start it again over the same
 * stored data. start() builds the store, then the service on it, then the recorder on the service;
 * stop() lets pending work finish and takes them down in reverse. Events of finished runs move to
 * _earlier, which count() adds to the live recorder's.
 */
#include "test_engine.h"

#include "store/database.h"
#include "support/engine_environment.h"
#include "support/engine_idle.h"
#include "support/run_task.h"

#include <QDir>

namespace vontu::test {

namespace {

QCoro::Task<> closeStore(LocalDatabase& store) {
    if (!store.hasOpenDatabase()) co_return;
    co_await (co_await store.database())->close();
}

// sql and args are taken by value because the coroutine still needs them after suspending on
// database().
QCoro::Task<SqlRows> queryStore(LocalDatabase& store, QString sql, QVariantList args) {
    auto database = co_await store.database();
    co_return co_await database->query(sql.toUtf8(), std::move(args));
}

}  // namespace

TestEngine::TestEngine(QString userId, QString token, QString folder)
    : _userId(std::move(userId)), _token(std::move(token)), _folder(std::move(folder)) {}

TestEngine::~TestEngine() {
    stop();
}

void TestEngine::start(const QString& wsBase) {
    if (running()) return;
    _store = std::make_unique<LocalDatabase>(LocalDatabaseOptions{QDir(_folder).filePath(QStringLiteral("store")), 5000});
    runTask(_store->openForUser(_userId));
    _ws = std::make_unique<WsService>(engineEnvironment(*_store, nullptr, _network.get()));
    _recorder = std::make_unique<StreamRecorder>(*_ws);
    // The session is set before the address, so that the link has this user's token when it
    // connects.
    _ws->beginSession(WsSession{_userId, _token});
    _ws->setBaseUrl(wsBase);
}

void TestEngine::stop() {
    if (!running()) return;
    _ws->disconnect();
    waitForEngineIdle(*_ws);
    // Emissions reach the recorder queued; any not delivered before the copy below would be
    // missing from _earlier.
    deliverQueued();
    // What the streams said stays counted across restarts.
    _earlier.insert(_earlier.end(), _recorder->events().begin(), _recorder->events().end());
    // The service was built on *_store, so it goes before the store is closed and freed.
    _recorder.reset();
    _ws.reset();
    runTask(closeStore(*_store));
    _store.reset();
}

int TestEngine::count(const QString& stream, const QString& type) const {
    int n = 0;
    auto countIn = [&](const std::vector<StreamEvent>& events) {
        for (const auto& e : events)
            if (e.stream == stream && (type.isEmpty() || e.map().value(QStringLiteral("type")).toString() == type)) ++n;
    };
    countIn(_earlier);
    if (_recorder) countIn(_recorder->events());
    return n;
}

void TestEngine::send(const QString& conversationId, const QString& content, const QString& clientMessageId) {
    ChatSendOptions options;
    if (!clientMessageId.isEmpty()) options.clientMessageId = clientMessageId;
    _ws->sendChatMessage(conversationId, content, options);
}

SqlRows TestEngine::query(const QString& sql, const QVariantList& args) {
    if (!_store) return {};
    return runTask(queryStore(*_store, sql, args));
}

// A stopped engine also gives 0, since query() then returns no rows.
qint64 TestEngine::messageCount() {
    const auto rows = query(QStringLiteral("SELECT COUNT(*) AS n FROM messages"));
    return rows.isEmpty() ? 0 : rows.first().value(QStringLiteral("n")).toLongLong();
}

}  // namespace vontu::test

/*
 * Runs the chats list against a real engine and local store on a test server, so tests can act as
 * a user's device. The base fixture logs alice in and stores her credentials; a device then opens
 * its store, begins the engine's session and builds a list controller over both. Frames travel
 * from server to engine to store and list, so tests settle a device before comparing its list row
 * with its stored row.
 */
#include "chat_list_fixture.h"

#include "accounts/secure_storage.h"
#include "platform/connectivity.h"
#include "platform/secret_store.h"
#include "store/database.h"
#include "support/engine_environment.h"
#include "store/sql_connection.h"
#include "support/engine_idle.h"
#include "support/run_task.h"

#include <QJsonArray>

namespace vontu::test {

namespace {

// Occupies the store's worker with a job that blocks on the semaphore, so work queued behind it
// waits. The job holds its own reference, which keeps the semaphore alive after the gate drops its
// handle.
QCoro::Task<> holdWorker(LocalDatabase& db, std::shared_ptr<QSemaphore> gate) {
    auto database = co_await db.database();
    auto job = [gate](SqlConnection&) {
        gate->acquire();
        return 0;
    };
    co_await database->run(std::move(job));
}

}  // namespace

void StoreGate::hold() {
    // An earlier hold must be let go first: once its handle is replaced, nothing could wake that
    // job.
    release();
    _gate = std::make_shared<QSemaphore>(0);
    fireAndForget(holdWorker(_db, _gate), QStringLiteral("StoreGate"));
}

void StoreGate::release() {
    // The permit is counted, so a release that comes before the job reaches its acquire still lets
    // it through.
    if (_gate) _gate->release();
    _gate.reset();
}

void ChatListTestBase::SetUp() {
    // The in-memory store has to be in place before the token and user id are written below.
    SecretStore::setInstance(std::make_unique<MemorySecretStore>());
    SecureStorage::instance().resetForTests();
    Connectivity::instance().ignoreSystemForTests();
    const QString token = link.login(QStringLiteral("alice"), QStringLiteral("alice-pass-1"));
    ASSERT_FALSE(token.isEmpty());
    runTask(SecureStorage::instance().writeToken(token));
    runTask(SecureStorage::instance().writeUserId(kAlice));
}

void ChatListTestBase::TearDown() {
    SecretStore::setInstance(nullptr);
}

Device::Device(DevServerFixture& server, LinkServer& link)
    : _server(server), _link(link), _ws(std::make_unique<WsService>(engineEnvironment(_store.db()))), _friends(nullptr, &_store.db()) {
    runTask(_store.db().openForUser(kAlice));
    _ws->beginSession(WsSession{kAlice, std::nullopt});
}

// Teardown runs from user to used: the controller points at the engine and store, and the engine
// works on the store, which closes last.
Device::~Device() {
    stopController();
    waitForEngineIdle(*_ws);
    processEventsFor(50);
    _ws.reset();
    _store.close();
}

ChatListController& Device::controller() {
    if (!_controller) startController();
    return *_controller;
}

void Device::startController() {
    stopController();
    _controller = std::make_unique<ChatListController>(ChatListServices{_ws.get(), &_store.db(), &_friends, kAlice});
    _controller->init();
    runUntil([this] { return !_controller->isLoading(); });
}

void Device::stopController() {
    if (!_controller) return;
    _controller->dispose();
    // Let continuations still waiting on the store find the controller disposed, then gone.
    runUntil([this] { return _ws->isIdle(); });
    processEventsFor(20);
    _controller.reset();
}

void Device::connect() {
    // The controller must exist before the engine connects, as the waits below read its sync
    // state.
    controller();
    _ws->setBaseUrl(_server.wsBase());
    runUntil([this] { return _ws->isAuthenticated(); }, 10000);
    runUntil([this] { return _controller->hasSyncedOnce() && !_controller->isSyncing().value(); }, 10000);
    settle();
}

void Device::settle() {
    waitForEngineIdle(*_ws);
    processEventsFor(30);
    // Events handled in between can give the engine new work, hence the second wait.
    waitForEngineIdle(*_ws);
}

QStringList Device::ids() {
    QStringList out;
    for (const QVariantMap& m : controller().chats()) out << m.value(QStringLiteral("id")).toString();
    return out;
}

QVariantMap Device::row(const QString& id) {
    const qsizetype i = controller().list().indexOf(id);
    return i < 0 ? QVariantMap() : controller().list().at(i);
}

QVariantMap Device::storedRow(const QString& id) {
    const SqlRows rows = _store.query(QStringLiteral("SELECT * FROM conversations WHERE id = ?"), {id});
    return rows.isEmpty() ? QVariantMap() : rows.first();
}

QJsonObject newMessageFrame(const QString& conversationId, const QString& id, qint64 seq, qint64 createdAt,
                            const QString& content, const QJsonObject& extra) {
    QJsonObject data{{"id", id},           {"conversationId", conversationId}, {"seqId", seq},
                     {"senderId", kBob},   {"senderName", "Bob"},               {"content", content},
                     {"contentType", 0},   {"createdAt", createdAt}};
    // Extra fields replace defaults of the same key: passing senderId as kAlice turns Bob's
    // message into her own.
    for (auto it = extra.begin(); it != extra.end(); ++it) data.insert(it.key(), it.value());
    return {{"type", "new_message"}, {"data", data}};
}

QList<QJsonObject> receivedOfType(LinkServer& link, const QString& userId, const QString& type) {
    QList<QJsonObject> out;
    for (const QJsonValue& v : link.received(userId)) {
        const QJsonObject message = v.toObject().value("message").toObject();
        if (message.value("type").toString() == type) out.append(message);
    }
    return out;
}

}  // namespace vontu::test

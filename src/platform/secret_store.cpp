#include "platform/secret_store.h"

#include "platform/async.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <qt6keychain/keychain.h>

#include <dlfcn.h>

#include <functional>

namespace vontu {

namespace {

QString& serviceName() {
    static QString name = QStringLiteral("Vontu");
    return name;
}

}  // namespace

void KeychainSecretStore::setServiceName(const QString& name) {
    serviceName() = name;
}

namespace {

std::unique_ptr<SecretStore>& installed() {
    static std::unique_ptr<SecretStore> store;
    return store;
}

struct SecretServiceOnBus {
    bool reachable = false;  // served, or can be started for a request
    bool running = false;    // served now
};

// The keyring is usable when the session bus is up and something serves the Secret Service (or
// can be started for it). Without this check a missing bus shows up as an unspecific error.
const SecretServiceOnBus& secretServiceOnBus() {
    static const SecretServiceOnBus state = [] {
        SecretServiceOnBus found;
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) return found;
        QDBusConnectionInterface* iface = bus.interface();
        if (!iface) return found;
        const QString name = QStringLiteral("org.freedesktop.secrets");
        found.running = iface->isServiceRegistered(name).value();
        found.reachable = found.running || iface->activatableServiceNames().value().contains(name);
        return found;
    }();
    return state;
}

bool secretServiceReachable() {
    return secretServiceOnBus().reachable;
}

// The keyring library QtKeychain opens, by the name it opens it with. Its development files are not
// needed: the few entry points used here are declared by hand.
constexpr const char* kSecretLibrary = "libsecret-1.so.0";
constexpr int kSecretBackendOpenSession = 1 << 1;  // SECRET_BACKEND_OPEN_SESSION

using AsyncReady = void (*)(void* source, void* result, void* userData);
using GetBackend = void (*)(int flags, void* cancellable, AsyncReady callback, void* userData);
using GetBackendFinish = void* (*)(void* result, void** error);
using FreeError = void (*)(void* error);

// What the loading work found: the entry points, or nothing when the keyring cannot be used
// (the operations then meet and report that themselves).
struct KeyringEntryPoints {
    GetBackend getBackend = nullptr;
    GetBackendFinish getBackendFinish = nullptr;
    FreeError freeError = nullptr;
};

struct Preparation {
    bool started = false;
    KeyringEntryPoints entryPoints;  // written by the loading work before it announces them
    Completion<> done;
};

Preparation& preparation() {
    static Preparation state;
    return state;
}

// On the event loop, as every later lookup: the library's shared service object, with its own bus
// connection and its encrypted session (the daemon's key exchange), made once and kept by the
// library. The answers arrive while the start goes on; the reference handed back is kept for the
// life of the process, like the library's own.
void openKeyringSession() {
    const KeyringEntryPoints& entry = preparation().entryPoints;
    if (!entry.getBackend) {
        preparation().done.complete();
        return;
    }
    entry.getBackend(kSecretBackendOpenSession, nullptr, [](void*, void* result, void*) {
        const KeyringEntryPoints& entry = preparation().entryPoints;
        void* error = nullptr;
        entry.getBackendFinish(result, &error);
        if (error) entry.freeError(error);
        preparation().done.complete();
    }, nullptr);
}

// Runs on the caller's thread: the work that holds a thread without waiting for the daemon. The
// session is set up only with a keyring that runs already: starting one is left to the first
// operation, which may go to another store (QtKeychain picks the store by the desktop).
void loadKeyringLibrary() {
    // Stays open: QtKeychain opens the same library and finds it loaded.
    void* library = secretServiceOnBus().running ? dlopen(kSecretLibrary, RTLD_LAZY | RTLD_LOCAL) : nullptr;
    if (library) {
        KeyringEntryPoints found;
        found.getBackend = reinterpret_cast<GetBackend>(dlsym(library, "secret_backend_get"));
        found.getBackendFinish = reinterpret_cast<GetBackendFinish>(dlsym(library, "secret_backend_get_finish"));
        found.freeError = reinterpret_cast<FreeError>(dlsym(library, "g_error_free"));
        if (found.getBackend && found.getBackendFinish && found.freeError) preparation().entryPoints = found;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), &openKeyringSession, Qt::QueuedConnection);
}

// Operations start only once the preparation has ended (at once when none was started).
QCoro::Task<> preparedKeyring() {
    const Preparation& state = preparation();
    if (state.started) co_await state.done;
}

SecretResult unavailable() {
    return SecretResult{SecretResult::Status::Unavailable, {}, QStringLiteral("no Secret Service on the session bus")};
}

SecretResult resultOf(const QKeychain::Job& job) {
    SecretResult r;
    switch (job.error()) {
    case QKeychain::NoError:
        r.status = SecretResult::Status::Ok;
        break;
    case QKeychain::EntryNotFound:
        r.status = SecretResult::Status::NotFound;
        break;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        r.status = SecretResult::Status::Unavailable;
        r.error = job.errorString();
        break;
    default:
        r.status = SecretResult::Status::Error;
        r.error = job.errorString();
    }
    return r;
}

// Runs one job of the keyring library and yields its outcome. The job belongs to the library
// from start() on: after announcing its end it goes on using itself, then deletes itself
// (deleteLater). So the caller resumes on a later turn of the event loop, never inside that
// announcement, and never owns the job: a caller that went on from there and ended would destroy
// the job while the library still runs inside it.
QCoro::Task<SecretResult> runJob(QKeychain::Job* job, std::function<void(SecretResult&, QKeychain::Job&)> readOut = {}) {
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    Completion<SecretResult> finished;
    // Connected before start(): a job that fails at once finishes inside start().
    QObject::connect(job, &QKeychain::Job::finished, job, [finished, readOut](QKeychain::Job* done) {
        SecretResult result = resultOf(*done);
        if (readOut) readOut(result, *done);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [finished, result] { finished.complete(result); }, Qt::QueuedConnection);
    });
    job->start();
    co_return co_await finished;
}

}  // namespace

SecretStore& SecretStore::instance() {
    auto& store = installed();
    if (!store) store = std::make_unique<KeychainSecretStore>();
    return *store;
}

void SecretStore::setInstance(std::unique_ptr<SecretStore> store) {
    installed() = std::move(store);
}

std::function<void()> KeychainSecretStore::prepare() {
    Preparation& state = preparation();
    if (state.started) return [] {};
    state.started = true;
    return &loadKeyringLibrary;
}

QCoro::Task<SecretResult> KeychainSecretStore::read(const QString& key) {
    co_await preparedKeyring();
    if (!secretServiceReachable()) co_return unavailable();
    auto* job = new QKeychain::ReadPasswordJob(serviceName());
    job->setKey(key);
    std::function<void(SecretResult&, QKeychain::Job&)> readOut = [](SecretResult& result, QKeychain::Job& done) {
        if (result.ok()) result.value = static_cast<QKeychain::ReadPasswordJob&>(done).textData();
    };
    co_return co_await runJob(job, std::move(readOut));
}

QCoro::Task<SecretResult> KeychainSecretStore::write(const QString& key, const QString& value) {
    co_await preparedKeyring();
    if (!secretServiceReachable()) co_return unavailable();
    auto* job = new QKeychain::WritePasswordJob(serviceName());
    job->setKey(key);
    job->setTextData(value);
    co_return co_await runJob(job);
}

QCoro::Task<SecretResult> KeychainSecretStore::remove(const QString& key) {
    co_await preparedKeyring();
    if (!secretServiceReachable()) co_return unavailable();
    auto* job = new QKeychain::DeletePasswordJob(serviceName());
    job->setKey(key);
    SecretResult r = co_await runJob(job);
    if (r.status == SecretResult::Status::NotFound) r.status = SecretResult::Status::Ok;
    co_return r;
}

QCoro::Task<SecretResult> MemorySecretStore::read(const QString& key) {
    SecretResult r;
    if (_values.contains(key)) {
        r.value = _values.value(key);
    } else {
        r.status = SecretResult::Status::NotFound;
    }
    co_return r;
}

QCoro::Task<SecretResult> MemorySecretStore::write(const QString& key, const QString& value) {
    _values.insert(key, value);
    co_return SecretResult{};
}

QCoro::Task<SecretResult> MemorySecretStore::remove(const QString& key) {
    _values.remove(key);
    co_return SecretResult{};
}

}  // namespace vontu

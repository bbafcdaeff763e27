#include "platform/secret_store.h"

#include "platform/async.h"

#include <QCoreApplication>

#include <qt6keychain/keychain.h>

#include <cstring>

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

// The bus is asked through GIO, the D-Bus library the keyring library itself runs on: its shared
// session connection is the one that library then uses, so the start makes one bus connection
// instead of two and maps no second D-Bus library for this question. Its development files are not
// needed either: the entry points are declared by hand, as the keyring library's below.
constexpr const char* kGioLibrary = "libgio-2.0.so.0";
constexpr int kSessionBus = 2;  // G_BUS_TYPE_SESSION

struct Gio {
    using BusGetSync = void* (*)(int busType, void* cancellable, void** error);
    using CallSync = void* (*)(void* connection, const char* busName, const char* path, const char* interface,
                               const char* method, void* parameters, const char* replyType, int flags, int timeoutMs,
                               void* cancellable, void** error);
    using VariantNew = void* (*)(const char* format, ...);
    using VariantGet = void (*)(void* value, const char* format, ...);
    using Unref = void (*)(void* value);
    using StrvFree = void (*)(char** strings);

    BusGetSync busGetSync = nullptr;
    CallSync callSync = nullptr;
    VariantNew variantNew = nullptr;
    VariantGet variantGet = nullptr;
    Unref variantUnref = nullptr;
    Unref errorFree = nullptr;
    StrvFree strvFree = nullptr;

    bool load() {
        // Stays open: the keyring library needs it, and the shared connection lives in it.
        void* library = dlopen(kGioLibrary, RTLD_LAZY | RTLD_LOCAL);
        if (!library) return false;
        busGetSync = reinterpret_cast<BusGetSync>(dlsym(library, "g_bus_get_sync"));
        callSync = reinterpret_cast<CallSync>(dlsym(library, "g_dbus_connection_call_sync"));
        variantNew = reinterpret_cast<VariantNew>(dlsym(library, "g_variant_new"));
        variantGet = reinterpret_cast<VariantGet>(dlsym(library, "g_variant_get"));
        variantUnref = reinterpret_cast<Unref>(dlsym(library, "g_variant_unref"));
        errorFree = reinterpret_cast<Unref>(dlsym(library, "g_error_free"));
        strvFree = reinterpret_cast<StrvFree>(dlsym(library, "g_strfreev"));
        return busGetSync && callSync && variantNew && variantGet && variantUnref && errorFree && strvFree;
    }

    // A call to the bus itself; its answer (to unref), or null on an error.
    void* askBus(void* connection, const char* method, void* parameters, const char* replyType) const {
        void* error = nullptr;
        void* reply = callSync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                               parameters, replyType, 0, -1, nullptr, &error);
        if (error) errorFree(error);
        return reply;
    }
};

// The keyring is usable when the session bus is up and something serves the Secret Service (or
// can be started for it). Without this check a missing bus shows up as an unspecific error.
const SecretServiceOnBus& secretServiceOnBus() {
    static const SecretServiceOnBus state = [] {
        SecretServiceOnBus found;
        Gio gio;
        if (!gio.load()) return found;
        void* error = nullptr;
        // The process's shared connection, kept for the process as the library keeps it.
        void* bus = gio.busGetSync(kSessionBus, nullptr, &error);
        if (error) gio.errorFree(error);
        if (!bus) return found;
        const char* const name = "org.freedesktop.secrets";
        if (void* reply = gio.askBus(bus, "NameHasOwner", gio.variantNew("(s)", name), "(b)")) {
            int owned = 0;  // gboolean
            gio.variantGet(reply, "(b)", &owned);
            gio.variantUnref(reply);
            found.running = owned != 0;
        }
        found.reachable = found.running;
        if (!found.reachable) {
            if (void* reply = gio.askBus(bus, "ListActivatableNames", nullptr, "(as)")) {
                char** names = nullptr;
                gio.variantGet(reply, "(^as)", &names);
                for (char** n = names; n && *n; ++n)
                    if (std::strcmp(*n, name) == 0) found.reachable = true;
                gio.strvFree(names);
                gio.variantUnref(reply);
            }
        }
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

#include "platform/secret_store.h"

#include "platform/async.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <qt6keychain/keychain.h>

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

// The keyring is usable when the session bus is up and something serves the Secret Service (or
// can be started for it). Without this check a missing bus shows up as an unspecific error.
bool secretServiceReachable() {
    static const bool reachable = [] {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) return false;
        QDBusConnectionInterface* iface = bus.interface();
        if (!iface) return false;
        const QString name = QStringLiteral("org.freedesktop.secrets");
        if (iface->isServiceRegistered(name).value()) return true;
        return iface->activatableServiceNames().value().contains(name);
    }();
    return reachable;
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

QCoro::Task<SecretResult> KeychainSecretStore::read(const QString& key) {
    if (!secretServiceReachable()) co_return unavailable();
    auto* job = new QKeychain::ReadPasswordJob(serviceName());
    job->setKey(key);
    std::function<void(SecretResult&, QKeychain::Job&)> readOut = [](SecretResult& result, QKeychain::Job& done) {
        if (result.ok()) result.value = static_cast<QKeychain::ReadPasswordJob&>(done).textData();
    };
    co_return co_await runJob(job, std::move(readOut));
}

QCoro::Task<SecretResult> KeychainSecretStore::write(const QString& key, const QString& value) {
    if (!secretServiceReachable()) co_return unavailable();
    auto* job = new QKeychain::WritePasswordJob(serviceName());
    job->setKey(key);
    job->setTextData(value);
    co_return co_await runJob(job);
}

QCoro::Task<SecretResult> KeychainSecretStore::remove(const QString& key) {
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

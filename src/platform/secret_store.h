#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <functional>
#include <memory>

namespace vontu {

// Outcome of one credential-store operation.
struct SecretResult {
    enum class Status { Ok, NotFound, Unavailable, Error };
    Status status = Status::Ok;
    QString value;  // read: the stored text
    QString error;  // Unavailable / Error: what the store said

    bool ok() const { return status == Status::Ok; }
};

// The platform's credential store (Secret Service on Linux, the credential vault on Windows).
// Keys are plain texts; the caller qualifies them. Operations complete on the main event loop.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual QCoro::Task<SecretResult> read(const QString& key) = 0;
    virtual QCoro::Task<SecretResult> write(const QString& key, const QString& value) = 0;
    // Removing a missing entry is Ok.
    virtual QCoro::Task<SecretResult> remove(const QString& key) = 0;
    virtual QString backendName() const = 0;

    // The store in force: the system keychain unless a test installed another one.
    static SecretStore& instance();
    // Tests; nullptr restores the system keychain.
    static void setInstance(std::unique_ptr<SecretStore> store);
};

// The system keychain through QtKeychain, under the service name "Vontu". Never falls back to a
// plain-text file.
class KeychainSecretStore final : public SecretStore {
public:
    QCoro::Task<SecretResult> read(const QString& key) override;
    QCoro::Task<SecretResult> write(const QString& key, const QString& value) override;
    QCoro::Task<SecretResult> remove(const QString& key) override;
    QString backendName() const override { return QStringLiteral("keychain"); }

    // Tests running side by side in one keyring each use a service name of their own.
    static void setServiceName(const QString& name);

    // Readies the keyring before the first operation needs it, instead of inside that operation on
    // the event loop: the check that the Secret Service is on the session bus and loading the
    // keyring library with the GLib D-Bus stack it brings are the returned work, for a thread of
    // the caller's; once the library is loaded, and only with a keyring daemon that runs already
    // (none is started for it), the library's bus connection and its encrypted session with the
    // daemon (a key exchange) are set up on the event loop, where the daemon's answers come in
    // while the start goes on. From this call on, operations wait until all of it has ended, so
    // nothing is set up twice. Called once, on the main thread, after the application object
    // exists (later calls return work that does nothing); without it the first operation does the
    // same work itself.
    static std::function<void()> prepare();
};

// Values in memory for this process only: for tests, and for runs without a usable keyring.
class MemorySecretStore final : public SecretStore {
public:
    QCoro::Task<SecretResult> read(const QString& key) override;
    QCoro::Task<SecretResult> write(const QString& key, const QString& value) override;
    QCoro::Task<SecretResult> remove(const QString& key) override;
    QString backendName() const override { return QStringLiteral("memory"); }

    const QHash<QString, QString>& values() const { return _values; }

private:
    QHash<QString, QString> _values;
};

}  // namespace vontu

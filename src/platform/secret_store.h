#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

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

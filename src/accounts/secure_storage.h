#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <stdexcept>

namespace vontu {

// A failure of the credential store itself (not a missing entry).
class SecureStorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the session token, the signed-in user's id and the media keys survive from one run to
// the next: the platform's credential store, with entry names qualified by the instance's
// preference prefix so that instances never share credentials. Values left in the preference
// store by earlier versions are moved into the credential store on first read.
//
// Without a usable keyring the values are kept in memory for this process only (one log line
// says so). Other store failures reach the caller as SecureStorageError.
class SecureStorage final {
public:
    static SecureStorage& instance();

    static inline const QString kTokenKey = QStringLiteral("vontu_secure_token");
    static inline const QString kUserIdKey = QStringLiteral("vontu_secure_userId");
    static inline const QString kMediaKeysKey = QStringLiteral("vontu_media_keys");

    QCoro::Task<std::optional<QString>> read(const QString& key);
    QCoro::Task<> write(const QString& key, const QString& value);
    // Removes the entry from the credential store and any plain copy from the preference store.
    QCoro::Task<> remove(const QString& key);

    QCoro::Task<std::optional<QString>> readToken() { return read(kTokenKey); }
    QCoro::Task<> writeToken(const QString& token) { return write(kTokenKey, token); }
    QCoro::Task<> deleteToken() { return remove(kTokenKey); }
    QCoro::Task<std::optional<QString>> readUserId() { return read(kUserIdKey); }
    QCoro::Task<> writeUserId(const QString& userId) { return write(kUserIdKey, userId); }
    QCoro::Task<> deleteUserId() { return remove(kUserIdKey); }
    QCoro::Task<std::optional<QString>> readMediaKeys() { return read(kMediaKeysKey); }
    QCoro::Task<> writeMediaKeys(const QString& json) { return write(kMediaKeysKey, json); }
    // Token, then user id; the media keys stay.
    QCoro::Task<> clearSession();

    // False once the keyring proved unusable and values live in memory only.
    bool isPersistent() const { return !_memoryOnly; }

    // Tests: forget the memory-only switch (the store itself is chosen through SecretStore).
    void resetForTests() { _memoryOnly = false; }

private:
    SecureStorage() = default;
    QString qualified(const QString& key) const;
    void switchToMemory(const QString& why);

    bool _memoryOnly = false;
};

}  // namespace vontu

/*
 * Keeps the session's secrets in the platform's credential store and falls back to a memory store
 * in this process once a call reports Unavailable. read(), write() and remove() share one pattern:
 * try the credential store unless _memoryOnly is set, switch if it is unusable, then run the same
 * operation on the memory store. The switch holds for later calls too, which go straight to
 * memory. read() also adopts plain preference values by way of write().
 */
#include "accounts/secure_storage.h"

#include "diagnostics/app_log.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"

namespace vontu {

namespace {

MemorySecretStore& memoryStore() {
    static MemorySecretStore store;
    return store;
}

}  // namespace

SecureStorage& SecureStorage::instance() {
    static SecureStorage storage;
    return storage;
}

// Both stores get the prefixed name, while Preferences is called with the bare key. With the
// prefix "p_" the token's entry is "p_vontu_secure_token". The prefix is read on each call, so
// entries written under another prefix are not found.
QString SecureStorage::qualified(const QString& key) const {
    return Preferences::instance().prefix() + key;
}

void SecureStorage::switchToMemory(const QString& why) {
    if (_memoryOnly) return;
    _memoryOnly = true;
    appLog(QStringLiteral("[SecureStorage] no usable keyring (%1): credentials are kept in memory for this "
                          "session only")
               .arg(why));
}

QCoro::Task<std::optional<QString>> SecureStorage::read(const QString& key) {
    const QString entry = qualified(key);
    SecretResult r;
    if (!_memoryOnly) {
        r = co_await SecretStore::instance().read(entry);
        if (r.status == SecretResult::Status::Unavailable) switchToMemory(r.error);
    }
    // Not an else branch: the call above may just have set the flag, and r then still holds
    // Unavailable.
    if (_memoryOnly) r = co_await memoryStore().read(entry);
    if (r.status == SecretResult::Status::Error) throw SecureStorageError(r.error.toStdString());
    if (r.ok()) co_return r.value;

    // A plain copy left by an earlier version: move it into the credential store.
    auto& prefs = Preferences::instance();
    const auto legacy = prefs.getString(key);
    if (!legacy) co_return std::nullopt;
    // Written before the plain copy is removed: if write() throws, the copy is still there for the
    // next read.
    co_await write(key, *legacy);
    co_await prefs.remove(key);
    co_return *legacy;
}

QCoro::Task<> SecureStorage::write(const QString& key, const QString& value) {
    const QString entry = qualified(key);
    SecretResult r;
    if (!_memoryOnly) {
        r = co_await SecretStore::instance().write(entry, value);
        if (r.status == SecretResult::Status::Unavailable) switchToMemory(r.error);
    }
    if (_memoryOnly) r = co_await memoryStore().write(entry, value);
    if (!r.ok()) throw SecureStorageError(r.error.toStdString());
}

QCoro::Task<> SecureStorage::remove(const QString& key) {
    const QString entry = qualified(key);
    SecretResult r;
    if (!_memoryOnly) {
        r = co_await SecretStore::instance().remove(entry);
        if (r.status == SecretResult::Status::Unavailable) switchToMemory(r.error);
    }
    if (_memoryOnly) r = co_await memoryStore().remove(entry);
    auto& prefs = Preferences::instance();
    // The plain copy goes before a store failure is thrown; left behind, a later read() could
    // adopt it again.
    if (prefs.containsKey(key)) co_await prefs.remove(key);
    if (!r.ok()) throw SecureStorageError(r.error.toStdString());
}

QCoro::Task<> SecureStorage::clearSession() {
    co_await deleteToken();
    co_await deleteUserId();
}

}  // namespace vontu

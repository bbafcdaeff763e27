/*
 * Restores, records and ends a session spread over two places: SecureStorage holds the token and
 * the user id, Preferences a second copy of the user id. When both have an id, the preference
 * wins. restoreUserId() fills an empty preference from the stored id, and rememberUserId() sets an
 * empty one without waiting for the write.
 */
#include "accounts/stored_session.h"

#include "accounts/secure_storage.h"
#include "platform/async.h"
#include "platform/preferences.h"

namespace vontu {

namespace {

const QString kUserIdKey = QStringLiteral("userId");
const QString kTokenKey = QStringLiteral("token");

// Turns the Task<bool> of setString() into the Task<> that fireAndForget() is given; the bool is
// dropped.
QCoro::Task<> discardResult(QCoro::Task<bool> task) {
    co_await std::move(task);
}

}  // namespace

StoredSession& StoredSession::instance() {
    static StoredSession session;
    return session;
}

QCoro::Task<std::optional<QString>> StoredSession::readToken() {
    co_return co_await SecureStorage::instance().readToken();
}

QCoro::Task<QString> StoredSession::restoreUserId() {
    auto& prefs = Preferences::instance();
    QString userId = prefs.getString(kUserIdKey).value_or(QString());
    const std::optional<QString> stored = co_await SecureStorage::instance().readUserId();
    if (userId.isEmpty() && stored) userId = *stored;
    // With an empty preference and the stored id "42" this writes "42"; with "7" and "42" the
    // preference stays "7".
    if (!userId.isEmpty() && prefs.getString(kUserIdKey) != userId) co_await prefs.setString(kUserIdKey, userId);
    co_return userId;
}

bool StoredSession::rememberUserId(const QString& userId) {
    auto& prefs = Preferences::instance();
    const auto stored = prefs.getString(kUserIdKey);
    if (stored && !stored->isEmpty()) return false;
    fireAndForget(discardResult(prefs.setString(kUserIdKey, userId)), QStringLiteral("Preferences.setString"));
    return true;
}

QCoro::Task<> StoredSession::clear() {
    auto& prefs = Preferences::instance();
    // The preferences go first, so they are already gone if clearSession() throws.
    co_await prefs.remove(kTokenKey);
    co_await prefs.remove(kUserIdKey);
    co_await SecureStorage::instance().clearSession();
}

}  // namespace vontu

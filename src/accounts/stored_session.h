#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace vontu {

// What survives of a signed-in session from one run to the next, as the link reads and ends it:
// the token and the user id in the credential store, and the user id in the preference "userId",
// which other parts of the program read. The link only comes here when no one has signed in
// during this run (a start with a stored session) and when the server ends the session.
class StoredSession final {
public:
    static StoredSession& instance();

    // The stored session token; nullopt without one.
    QCoro::Task<std::optional<QString>> readToken();
    // The user of the stored session: the preference, else the credential store's id, which is
    // read in any case and copied to the preference when the two differ. Empty without a user.
    QCoro::Task<QString> restoreUserId();
    // Keeps the id as the stored user's when the preference holds none yet; true when it did
    // (the write runs on without being awaited).
    bool rememberUserId(const QString& userId);
    // The session is over: the preferences "token" and "userId" go, then the stored token and
    // user id.
    QCoro::Task<> clear();

private:
    StoredSession() = default;
};

}  // namespace vontu

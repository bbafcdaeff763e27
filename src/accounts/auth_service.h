#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace vontu {

class ApiClient;

// The client side of the account endpoints: sign-in, registration, account deletion and the
// uploads that give a user or a group its avatar. Every request ends in one result map
// ({"success", "message", ...}; a successful answer is the server's JSON body unchanged) and
// nothing throws, so callers only look at "success" and "message". It keeps no state: callers
// make one over the API client when they need it.
class AuthService final {
public:
    explicit AuthService(ApiClient& client) : _client(client) {}

    // The stored session token. A token that an earlier version left in the plain preference
    // "token" is moved into the credential store (and into the API client) and its plain copy
    // removed. Store failures reach the caller.
    QCoro::Task<std::optional<QString>> getToken();

    // The username as the caller prepared it (the sign-in flow trims it), the password as typed.
    // Sent without credentials ("skipAuth"): a 401 is an ordinary failure here.
    QCoro::Task<QVariantMap> login(QString username, QString password);
    // "register" in the account API; inviteCode and displayName go only when given.
    QCoro::Task<QVariantMap> registerAccount(std::optional<QString> displayName, std::optional<QString> inviteCode,
                                             QString password, QString username);
    // An authenticated request: a 401 answer also ends the session. After a successful deletion
    // the account's saved password and its active-session entry on this machine are forgotten.
    QCoro::Task<QVariantMap> deleteAccount(QString password);
    // {"success": true, "message": "OK", "data": {"url"}} once the file is in the folder of the
    // object storage.
    QCoro::Task<QVariantMap> uploadFile(QString folder, QString filePath);
    QCoro::Task<QVariantMap> uploadAvatar(QString filePath) { return uploadFile(QStringLiteral("avatars"), std::move(filePath)); }

    // The device name the login request carries, before its clean-up (same rule as
    // deviceDisplayName).
    static QString resolveDeviceName();

    // The JSON bodies, keys in the order the server documents.
    static QByteArray loginBody(const QString& username, const QString& password, const QString& deviceName,
                                const QString& platform, const QString& deviceId, const QString& clientVersion);
    static QByteArray registerBody(const std::optional<QString>& displayName, const std::optional<QString>& inviteCode,
                                   const QString& password, const QString& username);

private:
    QCoro::Task<QVariantMap> sendJson(QString method, QString path, QByteArray body, bool skipAuth);

    ApiClient& _client;
};

}  // namespace vontu

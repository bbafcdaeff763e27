/*
 * Turns account operations into HTTP requests and their outcomes into uniform result maps.
 * Sign-in, registration and deletion build a JSON body and pass it to sendJson, which returns the
 * server's object or an error map and throws on an answer of another shape; the callers catch that
 * and answer with unknownError. Uploads go through DirectUploadService instead and are shaped into
 * the same kind of map. getToken stands apart: it reads local storage and lets exceptions through.
 * Deletion also has a local follow-up, which cannot change the result already received.
 */
#include "accounts/auth_service.h"

#include "accounts/device_identity.h"
#include "accounts/saved_accounts_service.h"
#include "accounts/secure_storage.h"
#include "diagnostics/app_log.h"
#include "media/direct_upload_service.h"
#include "net/api_client.h"
#include "net/api_helpers.h"
#include "platform/async.h"
#include "platform/preferences.h"

#include <nlohmann/json.hpp>

namespace vontu {

namespace {

const QString kLegacyTokenKey = QStringLiteral("token");

std::string utf8(const QString& text) {
    return text.toStdString();
}

// ordered_json writes keys in the order they were inserted, so the assignments in the body
// builders fix the order on the wire. The strings must be UTF-8, as dump throws on invalid bytes.
QByteArray dump(const nlohmann::ordered_json& body) {
    return QByteArray::fromStdString(body.dump());
}

// Has the same "success" and "message" keys as a refusal, so callers handle an exception like any
// other failure.
QVariantMap unknownError(const QString& error) {
    return {{QStringLiteral("success"), false}, {QStringLiteral("message"), QStringLiteral("未知错误: ") + error}};
}

}  // namespace

QCoro::Task<std::optional<QString>> AuthService::getToken() {
    auto& storage = SecureStorage::instance();
    const auto stored = co_await storage.readToken();
    // An empty stored token counts as none and falls through to the legacy preference.
    if (stored && !stored->isEmpty()) co_return stored;
    auto& prefs = Preferences::instance();
    const auto legacy = prefs.getString(kLegacyTokenKey);
    if (!legacy || legacy->isEmpty()) co_return std::nullopt;
    // The write comes before the removal: if it throws, the legacy token is still in the
    // preferences and the next call tries the move again.
    co_await storage.writeToken(*legacy);
    _client.setToken(*legacy);
    // A session token must not stay readable in the plain preference file.
    co_await prefs.remove(kLegacyTokenKey);
    appLog(QStringLiteral("[AuthService] legacy token moved into the credential store"));
    co_return legacy;
}

QString AuthService::resolveDeviceName() {
    return deviceDisplayName();
}

QByteArray AuthService::loginBody(const QString& username, const QString& password, const QString& deviceName,
                                  const QString& platform, const QString& deviceId, const QString& clientVersion) {
    nlohmann::ordered_json body;
    body["username"] = utf8(username);
    body["password"] = utf8(password);
    body["deviceName"] = utf8(deviceName);
    body["platform"] = utf8(platform);
    body["deviceId"] = utf8(deviceId);
    body["clientVersion"] = utf8(clientVersion);
    return dump(body);
}

// The parameters are not in the order of the JSON keys, and password precedes username; both are
// plain strings, so swapping them would still compile.
QByteArray AuthService::registerBody(const std::optional<QString>& displayName, const std::optional<QString>& inviteCode,
                                     const QString& password, const QString& username) {
    nlohmann::ordered_json body;
    body["username"] = utf8(username);
    body["password"] = utf8(password);
    // A missing optional leaves its key out, while one that holds an empty string is sent as "".
    if (inviteCode) body["inviteCode"] = utf8(*inviteCode);
    if (displayName) body["displayName"] = utf8(*displayName);
    body["gender"] = 0;
    return dump(body);
}

// Shared by the three JSON endpoints. An error reported by the API client comes back as a map, but
// an unusable body throws, so each caller needs its own catch.
QCoro::Task<QVariantMap> AuthService::sendJson(QString method, QString path, QByteArray body, bool skipAuth) {
    ApiRequest request;
    request.method = std::move(method);
    request.path = std::move(path);
    request.body = std::move(body);
    request.contentType = "application/json";
    // The flag is added only for requests without credentials; otherwise the key is absent rather
    // than false.
    if (skipAuth) request.extra.insert(QStringLiteral("skipAuth"), true);
    const ApiResult result = co_await _client.send(std::move(request));
    if (!result.ok()) co_return apiErrorResult(*result.error);
    const QVariant data = result.data();
    // Callers look up keys, so anything but an object is rejected. An answer of [1] throws "the
    // answer's body is a JSON array", which the caller's catch puts into its message.
    if (data.typeId() != QMetaType::QVariantMap) {
        const QString kind = data.typeId() == QMetaType::QVariantList ? QStringLiteral("a JSON array") : QStringLiteral("not a JSON object");
        throw std::runtime_error(QStringLiteral("the answer's body is %1").arg(kind).toStdString());
    }
    co_return data.toMap();
}

QCoro::Task<QVariantMap> AuthService::login(QString username, QString password) {
    try {
        // Device name, id and version are gathered inside the try, so a failure there also ends in
        // a result map instead of reaching the caller.
        const QString deviceName = cleanLoginDeviceName(resolveDeviceName());
        const QString deviceId = normalizeDeviceId(DeviceId::resolve());
        const QString version = cleanLoginClientVersion(clientVersion());
        QByteArray body = loginBody(username, password, deviceName, clientPlatform(), deviceId, version);
        // Awaiting inside the try is what brings exceptions from sendJson to this catch.
        co_return co_await sendJson(QStringLiteral("POST"), QStringLiteral("/api/auth/login"), std::move(body), true);
    } catch (...) {
        co_return unknownError(currentExceptionText());
    }
}

QCoro::Task<QVariantMap> AuthService::registerAccount(std::optional<QString> displayName, std::optional<QString> inviteCode,
                                                      QString password, QString username) {
    try {
        QByteArray body = registerBody(displayName, inviteCode, password, username);
        co_return co_await sendJson(QStringLiteral("POST"), QStringLiteral("/api/auth/register"), std::move(body), true);
    } catch (...) {
        co_return unknownError(currentExceptionText());
    }
}

QCoro::Task<QVariantMap> AuthService::deleteAccount(QString password) {
    // Declared outside the try because the clean-up below reads it and the server's answer is
    // returned unchanged.
    QVariantMap result;
    try {
        nlohmann::ordered_json body;
        body["password"] = utf8(password);
        result = co_await sendJson(QStringLiteral("DELETE"), QStringLiteral("/api/auth/delete-account"), dump(body), false);
    } catch (...) {
        co_return unknownError(currentExceptionText());
    }
    // A refused deletion skips this block, so the saved account stays usable. On success the block
    // finishes before the caller gets the result, and so before clearSessionAfterDeletion clears
    // the stored user id that serves as the fallback here.
    if (result.value(QStringLiteral("success")).toBool()) {
        // An account that no longer exists must not keep a password or a claimed session on this
        // machine. The preference still names the deleted user until the next sign-in.
        try {
            std::optional<QString> userId = Preferences::instance().getString(QStringLiteral("userId"));
            if (!userId || userId->isEmpty()) userId = co_await SecureStorage::instance().readUserId();
            // With no id in either place there is nothing to look up, and the step is passed over
            // silently.
            if (userId && !userId->isEmpty()) co_await SavedAccountsService::instance().forgetDeletedAccount(*userId);
        } catch (...) {
            // The server has already deleted the account, so a local failure is logged and must
            // not turn the success into an error.
            appLog(QStringLiteral("[AuthService] forgetting the deleted account failed: ") + currentExceptionText());
        }
    }
    co_return result;
}

QCoro::Task<QVariantMap> AuthService::uploadFile(QString folder, QString filePath) {
    try {
        const DirectUploadResult upload = co_await DirectUploadService::instance().uploadFile(folder, filePath);
        if (upload.success)
            co_return QVariantMap{{QStringLiteral("success"), true},
                                  {QStringLiteral("message"), QStringLiteral("OK")},
                                  {QStringLiteral("data"), QVariantMap{{QStringLiteral("url"), upload.fileUrl}}}};
        // A missing error and an empty one are treated alike, and both give the general upload
        // message.
        const QString error = upload.error.value_or(QString());
        co_return QVariantMap{{QStringLiteral("success"), false},
                              {QStringLiteral("message"), error.isEmpty() ? QStringLiteral("上传失败") : error}};
    } catch (...) {
        co_return unknownError(currentExceptionText());
    }
}

}  // namespace vontu

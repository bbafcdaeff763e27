/*
 * Passes notification taps to a single installed callback and asks the server to forget push
 * tokens. Both clear requests log the outcome instead of reporting it to the caller, so awaiting
 * them tells only that they have finished. Resume and registration do no work and complete at
 * once.
 */
#include "shell/push_service.h"

#include "diagnostics/print_hook.h"
#include "net/api_client.h"
#include "platform/preferences.h"

namespace vontu {

namespace {
// Stays null until the first instance() call, which lets exists() answer without creating the
// service.
PushService* gService = nullptr;
}  // namespace

PushService& PushService::instance() {
    if (!gService) gService = new PushService;  // lives for the whole process
    return *gService;
}

bool PushService::exists() {
    return gService != nullptr;
}

void PushService::handleNotificationTap(const QVariantMap& payload) {
    if (!_onTap) {
        printHook(QStringLiteral("[Push] notification tap dropped, no handler yet: type=%1")
                      .arg(payload.value(QStringLiteral("type")).toString()));
        return;
    }
    // A copy, so a callback that replaces itself keeps running on a live object.
    const TapCallback callback = _onTap;
    callback(payload);
}

QCoro::Task<> PushService::onResume() {
    co_return;
}

QCoro::Task<bool> PushService::registerPush() {
    co_return false;
}

QCoro::Task<> PushService::clearVoipToken() {
    const QString path = QStringLiteral("/api/push/voip-token/clear");
    QCoro::Task<ApiResult> request = ApiClient::instance().post(path);
    const ApiResult result = co_await std::move(request);
    if (result.ok()) {
        printHook(QStringLiteral("[Push] VoIP token cleared on server"));
    } else {
        // The error is read only on this branch, after ok() has returned false.
        printHook(QStringLiteral("[Push] VoIP token clear error: ") + result.error->message);
    }
}

QCoro::Task<> PushService::clearPushToken() {
    const QString path = QStringLiteral("/api/push/apns-token/clear");
    QCoro::Task<ApiResult> request = ApiClient::instance().post(path);
    const ApiResult result = co_await std::move(request);
    if (result.ok()) {
        printHook(QStringLiteral("[Push] Token cleared on server"));
    } else {
        printHook(QStringLiteral("[Push] Token clear error: ") + result.error->message);
    }
    // Reached after success and failure alike, so a refused request still drops the local token.
    // The copy in memory goes before the awaited removal, so pushToken() is already empty while
    // the preference is being deleted.
    _pushToken.reset();
    const QString key = QStringLiteral("apns_device_token");
    co_await Preferences::instance().remove(key);
}

}  // namespace vontu

#include "shell/push_service.h"

#include "diagnostics/print_hook.h"

namespace vontu {

namespace {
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

}  // namespace vontu

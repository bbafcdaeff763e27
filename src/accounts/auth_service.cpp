#include "accounts/auth_service.h"

#include "accounts/secure_storage.h"
#include "diagnostics/app_log.h"
#include "net/api_client.h"
#include "platform/preferences.h"

namespace vontu {

namespace {
const QString kLegacyTokenKey = QStringLiteral("token");
}  // namespace

QCoro::Task<std::optional<QString>> AuthService::getToken() {
    auto& storage = SecureStorage::instance();
    const auto stored = co_await storage.readToken();
    if (stored && !stored->isEmpty()) co_return stored;
    auto& prefs = Preferences::instance();
    const auto legacy = prefs.getString(kLegacyTokenKey);
    if (!legacy || legacy->isEmpty()) co_return std::nullopt;
    co_await storage.writeToken(*legacy);
    _client.setToken(*legacy);
    // A session token must not stay readable in the plain preference file.
    co_await prefs.remove(kLegacyTokenKey);
    appLog(QStringLiteral("[AuthService] legacy token moved into the credential store"));
    co_return legacy;
}

}  // namespace vontu

/*
 * Tears a session down as one coroutine, in which each asynchronous part is awaited before the
 * next begins. Those parts go through a small wrapper that turns an exception into a log line,
 * while the synchronous calls between them run directly. Nothing is kept here beyond the user id;
 * what gets cleared lives in other services, so the order of the calls is what a change must
 * respect.
 */
#include "shell/home/logout.h"

#include "accounts/saved_accounts_service.h"
#include "accounts/secure_storage.h"
#include "diagnostics/app_log.h"
#include "diagnostics/crash_reporter.h"
#include "messaging/ws_service.h"
#include "net/api_client.h"
#include "platform/async.h"
#include "platform/preferences.h"
#include "shell/home/home_page_state.h"
#include "shell/push_service.h"
#include "store/local_database.h"

#include <QStringList>

namespace vontu {

namespace {

// Runs one step; a failure is logged, and the logout goes on. Callers build the step's task before
// awaiting it: a temporary inside an awaited expression is not safe with this compiler.
template <typename Step>
QCoro::Task<> step(const char* name, Step run) {
    try {
        // run is a by-value parameter, so the callable and its captures stay in this coroutine's
        // frame until the awaited task has ended.
        co_await run();
    } catch (...) {
        appLog(QStringLiteral("[Logout] ") + QLatin1String(name) + QStringLiteral(" failed: ") + currentExceptionText());
    }
}

}  // namespace

QCoro::Task<> performLogout(QString userId) {
    // Without an id there is no claim to release; the rest still runs.
    if (!userId.isEmpty()) {
        QCoro::Task<> release = step("releaseActiveSession", [userId] { return SavedAccountsService::instance().releaseActiveSession(userId); });
        co_await std::move(release);
    }
    // Runs ahead of clearToken() below, before the API client is told to drop its token.
    QCoro::Task<> push = step("clearPushToken", [] { return PushService::instance().clearPushToken(); });
    co_await std::move(push);
    CrashReporter::setUser(std::nullopt);
    QCoro::Task<> preferences = step("preferences", []() -> QCoro::Task<> {
        for (const char* key : {"token", "userId", "avatarUrl", "displayName", "username"}) {
            const QString name = QString::fromLatin1(key);
            co_await Preferences::instance().remove(name);
        }
    });
    co_await std::move(preferences);
    QCoro::Task<> credentials = step("clearSession", [] { return SecureStorage::instance().clearSession(); });
    co_await std::move(credentials);
    WsService::instance().disconnect();
    QCoro::Task<> store = step("closeForLogout", [] { return LocalDatabase::instance().closeForLogout(); });
    co_await std::move(store);
    QCoro::Task<> cache = step("clearCache", [] { return ApiClient::instance().clearCache(); });
    co_await std::move(cache);
    ApiClient::instance().clearToken();
    MomentsBadge::instance().reset();
}

}  // namespace vontu

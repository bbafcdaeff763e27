/*
 * Sends the password for an account deletion and, as a separate stage, takes the local session
 * apart. AccountDeletionDialogState::submit guards and runs the request and reports through
 * changed(); it leaves the local data alone. Once it returns true, the caller runs
 * clearSessionAfterDeletion, which awaits the steps one after another and counts the failures.
 * Both the request and the steps are std::function values, with defaults bound to the
 * application's services.
 */
#include "accounts/account_deletion.h"

#include "accounts/auth_service.h"
#include "accounts/secure_storage.h"
#include "diagnostics/app_log.h"
#include "messaging/ws_service.h"
#include "net/api_client.h"
#include "platform/async.h"
#include "platform/preferences.h"
#include "shell/push_service.h"
#include "store/local_database.h"

#include <QPointer>

namespace vontu {

namespace {

// The key is taken by value so that it lives in the coroutine frame while the removal is awaited.
QCoro::Task<> removePreference(QString key) {
    co_await Preferences::instance().remove(key);
}

// The AuthService is a local of this coroutine, so it stays alive until the awaited member
// coroutine has finished with it.
QCoro::Task<QVariantMap> deleteOverApi(QString password) {
    AuthService auth(ApiClient::instance());
    co_return co_await auth.deleteAccount(std::move(password));
}

}  // namespace

AccountDeletionSteps AccountDeletionSteps::defaults() {
    AccountDeletionSteps s;
    s.clearPushToken = [] { return PushService::instance().clearPushToken(); };
    s.removeTokenPreference = [] { return removePreference(QStringLiteral("token")); };
    s.clearStoredSession = [] { return SecureStorage::instance().clearSession(); };
    s.disconnectLink = [] { WsService::instance().disconnect(); };
    s.closeStore = [] { return LocalDatabase::instance().closeForLogout(); };
    return s;
}

QCoro::Task<int> clearSessionAfterDeletion(AccountDeletionSteps steps) {
    int failed = 0;
    // Catching inside the wrapper turns a failed step into a count and a log line, so the next
    // co_await still runs. Holding failed by reference works because each run is awaited before
    // this frame ends.
    const auto run = [&failed](const char* name, std::function<QCoro::Task<>()> step) -> QCoro::Task<> {
        try {
            co_await step();
        } catch (...) {
            ++failed;
            appLog(QStringLiteral("[AccountDeletion] %1 failed: %2").arg(QLatin1String(name), currentExceptionText()));
        }
    };
    co_await run("clearing the push token", steps.clearPushToken);
    co_await run("removing the token preference", steps.removeTokenPreference);
    co_await run("clearing the stored session", steps.clearStoredSession);
    // Closing the link is a plain call, not a task, so it cannot go through run and needs its own
    // catch with the same counting.
    try {
        steps.disconnectLink();
    } catch (...) {
        ++failed;
        appLog(QStringLiteral("[AccountDeletion] closing the link failed: ") + currentExceptionText());
    }
    co_await run("closing the store", steps.closeStore);
    co_return failed;
}

AccountDeletionDialogState::DeleteAccount AccountDeletionDialogState::defaultDeleteAccount() {
    return deleteOverApi;
}

AccountDeletionDialogState::AccountDeletionDialogState(DeleteAccount deleteAccount, QObject* parent)
    : QObject(parent), _deleteAccount(std::move(deleteAccount)) {}

QCoro::Task<bool> AccountDeletionDialogState::submit() {
    // A second call during a running request returns false without a signal, so one request is in
    // flight at a time.
    if (_isLoading) co_return false;
    if (_password.isEmpty()) {
        _errorText = QStringLiteral("请输入密码");
        emit changed();
        co_return false;
    }
    // The state object can be destroyed while the request is awaited; the guarded pointer is
    // tested before any member is read again.
    QPointer<AccountDeletionDialogState> self(this);
    _isLoading = true;
    _errorText.reset();
    emit changed();
    QCoro::Task<QVariantMap> request = _deleteAccount(_password);
    const QVariantMap result = co_await request;
    if (!self || !_shown) co_return false;
    // Success leaves _isLoading set, so the form stays locked and a further submit is turned away
    // until the caller closes the dialog.
    if (result.value(QStringLiteral("success")).toBool()) co_return true;
    _isLoading = false;
    const QString message = result.value(QStringLiteral("message")).toString();
    _errorText = message.isEmpty() ? QStringLiteral("注销失败，请稍后重试") : message;
    emit changed();
    co_return false;
}

}  // namespace vontu

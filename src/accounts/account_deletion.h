#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace vontu {

// The local steps that end the session after the server deleted the account, in this order:
// the push token cleared on the server and forgotten, the preference "token" removed, the stored
// token and user id cleared, the link closed for good, the store closed (friends emptied). Unlike
// logout it keeps the active-session entry, the crash-report user, the preferences "userId",
// "avatarUrl", "displayName" and "username" and the API client's token and cache: the next
// sign-in sets them anew.
struct AccountDeletionSteps {
    std::function<QCoro::Task<>()> clearPushToken;
    std::function<QCoro::Task<>()> removeTokenPreference;
    std::function<QCoro::Task<>()> clearStoredSession;
    std::function<void()> disconnectLink;
    std::function<QCoro::Task<>()> closeStore;
    static AccountDeletionSteps defaults();
};

// Runs every step; one that fails is logged and the rest still run, so that the user always ends
// on the login page with as little of the deleted account left as could be removed. Returns how
// many steps failed.
QCoro::Task<int> clearSessionAfterDeletion(AccountDeletionSteps steps = AccountDeletionSteps::defaults());

// The state of the 验证密码 dialog: the password, the request in flight and its refusal.
class AccountDeletionDialogState final : public QObject {
    Q_OBJECT
public:
    using DeleteAccount = std::function<QCoro::Task<QVariantMap>(QString password)>;
    explicit AccountDeletionDialogState(DeleteAccount deleteAccount = defaultDeleteAccount(), QObject* parent = nullptr);

    static DeleteAccount defaultDeleteAccount();
    static constexpr int kMaxPassword = 64;

    void setPassword(const QString& text) { _password = text; }
    const QString& password() const { return _password; }
    bool isLoading() const { return _isLoading; }
    const std::optional<QString>& errorText() const { return _errorText; }

    // Sends the password exactly as typed, as sign-in does; true once the server deleted the
    // account (the caller then closes the dialog and clears the session).
    QCoro::Task<bool> submit();
    void close() { _shown = false; }

signals:
    void changed();

private:
    DeleteAccount _deleteAccount;
    QString _password;
    bool _isLoading = false;
    bool _shown = true;
    std::optional<QString> _errorText;
};

}  // namespace vontu

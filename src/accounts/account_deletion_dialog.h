#pragma once

#include "accounts/account_alert.h"
#include "accounts/account_deletion.h"

#include <QPointer>

class QLabel;

namespace vontu {

class ActivityIndicator;
class AppTextField;

// 验证密码: asks for the login password and deletes the account with it. On success the dialog
// closes, the session is cleared (clearSessionAfterDeletion) and the opener's navigator shows the
// login page alone. 取消 and a tap beside it do nothing while the request runs.
class AccountDeletionDialog final : public QWidget {
    Q_OBJECT
public:
    AccountDeletionDialog(const QWidget* opener, AccountDeletionDialogState::DeleteAccount deleteAccount,
                          AccountDeletionSteps steps, QWidget* parent = nullptr);

    // Opens the dialog above the opener (the settings page).
    static void open(const QWidget* opener,
                     AccountDeletionDialogState::DeleteAccount deleteAccount = AccountDeletionDialogState::defaultDeleteAccount(),
                     AccountDeletionSteps steps = AccountDeletionSteps::defaults());

    AccountDeletionDialogState* state() const { return _state; }
    AppTextField* passwordField() const { return _password; }
    QSize sizeHint() const override;

private:
    QCoro::Task<> submit();
    void refresh();

    QPointer<const QWidget> _opener;
    AccountDeletionSteps _steps;
    AccountDeletionDialogState* _state;
    AccountAlert* _alert;
    AppTextField* _password;
    QLabel* _error;
    ActivityIndicator* _busy;
};

}  // namespace vontu

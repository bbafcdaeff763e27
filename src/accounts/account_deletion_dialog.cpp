/*
 * Shows the password form for deleting an account and carries a successful deletion through to the
 * login page. Typed text flows into AccountDeletionDialogState, whose changed() signal makes
 * refresh redraw the buttons, spinner and error line from that state. The confirm button starts
 * submit, which waits for the state's answer, closes the dialog, runs the clean-up steps and then
 * navigates. That last part outlives the dialog, so it works on local copies.
 */
#include "accounts/account_deletion_dialog.h"

#include "accounts/login_page.h"
#include "diagnostics/app_log.h"
#include "platform/async.h"
#include "shell/activity_indicator.h"
#include "shell/app_colors.h"
#include "shell/app_navigator.h"
#include "shell/app_text_field.h"
#include "shell/app_text_styles.h"
#include "shell/navigator.h"
#include "shell/plain_label.h"
#include "shell/route.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vontu {


// The state and the alert are children of the dialog and go with it. The error label and the
// spinner start hidden, matching a fresh state that is neither loading nor refused, so no first
// refresh is needed.
AccountDeletionDialog::AccountDeletionDialog(const QWidget* opener, AccountDeletionDialogState::DeleteAccount deleteAccount,
                                             AccountDeletionSteps steps, QWidget* parent)
    : QWidget(parent),
      _opener(opener),
      _steps(std::move(steps)),
      _state(new AccountDeletionDialogState(std::move(deleteAccount), this)),
      _alert(new AccountAlert(QStringLiteral("验证密码"), {{QStringLiteral("取消")}, {QStringLiteral("确认注销"), true}}, this)) {
    setAccessibleName(QStringLiteral("验证密码"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_alert);
    _alert->addMessage(QStringLiteral("请输入您的登录密码以确认注销"));
    AppTextField::Options options;
    options.placeholder = QStringLiteral("请输入密码");
    options.maxLength = AccountDeletionDialogState::kMaxPassword;
    options.obscureText = true;
    options.action = AppTextField::Action::done;
    _password = new AppTextField(std::move(options), _alert);
    _password->lineEdit()->setAccessibleName(QStringLiteral("密码"));
    _password->setMinimumHeight(_password->box()->height());
    _alert->body()->addWidget(_password);
    _error = plainLabel(QString(), AppTextStyles::regular13().font, AppColors::danger(), _alert);
    _error->setWordWrap(true);
    _error->hide();
    _alert->body()->addWidget(_error);
    // The spinner is a child of the confirm button, so refresh positions it in the button's own
    // coordinates.
    _busy = new ActivityIndicator(18, AppColors::danger(), _alert->action(1));
    _busy->hide();

    connect(_password, &AppTextField::textChanged, _state, &AccountDeletionDialogState::setPassword);
    connect(_alert->action(0), &QPushButton::clicked, this, [this] { closeAppDialog(this); });
    connect(_alert->action(1), &QPushButton::clicked, this,
            [this] { fireAndForget(submit(), QStringLiteral("AccountDeletionDialog.submit")); });
    connect(_state, &AccountDeletionDialogState::changed, this, &AccountDeletionDialog::refresh);
}

// The alert fills this widget without margins, so its hint is the dialog's hint too.
QSize AccountDeletionDialog::sizeHint() const {
    return _alert->sizeHint();
}

void AccountDeletionDialog::open(const QWidget* opener, AccountDeletionDialogState::DeleteAccount deleteAccount,
                                 AccountDeletionSteps steps) {
    // The opener is held weakly because it may be gone by the time the builder runs; the dialog
    // then starts with a null opener.
    DialogBuilder builder = [opener = QPointer<const QWidget>(opener), deleteAccount, steps]() -> QWidget* {
        return new AccountDeletionDialog(opener, deleteAccount, steps);
    };
    // The task is passed as a parameter, not captured: a parameter is moved into the coroutine
    // frame, while captures would die with the temporary lambda at the first suspension. The
    // dialog's result is dropped, since submit handles the outcome itself.
    fireAndForget([](QCoro::Task<QVariant> shown) -> QCoro::Task<> { co_await std::move(shown); }(
                      showAppDialog(opener, std::move(builder), false)),
                  QStringLiteral("AccountDeletionDialog"));
}

void AccountDeletionDialog::refresh() {
    const bool loading = _state->isLoading();
    _password->setEnabled(!loading);
    _alert->action(0)->setEnabled(!loading);
    _alert->action(1)->setEnabled(!loading);
    // The caption is emptied while loading to make room for the spinner, and put back when the
    // request is refused.
    _alert->action(1)->setText(loading ? QString() : QStringLiteral("确认注销"));
    _busy->setVisible(loading);
    // Centres the spinner at the button's current size: a button 40 high with a spinner 18 high
    // gives y = (40 - 18) / 2 = 11.
    if (loading) _busy->move((_alert->action(1)->width() - _busy->width()) / 2, (_alert->action(1)->height() - _busy->height()) / 2);
    _error->setText(_state->errorText().value_or(QString()));
    _error->setAccessibleName(_error->text());
    _error->setVisible(_state->errorText().has_value());
    // The error line makes the card taller: the dialog route sizes itself from the hint.
    _alert->updateGeometry();
    updateGeometry();
    // Without a parent the widget keeps its size, and just the geometry updates above apply.
    if (parentWidget()) resize(sizeHint());
}

QCoro::Task<> AccountDeletionDialog::submit() {
    QPointer<AccountDeletionDialog> self(this);
    QCoro::Task<bool> request = _state->submit();
    const bool deleted = co_await request;
    // A refusal needs no work here, because the state has already emitted changed() and refresh
    // shows the text.
    if (!self || !deleted) co_return;
    // The dialog goes first; what follows works on the opener's navigator.
    const QPointer<const QWidget> opener = _opener;
    // The steps are copied, like the opener, before the dialog closes: the clean-up suspends, and
    // this object may be destroyed meanwhile. Nothing after closeAppDialog may touch a member.
    AccountDeletionSteps steps = _steps;
    closeAppDialog(this);
    const int failed = co_await clearSessionAfterDeletion(std::move(steps));
    // Failed steps are only logged; the user is still taken to the login page.
    if (failed > 0) appLog(QStringLiteral("[AccountDeletion] %1 clean-up steps failed").arg(failed));
    if (!opener) co_return;
    // The login page is created only once a navigator is found, so no ownerless page is left
    // behind otherwise.
    if (Navigator* root = Navigator::rootOf(opener)) root->pushAndRemoveAll(AppRoutes::fade(new LoginPage, QStringLiteral("login")));
}

}  // namespace vontu

#pragma once

#include "accounts/login_widgets.h"
#include "accounts/register_page_state.h"
#include "shell/app_text_field.h"

#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QLabel;

namespace vontu {

class ResponsiveBuilder;

// 注册: username, nickname, the password twice and the invite code, with the login page's
// agreement. Narrow windows get the light-blue header band over a white sheet, wide ones a centred
// card; switching keeps what was typed (it lives in the state). After a success it shows its
// notice and returns to the login page 1 s later.
class RegisterPage final : public QWidget {
    Q_OBJECT
public:
    explicit RegisterPage(RegisterPageState::Services services = RegisterPageState::Services::defaults(),
                          QWidget* parent = nullptr);
    ~RegisterPage() override;

    RegisterPageState* state() const { return _state; }
    bool isWide() const { return _wide; }
    AppTextField* usernameField() const { return _fields[0]; }
    AppTextField* nicknameField() const { return _fields[1]; }
    AppTextField* passwordField() const { return _fields[2]; }
    AppTextField* confirmationField() const { return _fields[3]; }
    AppTextField* inviteField() const { return _fields[4]; }
    LoginButton* registerButton() const { return _submit; }
    AgreementCheckbox* agreement() const { return _agreement; }

private:
    QWidget* build(QWidget* context, bool wide);
    QWidget* buildForm(QWidget* parent);
    void refresh();
    void leave();

    RegisterPageState* _state;
    ResponsiveBuilder* _builder;
    bool _wide = false;
    QPointer<AppTextField> _fields[5];
    QPointer<QLabel> _usernameError;
    QPointer<QLabel> _passwordError;
    QPointer<QLabel> _confirmError;
    QPointer<QLabel> _result;
    QPointer<QAbstractButton> _toggles[2];
    QPointer<AgreementCheckbox> _agreement;
    QPointer<LoginButton> _submit;
    QPointer<QLabel> _version;
};

}  // namespace vontu

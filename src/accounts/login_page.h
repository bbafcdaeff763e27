#pragma once

#include "accounts/login_page_state.h"
#include "accounts/login_widgets.h"
#include "shell/app_navigator.h"
#include "shell/app_text_field.h"
#include "shell/status_label.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>

namespace vontu {

// The first page of every session: the username-and-password form, the accounts saved on this
// machine for quick re-login, the agreement that must be ticked, and the version line. Narrow
// windows (below 600) get the header band and the white sheet, wider ones the title bar and the
// centred card. Switching layouts keeps what was typed, the tick and the error text: they live
// in the page's LoginPageState, from which every layout is built.
class LoginPage final : public QWidget {
    Q_OBJECT
public:
    explicit LoginPage(LoginPageState::Services services = LoginPageState::Services::defaults(),
                       QWidget* parent = nullptr);
    ~LoginPage() override;

    LoginPageState* state() const { return _state; }
    bool isWide() const { return _wide; }
    AppTextField* usernameField() const { return _username; }
    AppTextField* passwordField() const { return _password; }
    QAbstractButton* passwordToggle() const { return _toggle; }
    LoginButton* loginButton() const { return _login; }
    QLabel* errorLabel() const { return _error; }
    AgreementCheckbox* agreement() const { return _agreement; }
    SavedAccountsList* savedAccountsList() const { return _saved; }
    QLabel* versionLabel() const { return _version; }
    QAbstractButton* registerLink() const { return _register; }
    QAbstractButton* networkSettingsLink() const { return _network; }

    // Where pages come from that this page opens; the root view installs them. Without a
    // register or node-selection page their links are not shown.
    using HomePageFactory = std::function<QWidget*(const QVariantMap& user)>;
    using PageFactory = std::function<QWidget*()>;
    static void setHomePageFactory(HomePageFactory factory);
    static void setRegisterPageFactory(PageFactory factory);
    static void setNodeSelectionPageFactory(PageFactory factory);

    // The user agreement and the privacy policy on the product's web host.
    static QUrl userAgreementUrl();
    static QUrl privacyPolicyUrl();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildNarrow(QWidget* context);
    QWidget* buildWide(QWidget* context);
    // The parts both layouts share, created afresh for the layout being built. The narrow layout
    // scales its design units with the window; the wide one takes them as they are.
    QWidget* buildFormFields(QWidget* parent, bool scaled, bool agreementLast);
    QWidget* buildSavedAccounts(QWidget* parent);
    QLabel* buildVersionLine(QWidget* parent, bool scaled);
    void onMetricsChanged();
    void refresh();
    void refreshSavedAccounts();
    void copyFormFromState();
    void openHome(const QVariantMap& user);
    void openDocument(const QString& which);

    LoginPageState* _state;
    ResponsiveBuilder* _builder = nullptr;
    bool _wide = false;
    bool _opened = false;
    bool _rebuildQueued = false;
    double _builtTextScale = 1.0;
    QPointer<AppTextField> _username;
    QPointer<AppTextField> _password;
    QPointer<QAbstractButton> _toggle;
    QPointer<LoginButton> _login;
    QPointer<StatusLabel> _error;
    QPointer<AgreementCheckbox> _agreement;
    QPointer<QWidget> _savedHost;
    QPointer<SavedAccountsList> _saved;
    QPointer<QLabel> _version;
    QPointer<QAbstractButton> _register;
    QPointer<QAbstractButton> _network;
    QList<SavedAccount> _shownAccounts;
};

}  // namespace vontu

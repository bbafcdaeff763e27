#pragma once

#include "accounts/saved_account.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace vontu {

// The state of the login page and the sign-in flow, without widgets: the form, the agreement,
// the saved accounts offered for quick re-login, and submitLogin / onLoginSuccess, which turn a
// username and a password into a signed-in session (credentials stored, the user's store open,
// the link restarted with the new token, the account remembered). The page mirrors its fields
// into this object and rebuilds on changed().
//
// Everything runs on the main event loop. Coroutines check after every wait that the state still
// exists (the page owns it) and drop their result otherwise.
class LoginPageState final : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxFieldLength = 30;

    // The services the flow drives; defaults() gives the process-wide ones. Tests replace single
    // steps to make them fail.
    struct Services {
        std::function<QCoro::Task<QVariantMap>(QString username, QString password)> login;
        std::function<QCoro::Task<>(QString userId)> openStore;
        // The link forgets the last session and takes the new user's (user id, token).
        std::function<void(QString userId, std::optional<QString> token)> resetLink;
        // Starts the link's connection with the token (not awaited).
        std::function<void(std::optional<QString> token)> connectLink;
        std::function<QCoro::Task<bool>()> registerPush;
        static Services defaults();
    };

    explicit LoginPageState(Services services = Services::defaults(), QObject* parent = nullptr);
    ~LoginPageState() override;

    // ---- The form
    QString username() const { return _username; }
    QString password() const { return _password; }
    void setUsername(const QString& text);
    void setPassword(const QString& text);
    bool agreed() const { return _agreed; }
    void setAgreed(bool agreed);
    bool obscurePassword() const { return _obscurePassword; }
    void toggleObscurePassword();
    bool isLoading() const { return _isLoading; }
    std::optional<QString> errorText() const { return _errorText; }
    // The trimmed username and the password (as typed) are both non-empty.
    bool canSubmit() const { return _canSubmit; }
    // Whether 登录 is enabled: not signing in, agreement ticked, form complete. Also false while a
    // successful sign-in is completing, so no second attempt starts then.
    bool isLoginEnabled() const;
    QList<SavedAccount> savedAccounts() const { return _savedAccounts; }
    QString versionText() const { return _versionText; }

    // ---- Operations
    // When the page opens: the saved accounts and the version line load (not awaited).
    void open();
    // The flow. Does nothing unless isLoginEnabled().
    QCoro::Task<> submitLogin();
    QCoro::Task<> onLoginSuccess(QVariantMap result);
    // The password field's submit action: submits only when 登录 would be enabled.
    void submitFromPasswordField();
    QCoro::Task<> reloadSavedAccounts();
    void loadPackageInfo();
    // Fills the form from the account: its username, and its saved password when there is one
    // (else the password is cleared and the password field asked to take the focus).
    QCoro::Task<> selectSavedAccount(SavedAccount account);
    QCoro::Task<> removeSavedAccount(SavedAccount account);

    // The failure texts the flow shows.
    static QString rateLimitedText() { return QStringLiteral("登录尝试过于频繁，请15分钟后再试"); }
    static QString missingUserText() { return QStringLiteral("登录异常：未获取到用户信息，请重试"); }
    static QString storeFailedText() { return QStringLiteral("登录信息保存失败，请重试"); }
    // A failure message carrying the forced-update marker: the notice and the download address.
    struct ForceUpdateNotice {
        QString notice;
        QString url;
    };
    static std::optional<ForceUpdateNotice> parseForceUpdate(const QString& message);
    // "1.0.3+103" -> "1.0.3(103)".
    static QString versionLine(const QString& release);

signals:
    // Any shown field changed (one signal per rebuild).
    void changed();
    // The state set the fields' texts (a saved account was chosen); the page copies them.
    void formFilled();
    void passwordFocusRequested();
    // The forced-update dialog (版本更新) is to be shown.
    void forceUpdateRequested(const QString& notice, const QString& url);
    // Signed in: the login page is to be replaced by the home page. user is the answer's "user".
    void signedIn(const QVariantMap& user);

private:
    void updateCanSubmit();
    static QCoro::Task<> runServiceStartUp(Services services, QString userId, std::optional<QString> token,
                                           QVariantMap user, QString typedUsername, QString password);

    Services _services;
    QString _username;
    QString _password;
    bool _agreed = false;
    bool _obscurePassword = true;
    bool _isLoading = false;
    bool _completing = false;
    bool _canSubmit = false;
    std::optional<QString> _errorText;
    QList<SavedAccount> _savedAccounts;
    QString _versionText;
};

}  // namespace vontu

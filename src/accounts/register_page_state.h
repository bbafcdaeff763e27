#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace vontu {

class Timer;

// The state of the register page: the five inputs, the checks that follow every keystroke in the
// watched fields, the registration request and the notice that closes the page 1 s after a
// success. It signs nobody in: after registering, the user logs in on the login page.
class RegisterPageState final : public QObject {
    Q_OBJECT
public:
    struct Services {
        std::function<QCoro::Task<QVariantMap>(std::optional<QString> displayName, std::optional<QString> inviteCode,
                                               QString password, QString username)>
            registerAccount;
        // Removes markup from the names typed (until the groups' tag filter is wired in, the
        // identity: the server and every view keep names as plain text anyway).
        std::function<QString(const QString&)> stripTags;
        // The invite code that is sent as none (a setting of the build).
        QString noInviteCode;
        static Services defaults();
    };

    explicit RegisterPageState(Services services = Services::defaults(), QObject* parent = nullptr);
    ~RegisterPageState() override;

    // The page calls these on every change of its fields; the nickname is not checked.
    void setUsername(const QString& text);
    void setNickname(const QString& text);
    void setPassword(const QString& text);
    void setConfirmation(const QString& text);
    void setInviteCode(const QString& text);
    void setAgreed(bool agreed);
    void setObscurePassword(bool obscure);
    void setObscureConfirm(bool obscure);

    const QString& username() const { return _username; }
    const QString& nickname() const { return _nickname; }
    const QString& password() const { return _password; }
    const QString& confirmation() const { return _confirmation; }
    const QString& inviteCode() const { return _inviteCode; }
    bool agreed() const { return _agreed; }
    bool isLoading() const { return _isLoading; }
    bool canSubmit() const { return _canSubmit; }
    bool obscurePassword() const { return _obscurePassword; }
    bool obscureConfirm() const { return _obscureConfirm; }
    const std::optional<QString>& usernameError() const { return _usernameError; }
    const std::optional<QString>& passwordError() const { return _passwordError; }
    const std::optional<QString>& confirmError() const { return _confirmError; }
    const std::optional<QString>& errorText() const { return _errorText; }
    const std::optional<QString>& successText() const { return _successText; }
    const QString& versionText() const { return _versionText; }

    // The 注册 button and the invite-code field's done action: only when not loading, agreed and
    // every rule passes.
    bool canPress() const { return !_isLoading && _agreed && _canSubmit; }
    void validate();
    void loadPackageInfo();
    // Sends the registration (does nothing unless canPress()).
    QCoro::Task<> submit();
    // The page is gone: answers and the close timer are dropped.
    void close() { _shown = false; }
    bool isShown() const { return _shown; }

    static constexpr int kCloseDelayMs = 1000;

signals:
    void changed();
    // 1 s after a success, while the page is shown: it returns to the login page.
    void closeRequested();

private:
    Services _services;
    QString _username;
    QString _nickname;
    QString _password;
    QString _confirmation;
    QString _inviteCode;
    bool _agreed = false;
    bool _isLoading = false;
    bool _canSubmit = false;
    bool _obscurePassword = true;
    bool _obscureConfirm = true;
    bool _shown = true;
    std::optional<QString> _usernameError;
    std::optional<QString> _passwordError;
    std::optional<QString> _confirmError;
    std::optional<QString> _errorText;
    std::optional<QString> _successText;
    QString _versionText;
    std::unique_ptr<Timer> _closeTimer;
};

}  // namespace vontu

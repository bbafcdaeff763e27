/*
 * Keeps what is typed into the registration form, works out whether it may be sent, and sends it.
 * A changed username, password, confirmation or invite code runs validate(), which recomputes the
 * field errors and _canSubmit and emits changed(). submit() hands the prepared values to the
 * injected registerAccount, turns the answer into _errorText or _successText, and after a success
 * starts the timer behind closeRequested(). close() merely clears _shown, so submit() checks it
 * once the answer is in and the timer checks it before emitting.
 */
#include "accounts/register_page_state.h"

#include "accounts/auth_service.h"
#include "accounts/login_page_state.h"
#include "diagnostics/app_log.h"
#include "net/api_client.h"
#include "platform/build_settings.h"
#include "platform/clock.h"

#include <QPointer>
#include <QRegularExpression>

namespace vontu {

namespace {

constexpr int kMinUsername = 3;
constexpr int kMinPassword = 6;

bool usernameAllowed(const QString& username) {
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z0-9_]+$"));
    return pattern.match(username).hasMatch();
}

// Awaiting here keeps auth alive in the coroutine frame until the request has answered; returning
// the inner task directly would destroy auth first.
QCoro::Task<QVariantMap> registerOverApi(std::optional<QString> displayName, std::optional<QString> inviteCode, QString password,
                                         QString username) {
    AuthService auth(ApiClient::instance());
    co_return co_await auth.registerAccount(std::move(displayName), std::move(inviteCode), std::move(password),
                                            std::move(username));
}

}  // namespace

RegisterPageState::Services RegisterPageState::Services::defaults() {
    Services s;
    s.registerAccount = registerOverApi;
    s.stripTags = [](const QString& text) { return text; };
    s.noInviteCode = build::noInviteCode();
    return s;
}

RegisterPageState::RegisterPageState(Services services, QObject* parent) : QObject(parent), _services(std::move(services)) {}

// Defined here because deleting the unique_ptr<Timer> needs the complete type, which the header
// only forward-declares.
RegisterPageState::~RegisterPageState() = default;

void RegisterPageState::setUsername(const QString& text) {
    // Writing the same text again emits nothing, so a listener of changed() that sets the field
    // back does not loop.
    if (text == _username) return;
    _username = text;
    validate();
}

void RegisterPageState::setNickname(const QString& text) {
    _nickname = text;
}

void RegisterPageState::setPassword(const QString& text) {
    if (text == _password) return;
    _password = text;
    validate();
}

void RegisterPageState::setConfirmation(const QString& text) {
    if (text == _confirmation) return;
    _confirmation = text;
    validate();
}

void RegisterPageState::setInviteCode(const QString& text) {
    if (text == _inviteCode) return;
    _inviteCode = text;
    validate();
}

void RegisterPageState::setAgreed(bool agreed) {
    if (agreed == _agreed) return;
    _agreed = agreed;
    emit changed();
}

void RegisterPageState::setObscurePassword(bool obscure) {
    _obscurePassword = obscure;
    emit changed();
}

void RegisterPageState::setObscureConfirm(bool obscure) {
    _obscureConfirm = obscure;
    emit changed();
}

// Checks all watched fields together because they depend on each other: with "secret1" typed
// twice, changing the password to "secret12" must raise the confirmation error. An empty field
// shows no error but still blocks _canSubmit. "ab" fails on length, "ab!" on its characters.
void RegisterPageState::validate() {
    const QString username = _username.trimmed();
    const QString invite = _inviteCode.trimmed();
    const bool usernameOk = username.size() >= kMinUsername && usernameAllowed(username);
    if (username.isEmpty())
        _usernameError.reset();
    else if (username.size() < kMinUsername)
        _usernameError = QStringLiteral("账号名称至少需要 3 个字符");
    else if (!usernameAllowed(username))
        _usernameError = QStringLiteral("账号名称仅允许英文字母、数字和下划线");
    else
        _usernameError.reset();
    // The password is measured and later sent untrimmed, so spaces count towards the six
    // characters.
    if (!_password.isEmpty() && _password.size() < kMinPassword)
        _passwordError = QStringLiteral("密码至少需要 6 个字符");
    else
        _passwordError.reset();
    if (!_confirmation.isEmpty() && _confirmation != _password)
        _confirmError = QStringLiteral("两次输入的密码不一致");
    else
        _confirmError.reset();
    _canSubmit = usernameOk && _password.size() >= kMinPassword && !_confirmation.isEmpty() && _confirmation == _password &&
                 !invite.isEmpty();
    emit changed();
}

void RegisterPageState::loadPackageInfo() {
    // The package information is part of the build here; it is there at once.
    _versionText = LoginPageState::versionLine(build::release());
    emit changed();
}

QCoro::Task<> RegisterPageState::submit() {
    if (!canPress()) co_return;
    // The state may be destroyed while the request runs; self turns null then, and must be tested
    // before any member is read.
    QPointer<RegisterPageState> self(this);
    _isLoading = true;
    _errorText.reset();
    _successText.reset();
    emit changed();

    std::optional<QString> invite = _inviteCode.trimmed();
    // validate() demands a non-empty invite code, so a user without one types this agreed value
    // and the request carries nullopt.
    if (*invite == _services.noInviteCode) invite.reset();
    const QString username = _services.stripTags(_username.trimmed());
    const QString nickname = _nickname.trimmed();
    std::optional<QString> displayName;
    if (!nickname.isEmpty()) displayName = _services.stripTags(nickname);

    QCoro::Task<QVariantMap> request = _services.registerAccount(std::move(displayName), std::move(invite), _password, username);
    const QVariantMap result = co_await request;
    if (!self || !_shown) co_return;
    _isLoading = false;
    // A missing "success" entry also reads as false and counts as a refusal.
    if (result.value(QStringLiteral("success")).toBool() != true) {
        const QString message = result.value(QStringLiteral("message")).toString();
        _errorText = message.isEmpty() ? QStringLiteral("注册失败") : message;
        appLog(QStringLiteral("[Register] registration refused: ") + *_errorText);
        emit changed();
        co_return;
    }
    _successText = QStringLiteral("注册成功，请返回登录。");
    emit changed();
    _closeTimer = std::make_unique<Timer>();
    _closeTimer->setSingleShot(true);
    // close() does not stop the timer, hence the check of _shown.
    connect(_closeTimer.get(), &Timer::timeout, this, [this] {
        if (_shown) emit closeRequested();
    });
    _closeTimer->start(kCloseDelayMs);
}

}  // namespace vontu

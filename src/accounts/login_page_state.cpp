/*
 * Holds the login form's data and drives a sign-in from the typed credentials to a running
 * session. Edits feed a cached submit flag, and views learn of changes through signals. A submit
 * awaits the login call, then either turns the answer into an error text or an update notice, or
 * stores the session and starts the services. Work that resumes after a wait checks a QPointer
 * before touching members, because the object may be destroyed while a coroutine is suspended. The
 * login call and service start-up go through replaceable functions, while storage, preferences and
 * saved accounts are reached through singletons.
 */
#include "accounts/login_page_state.h"

#include "accounts/auth_service.h"
#include "accounts/saved_accounts_service.h"
#include "accounts/secure_storage.h"
#include "diagnostics/crash_reporter.h"
#include "diagnostics/print_hook.h"
#include "messaging/ws_service.h"
#include "net/api_client.h"
#include "net/api_helpers.h"
#include "platform/async.h"
#include "platform/build_settings.h"
#include "platform/clock.h"
#include "platform/preferences.h"
#include "shell/push_service.h"
#include "store/local_database.h"

#include <QPointer>

namespace vontu {

namespace {

const QString kForceUpdateMarker = QStringLiteral("|force_update|");

// The arguments are taken by value and the service is a local, so all three live in the coroutine
// frame until the request finishes, whatever the caller does meanwhile.
QCoro::Task<QVariantMap> loginOverApi(QString username, QString password) {
    AuthService auth(ApiClient::instance());
    co_return co_await auth.login(std::move(username), std::move(password));
}

// Push registration runs beside the sign-in, so its exception is logged here and cannot disturb
// the steps that follow. The bool result is dropped.
QCoro::Task<> logPushFailure(QCoro::Task<bool> registration) {
    try {
        co_await std::move(registration);
    } catch (...) {
        printHook(QStringLiteral("[Login] 推送注册失败: ") + currentExceptionText());
    }
}

// A text under the key: strings as they are, whole numbers in decimal; nullopt otherwise.
std::optional<QString> textOf(const QVariantMap& map, const QString& key) {
    const QVariant v = map.value(key);
    if (!v.isValid() || v.isNull()) return std::nullopt;
    // An empty string comes back as an empty string, not as nullopt, so callers that need content
    // must test for both, as onLoginSuccess does for the user id.
    if (v.typeId() == QMetaType::QString) return v.toString();
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int) {
        const QString t = stringOrEmpty(v);
        return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
    }
    return std::nullopt;
}

}  // namespace

LoginPageState::Services LoginPageState::Services::defaults() {
    Services s;
    s.login = [](QString username, QString password) { return loginOverApi(std::move(username), std::move(password)); };
    s.openStore = [](QString userId) { return LocalDatabase::instance().openForUser(std::move(userId)); };
    s.resetLink = [](QString userId, std::optional<QString> token) {
        WsService::instance().beginSession(WsSession{std::move(userId), std::move(token)});
    };
    // Connecting is started and not awaited: sign-in goes on without waiting for the link to come
    // up.
    s.connectLink = [](std::optional<QString> token) {
        fireAndForget(WsService::instance().connect(std::move(token)), QStringLiteral("WsService.connect"));
    };
    s.registerPush = [] { return PushService::instance().registerPush(); };
    return s;
}

LoginPageState::LoginPageState(Services services, QObject* parent) : QObject(parent), _services(std::move(services)) {}

LoginPageState::~LoginPageState() = default;

void LoginPageState::setUsername(const QString& text) {
    if (text == _username) return;
    _username = text;
    updateCanSubmit();
}

void LoginPageState::setPassword(const QString& text) {
    if (text == _password) return;
    _password = text;
    updateCanSubmit();
}

// Emits only when the flag flips. With a username present, typing "a" as the password enables
// submitting and signals; extending it to "ab" signals nothing. The username is trimmed for the
// test but the password is not, since spaces may belong to it.
void LoginPageState::updateCanSubmit() {
    const bool value = !_username.trimmed().isEmpty() && !_password.isEmpty();
    if (value == _canSubmit) return;
    _canSubmit = value;
    emit changed();
}

void LoginPageState::setAgreed(bool agreed) {
    if (agreed == _agreed) return;
    _agreed = agreed;
    emit changed();
}

void LoginPageState::toggleObscurePassword() {
    _obscurePassword = !_obscurePassword;
    emit changed();
}

// _isLoading covers the request and _completing the storing and start-up after it, so a second
// submit is refused during both phases.
bool LoginPageState::isLoginEnabled() const {
    return !_isLoading && !_completing && _agreed && _canSubmit;
}

void LoginPageState::open() {
    fireAndForget(reloadSavedAccounts(), QStringLiteral("LoginPageState.reloadSavedAccounts"));
    loadPackageInfo();
}

void LoginPageState::submitFromPasswordField() {
    if (!isLoginEnabled()) return;
    fireAndForget(submitLogin(), QStringLiteral("LoginPageState.submitLogin"));
}

// Splits "notice|force_update|url" into its two sides. Either side may be empty, and anything
// after a second marker is dropped. Without the marker the result is nullopt and the message is an
// ordinary one.
std::optional<LoginPageState::ForceUpdateNotice> LoginPageState::parseForceUpdate(const QString& message) {
    if (!message.contains(kForceUpdateMarker)) return std::nullopt;
    const QStringList pieces = message.split(kForceUpdateMarker);
    return ForceUpdateNotice{pieces.value(0), pieces.size() > 1 ? pieces.at(1) : QString()};
}

// "1.2.3+45" becomes "1.2.3(45)", and "1.2.3" stays as it is. Only the first plus sign divides
// name from build.
QString LoginPageState::versionLine(const QString& release) {
    if (release.isEmpty()) return {};
    const QString name = release.section(QLatin1Char('+'), 0, 0);
    const QString build = release.section(QLatin1Char('+'), 1);
    return build.isEmpty() ? name : name + QLatin1Char('(') + build + QLatin1Char(')');
}

void LoginPageState::loadPackageInfo() {
    // The package information is part of the build here; it is there at once.
    _versionText = versionLine(build::release());
    emit changed();
}

QCoro::Task<> LoginPageState::reloadSavedAccounts() {
    QPointer<LoginPageState> self(this);
    QList<SavedAccount> accounts;
    try {
        accounts = co_await SavedAccountsService::instance().getSwitchableAccounts();
    } catch (...) {
        printHook(QStringLiteral("[SavedAccountsService] 读取已保存账号失败: ") + currentExceptionText());
    }
    if (!self) co_return;
    // After a failed read the list is still empty here, so the page shows no saved accounts
    // instead of an error.
    _savedAccounts = accounts;
    emit changed();
}

// The account is taken by value because the coroutine suspends, and a reference into the caller's
// list might not outlive the wait.
QCoro::Task<> LoginPageState::selectSavedAccount(SavedAccount account) {
    QPointer<LoginPageState> self(this);
    _username = account.username;
    std::optional<QString> saved;
    try {
        saved = co_await SavedAccountsService::instance().getSavedPassword(account.userId);
    } catch (...) {
        printHook(QStringLiteral("[SavedAccountsService] 读取已保存密码失败: ") + currentExceptionText());
    }
    if (!self) co_return;
    const bool havePassword = saved && !saved->isEmpty();
    _password = havePassword ? *saved : QString();
    // Set directly instead of through updateCanSubmit, as changed is emitted below in any case and
    // would otherwise go out twice when the flag flips.
    _canSubmit = !_username.trimmed().isEmpty() && !_password.isEmpty();
    emit formFilled();
    emit changed();
    // The focus request comes after formFilled, so listeners have had the new texts before the
    // user is sent to the empty password.
    if (!havePassword) emit passwordFocusRequested();
}

QCoro::Task<> LoginPageState::removeSavedAccount(SavedAccount account) {
    QPointer<LoginPageState> self(this);
    co_await SavedAccountsService::instance().removeAccount(account.userId);
    if (!self) co_return;
    // Rereads the stored list instead of editing the local copy, so what is shown matches what the
    // service holds.
    co_await reloadSavedAccounts();
}

// Runs one attempt: request, then onLoginSuccess or an error text. The enabled check is repeated
// here because callers can reach this without submitFromPasswordField.
QCoro::Task<> LoginPageState::submitLogin() {
    if (!isLoginEnabled()) co_return;
    QPointer<LoginPageState> self(this);
    _isLoading = true;
    _errorText.reset();
    emit changed();

    const QString username = _username.trimmed();
    const QString password = _password;
    QCoro::Task<QVariantMap> request = _services.login(username, password);
    const QVariantMap result = co_await std::move(request);
    if (!self) co_return;
    _isLoading = false;
    emit changed();

    const QVariant success = result.value(QStringLiteral("success"));
    // Only a real boolean true counts as success; a text "true" or a number 1 takes the failure
    // path.
    if (success.typeId() == QMetaType::Bool && success.toBool()) {
        try {
            co_await onLoginSuccess(result);
        } catch (...) {
            // The credentials could not be stored: nothing was started, and the user may try
            // again. The error also goes to the global error handling.
            reportUncaughtError(QStringLiteral("LoginPageState.onLoginSuccess"), currentExceptionText());
            if (!self) co_return;
            _completing = false;
            _errorText = storeFailedText();
            emit changed();
        }
        co_return;
    }

    const QVariant status = result.value(QStringLiteral("statusCode"));
    const std::optional<qint64> statusCode =
        status.isValid() && !status.isNull() ? std::optional<qint64>(asInt(status)) : std::nullopt;
    const QVariant rawMessage = result.value(QStringLiteral("message"));
    QString message = rawMessage.isValid() && !rawMessage.isNull() ? stringOrEmpty(rawMessage) : QString();
    // The update marker is looked for before any error text is set, so a forced update raises the
    // notice and leaves the error line empty.
    if (rawMessage.typeId() == QMetaType::QString) {
        if (const auto update = parseForceUpdate(message)) {
            emit forceUpdateRequested(update->notice, update->url);
            co_return;
        }
    }
    if (message.trimmed().isEmpty()) message = QStringLiteral("登录失败");
    // Status 429 replaces whatever message the server sent. A missing status is nullopt, which
    // never equals 429, so the message stands.
    _errorText = statusCode == 429 ? rateLimitedText() : message;
    emit changed();
}

QCoro::Task<> LoginPageState::onLoginSuccess(QVariantMap result) {
    QPointer<LoginPageState> self(this);
    // What the rest needs is copied now: the steps go on even when the page closes meanwhile.
    const Services services = _services;
    const QString typedUsername = _username.trimmed();
    const QString password = _password;
    // Keeps the login button disabled from here on, now that _isLoading is already cleared.
    _completing = true;
    emit changed();

    auto& prefs = Preferences::instance();
    const std::optional<QString> token = textOf(result, QStringLiteral("token"));
    // A missing or non-map value gives an empty map, hence no id, and ends in the branch below.
    const QVariantMap user = result.value(QStringLiteral("user")).toMap();
    const std::optional<QString> userId = textOf(user, QStringLiteral("id"));

    // Without a user id the answer is no sign-in at all: nothing is stored, not even the token.
    if (!userId || userId->isEmpty()) {
        _completing = false;
        _errorText = missingUserText();
        emit changed();
        co_return;
    }

    auto& storage = SecureStorage::instance();
    if (token) {
        // These writes are awaited before start-up, so an exception from one leaves for
        // submitLogin's handler before any service is touched.
        co_await storage.writeToken(*token);
        ApiClient::instance().setToken(*token);
    }
    co_await storage.writeUserId(*userId);
    co_await prefs.setString(QStringLiteral("userId"), *userId);
    CrashReporter::setUser(*userId);
    for (const QString& key : {QStringLiteral("avatarUrl"), QStringLiteral("displayName"), QStringLiteral("username")}) {
        if (const auto value = textOf(user, key)) co_await prefs.setString(key, *value);
    }

    // Start-up catches its own exceptions, so signedIn follows even when a service failed to
    // start.
    co_await runServiceStartUp(services, *userId, token, user, typedUsername, password);
    if (!self) co_return;
    _completing = false;
    emit signedIn(user);
}

// Takes everything by value and touches no members, which lets it run to the end after the page
// has closed.
QCoro::Task<> LoginPageState::runServiceStartUp(Services services, QString userId, std::optional<QString> token,
                                                QVariantMap user, QString typedUsername, QString password) {
    try {
        // The user's store is opened before the link is reset and connected. If opening throws,
        // the remaining steps are skipped, including saving the account.
        co_await services.openStore(userId);
        services.resetLink(userId, token);
        services.connectLink(token);
        fireAndForget(logPushFailure(services.registerPush()), QStringLiteral("PushService.register"));

        SavedAccount account;
        account.userId = userId;
        const std::optional<QString> name = textOf(user, QStringLiteral("username"));
        // The typed name stands in when the answer carries no username, so the saved entry can
        // still refill the form later.
        account.username = name ? *name : typedUsername;
        account.displayName = textOf(user, QStringLiteral("displayName")).value_or(QString());
        account.avatarUrl = textOf(user, QStringLiteral("avatarUrl"));
        account.lastLoginAtUs = Clock::instance().nowUs();
        auto& saved = SavedAccountsService::instance();
        co_await saved.saveAccount(account);
        co_await saved.savePassword(userId, password);
        co_await saved.markActiveSession(userId);
    } catch (...) {
        printHook(QStringLiteral("[Login] 登录后初始化服务失败: ") + currentExceptionText());
    }
}

}  // namespace vontu

// The sign-in flow: against the test server end to end (keyring, API client, the user's store,
// the link, the saved-account files), and with single steps replaced where a failure must be
// provoked.

#include "accounts/login_page_state.h"
#include "accounts/saved_accounts_service.h"
#include "accounts/secure_storage.h"
#include "diagnostics/print_hook.h"
#include "support/engine_idle.h"
#include "messaging/ws_service.h"
#include "net/net_fixture.h"
#include "platform/connectivity.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"
#include "shell/push_service.h"
#include "store/local_database.h"
#include "support/seed_ids.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runTask;
using test::runUntil;
using Json = nlohmann::ordered_json;

using test::kAlice;

// Lines of the print hook while alive.
class PrintCapture {
public:
    PrintCapture() : _previous(currentPrintHook()) {
        setPrintHook([this](const QString& line) { lines.append(line); });
    }
    ~PrintCapture() { setPrintHook(_previous); }
    int count(const QString& part) const {
        int n = 0;
        for (const auto& l : lines) n += l.contains(part) ? 1 : 0;
        return n;
    }
    QStringList lines;

private:
    PrintHook _previous;
};

QJsonArray linkSessions(test::DevServerFixture& server) {
    return test::httpGet(server.url("/__test/link/sessions")).json().value("data").toArray();
}

// The messages that authenticated sockets of the user sent, oldest first.
QJsonArray receivedBy(test::DevServerFixture& server, const QString& userId) {
    QJsonArray out;
    for (const auto& s : linkSessions(server)) {
        const QJsonObject session = s.toObject();
        if (session.value("userId").toString() != userId) continue;
        for (const auto& r : session.value("received").toArray()) out.append(r);
    }
    return out;
}

// The process-wide services as the start-up wires them, pointed at the test server. The real
// keyring is used inside the test session's keyring, the in-memory store elsewhere.
class SignInTest : public test::NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        if (qgetenv("VONTU_IN_KEYRING_SESSION") == "1") SecretStore::setInstance(nullptr);
        Connectivity::instance().ignoreSystemForTests();
        ApiClient::instance().setBaseUrl(server.httpBase());
        WsHooks& hooks = WsService::instance().hooks();
        hooks.pushOnResume = [] { return PushService::instance().onResume(); };
        hooks.pushClearVoipToken = [] { return PushService::instance().clearVoipToken(); };
        hooks.dropApiToken = [] { ApiClient::instance().clearToken(); };
        WsService::instance().setBaseUrl(server.wsBase());
    }
    void TearDown() override {
        test::waitForEngineIdle(WsService::instance());
        WsService::instance().disconnect();
        WsService::instance().setHooks({});
        WsService::instance().setBaseUrl(QString());
        runTask(LocalDatabase::instance().closeForLogout());
        runTask(SecureStorage::instance().clearSession());
        SavedAccountsService::instance().waitIdle();
        NetTest::TearDown();
    }
    // A state whose form is filled and ticked.
    std::unique_ptr<LoginPageState> filledState(const QString& user, const QString& password,
                                                LoginPageState::Services services = LoginPageState::Services::defaults()) {
        auto state = std::make_unique<LoginPageState>(std::move(services));
        state->setUsername(user);
        state->setPassword(password);
        state->setAgreed(true);
        return state;
    }
    QByteArray readFile(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    int voipClears() { return requestsTo(server, "/api/push/voip-token/clear").size(); }

    test::DevServerFixture server;
    PrintCapture printed;
};

// A sign-in through the flow stores token and user id in the credential store, gives the API
// client the token, opens the user's own store file, restarts the link with the new token, cleans
// up the call-notification token after the authentication and records the account and this
// process in the shared files.
TEST_F(SignInTest, SignsInEndToEnd) {
    auto state = filledState(QStringLiteral("  alice "), QStringLiteral("alice-pass-1"));
    QVariantMap signedInUser;
    QObject::connect(state.get(), &LoginPageState::signedIn, [&](const QVariantMap& user) { signedInUser = user; });
    runTask(state->submitLogin());
    ASSERT_EQ(signedInUser.value("id").toString(), kAlice) << state->errorText().value_or("").toStdString();
    EXPECT_FALSE(state->errorText().has_value());
    EXPECT_FALSE(state->isLoading());

    const auto token = runTask(SecureStorage::instance().readToken());
    ASSERT_TRUE(token.has_value());
    if (qgetenv("VONTU_IN_KEYRING_SESSION") == "1") {
        EXPECT_TRUE(SecureStorage::instance().isPersistent());
    }
    EXPECT_EQ(runTask(SecureStorage::instance().readUserId()), std::optional<QString>(kAlice));
    EXPECT_EQ(ApiClient::instance().token(), token);
    auto& prefs = Preferences::instance();
    EXPECT_EQ(prefs.getString("userId"), std::optional<QString>(kAlice));
    EXPECT_EQ(prefs.getString("username"), std::optional<QString>(QStringLiteral("alice")));
    EXPECT_EQ(prefs.getString("displayName"), std::optional<QString>(QStringLiteral("Alice 爱丽丝")));

    auto& db = LocalDatabase::instance();
    EXPECT_EQ(db.currentUserId(), std::optional<QString>(kAlice));
    EXPECT_TRUE(db.hasOpenDatabase());
    EXPECT_TRUE(db.filePathFor(kAlice).endsWith(QLatin1String("/vontu_10001_v2.db")));
    EXPECT_TRUE(QFile::exists(db.filePathFor(kAlice)));

    ASSERT_TRUE(runUntil([] { return WsService::instance().isAuthenticated(); }, 10000));
    const QJsonArray received = receivedBy(server, kAlice);
    ASSERT_FALSE(received.isEmpty());
    const QJsonObject auth = received.at(0).toObject().value("message").toObject();
    EXPECT_EQ(auth.value("type").toString(), QStringLiteral("auth"));
    EXPECT_EQ(auth.value("token").toString(), *token);
    ASSERT_TRUE(runUntil([&] { return voipClears() == 1; }));
    const QJsonObject clearHeaders = requestsTo(server, "/api/push/voip-token/clear").at(0).toObject().value("headers").toObject();
    EXPECT_EQ(clearHeaders.value("authorization").toString(), QStringLiteral("Bearer ") + *token);
    EXPECT_TRUE(runUntil([&] { return printed.count("[Push] VoIP token cleared on server") == 1; }));

    auto& saved = SavedAccountsService::instance();
    const Json accounts = Json::parse(readFile(saved.accountsFile()).toStdString());
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0]["userId"], "10001");
    EXPECT_EQ(accounts[0]["username"], "alice");
    EXPECT_EQ(accounts[0]["displayName"], "Alice 爱丽丝");
    EXPECT_TRUE(parseIsoTimeUs(QString::fromStdString(accounts[0]["lastLoginAt"])).has_value());
    const Json sessions = Json::parse(readFile(saved.activeSessionsFile()).toStdString());
    EXPECT_EQ(sessions, Json({{"10001", std::to_string(QCoreApplication::applicationPid())}}));
    EXPECT_EQ(runTask(saved.getSavedPassword(kAlice)), std::optional<QString>(QStringLiteral("alice-pass-1")));
}

// Every authentication asks once for the call-notification token to be dropped; when that
// request fails, one line says so and the link works on.
TEST_F(SignInTest, EachAuthenticationClearsTheCallToken) {
    auto state = filledState(QStringLiteral("alice"), QStringLiteral("alice-pass-1"));
    runTask(state->submitLogin());
    ASSERT_TRUE(runUntil([&] { return voipClears() == 1; }, 10000));
    server.addFault({{"method", "POST"}, {"path", "/api/push/voip-token/clear"}, {"status", 503}, {"body", "{}"}});
    WsService::instance().forceReconnectNow();
    ASSERT_TRUE(runUntil([] { return WsService::instance().isAuthenticated(); }, 10000));
    ASSERT_TRUE(runUntil([&] { return printed.count("[Push] VoIP token clear error: ") == 1; }, 10000));
    EXPECT_EQ(printed.count("[Push] WS 连接建立，发送清除 PushKit token 指令"), 2);
    EXPECT_TRUE(WsService::instance().isAuthenticated());
}

// A forced logout from the server ends the session everywhere at once: the API client holds no
// token any more, whatever caused the logout, and the credential store is empty.
TEST_F(SignInTest, ForcedLogoutDropsTheApiToken) {
    auto state = filledState(QStringLiteral("alice"), QStringLiteral("alice-pass-1"));
    runTask(state->submitLogin());
    ASSERT_TRUE(runUntil([] { return WsService::instance().isAuthenticated(); }, 10000));
    ASSERT_TRUE(ApiClient::instance().token().has_value());
    QStringList reasons;
    QObject context;
    WsService::instance().listen(&WsService::forceLogoutStream, &context, [&](const QString& r) { reasons.append(r); });
    test::httpRequest("POST", server.url("/__test/link/push"),
                      QJsonDocument(QJsonObject{{"userId", kAlice}, {"frame", QJsonObject{{"type", "force_offline"}}}})
                          .toJson(QJsonDocument::Compact));
    ASSERT_TRUE(runUntil([&] { return !reasons.isEmpty(); }, 10000));
    EXPECT_EQ(reasons, QStringList{QStringLiteral("您的账号在其他设备上登录")});
    EXPECT_FALSE(ApiClient::instance().token().has_value());
    EXPECT_FALSE(runTask(SecureStorage::instance().readToken()).has_value());
}

// A wrong password shows the server's message and stores nothing.
TEST_F(SignInTest, WrongPasswordShowsServerMessage) {
    auto state = filledState(QStringLiteral("alice"), QStringLiteral("wrong"));
    bool signedIn = false;
    QObject::connect(state.get(), &LoginPageState::signedIn, [&] { signedIn = true; });
    runTask(state->submitLogin());
    EXPECT_EQ(state->errorText(), std::optional<QString>(QStringLiteral("用户名或密码错误")));
    EXPECT_FALSE(signedIn);
    EXPECT_FALSE(runTask(SecureStorage::instance().readToken()).has_value());
    EXPECT_FALSE(QFile::exists(SavedAccountsService::instance().accountsFile()));
}

// ---- With single steps replaced ----------------------------------------------------------------

// The flow with a scripted login answer and recording stand-ins for the store and the link.
class SignInStepsTest : public ::testing::Test {
protected:
    void SetUp() override {
        SecretStore::setInstance(std::make_unique<MemorySecretStore>());
        SecureStorage::instance().resetForTests();
        ApiClient::instance().resetForTests();
    }
    void TearDown() override {
        SavedAccountsService::instance().waitIdle();
        ApiClient::instance().resetForTests();
        SecretStore::setInstance(nullptr);
    }
    static QCoro::Task<QVariantMap> answerWith(QVariantMap answer) { co_return answer; }
    static QCoro::Task<> openedStore() { co_return; }
    static QCoro::Task<> failingStore() {
        throw std::runtime_error("disk full");
        co_return;
    }
    static QCoro::Task<bool> noPush() { co_return false; }

    LoginPageState::Services services() {
        LoginPageState::Services s;
        s.login = [this](QString user, QString password) {
            sentUser = user;
            sentPassword = password;
            ++logins;
            return answerWith(answer);
        };
        s.openStore = [this](QString userId) {
            steps.append("openStore:" + userId);
            return storeFails ? failingStore() : openedStore();
        };
        s.resetLink = [this](const QString&, const std::optional<QString>&) { steps.append("resetLink"); };
        s.connectLink = [this](std::optional<QString> token) { steps.append("connectLink:" + token.value_or("none")); };
        s.registerPush = [] { return noPush(); };
        return s;
    }
    std::unique_ptr<LoginPageState> state(const QString& user = QStringLiteral("alice"),
                                          const QString& password = QStringLiteral("pw")) {
        auto s = std::make_unique<LoginPageState>(services());
        s->setUsername(user);
        s->setPassword(password);
        s->setAgreed(true);
        QObject::connect(s.get(), &LoginPageState::signedIn, [this] { ++signedIn; });
        QObject::connect(s.get(), &LoginPageState::forceUpdateRequested,
                         [this](const QString& notice, const QString& url) { updates.append({notice, url}); });
        return s;
    }
    static QVariantMap success(QVariantMap user) {
        return {{"success", true}, {"token", "tok-1"}, {"user", user}};
    }

    test::TempHome home;
    QVariantMap answer;
    bool storeFails = false;
    QString sentUser;
    QString sentPassword;
    int logins = 0;
    int signedIn = 0;
    QStringList steps;
    QList<QStringList> updates;
};

// How each failed answer reads: the rate limit text for any 429 without the update marker, the
// update dialog (and no error text) whenever the marker is there, else the server's message or
// "登录失败".
TEST_F(SignInStepsTest, FailureTexts) {
    struct Case {
        QVariantMap answer;
        std::optional<QString> error;
        QStringList update;  // notice, url
    } cases[] = {
        {{{"success", false}, {"statusCode", 429}, {"message", "too many"}}, LoginPageState::rateLimitedText(), {}},
        {{{"success", false}, {"statusCode", 429}, {"message", "请更新|force_update|https://dl.example/x"}}, std::nullopt,
         {"请更新", "https://dl.example/x"}},
        {{{"success", false}, {"statusCode", 403}, {"message", "新版本可用|force_update|"}}, std::nullopt, {"新版本可用", ""}},
        {{{"success", false}, {"message", "a|force_update|u|force_update|rest"}}, std::nullopt, {"a", "u"}},
        {{{"success", false}}, QStringLiteral("登录失败"), {}},
        {{{"success", false}, {"message", "用户名或密码错误"}, {"statusCode", 401}}, QStringLiteral("用户名或密码错误"), {}},
        {{{"success", "true"}, {"message", "odd"}}, QStringLiteral("odd"), {}},
    };
    for (const auto& c : cases) {
        answer = c.answer;
        updates.clear();
        auto s = state();
        runTask(s->submitLogin());
        EXPECT_EQ(s->errorText(), c.error) << c.answer.value("message").toString().toStdString();
        EXPECT_EQ(updates.isEmpty() ? QStringList() : updates.first(), c.update);
        EXPECT_FALSE(s->isLoading());
        EXPECT_TRUE(s->isLoginEnabled());
    }
    EXPECT_EQ(signedIn, 0);
    EXPECT_TRUE(steps.isEmpty());
    EXPECT_FALSE(runTask(SecureStorage::instance().readToken()).has_value());
}

// The username goes trimmed, the password exactly as typed, and it is saved exactly as typed; a
// user without username or display name is saved under the typed name with an empty display name.
TEST_F(SignInStepsTest, TypedTextsAndSavedAccount) {
    answer = success({{"id", "10001"}});
    auto s = state(QStringLiteral("  alice  "), QStringLiteral(" p w "));
    runTask(s->submitLogin());
    EXPECT_EQ(sentUser, QStringLiteral("alice"));
    EXPECT_EQ(sentPassword, QStringLiteral(" p w "));
    EXPECT_EQ(signedIn, 1);
    EXPECT_EQ(steps, (QStringList{"openStore:10001", "resetLink", "connectLink:tok-1"}));
    auto& saved = SavedAccountsService::instance();
    const auto accounts = runTask(saved.loadAccounts());
    ASSERT_EQ(accounts.size(), 1);
    EXPECT_EQ(accounts.at(0).username, QStringLiteral("alice"));
    EXPECT_EQ(accounts.at(0).displayName, QString());
    EXPECT_FALSE(accounts.at(0).avatarUrl.has_value());
    EXPECT_EQ(runTask(saved.getSavedPassword("10001")), std::optional<QString>(QStringLiteral(" p w ")));
    EXPECT_EQ(ApiClient::instance().token(), std::optional<QString>(QStringLiteral("tok-1")));
}

// An answer without a user id is a failed sign-in: it stores nothing, the token included, and
// starts nothing.
TEST_F(SignInStepsTest, SuccessWithoutUserIdStoresNothing) {
    for (const QVariantMap& a : {QVariantMap{{"success", true}, {"token", "tok-1"}},
                                 success({{"username", "alice"}}), success({{"id", ""}})}) {
        answer = a;
        auto s = state();
        runTask(s->submitLogin());
        EXPECT_EQ(s->errorText(), std::optional<QString>(LoginPageState::missingUserText()));
        EXPECT_TRUE(s->isLoginEnabled());
    }
    EXPECT_EQ(signedIn, 0);
    EXPECT_TRUE(steps.isEmpty());
    EXPECT_FALSE(runTask(SecureStorage::instance().readToken()).has_value());
    EXPECT_FALSE(ApiClient::instance().token().has_value());
    EXPECT_FALSE(Preferences::instance().containsKey("userId"));
}

// When the store cannot be opened the link is not restarted and the account not saved, but the
// home page still opens.
TEST_F(SignInStepsTest, StoreFailureSkipsTheRestButSignsIn) {
    answer = success({{"id", "10001"}, {"username", "alice"}});
    storeFails = true;
    auto s = state();
    runTask(s->submitLogin());
    EXPECT_EQ(steps, QStringList{"openStore:10001"});
    EXPECT_EQ(signedIn, 1);
    EXPECT_TRUE(runTask(SavedAccountsService::instance().loadAccounts()).isEmpty());
    EXPECT_EQ(runTask(SecureStorage::instance().readUserId()), std::optional<QString>(QStringLiteral("10001")));
}

// 登录 waits for the agreement and a complete form: a username of spaces is not complete, a
// password of spaces is. Nothing is sent while it is disabled, and no second request starts while
// one is in flight.
TEST_F(SignInStepsTest, SubmitOnlyWhenEnabled) {
    answer = {{"success", false}, {"message", "no"}};
    LoginPageState s(services());
    s.setUsername(QStringLiteral("alice"));
    s.setPassword(QStringLiteral("pw"));
    EXPECT_FALSE(s.isLoginEnabled());
    s.submitFromPasswordField();
    runTask(s.submitLogin());
    EXPECT_EQ(logins, 0);

    s.setAgreed(true);
    s.setUsername(QStringLiteral("   "));
    EXPECT_FALSE(s.canSubmit());
    s.setUsername(QStringLiteral("alice"));
    s.setPassword(QStringLiteral("   "));
    EXPECT_TRUE(s.isLoginEnabled());

    // The answer is held back until both submits were made.
    Completion<QVariantMap> held;
    s.setPassword(QStringLiteral("pw"));
    LoginPageState slow([&] {
        LoginPageState::Services sv = services();
        sv.login = [&](QString, QString) {
            ++logins;
            return [](Completion<QVariantMap> c) -> QCoro::Task<QVariantMap> { co_return co_await c; }(held);
        };
        return sv;
    }());
    slow.setUsername(QStringLiteral("alice"));
    slow.setPassword(QStringLiteral("pw"));
    slow.setAgreed(true);
    fireAndForget(slow.submitLogin(), QStringLiteral("first"));
    EXPECT_TRUE(slow.isLoading());
    EXPECT_FALSE(slow.isLoginEnabled());
    slow.submitFromPasswordField();
    runTask(slow.submitLogin());
    EXPECT_EQ(logins, 1);
    held.complete(QVariantMap{{"success", false}});
    EXPECT_FALSE(slow.isLoading());
}

// Choosing a saved account fills the username and its saved password, and submits nothing; one
// without a saved password clears what was typed and asks for the focus.
TEST_F(SignInStepsTest, SelectingSavedAccounts) {
    auto& saved = SavedAccountsService::instance();
    SavedAccount withPassword{"10001", "alice", "Alice", std::nullopt, 2};
    SavedAccount without{"10002", "bob", "", std::nullopt, 1};
    runTask(saved.saveAccount(without));
    runTask(saved.saveAccount(withPassword));
    runTask(saved.savePassword("10001", "密码 1"));

    LoginPageState s(services());
    int focusRequests = 0;
    QObject::connect(&s, &LoginPageState::passwordFocusRequested, [&] { ++focusRequests; });
    runTask(s.reloadSavedAccounts());
    ASSERT_EQ(s.savedAccounts().size(), 2);
    EXPECT_EQ(s.savedAccounts().at(0).userId, QStringLiteral("10001"));

    runTask(s.selectSavedAccount(withPassword));
    EXPECT_EQ(s.username(), QStringLiteral("alice"));
    EXPECT_EQ(s.password(), QStringLiteral("密码 1"));
    EXPECT_FALSE(s.isLoginEnabled());  // the agreement is still unticked
    s.setAgreed(true);
    EXPECT_TRUE(s.isLoginEnabled());
    EXPECT_EQ(focusRequests, 0);

    runTask(s.selectSavedAccount(without));
    EXPECT_EQ(s.username(), QStringLiteral("bob"));
    EXPECT_EQ(s.password(), QString());
    EXPECT_EQ(focusRequests, 1);
    EXPECT_EQ(logins, 0);

    runTask(s.removeSavedAccount(withPassword));
    runTask(s.removeSavedAccount(without));
    EXPECT_TRUE(s.savedAccounts().isEmpty());
}

TEST(LoginPageStateRules, VersionLineAndUpdateNotice) {
    EXPECT_EQ(LoginPageState::versionLine("1.0.3+103"), QStringLiteral("1.0.3(103)"));
    EXPECT_EQ(LoginPageState::versionLine("2.1"), QStringLiteral("2.1"));
    EXPECT_EQ(LoginPageState::versionLine(""), QString());
    EXPECT_FALSE(LoginPageState::parseForceUpdate("plain").has_value());
}

}  // namespace
}  // namespace vontu

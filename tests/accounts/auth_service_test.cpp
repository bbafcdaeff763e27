// The account requests against the test server: what each one sends, how failures turn into the
// result map, and what deletion cleans up on this machine.

#include "accounts/auth_service.h"
#include "accounts/saved_accounts_service.h"
#include "accounts/secure_storage.h"
#include "net/net_fixture.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"

#include <QFile>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runTask;

class AuthServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        SecretStore::setInstance(std::make_unique<MemorySecretStore>());
        SecureStorage::instance().resetForTests();
        ApiClient::instance().resetForTests();
    }
    void TearDown() override {
        ApiClient::instance().resetForTests();
        SecretStore::setInstance(nullptr);
    }
    test::TempHome home;
};

// A stored token comes back as it is; none anywhere gives none.
TEST_F(AuthServiceTest, StoredOrNone) {
    AuthService auth(ApiClient::instance());
    EXPECT_FALSE(test::runTask(auth.getToken()).has_value());
    test::runTask(SecureStorage::instance().writeToken("t-1"));
    EXPECT_EQ(test::runTask(auth.getToken()).value_or(""), "t-1");
    EXPECT_FALSE(ApiClient::instance().token().has_value());
}

// A token left in the plain preference "token" moves into the credential store and the API
// client, and its plain copy is removed.
TEST_F(AuthServiceTest, LegacyTokenMoves) {
    test::runTask(Preferences::instance().setString("token", "legacy-1"));
    AuthService auth(ApiClient::instance());
    EXPECT_EQ(test::runTask(auth.getToken()).value_or(""), "legacy-1");
    EXPECT_EQ(test::runTask(SecureStorage::instance().readToken()).value_or(""), "legacy-1");
    EXPECT_EQ(ApiClient::instance().token().value_or(""), "legacy-1");
    EXPECT_FALSE(Preferences::instance().containsKey("token"));
}

// The bodies go with their keys in the documented order; registration leaves out what is not
// given.
TEST(AuthServiceBodies, KeyOrder) {
    EXPECT_EQ(AuthService::loginBody("u", "p w", "pc", "windows", "dev", "1.0.3+103"),
              QByteArray(R"({"username":"u","password":"p w","deviceName":"pc","platform":"windows","deviceId":"dev","clientVersion":"1.0.3+103"})"));
    EXPECT_EQ(AuthService::registerBody(std::nullopt, std::nullopt, "pw", "user"),
              QByteArray(R"({"username":"user","password":"pw","gender":0})"));
    EXPECT_EQ(AuthService::registerBody(QStringLiteral("名字"), QStringLiteral("INV1"), "pw", "user"),
              QByteArray(R"({"username":"user","password":"pw","inviteCode":"INV1","displayName":"名字","gender":0})"));
}

class AuthRequestsTest : public test::NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        ApiClient::instance().setBaseUrl(server.httpBase());
        ApiClient::instance().setForcedLogoutHook([this](const QString& reason) { forcedLogouts.append(reason); });
    }
    QVariantMap login(const QString& user, const QString& password) {
        AuthService auth(ApiClient::instance());
        return runTask(auth.login(user, password));
    }

    test::DevServerFixture server;
    QStringList forcedLogouts;
};

// A successful sign-in is the server's body unchanged; a wrong password gives the server's
// message and status, carries no credentials and does not end any session.
TEST_F(AuthRequestsTest, LoginSuccessAndWrongPassword) {
    ApiClient::instance().setToken(QStringLiteral("old-session"));
    const QVariantMap ok = login("alice", "alice-pass-1");
    EXPECT_TRUE(ok.value("success").toBool());
    EXPECT_FALSE(ok.value("token").toString().isEmpty());
    EXPECT_EQ(ok.value("user").toMap().value("id").toString(), QStringLiteral("10001"));

    const QVariantMap wrong = login("alice", "nope");
    EXPECT_FALSE(wrong.value("success").toBool());
    EXPECT_EQ(wrong.value("message").toString(), QStringLiteral("用户名或密码错误"));
    EXPECT_EQ(wrong.value("statusCode").toInt(), 401);
    EXPECT_TRUE(forcedLogouts.isEmpty());
    EXPECT_EQ(ApiClient::instance().token().value_or(""), QStringLiteral("old-session"));
    for (const auto& r : requestsTo(server, "/api/auth/login")) {
        const QJsonObject headers = r.toObject().value("headers").toObject();
        EXPECT_FALSE(headers.contains("authorization"));
        EXPECT_FALSE(headers.contains("x-device-id"));
        EXPECT_FALSE(headers.contains("x-app-version"));
    }
}

// Failures of every kind end in the result map: the server's message or the status text, and an
// answer that is not a JSON object as an unknown error.
TEST_F(AuthRequestsTest, FailureMapping) {
    struct Case {
        int status;
        QByteArray body;
        QString message;
        bool prefix;
    } cases[] = {
        {429, R"({"message":"slow down"})", QStringLiteral("slow down"), false},
        {429, "{}", QStringLiteral("服务器错误 429"), false},
        {502, "<html>bad gateway</html>", QStringLiteral("服务器错误 502"), false},
        {200, "[1,2]", QStringLiteral("未知错误: "), true},
        {200, "plain text", QStringLiteral("未知错误: "), true},
    };
    for (const auto& c : cases) {
        server.addFault({{"method", "POST"}, {"path", "/api/auth/login"}, {"status", c.status},
                         {"body", QString::fromUtf8(c.body)}, {"times", 1}});
        const QVariantMap r = login("alice", "alice-pass-1");
        EXPECT_FALSE(r.value("success").toBool()) << c.body.constData();
        const QString message = r.value("message").toString();
        EXPECT_TRUE(c.prefix ? message.startsWith(c.message) : message == c.message) << message.toStdString();
        if (c.status != 200) {
            EXPECT_EQ(r.value("statusCode").toInt(), c.status);
        }
    }
}

// Before a node is known the request is refused with the node text.
TEST_F(AuthRequestsTest, NoNodeYet) {
    ApiClient::instance().setBaseUrl(QString());
    const QVariantMap r = login("alice", "alice-pass-1");
    EXPECT_FALSE(r.value("success").toBool());
    EXPECT_EQ(r.value("message").toString(), ApiClient::kNodeNotReady);
}

// Registration reaches the server and the new account can sign in.
TEST_F(AuthRequestsTest, Register) {
    AuthService auth(ApiClient::instance());
    const QVariantMap r = runTask(auth.registerAccount(QStringLiteral("Dave"), std::nullopt, "dave-pass", "dave_01"));
    EXPECT_TRUE(r.value("success").toBool()) << r.value("message").toString().toStdString();
    EXPECT_TRUE(login("dave_01", "dave-pass").value("success").toBool());
    const QVariantMap taken = runTask(auth.registerAccount(std::nullopt, std::nullopt, "whatever", "alice"));
    EXPECT_EQ(taken.value("message").toString(), QStringLiteral("用户名已存在"));
}

// Deletion is an authenticated request: a 401 answer returns the failure and also ends the
// session through the expired-login handling.
TEST_F(AuthRequestsTest, DeletionAnswered401EndsTheSession) {
    ApiClient::instance().setToken(QStringLiteral("stale"));
    AuthService auth(ApiClient::instance());
    const QVariantMap r = runTask(auth.deleteAccount("pw"));
    EXPECT_FALSE(r.value("success").toBool());
    EXPECT_EQ(r.value("statusCode").toInt(), 401);
    EXPECT_EQ(forcedLogouts, QStringList{QStringLiteral("登录已过期，请重新登录")});
    EXPECT_FALSE(ApiClient::instance().token().has_value());
}

// A deleted account keeps neither its saved password nor its claim in the active sessions; a
// refused deletion keeps both.
TEST_F(AuthRequestsTest, DeletionForgetsPasswordAndSession) {
    const QString token = login("bob", "bob-pass-2").value("token").toString();
    ApiClient::instance().setToken(token);
    runTask(Preferences::instance().setString("userId", "10002"));
    auto& saved = SavedAccountsService::instance();
    runTask(saved.savePassword("10002", "bob-pass-2"));
    runTask(saved.markActiveSession("10002"));
    AuthService auth(ApiClient::instance());

    EXPECT_FALSE(runTask(auth.deleteAccount("wrong")).value("success").toBool());
    EXPECT_EQ(runTask(saved.getSavedPassword("10002")).value_or(""), QStringLiteral("bob-pass-2"));

    EXPECT_TRUE(runTask(auth.deleteAccount("bob-pass-2")).value("success").toBool());
    EXPECT_FALSE(runTask(saved.getSavedPassword("10002")).has_value());
    QFile sessions(saved.activeSessionsFile());
    ASSERT_TRUE(sessions.open(QIODevice::ReadOnly));
    EXPECT_FALSE(sessions.readAll().contains("10002"));
}

// An avatar upload gives the address under "data.url" alone; a missing file gives the upload's
// own error text.
TEST_F(AuthRequestsTest, UploadAvatar) {
    ApiClient::instance().setToken(login("alice", "alice-pass-1").value("token").toString());
    const QString path = home.filePath("me.png");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not really a png");
    file.close();
    AuthService auth(ApiClient::instance());
    const QVariantMap r = runTask(auth.uploadAvatar(path));
    ASSERT_TRUE(r.value("success").toBool()) << r.value("message").toString().toStdString();
    EXPECT_EQ(r.value("message").toString(), QStringLiteral("OK"));
    const QVariantMap data = r.value("data").toMap();
    EXPECT_EQ(data.keys(), QStringList{QStringLiteral("url")});
    EXPECT_TRUE(data.value("url").toString().contains(QLatin1String("/oss/avatars/10001/")));
    EXPECT_EQ(test::httpGet(QUrl(data.value("url").toString())).body, QByteArray("not really a png"));

    const QVariantMap missing = runTask(auth.uploadAvatar(home.filePath("nope.png")));
    EXPECT_FALSE(missing.value("success").toBool());
    EXPECT_EQ(missing.value("message").toString(), QStringLiteral("文件不存在"));
}

}  // namespace
}  // namespace vontu

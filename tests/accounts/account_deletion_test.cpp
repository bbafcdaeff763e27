// Account deletion: the password dialog's state and the local clean-up after the server deleted
// the account.

#include "accounts/account_deletion.h"
#include "accounts/account_test_support.h"
#include "accounts/auth_service.h"
#include "accounts/secure_storage.h"
#include "net/net_fixture.h"
#include "platform/preferences.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <stdexcept>

namespace vontu {
namespace {

struct FakeDelete {
    QStringList sent;
    QVariantMap answer{{"success", true}};
    AccountDeletionDialogState::DeleteAccount fn() {
        return [this](QString password) -> QCoro::Task<QVariantMap> {
            sent << password;
            co_return answer;
        };
    }
};

// The password goes exactly as typed, as sign-in sends it: one with surrounding spaces can delete
// its account. Only an empty field is refused locally.
TEST(AccountDeletionDialogState, SendsThePasswordAsTyped) {
    FakeDelete server;
    AccountDeletionDialogState state(server.fn());
    EXPECT_FALSE(test::runTask(state.submit()));
    EXPECT_EQ(state.errorText().value_or(""), QStringLiteral("请输入密码"));
    EXPECT_TRUE(server.sent.isEmpty());

    state.setPassword(QStringLiteral("  pass word  "));
    EXPECT_TRUE(test::runTask(state.submit()));
    EXPECT_EQ(server.sent, QStringList{"  pass word  "});
    EXPECT_TRUE(state.isLoading());  // stays disabled while the dialog closes
}

// A refusal shows the server's text, or the fallback, keeps the password and enables the actions.
TEST(AccountDeletionDialogState, RefusalKeepsTheDialogUsable) {
    const struct {
        QVariantMap answer;
        const char* text;
    } cases[] = {{{{"success", false}, {"message", "密码错误"}}, "密码错误"}, {{{"success", false}}, "注销失败，请稍后重试"}};
    for (const auto& c : cases) {
        FakeDelete server;
        server.answer = c.answer;
        AccountDeletionDialogState state(server.fn());
        state.setPassword("wrong");
        EXPECT_FALSE(test::runTask(state.submit()));
        EXPECT_EQ(state.errorText().value_or(""), QString::fromUtf8(c.text));
        EXPECT_FALSE(state.isLoading());
        EXPECT_EQ(state.password(), "wrong");
    }
}

// The steps run in their order; one that fails is logged and the rest still run.
TEST(ClearSessionAfterDeletion, EveryStepRunsInOrderEvenAfterAFailure) {
    QStringList ran;
    const auto step = [&ran](const char* name, bool fails) {
        return [&ran, name, fails]() -> QCoro::Task<> {
            ran << QString::fromLatin1(name);
            if (fails) throw std::runtime_error("keyring locked");
            co_return;
        };
    };
    AccountDeletionSteps steps;
    steps.clearPushToken = step("push", false);
    steps.removeTokenPreference = step("token", false);
    steps.clearStoredSession = step("secure", true);
    steps.disconnectLink = [&ran] { ran << "link"; };
    steps.closeStore = step("store", false);
    EXPECT_EQ(test::runTask(clearSessionAfterDeletion(steps)), 1);
    EXPECT_EQ(ran, (QStringList{"push", "token", "secure", "link", "store"}));
}

class DeletionRoadTest : public test::NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        ApiClient::instance().setBaseUrl(server.httpBase());
    }
    test::DevServerFixture server;
};

// A user whose password has surrounding spaces signs in and deletes the account with it.
TEST_F(DeletionRoadTest, APasswordWithSpacesDeletesItsAccount) {
    const QByteArray reg = R"({"username":"spacey","password":"  spaced1  ","inviteCode":"ALICE1"})";
    ASSERT_EQ(test::httpRequest("POST", QUrl(server.url("/api/auth/register")), reg, {{"Content-Type", "application/json"}}).status,
              200);
    AuthService auth(ApiClient::instance());
    const QVariantMap login = test::runTask(auth.login("spacey", "  spaced1  "));
    ASSERT_FALSE(login.value("token").toString().isEmpty());
    ApiClient::instance().setToken(login.value("token").toString());

    AccountDeletionDialogState state;
    state.setPassword("spaced1");
    EXPECT_FALSE(test::runTask(state.submit()));
    EXPECT_FALSE(state.errorText().value_or("").isEmpty());
    state.setPassword("  spaced1  ");
    EXPECT_TRUE(test::runTask(state.submit()));
    EXPECT_EQ(test::signInStatus(server, R"({"username":"spacey","password":"  spaced1  "})"), 401);
}

// After the server deleted the account the clean-up leaves no session behind: the next start
// reads no token, neither from the credential store nor from the old preference, so it signs in
// nowhere and shows the login page.
TEST_F(DeletionRoadTest, TheNextStartFindsNoSession) {
    AuthService auth(ApiClient::instance());
    const QString token = test::runTask(auth.login("carol", "carol-pass-3")).value("token").toString();
    ASSERT_FALSE(token.isEmpty());
    ApiClient::instance().setToken(token);
    test::runTask(SecureStorage::instance().writeToken(token));
    ASSERT_TRUE(test::runTask(Preferences::instance().setString("token", token)));
    ASSERT_TRUE(test::runTask(auth.getToken()).has_value());

    AccountDeletionDialogState state;
    state.setPassword("carol-pass-3");
    ASSERT_TRUE(test::runTask(state.submit()));
    EXPECT_EQ(test::runTask(clearSessionAfterDeletion()), 0);
    EXPECT_FALSE(test::runTask(AuthService(ApiClient::instance()).getToken()).has_value());
    EXPECT_FALSE(test::runTask(SecureStorage::instance().readToken()).has_value());
}

}  // namespace
}  // namespace vontu

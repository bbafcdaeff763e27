// The register page's state: the checks that follow typing, what a registration sends, and the
// close 1 s after a success; against the test server the invite code decides.

#include "accounts/account_test_support.h"
#include "accounts/register_page_state.h"
#include "net/net_fixture.h"
#include "support/manual_clock.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace vontu {
namespace {

// One registration as the fake received it. The optionals keep a field sent as none apart from one
// sent as an empty text. The fake fills this by position, and password and username share a type,
// so swapping those two members would still compile and mix up the values.
struct Sent {
    std::optional<QString> displayName;
    std::optional<QString> inviteCode;
    QString password;
    QString username;
};

// The services built here capture this object, so it has to outlive each state that uses them; the
// tests declare it before the state for that reason.
struct FakeServer {
    QList<Sent> sent;
    // Read at the moment of each request, so a test can replace it between two submits on the same
    // state.
    QVariantMap answer{{"success", true}};
    RegisterPageState::Services services() {
        RegisterPageState::Services s;
        s.registerAccount = [this](std::optional<QString> displayName, std::optional<QString> inviteCode, QString password,
                                   QString username) -> QCoro::Task<QVariantMap> {
            sent << Sent{displayName, inviteCode, password, username};
            co_return answer;
        };
        // Each match runs from a "<" to the next ">", so "<b>Word</b>" loses two tags and leaves
        // "Word". A "<" with no ">" after it stays in the text.
        s.stripTags = [](const QString& text) {
            QString out = text;
            return out.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
        };
        // Compared with regard to case: the same letters in another case go out as an ordinary
        // invite code, as the last row of SendsWhatTheRulesSay expects.
        s.noInviteCode = QStringLiteral("Tavo8067");
        return s;
    }
};

// Sets just the four fields that the checks watch. The nickname and the agreement are left to the
// caller, and submit sends nothing without the latter.
void fill(RegisterPageState& state, const QString& username, const QString& password, const QString& confirmation,
          const QString& invite) {
    state.setUsername(username);
    state.setPassword(password);
    state.setConfirmation(confirmation);
    state.setInviteCode(invite);
}

QString orNone(const std::optional<QString>& text) {
    return text.value_or(QStringLiteral("<none>"));
}

// Each rule with its message; the button needs every rule, a confirmation and an invite code.
TEST(RegisterPageState, ChecksFollowTheWatchedFields) {
    // The rows sit on both sides of each limit: 2 and 3 characters for the username, 5 and 6 for
    // the password. "  abc  " passes because the spaces around it are not counted. An empty
    // confirmation shows no mismatch yet still blocks the button, as does an invite code of spaces
    // only.
    const struct {
        const char* username;
        const char* password;
        const char* confirmation;
        const char* invite;
        const char* usernameError;
        const char* passwordError;
        const char* confirmError;
        bool canSubmit;
    } cases[] = {
        {"ab", "secret", "secret", "X", "账号名称至少需要 3 个字符", "<none>", "<none>", false},
        {"abc!", "secret", "secret", "X", "账号名称仅允许英文字母、数字和下划线", "<none>", "<none>", false},
        {"  abc  ", "secret", "secret", " X ", "<none>", "<none>", "<none>", true},
        {"abc", "12345", "12345", "X", "<none>", "密码至少需要 6 个字符", "<none>", false},
        {"abc", "123456", "123456", "X", "<none>", "<none>", "<none>", true},
        {"abc", "123456", "1234567", "X", "<none>", "<none>", "两次输入的密码不一致", false},
        {"abc", "123456", "", "X", "<none>", "<none>", "<none>", false},
        {"abc", "123456", "123456", "  ", "<none>", "<none>", "<none>", false},
        {"", "", "", "", "<none>", "<none>", "<none>", false},
    };
    // A new state for each row keeps the errors of one row out of the next. The agreement is never
    // ticked here, so canSubmit does not depend on it.
    for (const auto& c : cases) {
        FakeServer server;
        RegisterPageState state(server.services());
        fill(state, c.username, c.password, c.confirmation, c.invite);
        EXPECT_EQ(orNone(state.usernameError()), QString::fromUtf8(c.usernameError)) << c.username;
        EXPECT_EQ(orNone(state.passwordError()), QString::fromUtf8(c.passwordError)) << c.password;
        EXPECT_EQ(orNone(state.confirmError()), QString::fromUtf8(c.confirmError)) << c.confirmation;
        EXPECT_EQ(state.canSubmit(), c.canSubmit) << c.username << "/" << c.password << "/" << c.invite;
    }
}

// Only the four watched fields re-run the checks, and nothing submits without the tick.
TEST(RegisterPageState, NicknameIsNotCheckedAndTheTickIsNeeded) {
    FakeServer server;
    RegisterPageState state(server.services());
    int changes = 0;
    QObject::connect(&state, &RegisterPageState::changed, [&] { ++changes; });
    state.setNickname(QStringLiteral("昵称"));
    EXPECT_EQ(changes, 0);
    fill(state, "alice_2", "secret1", "secret1", "ALICE1");
    // With the form itself complete, the empty list below can only come from the missing tick.
    ASSERT_TRUE(state.canSubmit());
    test::runTask(state.submit());
    EXPECT_TRUE(server.sent.isEmpty());
}

// The request: username trimmed and stripped, password as typed, nickname stripped or none, the
// no-invite code as none.
TEST(RegisterPageState, SendsWhatTheRulesSay) {
    const struct {
        const char* nickname;
        const char* invite;
        const char* displayName;
        const char* sentInvite;
    } cases[] = {{"<b>Word</b>", " ALICE1 ", "Word", "ALICE1"},
                 {"   ", "Tavo8067", "<none>", "<none>"},
                 {"", "tavo8067", "<none>", "tavo8067"}};
    for (const auto& c : cases) {
        FakeServer server;
        RegisterPageState state(server.services());
        // Without the tick submit would send nothing, and the size check below would stop the
        // test.
        state.setAgreed(true);
        state.setNickname(c.nickname);
        fill(state, "  dave_1  ", " pass 1 ", " pass 1 ", c.invite);
        test::runTask(state.submit());
        // Asserted rather than expected, because first() must not be called on an empty list.
        ASSERT_EQ(server.sent.size(), 1) << c.invite;
        EXPECT_EQ(server.sent.first().username, "dave_1");
        EXPECT_EQ(server.sent.first().password, " pass 1 ");
        EXPECT_EQ(orNone(server.sent.first().displayName), QString::fromUtf8(c.displayName));
        EXPECT_EQ(orNone(server.sent.first().inviteCode), QString::fromUtf8(c.sentInvite));
    }
}

// A refusal shows the server's message (or 注册失败) and keeps the inputs; a success shows its
// notice for 1 s on the clock, then asks to close; a page closed meanwhile does not.
TEST(RegisterPageState, RefusalAndTheCloseAfterOneSecond) {
    // The delay before closing runs on this clock, so the test moves time by hand instead of
    // waiting.
    test::ScopedManualClock clock;
    FakeServer server;
    RegisterPageState state(server.services());
    state.setAgreed(true);
    fill(state, "dave_1", "secret1", "secret1", "X");
    server.answer = {{"success", false}, {"message", "邀请码无效"}};
    test::runTask(state.submit());
    EXPECT_EQ(orNone(state.errorText()), QStringLiteral("邀请码无效"));
    EXPECT_EQ(state.username(), "dave_1");
    // With no message in the answer, the state falls back to its own text.
    server.answer = {{"success", false}};
    test::runTask(state.submit());
    EXPECT_EQ(orNone(state.errorText()), QStringLiteral("注册失败"));

    server.answer = {{"success", true}};
    int closes = 0;
    QObject::connect(&state, &RegisterPageState::closeRequested, [&] { ++closes; });
    test::runTask(state.submit());
    EXPECT_EQ(orNone(state.successText()), QStringLiteral("注册成功，请返回登录。"));
    // The error left by the refused attempt before is gone after the success.
    EXPECT_FALSE(state.errorText().has_value());
    // 999 ms is one short of the delay; the next single millisecond completes the 1000.
    clock.clock.advance(999);
    EXPECT_EQ(closes, 0);
    clock.clock.advance(1);
    EXPECT_EQ(closes, 1);

    RegisterPageState gone(server.services());
    gone.setAgreed(true);
    fill(gone, "erin_1", "secret1", "secret1", "X");
    test::runTask(gone.submit());
    int goneCloses = 0;
    QObject::connect(&gone, &RegisterPageState::closeRequested, [&] { ++goneCloses; });
    // Closed while the delay is still pending, so the full second that follows must not raise the
    // signal.
    gone.close();
    clock.clock.advance(1000);
    EXPECT_EQ(goneCloses, 0);
}

class RegisterRoadTest : public test::NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        // The default services send through this shared client, so it must point at the fixture's
        // server before a state submits. The server is a member and therefore already constructed
        // when SetUp runs.
        ApiClient::instance().setBaseUrl(server.httpBase());
    }
    test::DevServerFixture server;
};

// Through the API client: a user's invite code registers, an unknown one shows the server's text.
TEST_F(RegisterRoadTest, TheInviteCodeDecides) {
    RegisterPageState::Services services = RegisterPageState::Services::defaults();
    RegisterPageState refused(services);
    refused.setAgreed(true);
    fill(refused, "dave_1", "secret1", "secret1", "NOPE99");
    test::runTask(refused.submit());
    EXPECT_EQ(orNone(refused.errorText()), QStringLiteral("邀请码无效"));

    // Uses the username that was just refused, which also shows that a refusal does not take the
    // name.
    RegisterPageState accepted(services);
    accepted.setAgreed(true);
    fill(accepted, "dave_1", "secret1", "secret1", "BOB002");
    test::runTask(accepted.submit());
    EXPECT_FALSE(accepted.errorText().has_value()) << orNone(accepted.errorText()).toStdString();
    EXPECT_TRUE(accepted.successText().has_value());
    // Signing in with the same credentials proves that the account exists on the server, beyond
    // the success the page reports.
    EXPECT_EQ(test::signInStatus(server, R"({"username":"dave_1","password":"secret1"})"), 200);
}

}  // namespace
}  // namespace vontu

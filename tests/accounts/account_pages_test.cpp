// The register and devices pages and the deletion dialog on live widgets, offscreen: found by
// their accessible names, clicked and typed into as a person would.

#include "accounts/account_deletion_dialog.h"
#include "accounts/account_test_support.h"
#include "accounts/devices_page.h"
#include "accounts/login_page.h"
#include "accounts/login_widgets.h"
#include "accounts/register_page.h"
#include "net/api_client.h"
#include "shell/app_text_field.h"
#include "support/manual_clock.h"
#include "support/page_harness.h"

#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::clickNamed;
using test::named;
using test::PageHarness;

bool showsText(QWidget* root, const QString& text) {
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->text() == text && label->isVisibleTo(root->window())) return true;
    return false;
}

void type(AppTextField* field, const QString& text) {
    field->lineEdit()->setFocus();
    QTest::keyClicks(field->lineEdit(), text);
}

// Only the current device: its section and 没有其他活跃设备, no terminate-all button. With others:
// each has its end button, the confirmation names the device, and nothing changes until the
// server confirms.
TEST(DevicesPageView, ShowsTheSectionsAndConfirmsBeforeEnding) {
    PageHarness harness;
    test::FakeSessionLink fake;
    auto* page = harness.open(new DevicesPage(fake.link()));
    EXPECT_EQ(fake.asked, 1);
    EXPECT_TRUE(named(page, "正在加载"));
    fake.deliver({{"type", "active_sessions_response"},
                  {"data", QVariantList{QVariantMap{{"id", "me"}, {"deviceName", "Alice Laptop"}, {"platform", "linux"}, {"isCurrent", true}}}}});
    QCoreApplication::processEvents();
    EXPECT_TRUE(showsText(page, "当前设备"));
    EXPECT_TRUE(showsText(page, "没有其他活跃设备"));
    EXPECT_FALSE(named(page, "终止所有其他会话"));
    EXPECT_TRUE(showsText(page, "Linux"));

    fake.deliver({{"type", "active_sessions_response"},
                  {"data", QVariantList{QVariantMap{{"id", "me"}, {"deviceName", "Alice Laptop"}, {"isCurrent", true}},
                                        QVariantMap{{"id", "p1"}, {"deviceName", "Alice Phone"}, {"platform", "ios"}, {"ip", "10.0.0.2"}}}}});
    QCoreApplication::processEvents();
    EXPECT_TRUE(showsText(page, "其他设备"));
    EXPECT_FALSE(showsText(page, "没有其他活跃设备"));
    ASSERT_TRUE(clickNamed(page, "终止 Alice Phone"));
    harness.settle();
    EXPECT_TRUE(showsText(&harness.window, QStringLiteral("确定要终止 \"Alice Phone\" 上的会话吗？该设备将被强制下线。")));
    ASSERT_TRUE(clickNamed(&harness.window, "终止"));
    harness.settle();
    EXPECT_EQ(fake.terminated, QStringList{"p1"});
    EXPECT_TRUE(showsText(page, "Alice Phone"));  // still listed until the server confirms

    ASSERT_TRUE(clickNamed(page, "终止所有其他会话"));
    harness.settle();
    ASSERT_TRUE(clickNamed(&harness.window, "取消"));
    harness.settle();
    EXPECT_EQ(fake.terminatedAll, 0);
    fake.deliver({{"type", "session_terminated"}});
    QCoreApplication::processEvents();
    EXPECT_TRUE(named(page, "正在加载"));
    EXPECT_EQ(fake.asked, 2);
}

// The page over a real link ends the user's other session: that client is forced offline and
// its token gets 401; the page reloads to its own session only.
TEST(DevicesPageView, EndsTheOtherSessionOnTheTestServer) {
    test::DevServerFixture server;
    test::Device first(server, "alice", "alice-pass-1");
    ASSERT_TRUE(first.client->ok());
    test::Device second(server, "alice", "alice-pass-1");
    ASSERT_TRUE(second.client->ok());
    QStringList forced;
    QObject context;
    second.link.listen(&WsService::forceLogoutStream, &context, [&](const QString& reason) { forced << reason; });

    PageHarness harness;
    auto* page = harness.open(new DevicesPage(DevicesPageState::Link::of(first.link)));
    ASSERT_TRUE(test::runUntil([&] { return named(page, "终止所有其他会话") != nullptr; }));
    ASSERT_TRUE(clickNamed(page, "终止所有其他会话"));
    harness.settle();
    ASSERT_TRUE(clickNamed(&harness.window, "全部终止"));
    ASSERT_TRUE(test::runUntil([&] { return !forced.isEmpty(); }));
    EXPECT_TRUE(test::runUntil([&] { return showsText(page, "没有其他活跃设备"); }));
    const QHash<QByteArray, QByteArray> auth{{"Authorization", "Bearer " + second.client->token().toUtf8()}};
    EXPECT_EQ(test::httpRequest("GET", QUrl(server.url("/api/friend/list")), {}, auth).status, 401);
}

RegisterPageState::Services fakeRegister(QList<QVariantList>* sent, QVariantMap answer) {
    RegisterPageState::Services s;
    s.registerAccount = [sent, answer](std::optional<QString> displayName, std::optional<QString> inviteCode, QString password,
                                       QString username) -> QCoro::Task<QVariantMap> {
        *sent << QVariantList{displayName.value_or("<none>"), inviteCode.value_or("<none>"), password, username};
        co_return answer;
    };
    s.stripTags = [](const QString& t) { return t; };
    s.noInviteCode = QStringLiteral("Tavo8067");
    return s;
}

// Typing shows the messages under the fields; the button waits for the rules and the tick; a
// success shows the notice, and 1 s later the page is gone.
TEST(RegisterPageView, TypingSubmittingAndClosing) {
    PageHarness harness;
    harness.navigator->push(AppRoutes::page(test::makeNamedPage("login")));
    harness.settle();
    QList<QVariantList> sent;
    auto* page = harness.open(new RegisterPage(fakeRegister(&sent, {{"success", true}})));
    type(page->usernameField(), "ab");
    EXPECT_TRUE(showsText(page, "账号名称至少需要 3 个字符"));
    type(page->usernameField(), "c_1");
    EXPECT_FALSE(showsText(page, "账号名称至少需要 3 个字符"));
    type(page->passwordField(), "secret1");
    type(page->confirmationField(), "secret2");
    EXPECT_TRUE(showsText(page, "两次输入的密码不一致"));
    page->confirmationField()->setText("secret1");
    type(page->inviteField(), "Tavo8067");
    EXPECT_FALSE(page->registerButton()->isEnabled());
    QTest::keyClick(page->inviteField()->lineEdit(), Qt::Key_Return);
    EXPECT_TRUE(sent.isEmpty());
    QTest::mouseClick(page->agreement()->circle(), Qt::LeftButton);
    EXPECT_TRUE(page->registerButton()->isEnabled());

    test::ScopedManualClock clock;
    QTest::mouseClick(page->registerButton(), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return showsText(page, "注册成功，请返回登录。"); }));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first(), (QVariantList{"<none>", "<none>", "secret1", "abc_1"}));
    clock.clock.advance(900);
    EXPECT_EQ(harness.currentPage(), page);
    clock.clock.advance(100);
    clock.clock.advance(2000);  // the pop's animation runs on the same clock
    EXPECT_TRUE(test::runUntil([&] { return harness.currentPage() && harness.currentPage()->objectName() == "login"; }));
}

// Both layouts are built from the state: switching keeps what was typed.
TEST(RegisterPageView, WideAndNarrowKeepTheInput) {
    PageHarness harness({400, 800});
    QList<QVariantList> sent;
    auto* page = harness.open(new RegisterPage(fakeRegister(&sent, {{"success", true}})));
    EXPECT_FALSE(page->isWide());
    type(page->usernameField(), "dave_1");
    harness.window.resize(1100, 800);
    EXPECT_TRUE(test::runUntil([&] { return page->isWide(); }));
    EXPECT_EQ(page->usernameField()->text(), "dave_1");
}

// A refusal shows the server's text in the dialog; the right password ends on the login page
// with every clean-up step run.
TEST(AccountDeletionDialogView, RefusalThenDeletionEndsOnTheLoginPage) {
    PageHarness harness;
    auto* settings = harness.open(test::makeNamedPage("settings"));
    QStringList sent;
    QStringList steps;
    AccountDeletionSteps clean;
    const auto step = [&steps](const char* name) {
        return [&steps, name]() -> QCoro::Task<> {
            steps << QString::fromLatin1(name);
            co_return;
        };
    };
    clean.clearPushToken = step("push");
    clean.removeTokenPreference = step("token");
    clean.clearStoredSession = step("secure");
    clean.disconnectLink = [&steps] { steps << "link"; };
    clean.closeStore = step("store");
    AccountDeletionDialog::open(
        settings,
        [&sent](QString password) -> QCoro::Task<QVariantMap> {
            sent << password;
            if (password == " right ") co_return QVariantMap{{"success", true}};
            co_return QVariantMap{{"success", false}, {"message", "密码错误"}};
        },
        clean);
    harness.settle();
    auto* dialog = harness.window.findChild<AccountDeletionDialog*>();
    ASSERT_TRUE(dialog);
    type(dialog->passwordField(), "wrong");
    ASSERT_TRUE(clickNamed(&harness.window, "确认注销"));
    ASSERT_TRUE(test::runUntil([&] { return showsText(dialog, "密码错误"); }));
    EXPECT_EQ(dialog->passwordField()->text(), "wrong");
    dialog->passwordField()->setText(" right ");
    ASSERT_TRUE(clickNamed(&harness.window, "确认注销"));
    ASSERT_TRUE(test::runUntil([&] { return qobject_cast<LoginPage*>(harness.currentPage()) != nullptr; }));
    harness.settle();
    EXPECT_EQ(sent, (QStringList{"wrong", " right "}));
    EXPECT_EQ(steps, (QStringList{"push", "token", "secure", "link", "store"}));
    EXPECT_EQ(harness.navigator->routeCount(), 1);
}

}  // namespace
}  // namespace vontu

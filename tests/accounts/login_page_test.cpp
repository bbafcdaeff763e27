// The login page on live widgets: what enables 登录, the two layouts and the switch between them,
// the saved accounts, the agreement links and the update notice.

#include "accounts/login_page.h"
#include "accounts/saved_accounts_service.h"
#include "platform/secret_store.h"
#include "shell/app_avatar.h"
#include "shell/external_links.h"
#include "shell/force_update_dialog.h"
#include "support/print_qt.h"
#include "shell/scale_service.h"
#include "support/run_task.h"
#include "support/temp_home.h"
#include "support/view_harness.h"

#include <QAccessible>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runTask;
using test::runUntil;

QCoro::Task<QVariantMap> answerWith(QVariantMap answer) {
    co_return answer;
}

QCoro::Task<std::optional<QImage>> imageOf(QString address) {
    if (!address.endsWith(QLatin1String(".png"))) co_return std::nullopt;
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    co_return image;
}

template <typename T = QWidget>
T* byName(QWidget* root, const QString& name) {
    for (T* w : root->findChildren<T*>())
        if (w->accessibleName() == name && w->isVisibleTo(root)) return w;
    return nullptr;
}

class LoginPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        SecretStore::setInstance(std::make_unique<MemorySecretStore>());
        setExternalUrlOpenerForTests([this](const QUrl& url) {
            opened.append(url);
            return true;
        });
    }
    void TearDown() override {
        setExternalUrlOpenerForTests({});
        SavedAccountsService::instance().waitIdle();
        SecretStore::setInstance(nullptr);
    }
    // A page whose login request answers with `answer`.
    LoginPage* open(QSize size = {1000, 700}) {
        LoginPageState::Services services = LoginPageState::Services::defaults();
        services.login = [this](QString username, QString password) {
            ++logins;
            credentials = {username, password};
            return answerWith(answer);
        };
        // A successful sign-in opens the home page here and starts nothing else.
        services.openStore = [](QString) -> QCoro::Task<> { co_return; };
        services.resetLink = [](QString, std::optional<QString>) {};
        services.connectLink = [](std::optional<QString>) {};
        services.registerPush = []() -> QCoro::Task<bool> { co_return true; };
        harness = std::make_unique<test::NavigatorHarness>(size);
        page = new LoginPage(std::move(services));
        harness->navigator->push(AppRoutes::page(page, QStringLiteral("login")));
        harness->settle();
        // The saved accounts load on a worker.
        runUntil([&] { return page->versionLabel() != nullptr; }, 2000);
        test::processEventsFor(50);
        return page;
    }
    QLineEdit* user() { return page->usernameField()->lineEdit(); }
    QLineEdit* password() { return page->passwordField()->lineEdit(); }
    void type(QLineEdit* edit, const QString& text) {
        edit->setFocus();
        QTest::keyClicks(edit, text);
    }

    test::TempHome home;
    std::unique_ptr<test::NavigatorHarness> harness;
    LoginPage* page = nullptr;
    QVariantMap answer{{"success", false}, {"message", "用户名或密码错误"}, {"statusCode", 401}};
    int logins = 0;
    QStringList credentials;  // of the last login request
    QList<QUrl> opened;
};

// 登录 stays disabled until the agreement is ticked and both fields hold something (a username of
// spaces does not count, a password of spaces does); Enter in the password field does nothing
// before that.
TEST_F(LoginPageTest, LoginWaitsForAgreementAndForm) {
    open();
    EXPECT_TRUE(page->isWide());
    LoginButton* button = page->loginButton();
    EXPECT_FALSE(button->isEnabled());
    type(user(), "   ");
    type(password(), "pw");
    QTest::mouseClick(page->agreement()->circle(), Qt::LeftButton);
    EXPECT_TRUE(page->state()->agreed());
    EXPECT_FALSE(button->isEnabled());
    QTest::keyClick(password(), Qt::Key_Return);
    user()->clear();
    type(user(), "alice");
    EXPECT_TRUE(button->isEnabled());
    QTest::mouseClick(page->agreement()->circle(), Qt::LeftButton);
    EXPECT_FALSE(button->isEnabled());
    QTest::keyClick(password(), Qt::Key_Return);
    EXPECT_EQ(logins, 0);

    password()->clear();
    type(password(), "   ");
    QTest::mouseClick(page->agreement()->circle(), Qt::LeftButton);
    EXPECT_TRUE(button->isEnabled());
    // A 31st character is refused in both fields.
    type(user(), QString(40, QLatin1Char('x')));
    EXPECT_EQ(user()->text().size(), 30);
    type(password(), QString(40, QLatin1Char('y')));
    EXPECT_EQ(password()->text().size(), 30);
}

// A failed sign-in shows the server's message under the password field, as plain text; the eye
// button shows and hides the password.
TEST_F(LoginPageTest, FailureShowsTheMessage) {
    answer = {{"success", false}, {"message", "<b>用户名或密码错误</b>"}};
    open();
    type(user(), "alice");
    type(password(), "wrong");
    QTest::mouseClick(page->agreement()->circle(), Qt::LeftButton);
    QTest::keyClick(password(), Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return page->errorLabel()->isVisible(); }, 5000));
    EXPECT_EQ(page->errorLabel()->text(), QStringLiteral("<b>用户名或密码错误</b>"));
    EXPECT_EQ(page->errorLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(logins, 1);
    EXPECT_TRUE(page->loginButton()->isEnabled());

    EXPECT_EQ(password()->echoMode(), QLineEdit::Password);
    QTest::mouseClick(page->passwordToggle(), Qt::LeftButton);
    EXPECT_EQ(password()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(page->passwordToggle()->accessibleName(), QStringLiteral("隐藏密码"));
}

// Narrowing the window below 600 switches to the narrow layout and back, keeping the typed texts,
// the tick and the error text.
TEST_F(LoginPageTest, LayoutSwitchKeepsTheForm) {
    open({1000, 700});
    type(user(), "alice");
    type(password(), "secret");
    QTest::mouseClick(page->agreement()->circle(), Qt::LeftButton);
    QTest::keyClick(password(), Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return page->errorLabel()->isVisible(); }, 5000));

    harness->window.resize(599, 700);
    ASSERT_TRUE(runUntil([&] { return !page->isWide(); }, 2000));
    EXPECT_EQ(user()->text(), QStringLiteral("alice"));
    EXPECT_EQ(password()->text(), QStringLiteral("secret"));
    EXPECT_TRUE(page->agreement()->circle()->isChecked());
    EXPECT_EQ(page->errorLabel()->text(), QStringLiteral("用户名或密码错误"));
    EXPECT_TRUE(runUntil([&] { return page->errorLabel()->isVisible(); }, 2000));
    // Typing in the new layout reaches the form.
    type(user(), "2");
    EXPECT_EQ(page->state()->username(), QStringLiteral("alice2"));

    harness->window.resize(600, 700);
    ASSERT_TRUE(runUntil([&] { return page->isWide(); }, 2000));
    EXPECT_EQ(user()->text(), QStringLiteral("alice2"));
    EXPECT_TRUE(page->loginButton()->isEnabled());
}

// Saved accounts: choosing one fills the form from it and sends nothing; removing the last one
// hides the whole block; the version line is there once it is read.
TEST_F(LoginPageTest, SavedAccounts) {
    auto& saved = SavedAccountsService::instance();
    runTask(saved.saveAccount(SavedAccount{"10002", "bob", "", QStringLiteral("https://img.example/bob.png"), 5}));
    runTask(saved.saveAccount(SavedAccount{"10001", "alice", "Alice 爱丽丝", std::nullopt, 10}));
    runTask(saved.savePassword("10001", "alice-pass-1"));
    // Pictures come through the shared loader; an account without one is not asked for.
    QStringList asked;
    AppAvatar::setImageLoader([&asked](QString address, int) {
        asked.append(address);
        return imageOf(address);
    });
    open();
    ASSERT_TRUE(runUntil([&] { return page->savedAccountsList() && page->savedAccountsList()->tiles().size() == 2; }, 5000));
    SavedAccountTile* tile = page->savedAccountsList()->tiles().first();
    EXPECT_EQ(tile->accessibleName(), QStringLiteral("Alice 爱丽丝"));
    // Without a display name the username is the name.
    SavedAccountTile* bobTile = page->savedAccountsList()->tiles().at(1);
    EXPECT_EQ(bobTile->accessibleName(), QStringLiteral("bob"));
    EXPECT_EQ(asked, QStringList{QStringLiteral("https://img.example/bob.png")});
    EXPECT_TRUE(runUntil([&] { return bobTile->showsPicture(); }, 2000));
    EXPECT_FALSE(tile->showsPicture());
    AppAvatar::setImageLoader({});
    EXPECT_EQ(page->versionLabel()->text(), QStringLiteral("1.0.3(103)"));

    QTest::mouseClick(tile, Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return password()->text() == QStringLiteral("alice-pass-1"); }, 5000));
    EXPECT_EQ(user()->text(), QStringLiteral("alice"));
    EXPECT_FALSE(page->loginButton()->isEnabled());  // the agreement is not ticked yet
    EXPECT_EQ(logins, 0);

    tile->setFocus();
    ASSERT_TRUE(tile->removeButton()->isVisible());
    QTest::mouseClick(tile->removeButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return page->savedAccountsList() && page->savedAccountsList()->tiles().size() == 1; }, 5000));
    // The form keeps what was filled in.
    EXPECT_EQ(user()->text(), QStringLiteral("alice"));

    // Choosing an account without a saved password clears the typed one and focuses the field;
    // removing the last account hides the whole block.
    bobTile = page->savedAccountsList()->tiles().first();
    QTest::mouseClick(bobTile, Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return user()->text() == QStringLiteral("bob") && password()->text().isEmpty(); }, 5000));
    EXPECT_EQ(QApplication::focusWidget(), password());
    bobTile->setFocus();
    QTest::mouseClick(bobTile->removeButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return page->savedAccountsList() && page->savedAccountsList()->tiles().isEmpty(); }, 5000));
    EXPECT_FALSE(page->savedAccountsList()->isVisible());
    EXPECT_TRUE(runTask(saved.loadAccounts()).isEmpty());
}

// The two documents open in the browser at the web host's addresses; only the circle ticks.
TEST_F(LoginPageTest, AgreementLinks) {
    open();
    emit page->agreement()->text()->linkActivated(QStringLiteral("agreement"));
    emit page->agreement()->text()->linkActivated(QStringLiteral("privacy"));
    ASSERT_EQ(opened.size(), 2);
    EXPECT_TRUE(opened.at(0).toString().endsWith(QLatin1String("/user_agreement.html")));
    EXPECT_TRUE(opened.at(1).toString().endsWith(QLatin1String("/privacy_policy.html")));
    EXPECT_EQ(opened.at(0).scheme(), QStringLiteral("https"));
    EXPECT_FALSE(page->state()->agreed());
}

// A forced-update answer opens 版本更新, which cannot be dismissed; 立即更新 hands only a web
// address to the browser and keeps the dialog; with no address it does nothing.
TEST_F(LoginPageTest, ForcedUpdateDialog) {
    struct Case {
        QString message;
        int opens;
    } cases[] = {
        {QStringLiteral("请更新到新版本|force_update|https://dl.example/vontu"), 1},
        {QStringLiteral("请更新到新版本|force_update|"), 0},
        {QStringLiteral("请更新到新版本|force_update|file:///etc/passwd"), 0},
    };
    for (const auto& c : cases) {
        opened.clear();
        answer = {{"success", false}, {"statusCode", 403}, {"message", c.message}};
        open();
        type(user(), "alice");
        type(password(), "pw");
        QTest::mouseClick(page->agreement()->circle(), Qt::LeftButton);
        QTest::mouseClick(page->loginButton(), Qt::LeftButton);
        ForceUpdateDialog* dialog = nullptr;
        ASSERT_TRUE(runUntil([&] {
            harness->settle(50);
            dialog = harness->window.findChild<ForceUpdateDialog*>();
            return dialog != nullptr;
        }, 5000));
        EXPECT_EQ(dialog->noticeLabel()->text(), QStringLiteral("请更新到新版本"));
        EXPECT_FALSE(page->errorLabel()->isVisible());
        EXPECT_FALSE(harness->navigator->currentRoute()->barrierDismissible());
        QTest::mouseClick(dialog->updateButton(), Qt::LeftButton);
        harness->settle();
        EXPECT_EQ(opened.size(), c.opens) << c.message.toStdString();
        EXPECT_NE(harness->window.findChild<ForceUpdateDialog*>(), nullptr);
    }
}

// Every control can be found by its name and reached with Tab in reading order.
TEST_F(LoginPageTest, ControlsHaveNamesAndTabOrder) {
    open();
    QWidget* root = &harness->window;
    for (const QString& name : {QStringLiteral("用户名"), QStringLiteral("密码"), QStringLiteral("显示密码"),
                                QStringLiteral("已阅读并同意用户协议和隐私政策"), QStringLiteral("登录"),
                                QStringLiteral("最小化"), QStringLiteral("关闭")})
        EXPECT_NE(byName(root, name), nullptr) << name.toStdString();
    EXPECT_EQ(byName(root, QStringLiteral("登录")), page->loginButton());
    type(user(), "alice");
    type(password(), "pw");
    QTest::mouseClick(page->agreement()->circle(), Qt::LeftButton);
    // Enter in the username field moves on to the password.
    user()->setFocus();
    QTest::keyClick(user(), Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), password());
    EXPECT_EQ(logins, 0);
    user()->setFocus();
    const QList<QWidget*> expected{password(), page->passwordToggle(), page->loginButton(), page->agreement()->circle()};
    for (QWidget* next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->accessibleName().toStdString();
    }
    // The eye shows when it has the keyboard focus: the field's border, which is the same for the
    // field and its eye, does not tell them apart.
    page->passwordToggle()->setFocus(Qt::TabFocusReason);
    const QImage focusedEye = page->passwordToggle()->grab().toImage();
    password()->setFocus(Qt::TabFocusReason);
    EXPECT_NE(page->passwordToggle()->grab().toImage(), focusedEye);
    page->agreement()->circle()->setFocus(Qt::TabFocusReason);
    // Space on the focused circle toggles it like a click.
    QTest::keyClick(page->agreement()->circle(), Qt::Key_Space);
    EXPECT_FALSE(page->state()->agreed());
}

// What a screen reader finds: the accessible object of that name (and role, when one is given),
// walking the accessibility tree from the window down (not the widget tree).
QAccessibleInterface* accessibleNamed(QAccessibleInterface* root, const QString& name,
                                      std::optional<QAccessible::Role> role = std::nullopt) {
    if (!root || root->state().invisible) return nullptr;
    if (root->text(QAccessible::Name) == name && (!role || root->role() == *role)) return root;
    for (int i = 0; i < root->childCount(); ++i)
        if (QAccessibleInterface* found = accessibleNamed(root->child(i), name, role)) return found;
    return nullptr;
}

// A user who works the page through accessibility alone signs in: the fields take text through
// the editable-text interface, the agreement ticks through its toggle action (the login button
// follows the tick, however it was made), 登录 answers its press action, and the reason of a
// failed attempt reaches the screen reader with the error label.
TEST_F(LoginPageTest, SignInByAccessibilityAlone) {
    LoginPage::setHomePageFactory([](const QVariantMap& user) {
        auto* home = test::makePage(QStringLiteral("home"));
        home->setAccessibleName(QStringLiteral("欢迎 ") + user.value("username").toString());
        return home;
    });
    struct FactoryReset {
        ~FactoryReset() { LoginPage::setHomePageFactory({}); }
    } factoryReset;
    open();
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&harness->window);
    auto find = [&](const QString& name) {
        QAccessibleInterface* found = accessibleNamed(window, name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    };
    auto enter = [&](const QString& field, const QString& text) {
        QAccessibleInterface* edit = accessibleNamed(window, field, QAccessible::EditableText);
        ASSERT_NE(edit, nullptr) << field.toStdString();
        QAccessibleEditableTextInterface* editable = edit->editableTextInterface();
        ASSERT_NE(editable, nullptr) << field.toStdString();
        editable->insertText(0, text);
    };
    auto press = [&](const QString& control, const QString& action) {
        QAccessibleActionInterface* actions = find(control)->actionInterface();
        ASSERT_NE(actions, nullptr) << control.toStdString();
        ASSERT_TRUE(actions->actionNames().contains(action)) << control.toStdString();
        actions->doAction(action);
    };

    enter(QStringLiteral("用户名"), QStringLiteral("alice"));
    enter(QStringLiteral("密码"), QStringLiteral("wrong"));
    QAccessibleInterface* login = find(QStringLiteral("登录"));
    EXPECT_TRUE(login->state().disabled);
    QAccessibleInterface* agreement = find(QStringLiteral("已阅读并同意用户协议和隐私政策"));
    EXPECT_EQ(agreement->role(), QAccessible::CheckBox);
    press(QStringLiteral("已阅读并同意用户协议和隐私政策"), QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(agreement->state().checked);
    EXPECT_TRUE(page->state()->agreed());
    ASSERT_FALSE(login->state().disabled);

    press(QStringLiteral("登录"), QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(runUntil([&] { return logins == 1; }, 5000));
    EXPECT_EQ(credentials, (QStringList{"alice", "wrong"}));
    QAccessibleInterface* error = nullptr;
    ASSERT_TRUE(runUntil([&] {
        error = accessibleNamed(window, QStringLiteral("登录错误"));
        return error && error->text(QAccessible::Description) == QStringLiteral("用户名或密码错误");
    }, 5000));

    // Unticked through the same action, 登录 is off again; ticked, the next attempt signs in.
    press(QStringLiteral("已阅读并同意用户协议和隐私政策"), QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(find(QStringLiteral("登录"))->state().disabled);
    press(QStringLiteral("已阅读并同意用户协议和隐私政策"), QAccessibleActionInterface::toggleAction());
    answer = {{"success", true}, {"token", "tok-1"}, {"user", QVariantMap{{"id", "10001"}, {"username", "alice"}}}};
    press(QStringLiteral("登录"), QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(runUntil([&] {
        harness->settle(50);
        return accessibleNamed(window, QStringLiteral("欢迎 alice")) != nullptr;
    }, 5000));
    EXPECT_EQ(logins, 2);
}

}  // namespace
}  // namespace vontu

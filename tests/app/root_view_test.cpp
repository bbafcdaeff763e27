// The root view on live widgets: signing in with the keyboard against the test server, the way
// back after a forced logout, the first-frame mark and the small rules of the root.

#include "accounts/login_page.h"
#include "accounts/saved_accounts_service.h"
#include "accounts/secure_storage.h"
#include "app/root_view.h"
#include "chat/views/chat_page.h"
#include "contacts/new_friends_page.h"
#include "diagnostics/startup_diagnostics.h"
#include "support/engine_idle.h"
#include "messaging/ws_service.h"
#include "net/api_client.h"
#include "net/node_selection_page.h"
#include "platform/connectivity.h"
#include "platform/desktop_notifications.h"
#include "platform/secret_store.h"
#include "shell/app_toast.h"
#include "shell/force_update_dialog.h"
#include "shell/home/home_page.h"
#include "shell/desktop_panel_controller.h"
#include "shell/navigator.h"
#include "shell/notifications/desktop_notification_service.h"
#include "shell/notifications/root_notification_surface.h"
#include "support/print_qt.h"
#include "shell/push_service.h"
#include "store/local_database.h"
#include "support/dev_server_fixture.h"
#include "support/manual_clock.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runTask;
using test::runUntil;

template <typename T = QWidget>
T* byName(QWidget* root, const QString& name) {
    for (T* w : root->findChildren<T*>())
        if (w->accessibleName() == name && w->isVisible()) return w;
    return nullptr;
}

QString marksText() {
    StartupDiagnostics::instance().waitIdle();
    QFile f(QDir(startupMarksFolder()).filePath(QStringLiteral("startup.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The root view in a window of the start-up's size, the services pointed at the test server.
class RootViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        SecretStore::setInstance(std::make_unique<MemorySecretStore>());
        SecureStorage::instance().resetForTests();
        ApiClient::instance().resetForTests();
        Connectivity::instance().ignoreSystemForTests();
        ApiClient::instance().setBaseUrl(server.httpBase());
        ApiClient::instance().setForcedLogoutHook(
            [](const QString& reason) { fireAndForget(WsService::instance().forceLogout(reason), QStringLiteral("forceLogout")); });
        WsService::instance().hooks().dropApiToken = [] { ApiClient::instance().clearToken(); };
        WsService::instance().setBaseUrl(server.wsBase());
        window = std::make_unique<QWidget>();
        window->resize(1200, 800);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        root = new MyApp(false, window.get());
        layout->addWidget(root);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Keys go to the focus widget of the active window: on a loaded machine the activation can
        // come after the exposure.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        ASSERT_TRUE(runUntil([&] { return loginPage() && loginPage()->usernameField(); }, 5000));
    }
    void TearDown() override {
        // Requests still under way end (with an error) while their pages and the store still stand.
        ApiClient::instance().abortRequestsUnderWay();
        test::processEventsFor(100);
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A mark written just before the end finishes on the main loop once its line is out.
        StartupDiagnostics::instance().waitIdle();
        test::processEventsFor(20);
        test::waitForEngineIdle(WsService::instance());
        // A closed link still reports the authentication it had: the session is reset first, then
        // closed, so that nothing reconnects before the next test signs in.
        WsService::instance().resetSession();
        WsService::instance().disconnect();
        WsService::instance().setHooks({});
        WsService::instance().setBaseUrl(QString());
        runTask(LocalDatabase::instance().closeForLogout());
        // Work that was between two store steps when the store closed resumes with the closed
        // store's error and ends: each answer comes back through the main loop.
        test::processEventsFor(200);
        SavedAccountsService::instance().waitIdle();
        ApiClient::instance().resetForTests();
        SecretStore::setInstance(nullptr);
    }
    LoginPage* loginPage() const {
        Route* route = root->navigator()->currentRoute();
        return route ? qobject_cast<LoginPage*>(route->page()) : nullptr;
    }
    HomePage* homePage() const {
        Route* route = root->navigator()->currentRoute();
        return route ? qobject_cast<HomePage*>(route->page()) : nullptr;
    }
    // What a person does: click into the field, type, tab on, tick the box, press Enter.
    void signInWithKeyboard(const QString& user, const QString& password) {
        QLineEdit* name = byName<QLineEdit>(window.get(), QStringLiteral("用户名"));
        QLineEdit* secret = byName<QLineEdit>(window.get(), QStringLiteral("密码"));
        QWidget* agreement = byName(window.get(), QStringLiteral("已阅读并同意用户协议和隐私政策"));
        ASSERT_TRUE(name && secret && agreement);
        QTest::mouseClick(name, Qt::LeftButton);
        name->selectAll();
        QTest::keyClicks(name, user);
        QTest::keyClick(name, Qt::Key_Tab);
        ASSERT_TRUE(runUntil([&] { return QApplication::focusWidget() == secret; }, 5000));
        secret->selectAll();
        QTest::keyClicks(secret, password);
        if (!loginPage()->state()->agreed()) QTest::mouseClick(agreement, Qt::LeftButton);
        QTest::keyClick(secret, Qt::Key_Return);
    }

    test::TempHome home;
    test::DevServerFixture server;
    std::unique_ptr<QWidget> window;
    MyApp* root = nullptr;
};

// Typing a seed account's name and password, ticking the agreement and pressing Enter signs in
// and leaves the login page for the home page of that user; 登录 stays disabled until
// the form and the agreement are complete, and a wrong password shows the server's message.
TEST_F(RootViewTest, KeyboardSignInAgainstTheServer) {
    EXPECT_EQ(root->navigator()->currentRoute()->name(), QStringLiteral("login"));
    QWidget* button = byName(window.get(), QStringLiteral("登录"));
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isEnabled());

    signInWithKeyboard(QStringLiteral("alice"), QStringLiteral("not-her-password"));
    ASSERT_TRUE(runUntil([&] { return loginPage()->errorLabel()->isVisible(); }, 30000));
    EXPECT_EQ(loginPage()->errorLabel()->text(), QStringLiteral("用户名或密码错误"));
    EXPECT_TRUE(button->isEnabled());

    signInWithKeyboard(QStringLiteral("alice"), QStringLiteral("alice-pass-1"));
    ASSERT_TRUE(runUntil([&] { return homePage() && root->navigator()->routeCount() == 1; }, 30000));
    EXPECT_EQ(homePage()->userId(), QStringLiteral("10001"));
    EXPECT_EQ(LocalDatabase::instance().currentUserId(), std::optional<QString>(QStringLiteral("10001")));
    EXPECT_TRUE(runUntil([] { return WsService::instance().isAuthenticated(); }, 30000));
}

// 网络设置 opens the node selection page; coming back finds the form as it was left.
TEST_F(RootViewTest, NetworkSettingsOpenAndReturn) {
    QLineEdit* name = byName<QLineEdit>(window.get(), QStringLiteral("用户名"));
    ASSERT_NE(name, nullptr);
    QTest::keyClicks(name, QStringLiteral("bob"));
    QWidget* link = byName(window.get(), QStringLiteral("网络设置"));
    ASSERT_NE(link, nullptr);
    QTest::mouseClick(link, Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] {
        Route* route = root->navigator()->currentRoute();
        return route && qobject_cast<NodeSelectionPage*>(route->page()) != nullptr;
    }, 5000));
    EXPECT_EQ(root->navigator()->routeCount(), 2);
    ASSERT_TRUE(root->navigator()->pop());
    ASSERT_TRUE(runUntil([&] { return loginPage() && root->navigator()->routeCount() == 1; }, 5000));
    EXPECT_EQ(loginPage()->usernameField()->text(), QStringLiteral("bob"));
}

// A tap on an incoming-call notification before the link is signed in asks for the pending call
// exactly once, at the next authentication success (which the link announces once its
// synchronisation has run); later successes ask no more.
TEST_F(RootViewTest, IncomingCallTapChecksAfterAuthentication) {
    ASSERT_FALSE(WsService::instance().isAuthenticated());
    runTask(root->handleNotificationTap({{"type", "incoming_call"}, {"roomId", "r-1"}}));
    const auto checks = [&] {
        const QJsonArray sessions = test::httpGet(server.url("/__test/link/sessions")).json().value("data").toArray();
        int n = 0;
        for (const auto& session : sessions)
            for (const auto& r : session.toObject().value("received").toArray())
                if (r.toObject().value("type").toString() == QLatin1String("check_pending_call")) ++n;
        return n;
    };
    EXPECT_EQ(checks(), 0);
    signInWithKeyboard(QStringLiteral("alice"), QStringLiteral("alice-pass-1"));
    ASSERT_TRUE(runUntil([&] { return homePage() && WsService::instance().isAuthenticated(); }, 10000));
    ASSERT_TRUE(runUntil([&] { return checks() >= 1; }, 10000));
    emit WsService::instance().authSuccessStream();
    test::processEventsFor(200);
    EXPECT_EQ(checks(), 1);

    // Once signed in, a tap asks at once.
    runTask(root->handleNotificationTap({{"type", "incoming_call"}, {"roomId", "r-2"}}));
    EXPECT_TRUE(runUntil([&] { return checks() == 2; }, 10000));
}

// A tap on a friend-request notification opens 新的朋友 as a page pushed on the root navigator,
// with its back button (not the detail-pane form).
TEST_F(RootViewTest, FriendRequestTapOpensNewFriends) {
    signInWithKeyboard(QStringLiteral("alice"), QStringLiteral("alice-pass-1"));
    ASSERT_TRUE(runUntil([&] { return homePage() && root->navigator()->routeCount() == 1; }, 10000));
    runTask(root->handleNotificationTap({{"type", "friend_request"}, {"fromUserId", "10003"}}));
    NewFriendsPage* page = nullptr;
    ASSERT_TRUE(runUntil([&] {
        Route* route = root->navigator()->currentRoute();
        page = route ? qobject_cast<NewFriendsPage*>(route->page()) : nullptr;
        return page != nullptr;
    }, 5000));
    EXPECT_FALSE(page->isDesktop());
    EXPECT_EQ(root->navigator()->routeCount(), 2);
    ASSERT_TRUE(runUntil([&] { return byName(window.get(), QStringLiteral("Carol 卡罗尔")) != nullptr; }, 10000));
}

// A tap on a message notification, its conversation under either key, opens the stored
// conversation's chat page, marked as opened from a notification: on this wide window in the
// detail pane.
TEST_F(RootViewTest, ConversationTapOpensTheChatInTheDetailPane) {
    signInWithKeyboard(QStringLiteral("alice"), QStringLiteral("alice-pass-1"));
    ASSERT_TRUE(runUntil([&] { return homePage() && DesktopPanelController::current() && root->navigator()->routeCount() == 1; }, 30000));
    QString conversationId;
    ASSERT_TRUE(runUntil([&] {
        for (const QVariantMap& row : runTask(LocalDatabase::instance().getConversations()))
            if (row.value(QStringLiteral("type")).toInt() == 0) conversationId = row.value(QStringLiteral("id")).toString();
        return !conversationId.isEmpty();
    }, 10000));
    static RootNotificationSurface surface(&appNavigatorKey());
    RootNotificationSurface::setChatPageFactory([](const QVariantMap& conversation, bool) -> QWidget* {
        ChatPage::Options options;
        options.conversation = conversation;
        options.fromNotification = true;
        return new ChatPage(options);
    });
    DesktopNotificationService& service = DesktopNotificationService::instance();
    if (!service.isInitialised()) service.setFacility(std::make_unique<FakeDesktopNotifications>());
    runTask(service.init(&surface));

    runTask(root->handleNotificationTap({{"type", "new_message"}, {"conversation_id", conversationId}}));
    ChatPage* page = nullptr;
    ASSERT_TRUE(runUntil([&] {
        QWidget* top = DesktopPanelController::current() ? DesktopPanelController::current()->top() : nullptr;
        page = qobject_cast<ChatPage*>(top);
        return page != nullptr;
    }, 5000));
    EXPECT_EQ(page->conversationId(), conversationId);
    EXPECT_TRUE(page->fromNotification());
    // In the detail pane, yet not embedded: only pages living there open embedded ones.
    EXPECT_FALSE(page->embedded());
    EXPECT_EQ(root->navigator()->routeCount(), 1);
    RootNotificationSurface::setChatPageFactory({});
}

// A tap waits for the root navigator 40 times 50 ms on the clock: one that comes in time is
// used, none gives up after 2 s.
TEST(WaitForNavigator, WaitsTwoSecondsOnTheClock) {
    test::ScopedManualClock clock;
    ASSERT_EQ(appNavigatorKey().currentState(), nullptr);
    bool done = false;
    std::optional<Navigator*> found;
    auto wait = [&]() -> QCoro::Task<> {
        found = co_await MyApp::waitForNavigator();
        done = true;
    };
    fireAndForget(wait(), QStringLiteral("test"));
    clock.clock.advance(1950);
    EXPECT_FALSE(done);
    clock.clock.advance(50);
    EXPECT_TRUE(done);
    EXPECT_EQ(found, std::optional<Navigator*>(nullptr));

    done = false;
    fireAndForget(wait(), QStringLiteral("test"));
    clock.clock.advance(500);
    Navigator navigator(nullptr, &appNavigatorKey());
    clock.clock.advance(50);
    EXPECT_TRUE(done);
    EXPECT_EQ(found, std::optional<Navigator*>(&navigator));
}

// A forced logout by the server shows its reason, gives up this instance's claim on the account
// and leaves the login page as the only page; the account is offered again there.
TEST_F(RootViewTest, ForcedLogoutReturnsToTheLoginPage) {
    signInWithKeyboard(QStringLiteral("alice"), QStringLiteral("alice-pass-1"));
    ASSERT_TRUE(runUntil([&] { return homePage() && WsService::instance().isAuthenticated(); }, 10000));
    test::httpRequest("POST", server.url("/__test/link/push"),
                      QJsonDocument(QJsonObject{{"userId", "10001"}, {"frame", QJsonObject{{"type", "force_offline"}, {"message", "已在其他设备登录"}}}})
                          .toJson(QJsonDocument::Compact));
    ASSERT_TRUE(runUntil([&] { return loginPage() && root->navigator()->routeCount() == 1; }, 10000));
    ASSERT_NE(AppToast::current(), nullptr);
    EXPECT_EQ(AppToast::current()->message(), QStringLiteral("已在其他设备登录"));
    EXPECT_FALSE(ApiClient::instance().token().has_value());
    ASSERT_TRUE(runUntil([&] {
        return loginPage()->savedAccountsList() && loginPage()->savedAccountsList()->tiles().size() == 1;
    }, 10000));
}

// A session's beginning is announced once, when the home page comes: the program loads the
// playback library then rather than beside the login page, so without it nothing would preload it.
TEST_F(RootViewTest, AnnouncesTheSignInOnce) {
    QSignalSpy signedIn(root, &MyApp::signedIn);
    ASSERT_TRUE(runUntil([&] { return root->firstFrameMarked(); }, 5000));
    EXPECT_EQ(signedIn.count(), 0);
    signInWithKeyboard(QStringLiteral("alice"), QStringLiteral("alice-pass-1"));
    ASSERT_TRUE(runUntil([&] { return homePage() && root->navigator()->routeCount() == 1; }, 30000));
    EXPECT_EQ(signedIn.count(), 1);
}

// A forced update during the session shows the notice and keeps the page.
TEST_F(RootViewTest, ForcedUpdateKeepsTheHomePage) {
    // A home page only stands with a session (without one its first request ends it): sign in.
    signInWithKeyboard(QStringLiteral("alice"), QStringLiteral("alice-pass-1"));
    ASSERT_TRUE(runUntil([&] { return homePage() && root->navigator()->routeCount() == 1; }, 30000));
    HomePage* home = homePage();
    home->onForceLogout(QStringLiteral("force_update|https://dl.example/v|请更新到最新版本"));
    ForceUpdateDialog* dialog = nullptr;
    ASSERT_TRUE(runUntil([&] { return (dialog = window->findChild<ForceUpdateDialog*>()) != nullptr; }, 5000));
    EXPECT_EQ(dialog->noticeLabel()->text(), QStringLiteral("请更新到最新版本"));
    EXPECT_EQ(dialog->downloadUrl(), QStringLiteral("https://dl.example/v"));
    EXPECT_EQ(root->navigator()->routes().first()->page(), home);
}

// The root writes its mark once, and FIRST_FRAME once after its first frame was drawn.
TEST_F(RootViewTest, MarksTheFirstFrameOnce) {
    ASSERT_TRUE(runUntil([&] { return root->firstFrameMarked(); }, 5000));
    ASSERT_TRUE(runUntil([] { return marksText().contains(QLatin1String("] FIRST_FRAME")); }, 5000));
    window->hide();
    window->show();
    test::processEventsFor(100);
    const QString marks = marksText();
    EXPECT_EQ(marks.count(QLatin1String("] FIRST_FRAME")), 1);
    EXPECT_EQ(marks.count(QLatin1String("MY_APP_INIT_STATE | hasToken=false")), 1);
    EXPECT_LT(marks.indexOf(QLatin1String("MY_APP_INIT_STATE")), marks.indexOf(QLatin1String("FIRST_FRAME")));
}

// A red-packet claim notice becomes a toast on the current page.
TEST_F(RootViewTest, ClaimNoticeShowsAToast) {
    emit WsService::instance().walletEventStream(QVariantMap{{"type", "wallet_red_packet_claim_notification"},
                                                            {"data", QVariantMap{{"claimerName", "Bob"}, {"amount", 8}}}});
    ASSERT_TRUE(runUntil([] { return AppToast::current() != nullptr; }, 5000));
    EXPECT_EQ(AppToast::current()->message(), QStringLiteral("Bob 领取了你的红包(8 积分)"));
}

TEST(RootViewRules, ClaimNoticeText) {
    const QString type = QStringLiteral("wallet_red_packet_claim_notification");
    struct Case {
        QVariantMap event;
        std::optional<QString> text;
    } cases[] = {
        {{{"type", type}, {"data", QVariantMap{}}}, QStringLiteral("有人 领取了你的红包")},
        {{{"type", type}, {"data", QVariantMap{{"claimerName", "Alice"}, {"amount", 0}}}}, QStringLiteral("Alice 领取了你的红包(0 积分)")},
        {{{"type", type}, {"data", QVariantMap{{"amount", ""}}}}, QStringLiteral("有人 领取了你的红包")},
        {{{"type", type}, {"data", QVariantMap{{"amount", 2.5}}}}, QStringLiteral("有人 领取了你的红包(2.5 积分)")},
        {{{"type", "wallet_transfer_notification"}, {"data", QVariantMap{{"claimerName", "A"}}}}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(MyApp::claimNoticeText(c.event), c.text);
}

TEST(RootViewRules, DesignSize) {
    struct Case {
        QSizeF physical;
        double ratio;
        QSizeF design;
    } cases[] = {
        {{1200, 800}, 1.0, {1200, 800}},
        {{2400, 1600}, 2.0, {1200, 800}},
        {{0, 0}, 1.0, {390, 844}},
        {{1200, 0}, 1.0, {390, 844}},
        {{1200, 800}, 0.0, {390, 844}},
    };
    for (const auto& c : cases) EXPECT_EQ(MyApp::designSizeFor(c.physical, c.ratio), c.design);
}

}  // namespace
}  // namespace vontu

// The home page on live widgets against the test server: the badges of its tabs in both layouts,
// the tab indexes of each layout, Escape on the detail pane, the seven taps on 我的, and the end of
// a session (forced, or chosen from the account menu).

#include "accounts/saved_accounts_service.h"
#include "accounts/secure_storage.h"
#include "net/api_client.h"
#include "platform/async.h"
#include "contacts/contacts_fixture.h"
#include "messaging/ws_service.h"
#include "settings/app_update.h"
#include "shell/desktop_panel_controller.h"
#include "shell/home/home_layout.h"
#include "shell/home/home_page.h"
#include "shell/home/home_page_state.h"
#include "shell/home/home_sidebar.h"
#include "shell/sidebar_state_service.h"
#include "support/manual_clock.h"
#include "support/page_harness.h"

#include <QAccessible>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runTask;
using test::runUntil;

class HomePageTest : public test::ContactsTest {
protected:
    void SetUp() override {
        ContactsTest::SetUp();
        SidebarStateService::instance().resetForTests();
        HomePage::setLoginPageFactory([] { return test::makeNamedPage(QStringLiteral("login")); });
    }
    void TearDown() override {
        harness.reset();
        HomePage::setLoginPageFactory({});
        ContactsTest::TearDown();
    }
    HomePage* openHome(QSize size) {
        harness = std::make_unique<test::PageHarness>(size);
        return harness->open(new HomePage({{"id", "10001"}, {"username", "alice"}}));
    }
    QAbstractButton* tab(const QString& name) { return test::named<QAbstractButton>(&harness->window, name); }
    std::unique_ptr<test::PageHarness> harness;
};

// Every authentication success, friend event and friend-list change reloads the count, which the
// 通讯录 tab shows as its badge (its accessible description); a failed reload keeps it.
TEST_F(HomePageTest, BadgeCountsPendingRequests) {
    HomePage* home = openHome({1000, 700});
    ASSERT_NE(tab("通讯录"), nullptr);
    EXPECT_EQ(tab("通讯录")->accessibleDescription(), QString());
    WsService& ws = WsService::instance();
    const std::function<void()> triggers[] = {
        [&] { emit ws.authSuccessStream(); },
        [&] { emit ws.friendEventStream({}); },
        [&] { emit ws.friendListChangedStream(); },
    };
    int expected = 1;
    for (const auto& trigger : triggers) {
        QJsonArray pending;
        for (int i = 0; i < expected; ++i) pending.append(QJsonObject{{"id", QString::number(i)}, {"fromUserId", "u"}});
        scriptReply("/api/friend/requests", 200, QJsonObject{{"success", true}, {"data", pending}});
        trigger();
        ASSERT_TRUE(runUntil([&] { return home->contactsBadgeCount() == expected; }, 5000)) << expected;
        EXPECT_EQ(tab("通讯录")->accessibleDescription(), QString::number(expected));
        ++expected;
    }
    scriptReply("/api/friend/requests", 500, QJsonObject());
    emit ws.friendEventStream({});
    test::processEventsFor(300);
    EXPECT_EQ(home->state()->friendRequestCount(), 3);
    // The narrow bar shows only a marker for it.
    harness->window.resize(480, 800);
    harness->settle();
    ASSERT_FALSE(home->isWide());
    EXPECT_EQ(tab("通讯录")->accessibleDescription(), QStringLiteral("有新内容"));
}

// Each layout keeps its own tab: the sidebar's choice is not the bottom bar's, and resizing back
// and forth keeps both; another tab empties the detail pane, the same one keeps it.
TEST_F(HomePageTest, WideAndNarrowTabIndexes) {
    HomePage* home = openHome({1200, 800});
    ASSERT_TRUE(home->isWide());
    DesktopPanelController* panel = home->wideLayout()->panel();
    panel->push(test::makeNamedPage("detail"));
    ASSERT_TRUE(test::clickNamed(&harness->window, "聊天"));
    EXPECT_EQ(panel->depth(), 1);
    ASSERT_TRUE(test::clickNamed(&harness->window, "发现"));
    EXPECT_EQ(home->currentTab(), HomePage::kDiscoverTab);
    EXPECT_EQ(panel->depth(), 0);
    harness->window.resize(480, 800);
    harness->settle();
    ASSERT_FALSE(home->isWide());
    EXPECT_EQ(home->currentTab(), HomePage::kChatsTab);
    ASSERT_TRUE(test::clickNamed(&harness->window, "通讯录"));
    EXPECT_EQ(home->currentTab(), HomePage::kContactsTab);
    harness->window.resize(1200, 800);
    harness->settle();
    EXPECT_EQ(home->currentTab(), HomePage::kDiscoverTab);
}

// Escape pops one detail page at a time, empties the pane from one, and does nothing from none;
// a control that takes Escape itself keeps it.
TEST_F(HomePageTest, EscapeClosesDetailPages) {
    HomePage* home = openHome({1200, 800});
    DesktopPanelController* panel = home->wideLayout()->panel();
    auto* field = new QLineEdit;
    field->setAccessibleName("field");
    panel->push(test::makeNamedPage("one"));
    panel->open(test::makeNamedPage("two"));
    panel->open(field);
    harness->settle();
    ASSERT_EQ(panel->depth(), 3);
    QWidget* list = home->tabPage(HomePage::kChatsTab);
    list->setFocusPolicy(Qt::StrongFocus);
    list->setFocus();
    for (const int expected : {2, 1, 0, 0}) {
        QTest::keyClick(list, Qt::Key_Escape);
        EXPECT_EQ(panel->depth(), expected);
    }
}

// Seven taps on 我的 within 600 ms of each other flip the debug switch once, exactly 600 ms still
// counts, a longer gap or another tab starts over.
TEST_F(HomePageTest, SevenTapsOnMe) {
    test::ScopedManualClock clock;
    HomePageState state("10001");
    const bool before = DebugOverlaySwitch::instance().visible();
    for (int i = 0; i < 6; ++i) {
        state.onTabTap(HomePageState::me);
        clock.clock.advance(600);
    }
    EXPECT_EQ(state.tapCount(), 6);
    state.onTabTap(HomePageState::me);
    EXPECT_NE(DebugOverlaySwitch::instance().visible(), before);
    EXPECT_EQ(state.tapCount(), 0);
    state.onTabTap(HomePageState::me);
    clock.clock.advance(601);
    state.onTabTap(HomePageState::me);
    EXPECT_EQ(state.tapCount(), 1);
    state.onTabTap(HomePageState::chats);
    EXPECT_EQ(state.tapCount(), 0);
    DebugOverlaySwitch::instance().setVisible(before);
}

// Pixels of the bottom bar's amber badge colour, fully or nearly opaque.
int amberPixels(QWidget* widget) {
    const QImage image = widget->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 0xF0 && std::abs(c.green() - 0xAE) < 12 && c.blue() < 0x20) ++count;
        }
    return count;
}

// Where the badge's colour stands in the bar.
QRect amberBounds(QWidget* bar) {
    const QImage image = bar->grab().toImage();
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 0xF0 && std::abs(c.green() - 0xAE) < 12 && c.blue() < 0x20) bounds |= QRect(x, y, 1, 1);
        }
    return bounds;
}

// A badge that appears on the bottom bar slides and fades in on the injectable clock: none of
// its colour at first, its full colour once the slide has run; a count that changes while the
// badge stands keeps it in place, and a badge that went and comes back slides in again.
TEST(HomeNavBarTest, BadgeSlidesIn) {
    test::ScopedManualClock clock;
    HomeNavBar bar({});
    bar.resize(480, HomeNavBar::barHeight());
    bar.show();
    bar.setState(0, 0, 0, 0);
    EXPECT_EQ(amberPixels(&bar), 0);
    bar.setState(0, 3, 0, 0);
    EXPECT_EQ(amberPixels(&bar), 0);
    clock.clock.advance(1000);
    EXPECT_GT(amberPixels(&bar), 20);
    const QRect standing = amberBounds(&bar);
    // Another count in the standing badge: drawn at once, in the same place.
    bar.setState(0, 4, 0, 0);
    EXPECT_GT(amberPixels(&bar), 20);
    EXPECT_EQ(amberBounds(&bar), standing);
    bar.setState(0, 0, 0, 0);
    EXPECT_EQ(amberPixels(&bar), 0);
    bar.setState(0, 4, 0, 0);
    EXPECT_EQ(amberPixels(&bar), 0);
    clock.clock.advance(1000);
    EXPECT_EQ(amberBounds(&bar), standing);
}

// A forced update only asks for the update; another reason ends the session once.
TEST_F(HomePageTest, ForcedLogoutOfTheState) {
    HomePageState state("10001");
    QStringList ended;
    QString notice;
    QObject::connect(&state, &HomePageState::sessionEnded, [&](const QString& reason) { ended.append(reason); });
    QObject::connect(&state, &HomePageState::forceUpdateRequested, [&](const QString& text, const QString&) { notice = text; });
    state.onForceLogout("force_update|https://dl.example/v|");
    EXPECT_EQ(notice, QStringLiteral("请更新客户端"));
    state.onForceLogout("force_update|https://dl.example/v|请更新到 1.1");
    EXPECT_EQ(notice, QStringLiteral("请更新到 1.1"));
    EXPECT_TRUE(ended.isEmpty());
    state.onForceLogout("已在其他设备登录");
    state.onForceLogout("again");
    EXPECT_EQ(ended, QStringList{"已在其他设备登录"});
    SavedAccountsService::instance().waitIdle();
}

// A 401 of the API ends the session with "登录已过期，请重新登录" and the login page.
TEST_F(HomePageTest, ExpiredLoginReturnsToTheLoginPage) {
    openHome({1200, 800});
    // As the program wires it: the API's 401 ends the session through the link.
    ApiClient::instance().setForcedLogoutHook([](const QString& reason) { fireAndForget(WsService::instance().forceLogout(reason), "forceLogout"); });
    scriptReply("/api/friend/requests", 401, QJsonObject{{"message", "unauthorized"}, {"code", "auth"}});
    emit WsService::instance().friendListChangedStream();
    ASSERT_TRUE(runUntil([&] { return harness->currentPage() && harness->currentPage()->objectName() == "login"; }, 8000));
    EXPECT_TRUE(runUntil([&] { return test::named(&harness->window, "登录已过期，请重新登录") != nullptr; }, 3000));
    ApiClient::instance().setForcedLogoutHook({});
}

// 退出登录 asks first (取消 keeps everything); 退出 ends on the login page with no token stored.
TEST_F(HomePageTest, LogoutFromTheAccountMenu) {
    HomePage* home = openHome({1200, 800});
    home->wideLayout()->sidebar()->openAccountMenu();
    ASSERT_TRUE(test::clickNamed(&harness->window, "退出登录"));
    harness->settle();
    ASSERT_TRUE(runUntil([&] { return test::named(&harness->window, "确定要退出当前账号吗？") != nullptr; }, 3000));
    ASSERT_TRUE(test::clickNamed(&harness->window, "取消"));
    harness->settle();
    EXPECT_EQ(harness->currentPage(), home);
    home->wideLayout()->sidebar()->openAccountMenu();
    ASSERT_TRUE(test::clickNamed(&harness->window, "退出登录"));
    harness->settle();
    ASSERT_TRUE(runUntil([&] { return test::named(&harness->window, "退出") != nullptr; }, 3000));
    ASSERT_TRUE(test::clickNamed(&harness->window, "退出"));
    ASSERT_TRUE(runUntil([&] { return harness->currentPage() && harness->currentPage()->objectName() == "login"; }, 8000));
    EXPECT_FALSE(runTask(SecureStorage::instance().readToken()).has_value());
}

}  // namespace
}  // namespace vontu

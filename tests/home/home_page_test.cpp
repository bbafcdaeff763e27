// The home page on live widgets against the test server: the badge of pending friend requests on
// the 通讯录 tab and the entries that reach the friend pages in both layouts.

#include "accounts/saved_accounts_service.h"
#include "contacts/add_friend_page.h"
#include "contacts/contacts_fixture.h"
#include "contacts/new_friends_page.h"
#include "contacts/page_harness.h"
#include "home/home_page.h"
#include "home/home_page_state.h"
#include "messaging/ws_service.h"
#include "shell/desktop_panel_controller.h"
#include "shell/unread_badge.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runTask;
using test::runUntil;

class HomePageTest : public test::ContactsTest {
protected:
    void TearDown() override {
        harness.reset();
        ContactsTest::TearDown();
    }
    HomePage* openHome(QSize size) {
        harness = std::make_unique<test::PageHarness>(size);
        return harness->open(new HomePage({{"id", "10001"}, {"username", "alice"}}));
    }
    std::unique_ptr<test::PageHarness> harness;
};

// Every authentication success, friend event and friend-list change reloads the count, which the
// contacts tab shows as its badge; a failed reload keeps the badge as it was.
TEST_F(HomePageTest, BadgeCountsPendingRequests) {
    HomePage* home = openHome({1000, 700});
    EXPECT_FALSE(home->contactsBadge()->isVisible());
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
        ASSERT_TRUE(runUntil([&] { return home->contactsBadge()->count() == expected; }, 5000)) << expected;
        EXPECT_TRUE(home->contactsBadge()->isVisible());
        EXPECT_EQ(home->contactsBadge()->accessibleName(), QString::number(expected));
        ++expected;
    }
    scriptReply("/api/friend/requests", 500, QJsonObject());
    emit ws.friendEventStream({});
    test::processEventsFor(300);
    EXPECT_EQ(home->state()->friendRequestCount(), 3);
    // The seed's one pending request, once the list is empty of the scripted ones.
    emit ws.friendListChangedStream();
    ASSERT_TRUE(runUntil([&] { return home->contactsBadge()->count() == 1; }, 5000));
}

// On a wide window 新的朋友 opens in the detail pane beside the entries (in its pane form); on a
// narrow one it is pushed with its back button. 添加朋友 opens the add-friend page either way.
TEST_F(HomePageTest, EntriesOpenTheFriendPages) {
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "wide" : "narrow");
        HomePage* home = openHome(wide ? QSize(1000, 700) : QSize(480, 800));
        ASSERT_TRUE(test::clickNamed(&harness->window, "通讯录"));
        EXPECT_EQ(home->currentTab(), HomePage::kContactsTab);
        ASSERT_TRUE(test::clickNamed(&harness->window, "新的朋友"));
        harness->settle();
        auto* opened = harness->window.findChild<NewFriendsPage*>();
        ASSERT_NE(opened, nullptr);
        EXPECT_EQ(opened->isDesktop(), wide);
        EXPECT_EQ(harness->currentPage() == home, wide);
        if (!wide) {
            harness->navigator->pop();
            harness->settle();
        }
        ASSERT_TRUE(test::clickNamed(&harness->window, "添加朋友"));
        harness->settle();
        EXPECT_TRUE(runUntil([&] { return harness->window.findChild<AddFriendPage*>() != nullptr; }, 3000));
        harness.reset();
    }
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
    EXPECT_TRUE(ended.isEmpty());
    state.onForceLogout("已在其他设备登录");
    state.onForceLogout("again");
    EXPECT_EQ(ended, QStringList{"已在其他设备登录"});
    SavedAccountsService::instance().waitIdle();
}

}  // namespace
}  // namespace vontu

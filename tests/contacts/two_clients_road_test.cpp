// Two users becoming friends through the pages, one signed in after the other on this machine:
// bob finds carol, sends the request from her profile; carol sees the badge on her contacts tab
// and accepts; each contacts tab then lists the other.

#include "contacts/contact_list_view.h"
#include "contacts/contacts_header.h"
#include "contacts/contacts_page.h"
#include "contacts/friend_api.h"
#include "contacts/user_profile_page.h"
#include "contact_pages_fixture.h"

#include <QPlainTextEdit>

namespace vontu {
namespace {

using test::runTask;
using test::runUntil;

class TwoClientsRoadTest : public test::ContactPagesTest {
protected:
    ContactsPage* showContacts() {
        auto* page = new ContactsPage;
        showNarrow(page);
        EXPECT_TRUE(runUntil([page] { return !page->controller()->isLoading(); }));
        return page;
    }
    static bool lists(ContactsPage* page, const QString& userId) {
        return page->list()->rectOfContact(userId).isValid();
    }
};

TEST_F(TwoClientsRoadTest, RequestAcceptAndBothListsShowTheOther) {
    signIn("bob", "bob-pass-2");
    ContactsPage* bobsTab = showContacts();
    EXPECT_FALSE(lists(bobsTab, "10003"));
    FriendApi api;
    const QList<QVariantMap> found = [&] {
        QList<QVariantMap> out;
        for (const QVariant& u : runTask(api.searchUsers("carol")).value("data").toList()) out.append(u.toMap());
        return out;
    }();
    ASSERT_EQ(found.size(), 1);
    push(new UserProfilePage(found.first()));
    ASSERT_TRUE(click(QStringLiteral("添加好友")));
    ASSERT_TRUE(waitForNamed<QPlainTextEdit>(QStringLiteral("输入验证消息")));
    ASSERT_TRUE(click(QStringLiteral("发送")));
    ASSERT_TRUE(runUntil([&] { return navigator->routeCount() == 1; }));
    window.reset();

    signIn("carol", "carol-pass-3");
    ContactsPage* carolsTab = showContacts();
    ASSERT_TRUE(runUntil([&] { return carolsTab->header()->newFriends()->badgeText() == "1"; }));
    const QVariantMap pending = runTask(api.getPendingFriendRequests());
    ASSERT_EQ(pending.value("data").toList().size(), 1);
    const QString requestId = pending.value("data").toList().first().toMap().value("id").toString();
    ASSERT_TRUE(FriendApi::succeeded(runTask(api.acceptFriendRequest(requestId))));
    // The requests page announces an accept; the tab follows.
    WsService::instance().notifyFriendListChanged();
    ASSERT_TRUE(runUntil([&] { return lists(carolsTab, "10002"); }));
    EXPECT_TRUE(runUntil([&] { return carolsTab->header()->newFriends()->badgeText().isEmpty(); }));
    window.reset();

    signIn("bob", "bob-pass-2");
    ContactsPage* bobsTabAgain = showContacts();
    ASSERT_TRUE(runUntil([&] { return lists(bobsTabAgain, "10003"); }));
    EXPECT_TRUE(lists(bobsTabAgain, "10001"));
}

}  // namespace
}  // namespace vontu

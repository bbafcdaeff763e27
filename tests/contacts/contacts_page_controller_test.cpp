// The state of the contacts tab against the test server: the store's rows before the server's
// list, the badge, the events that reload them, the search wait and the letter rules on the
// injectable clock.

#include "contacts/contacts_page_controller.h"

#include "contacts_fixture.h"
#include "messaging/ws_service.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runTask;
using test::runUntil;

QStringList namesOf(const ContactsPageController& c) {
    QStringList out;
    for (const auto& contact : c.groups().allContacts) out.append(contact.displayName());
    return out;
}

class ContactsPageControllerTest : public test::ContactsTest {
protected:
    WsService link;  // no socket: the tests raise its streams themselves
};

// The store's rows show without waiting for the network; the server's list then replaces them,
// and a friend the server no longer lists is gone from the page.
TEST_F(ContactsPageControllerTest, StoreRowsFirstThenServerList) {
    runTask(LocalDatabase::instance().upsertFriends({QVariantMap{{"userId", "10002"}, {"displayName", "Bob 鲍勃"}},
                                                     QVariantMap{{"userId", "99999"}, {"displayName", "Gone 走了"}}}));
    // The server's answer comes long after the store's on a loaded machine too.
    server.addFault({{"path", "/api/friend/list"}, {"delayMs", 8000}, {"times", 1}});
    ContactsPageController page(link);
    page.start();
    ASSERT_TRUE(runUntil([&] { return !page.isLoading(); }, 7000));
    // Gone is only in the store: what shows is the store's rows, the server has not answered.
    EXPECT_EQ(namesOf(page), (QStringList{"Bob 鲍勃", "Gone 走了"}));
    ASSERT_TRUE(runUntil([&] { return namesOf(page) == QStringList{"Bob 鲍勃"}; }, 20000));
    EXPECT_EQ(page.groups().bucket("B").size(), 1);
}

// Without stored rows a failed server list ends the loading with an empty list.
TEST_F(ContactsPageControllerTest, FailedListWithoutStoreRowsEndsLoading) {
    server.addFault({{"path", "/api/friend/list"}, {"status", 500}, {"body", "{}"}, {"times", 1}});
    ContactsPageController page(link);
    page.start();
    ASSERT_TRUE(runUntil([&] { return !page.isLoading(); }));
    EXPECT_EQ(page.groups().size(), 0);
}

// A request notification changes only the badge; a friend-list change reloads list and badge;
// a failed count keeps the badge.
TEST_F(ContactsPageControllerTest, EventsReloadBadgeAndList) {
    ContactsPageController page(link);
    page.start();
    ASSERT_TRUE(runUntil([&] { return page.pendingRequestCount() == 1 && page.groups().size() == 1; }));
    const int lists = requestsTo(server, "/api/friend/list").size();

    scriptReply("/api/friend/requests", 200, QJsonObject{{"success", true}, {"data", QJsonArray{QJsonObject{}, QJsonObject{}}}});
    emit link.friendEventStream({});
    ASSERT_TRUE(runUntil([&] { return page.pendingRequestCount() == 2; }));
    test::processEventsFor(100);
    EXPECT_EQ(requestsTo(server, "/api/friend/list").size(), lists);

    emit link.friendListChangedStream();
    ASSERT_TRUE(runUntil([&] { return page.pendingRequestCount() == 1 && requestsTo(server, "/api/friend/list").size() == lists + 1; }));

    scriptReply("/api/friend/requests", 503, QJsonValue(QStringLiteral("down")));
    emit link.authSuccessStream();
    ASSERT_TRUE(runUntil([&] { return requestsTo(server, "/api/friend/list").size() == lists + 2; }));
    test::processEventsFor(100);
    EXPECT_EQ(page.pendingRequestCount(), 1);
}

// The query follows the box 300 ms after its last change: typing and deleting within that time
// never shows results, and an empty box ends the search at once.
TEST_F(ContactsPageControllerTest, SearchWaitsForTheLastChange) {
    test::ScopedManualClock fake;
    ContactsPageController page(link);
    runTask(page.loadFriends());
    bool everShown = false;
    QObject::connect(&page, &ContactsPageController::searchChanged, [&] { everShown = everShown || page.showsResults(); });

    for (const char* text : {"z", "zs", "z", ""}) {
        page.onSearchChanged(QString::fromLatin1(text));
        fake.clock.advance(100);
    }
    EXPECT_FALSE(page.isSearching());
    fake.clock.advance(300);
    EXPECT_FALSE(everShown);
    EXPECT_EQ(page.searchQuery(), QString());

    page.onSearchChanged("bo");
    EXPECT_TRUE(page.isSearching());
    fake.clock.advance(299);
    EXPECT_FALSE(page.showsResults());
    fake.clock.advance(1);
    ASSERT_TRUE(page.showsResults());
    ASSERT_EQ(page.results().size(), 1);
    EXPECT_EQ(page.groups().allContacts.at(page.results().at(0)).id(), "10002");

    page.onSearchChanged("");
    EXPECT_FALSE(page.showsResults());
}

// A letter chosen again does nothing, also within 500 ms after the drag ended; after that it is
// cleared and may be chosen anew. A new drag keeps its letter past the old drag's 500 ms.
TEST_F(ContactsPageControllerTest, LetterRules) {
    test::ScopedManualClock fake;
    ContactsPageController page(link);
    EXPECT_TRUE(page.chooseLetter("Z"));
    EXPECT_FALSE(page.chooseLetter("Z"));
    page.endLetterDrag();
    fake.clock.advance(499);
    EXPECT_FALSE(page.chooseLetter("Z"));
    fake.clock.advance(1);
    EXPECT_EQ(page.currentLetter(), std::nullopt);
    EXPECT_TRUE(page.chooseLetter("Z"));

    page.endLetterDrag();
    fake.clock.advance(200);
    EXPECT_TRUE(page.chooseLetter("#"));
    fake.clock.advance(400);
    EXPECT_EQ(page.currentLetter(), std::optional<QString>("#"));
}

}  // namespace
}  // namespace vontu

// The background friend sync against the test server, on the injectable clock: paging from the
// stored version, what it stores and removes, where it stops, and when it runs.

#include "contacts/contact_sync.h"
#include "contacts/contacts_fixture.h"
#include "diagnostics/print_hook.h"
#include "platform/clock.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runTask;
using test::runUntil;

QJsonObject page(const QJsonArray& friends, const QJsonValue& latest, bool hasMore, const QJsonValue& allIds = QJsonValue::Undefined) {
    QJsonObject data{{"friends", friends}, {"latestVersion", latest}, {"hasMore", hasMore}};
    if (!allIds.isUndefined()) data.insert("allFriendIds", allIds);
    return {{"success", true}, {"data", data}};
}

QJsonObject friendOf(const QString& id) {
    return {{"userId", id}, {"id", "f-" + id}, {"displayName", "Friend " + id}};
}

class ContactSyncTest : public test::ContactsTest {
protected:
    void SetUp() override {
        ContactsTest::SetUp();
        setPrintHook([this](const QString& line) {
            if (line.startsWith("[ContactSync]")) lines.append(line);
        });
    }
    void TearDown() override {
        setPrintHook({});
        ContactsTest::TearDown();
    }
    qint64 storedVersion() { return runTask(LocalDatabase::instance().getFriendSyncVersion()); }
    void storeVersion(qint64 v) { runTask(LocalDatabase::instance().localTablesDao().setFriendSyncVersion(v)); }
    // The "afterVersion" of every sync request so far.
    QList<qint64> syncRequests() {
        QList<qint64> out;
        for (const auto& r : requestsTo(server, "/api/friend/sync"))
            out.append(QUrlQuery(r.toObject().value("rawQuery").toString()).queryItemValue("afterVersion").toLongLong());
        return out;
    }
    void scriptPage(const QJsonObject& body) { scriptReply("/api/friend/sync", 200, body); }

    QStringList lines;
};

// With no stored version the first run asks from 0 and pages until "hasMore" ends, storing the
// server's version; the next run asks from there and finds nothing new.
TEST_F(ContactSyncTest, FirstRunPagesFromZeroAndStoresTheVersion) {
    ASSERT_EQ(test::httpRequest("POST", server.url("/__test/friends/bulk"), R"({"userId":"10001","count":120})").status, 200);
    ContactSync sync;
    runTask(sync.syncFriends());
    const QList<qint64> asked = syncRequests();
    ASSERT_EQ(asked.size(), 3);
    EXPECT_EQ(asked.at(0), 0);
    EXPECT_LT(asked.at(0), asked.at(1));
    EXPECT_LT(asked.at(1), asked.at(2));
    EXPECT_EQ(localFriendIds().size(), 121);
    EXPECT_EQ(lines.last(), QStringLiteral("[ContactSync] incremental synced 121 friends"));
    const qint64 version = storedVersion();
    EXPECT_EQ(version, 121);

    runTask(sync.syncFriends());
    EXPECT_EQ(syncRequests().last(), version);
    EXPECT_EQ(lines.last(), QStringLiteral("[ContactSync] no changes since version 121"));
}

// Scripted pages: what a run writes, stores and removes, and the line it ends with.
TEST_F(ContactSyncTest, ScriptedPages) {
    struct Case {
        const char* name;
        qint64 storedBefore;
        QList<QJsonObject> pages;  // a page without "success" is sent as a 500
        qint64 storedAfter;
        QStringList friendsAfter;  // the local table starts with "a" and "b"
        int requests;
        QStringList logged;
    } cases[] = {
        {"a lower version is not stored", 10, {page({friendOf("c")}, 5, false)}, 10, {"a", "b", "c"}, 1,
         {"[ContactSync] incremental synced 1 friends"}},
        {"a page that does not raise the version ends the run", 10, {page({friendOf("c")}, 10, true)}, 10, {"a", "b", "c"}, 1,
         {"[ContactSync] no progress at version 10", "[ContactSync] incremental synced 1 friends"}},
        {"a malformed page keeps the earlier ones", 0,
         {page({friendOf("c")}, 11, true), QJsonObject{{"success", true}, {"data", "oops"}}}, 11, {"a", "b", "c"}, 2,
         {"[ContactSync] sync error: \"data\" is not a map"}},
        {"a latest version that is not a number", 0, {page({friendOf("c")}, "12", false)}, 0, {"a", "b"}, 1,
         {"[ContactSync] sync error: \"latestVersion\" is not a number"}},
        {"a failed page", 4, {QJsonObject{}}, 4, {"a", "b"}, 1,
         {"[ContactSync] sync failed: 服务器错误 500", "[ContactSync] no changes since version 4"}},
        {"allFriendIds removes the others", 0, {page({}, 3, false, QJsonArray{"a", "zzz"})}, 3, {"a"}, 1,
         {"[ContactSync] removed 1 deleted friends", "[ContactSync] no changes since version 0"}},
        {"the last page's list counts", 0,
         {page({friendOf("c")}, 3, true, QJsonArray{"a", "b", "c"}), page({}, 4, false, QJsonArray{"b"})}, 4, {"b"}, 2,
         {"[ContactSync] removed 2 deleted friends", "[ContactSync] incremental synced 1 friends"}},
        {"no list removes nothing", 0, {page({}, 3, false, QJsonArray{})}, 3, {"a", "b"}, 1,
         {"[ContactSync] no changes since version 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runTask(LocalDatabase::instance().deleteFriends(localFriendIds()));
        runTask(LocalDatabase::instance().upsertFriends({friendOf("a").toVariantMap(), friendOf("b").toVariantMap()}));
        storeVersion(c.storedBefore);
        server.clearFaults();
        test::httpRequest("POST", server.url("/__test/reset"));
        for (const QJsonObject& p : c.pages) {
            if (p.contains("success")) {
                scriptPage(p);
            } else {
                scriptReply("/api/friend/sync", 500, QJsonObject());
            }
        }
        lines.clear();
        ContactSync sync;
        runTask(sync.syncFriends());
        EXPECT_EQ(storedVersion(), c.storedAfter);
        QStringList after = localFriendIds();
        after.sort();
        EXPECT_EQ(after, c.friendsAfter);
        EXPECT_EQ(syncRequests().size(), c.requests);
        EXPECT_EQ(lines, c.logged);
        EXPECT_FALSE(sync.isSyncing());
    }
}

// A start runs at once and then every 300 s; a run asked for while one is going (a tick, a second
// start) is dropped; a start (each authentication) restarts the period from that moment.
TEST_F(ContactSyncTest, TimerAndExclusiveRuns) {
    test::ScopedManualClock clock;
    ContactSync sync;
    server.addFault({{"path", "/api/friend/sync"}, {"delayMs", 200}, {"times", 1}});
    sync.start();
    ASSERT_TRUE(sync.isSyncing());
    clock.clock.advance(ContactSync::kPeriodMs);  // the tick comes while the first run waits
    runTask(sync.syncFriends());                  // and so does a direct call
    ASSERT_TRUE(runUntil([&] { return !sync.isSyncing(); }, 5000));
    EXPECT_EQ(syncRequests().size(), 1);

    clock.clock.advance(ContactSync::kPeriodMs);
    ASSERT_TRUE(runUntil([&] { return syncRequests().size() == 2 && !sync.isSyncing(); }, 5000));
    clock.clock.advance(ContactSync::kPeriodMs - 100 * 1000);
    sync.start();  // authenticated again 200 s into the period
    ASSERT_TRUE(runUntil([&] { return syncRequests().size() == 3 && !sync.isSyncing(); }, 5000));
    clock.clock.advance(100 * 1000);  // where the old period would have ticked
    test::processEventsFor(50);
    EXPECT_EQ(syncRequests().size(), 3);
    clock.clock.advance(ContactSync::kPeriodMs - 100 * 1000);
    EXPECT_TRUE(runUntil([&] { return syncRequests().size() == 4 && !sync.isSyncing(); }, 5000));
    EXPECT_EQ(clock.clock.activeTimerCount(), 1);
}

// A page that arrives after the store switched to another account writes nothing there: no
// friend, no version.
TEST_F(ContactSyncTest, PageAfterAnAccountSwitchWritesNothing) {
    server.addFault({{"path", "/api/friend/sync"}, {"delayMs", 300}, {"times", 1}});
    ContactSync sync;
    fireAndForget(sync.syncFriends(), "test.sync");
    ASSERT_TRUE(sync.isSyncing());
    runTask(LocalDatabase::instance().openForUser("10009"));
    ASSERT_TRUE(runUntil([&] { return !sync.isSyncing(); }, 5000));
    EXPECT_TRUE(localFriendIds().isEmpty());
    EXPECT_EQ(storedVersion(), 0);
    EXPECT_TRUE(lines.isEmpty()) << lines.join("\n").toStdString();
}

}  // namespace
}  // namespace vontu

// The chats list against the test server, on the manual clock: the first loads and paging, the
// time-outs and fallbacks that keep it in step, the catch-up after connecting, and the user's
// actions on one conversation.

#include "chat_list_fixture.h"

#include "support/run_task.h"

#include <QJsonArray>
#include <QSet>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using namespace test;

class ChatListControllerTest : public ChatListTestBase {
protected:
    void SetUp() override {
        ChatListTestBase::SetUp();
        alice = std::make_unique<Device>(server, link);
    }
    void TearDown() override {
        alice.reset();
        ChatListTestBase::TearDown();
    }
    ChatListController& c() { return alice->controller(); }
    int framesOf(const QString& type, const std::function<bool(const QJsonObject&)>& pick = {}) {
        int n = 0;
        for (const QJsonObject& m : receivedOfType(link, kAlice, type))
            if (!pick || pick(m)) ++n;
        return n;
    }
    void groups(int count, const QString& prefix = QStringLiteral("bulk")) {
        link.control(QStringLiteral("/__test/messages/groups"),
                     {{"ownerId", kAlice}, {"members", QJsonArray{kAlice, kBob}}, {"count", count}, {"prefix", prefix}});
    }

    std::unique_ptr<Device> alice;
};

// The page opens before the link is up: syncing shows at once; the engine's list after signing in
// fills the list, and the page's requests bring the older pages, each below the oldest time held,
// down to "hasMore" false, in the server's order and without repeats.
TEST_F(ChatListControllerTest, BootstrapConnectAndPagesDownToTheEnd) {
    groups(130);
    EXPECT_TRUE(c().isSyncing().value());
    EXPECT_FALSE(c().isLoading());
    EXPECT_TRUE(c().chats().isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("[ChatList] init | wsConnected=false | wsAuth=false")));
    c().loadMoreConversations();  // nothing held, no socket: nothing is asked
    EXPECT_FALSE(c().isLoadingMore());

    alice->connect();
    EXPECT_EQ(c().chats().size(), 100);
    EXPECT_TRUE(c().hasMore());
    EXPECT_TRUE(c().hasSyncedOnce());

    auto paged = [](const QJsonObject& m) { return m.contains("beforeTimestamp"); };
    int requests = 0;
    while (c().hasMore() && requests < 10) {
        c().loadMoreConversations();
        c().loadMoreConversations();  // one page at a time
        ++requests;
        EXPECT_EQ(framesOf(QStringLiteral("v3_conversation_list"), paged), requests);
        ASSERT_TRUE(runUntil([&] { return !c().isLoadingMore(); }));
    }
    EXPECT_EQ(requests, 2);
    EXPECT_FALSE(c().hasMore());
    EXPECT_EQ(c().chats().size(), 132);  // 130 groups, the seed's group and the one friend
    QSet<QString> seen;
    qint64 previous = std::numeric_limits<qint64>::max();
    for (const QVariantMap& m : c().chats()) {
        EXPECT_FALSE(seen.contains(m.value("id").toString()));
        seen.insert(m.value("id").toString());
        EXPECT_LT(m.value("lastMessageTime").toLongLong(), previous);
        previous = m.value("lastMessageTime").toLongLong();
    }
    EXPECT_EQ(alice->store().query(QStringLiteral("SELECT COUNT(*) AS n FROM conversations")).first().value("n").toInt(), 132);
}

// A page request that gets no answer ends after its own 15 s, so the footer can ask again.
TEST_F(ChatListControllerTest, UnansweredPageRequestTimesOut) {
    groups(30);
    alice->connect();
    c().loadConversations();  // the first page of 20 again: more remain
    ASSERT_TRUE(runUntil([&] { return !c().isSyncing().value(); }));
    ASSERT_TRUE(c().hasMore());
    link.control(QStringLiteral("/__test/link/stall"), {{"ignore", QJsonArray{"v3_conversation_list"}}});
    c().loadMoreConversations();
    ASSERT_TRUE(c().isLoadingMore());
    clock.clock.advance(14999);
    EXPECT_TRUE(c().isLoadingMore());
    clock.clock.advance(1);
    EXPECT_FALSE(c().isLoadingMore());
    EXPECT_TRUE(log.contains(QStringLiteral("loadMoreConversations TIMEOUT (15s)")));
}

// A connect whose list never comes: after 15 s the sync ends and the first fallback asks; at most
// three are made on one connection, the fourth only logs.
TEST_F(ChatListControllerTest, ConnectWithoutAnswerFallsBackAtMostThreeTimes) {
    link.control(QStringLiteral("/__test/link/stall"), {{"ignore", QJsonArray{"v3_conversation_list"}}});
    c();
    alice->ws().setBaseUrl(server.wsBase());
    ASSERT_TRUE(runUntil([&] { return alice->ws().isAuthenticated(); }));
    ASSERT_TRUE(runUntil([&] { return framesOf(QStringLiteral("v3_conversation_list")) == 1; }));  // the engine's own
    EXPECT_TRUE(c().isSyncing().value());
    clock.clock.advance(14999);
    EXPECT_TRUE(c().isSyncing().value());
    clock.clock.advance(1);
    EXPECT_TRUE(log.contains(QStringLiteral("[ChatList] _onWsStatusChanged sync TIMEOUT (15s)")));
    EXPECT_TRUE(c().hasSyncedOnce());
    EXPECT_TRUE(log.contains(QStringLiteral("[ChatList] sync_timeout fallback → local empty, requesting conversation_list (attempt 1/3)")));
    c().requestFallback(QStringLiteral("auth_success"));
    c().requestFallback(QStringLiteral("bootstrap"));
    EXPECT_TRUE(log.contains(QStringLiteral("(attempt 3/3)")));
    c().requestFallback(QStringLiteral("sync_timeout"));
    EXPECT_TRUE(log.contains(QStringLiteral("[ChatList] sync_timeout fallback → max retries (3) reached, skipping conversation_list request")));
    auto page = [](const QJsonObject& m) { return m.value("limit").toInt() == 20; };
    ASSERT_TRUE(runUntil([&] { return framesOf(QStringLiteral("v3_conversation_list"), page) == 3; }));
    processEventsFor(50);
    EXPECT_EQ(framesOf(QStringLiteral("v3_conversation_list"), page), 3);
    // Each request's own 15 s ends the sync once more; it does not ask again.
    EXPECT_TRUE(c().isSyncing().value());
    clock.clock.advance(15000);
    EXPECT_FALSE(c().isSyncing().value());
    EXPECT_TRUE(log.contains(QStringLiteral("[ChatList] loadConversations TIMEOUT (15s) → isSyncing=false | chats.length=0")));
}

// A refresh whose list never comes ends after 20 s and closes the pull-to-refresh indicator.
TEST_F(ChatListControllerTest, RefreshNeverAnsweredEndsAfterTwentySeconds) {
    int finished = 0;
    Device& d = *alice;
    d.controller().onSyncFinished = [&] { ++finished; };
    c().refresh();  // no server address yet: the link cannot connect
    EXPECT_TRUE(log.contains(QStringLiteral("[ChatList] refresh → 断开连接并重连")));
    clock.clock.advance(19999);
    EXPECT_TRUE(c().isSyncing().value());
    EXPECT_EQ(finished, 0);
    clock.clock.advance(1);
    EXPECT_FALSE(c().isSyncing().value());
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("[ChatList] refresh TIMEOUT (20s) → isSyncing=false")));
}

// After a connect the first settled list catches up the 50 conversations nearest the top that have
// stored messages, each from its highest stored number, 200 at most; the next list does not again.
TEST_F(ChatListControllerTest, CatchUpAfterConnectOnce) {
    groups(78);
    QJsonArray ids{kDirect, kGroup};
    for (int i = 0; i < 78; ++i) ids.append(QStringLiteral("g_bulk%1").arg(i));
    link.control(QStringLiteral("/__test/messages/post"), {{"senderId", kBob}, {"conversationIds", ids}, {"perConversation", 1}});
    QVariantList stored;
    for (const QJsonValue& v : ids)
        stored.append(QVariantMap{{"id", v.toString() + "-1"}, {"conversationId", v.toString()}, {"seqId", 1}, {"senderId", kBob},
                                  {"content", "msg 0"}, {"contentType", 0}, {"createdAt", clock.clock.nowMs()}});
    runTask(alice->store().db().upsertMessages(stored));

    alice->connect();
    auto catchUp = [](const QJsonObject& m) { return m.value("limit").toInt() == 200; };
    ASSERT_TRUE(runUntil([&] { return framesOf(QStringLiteral("v3_sync"), catchUp) >= 50; }));
    alice->settle();
    QSet<QString> synced;
    for (const QJsonObject& m : receivedOfType(link, kAlice, QStringLiteral("v3_sync"))) {
        if (m.value("limit").toInt() != 200) continue;
        EXPECT_EQ(m.value("afterSeqId").toInteger(), 1);
        synced.insert(m.value("conversationId").toString());
    }
    EXPECT_EQ(synced.size(), 50);
    EXPECT_TRUE(log.contains(QStringLiteral("[ChatList] _batchSyncLocalConversations | count=50")));

    c().loadConversations();
    ASSERT_TRUE(runUntil([&] { return !c().isSyncing().value(); }));
    alice->settle();
    EXPECT_EQ(framesOf(QStringLiteral("v3_sync"), catchUp), 50);
}

// Pin and mute change the row at once, reach store and server, and a pin moves the row; reading
// marks go to the store also for a conversation the list does not hold.
TEST_F(ChatListControllerTest, PinMuteAndReadMarks) {
    alice->connect();
    ASSERT_EQ(alice->ids().size(), 2);
    const QString second = alice->ids().at(1);
    c().togglePin(second);
    EXPECT_EQ(alice->ids().first(), second);
    EXPECT_TRUE(alice->row(second).value("pinned").toBool());
    ASSERT_TRUE(runUntil([&] { return alice->storedRow(second).value("pinned").toInt() == 1; }));
    ASSERT_TRUE(runUntil([&] { return framesOf(QStringLiteral("set_conversation_pin")) == 1; }));
    EXPECT_TRUE(receivedOfType(link, kAlice, QStringLiteral("set_conversation_pin")).first().value("pinned").toBool());

    c().togglePin(second);
    EXPECT_EQ(alice->ids().at(1), second);  // back below the other, newer row
    ASSERT_TRUE(runUntil([&] { return alice->storedRow(second).value("pinned").toInt() == 0; }));
    ASSERT_TRUE(runUntil([&] { return framesOf(QStringLiteral("set_conversation_pin")) == 2; }));
    EXPECT_FALSE(receivedOfType(link, kAlice, QStringLiteral("set_conversation_pin")).last().value("pinned").toBool());

    // A stored muted 1 reads as muted: the toggle unmutes.
    QVariantMap muted = alice->row(kGroup);
    muted.insert("muted", 1);
    c().list().replace(c().list().indexOf(kGroup), muted, false);
    const QStringList order = alice->ids();
    c().toggleMute(kGroup);
    EXPECT_FALSE(alice->row(kGroup).value("muted").toBool());
    EXPECT_EQ(alice->ids(), order);
    ASSERT_TRUE(runUntil([&] { return framesOf(QStringLiteral("set_conversation_mute")) == 1; }));
    EXPECT_FALSE(receivedOfType(link, kAlice, QStringLiteral("set_conversation_mute")).first().value("muted").toBool());

    // markRead of an id the list does not hold still clears the stored count.
    alice->store().query(QStringLiteral("INSERT INTO conversations (id, type, unread_count) VALUES ('d_gone', 0, 4)"));
    c().markRead(QStringLiteral("d_gone"));
    ASSERT_TRUE(runUntil([&] { return alice->storedRow(QStringLiteral("d_gone")).value("unread_count").toInt() == 0; }));

    // clearMentions of an id the list does not hold writes "[]"; markAnnouncementRead writes 1.
    alice->store().query(QStringLiteral("UPDATE conversations SET mentioned_seq_ids = '[3]', announcement_read = 0 WHERE id = 'd_gone'"));
    c().clearMentions(QStringLiteral("d_gone"));
    c().markAnnouncementRead(QStringLiteral("d_gone"));
    ASSERT_TRUE(runUntil([&] {
        const QVariantMap r = alice->storedRow(QStringLiteral("d_gone"));
        return r.value("mentioned_seq_ids").toString() == "[]" && r.value("announcement_read").toInt() == 1;
    }));
}

// Deleting the open conversation clears the open mark; a store that refuses the delete brings the
// row back at its old index and reports false; an id the list lacks gives false and touches nothing.
TEST_F(ChatListControllerTest, DeleteConversation) {
    alice->connect();
    const QStringList before = alice->ids();
    alice->store().query(QStringLiteral("CREATE TRIGGER refuse_delete BEFORE DELETE ON conversations "
                                        "BEGIN SELECT RAISE(ABORT, 'refused for the test'); END"));
    const QString first = before.first();
    EXPECT_FALSE(runTask(c().deleteConversation(first)));
    EXPECT_EQ(alice->ids(), before);
    EXPECT_TRUE(log.contains(QStringLiteral("[ChatList] deleteConversation ERROR: ")));

    alice->store().query(QStringLiteral("DROP TRIGGER refuse_delete"));
    alice->ws().setActiveConversationId(first);
    EXPECT_TRUE(runTask(c().deleteConversation(first)));
    EXPECT_FALSE(alice->ws().activeConversationId().has_value());
    EXPECT_EQ(alice->ids(), QStringList{before.at(1)});
    EXPECT_TRUE(alice->storedRow(first).isEmpty());
    EXPECT_FALSE(runTask(c().deleteConversation(QStringLiteral("d_nowhere"))));
    EXPECT_EQ(alice->ids(), QStringList{before.at(1)});
}

// The conversation opened in the chat page shows no unread count at once, however it was opened.
TEST_F(ChatListControllerTest, OpenConversationShowsNoUnread) {
    alice->connect();
    QVariantMap row = alice->row(kDirect);
    row.insert("unreadCount", 3);
    c().list().replace(c().list().indexOf(kDirect), row, false);
    int notices = 0;
    QObject::connect(&c(), &ChatListController::changed, &c(), [&] { ++notices; });
    alice->store().query(QStringLiteral("UPDATE conversations SET unread_count = 3 WHERE id = '%1'").arg(kDirect));
    alice->ws().setActiveConversationId(kDirect);
    EXPECT_EQ(alice->row(kDirect).value("unreadCount").toInt(), 0);
    EXPECT_EQ(notices, 1);
    // Stored as read too, so a later read of the stored row keeps it at 0.
    EXPECT_TRUE(runUntil([&] { return alice->storedRow(kDirect).value("unread_count").toInt() == 0; }, 10000));
}

}  // namespace
}  // namespace vontu

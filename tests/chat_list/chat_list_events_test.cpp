// The chats list following live events pushed by the test server: messages with their unread
// counts and mentions, recalls, deletions and send failures, group events and profile changes;
// and the races between store answers and the events that arrive meanwhile, scripted by holding
// the store's worker.

#include "chat_list_fixture.h"

#include "support/run_task.h"

#include <QDateTime>
#include <QJsonArray>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using namespace test;

class ChatListEventsTest : public ChatListTestBase {
protected:
    void SetUp() override {
        ChatListTestBase::SetUp();
        alice = std::make_unique<Device>(server, link);
        alice->connect();
        base = QDateTime::currentMSecsSinceEpoch() + 100000;  // newer than every row the server made
    }
    void TearDown() override {
        alice.reset();
        ChatListTestBase::TearDown();
    }
    ChatListController& c() { return alice->controller(); }
    // Pushes one frame to alice's sockets and waits until the engine and the list are done with it.
    void push(const QJsonObject& frame) {
        link.push(kAlice, frame);
        deliver();
    }
    void deliver() {
        processEventsFor(30);
        alice->settle();
    }
    QVariant rowValue(const QString& id, const char* key) { return alice->row(id).value(QLatin1String(key)); }

    std::unique_ptr<Device> alice;
    qint64 base = 0;
};

// New messages update preview, time, place and (for incoming ones of a conversation not open)
// the unread count, which the list writes to the store; the open conversation counts nothing, nor
// does a message of the user's own.
TEST_F(ChatListEventsTest, NewMessagesCountUnreadAndMove) {
    const QString last = alice->ids().last();
    push(newMessageFrame(last, "m1", 1, base, "hello"));
    EXPECT_EQ(alice->ids().first(), last);
    EXPECT_EQ(rowValue(last, "lastMessageContent").toString(), "hello");
    EXPECT_EQ(rowValue(last, "lastMessageTime").toLongLong(), base);
    EXPECT_EQ(rowValue(last, "unreadCount").toInt(), 1);
    EXPECT_EQ(alice->storedRow(last).value("unread_count").toInt(), 1);

    alice->ws().setActiveConversationId(last);
    push(newMessageFrame(last, "m2", 2, base + 1, "while open"));
    EXPECT_EQ(rowValue(last, "lastMessageContent").toString(), "while open");
    EXPECT_EQ(rowValue(last, "unreadCount").toInt(), 0);

    // The user's own message, from another device or forwarded from this one, moves the row but
    // is neither unread nor a mention.
    alice->ws().setActiveConversationId(QString());
    const int groupUnread = rowValue(kGroup, "unreadCount").toInt();
    const QVariant groupMentions = rowValue(kGroup, "mentionedSeqIds");
    push(newMessageFrame(kGroup, "g_own", 7, base + 2, "forwarded", {{"senderId", kAlice}, {"mentions", QJsonArray{"all"}}}));
    EXPECT_EQ(alice->ids().first(), kGroup);
    EXPECT_EQ(rowValue(kGroup, "lastMessageContent").toString(), "forwarded");
    EXPECT_EQ(rowValue(kGroup, "unreadCount").toInt(), groupUnread);
    EXPECT_EQ(rowValue(kGroup, "mentionedSeqIds"), groupMentions);
    EXPECT_EQ(alice->storedRow(kGroup).value("unread_count").toInt(), groupUnread);
}

// An older message never moves a row back: a late acknowledgement of the user's own message after
// a newer incoming one keeps the newer preview, time and place; a late incoming one still counts.
TEST_F(ChatListEventsTest, OlderMessageKeepsNewerPreview) {
    push(newMessageFrame(kGroup, "g1", 5, base + 10, "newer", {{"senderName", " Bob "}}));
    EXPECT_EQ(rowValue(kGroup, "lastMessageSenderName").toString(), "Bob");
    const QStringList order = alice->ids();
    QJsonObject ack = newMessageFrame(kGroup, "g0", 4, base, "older own", {{"senderId", kAlice}});
    ack.insert("type", "message_sent_ack");
    push(ack);
    EXPECT_EQ(rowValue(kGroup, "lastMessageContent").toString(), "newer");
    EXPECT_EQ(rowValue(kGroup, "lastMessageTime").toLongLong(), base + 10);
    EXPECT_EQ(rowValue(kGroup, "unreadCount").toInt(), 1);
    EXPECT_EQ(alice->ids(), order);

    push(newMessageFrame(kGroup, "g00", 3, base - 5, "older incoming", {{"mentions", QJsonArray{"all"}}}));
    EXPECT_EQ(rowValue(kGroup, "lastMessageContent").toString(), "newer");
    EXPECT_EQ(rowValue(kGroup, "unreadCount").toInt(), 2);
    EXPECT_EQ(rowValue(kGroup, "mentionedSeqIds").toList(), QVariantList{3});
    EXPECT_EQ(alice->storedRow(kGroup).value("last_message_content").toString(), "newer");
    EXPECT_EQ(alice->storedRow(kGroup).value("unread_count").toInt(), 2);
}

// Mentions of the user or of "all" collect sequence numbers once each, also on top of the stored
// text form, and reach the store as JSON text; mentions of others change nothing.
TEST_F(ChatListEventsTest, Mentions) {
    push(newMessageFrame(kGroup, "a12", 12, base, "@all", {{"mentions", QJsonArray{"all"}}}));
    EXPECT_EQ(rowValue(kGroup, "mentionedSeqIds").toList(), QVariantList{12});
    push(newMessageFrame(kGroup, "a12", 12, base, "@all", {{"mentions", QJsonArray{"all"}}}));
    EXPECT_EQ(rowValue(kGroup, "mentionedSeqIds").toList(), QVariantList{12});
    push(newMessageFrame(kGroup, "a13", 13, base + 1, "@carol", {{"mentions", QJsonArray{"10003"}}}));
    EXPECT_EQ(rowValue(kGroup, "mentionedSeqIds").toList(), QVariantList{12});
    EXPECT_EQ(alice->storedRow(kGroup).value("mentioned_seq_ids").toString(), "[12]");

    alice->store().query(QStringLiteral("UPDATE conversations SET mentioned_seq_ids = '[15]' WHERE id = ?"), {kDirect});
    runTask(c().loadLocalConversations());
    EXPECT_EQ(rowValue(kDirect, "mentionedSeqIds").toString(), "[15]");
    push(newMessageFrame(kDirect, "d16", 16, base + 2, "@alice", {{"mentions", QJsonArray{kAlice}}}));
    EXPECT_EQ(rowValue(kDirect, "mentionedSeqIds").toList(), (QVariantList{15, 16}));
    EXPECT_EQ(alice->storedRow(kDirect).value("mentioned_seq_ids").toString(), "[15,16]");

    runTask(alice->store().db().clearMentions(kDirect));
    deliver();
    EXPECT_TRUE(rowValue(kDirect, "mentionedSeqIds").toList().isEmpty());
}

// A draft reaches its row as soon as it is stored, and a cleared one leaves it: the wide layout
// shows the list beside the chat page, which stores the draft on closing and clears it on sending.
TEST_F(ChatListEventsTest, StoredDraftsReachTheRow) {
    runTask(alice->store().db().saveDraft(kDirect, QStringLiteral(" half typed ")));
    deliver();
    EXPECT_EQ(rowValue(kDirect, "draft").toString(), " half typed ");
    runTask(alice->store().db().saveDraft(kDirect, QStringLiteral("   ")));
    deliver();
    EXPECT_TRUE(rowValue(kDirect, "draft").isNull());
    runTask(alice->store().db().saveDraft(kGroup, QStringLiteral("later")));
    runTask(alice->store().db().saveDraft(kGroup, std::nullopt));
    deliver();
    EXPECT_TRUE(rowValue(kGroup, "draft").isNull());
    // What the row shows is what a read of the store gives.
    runTask(c().loadLocalConversations());
    EXPECT_TRUE(rowValue(kDirect, "draft").isNull());
    EXPECT_TRUE(rowValue(kGroup, "draft").isNull());
}

// The pin, the mute and the remark that another page of this device stores (the chat information
// page) reach the row at once, and a pin moves it up; the server tells only the other devices.
TEST_F(ChatListEventsTest, StoredSettingsReachTheRow) {
    const QStringList before = alice->ids();
    ASSERT_GE(before.size(), 2);
    const QString last = before.last();
    runTask(alice->store().db().updateConversation(last, {{"pinned", 1}}));
    deliver();
    EXPECT_TRUE(rowValue(last, "pinned").toBool());
    EXPECT_EQ(alice->ids().first(), last);
    runTask(alice->store().db().updateConversation(last, {{"muted", 1}, {"peer_remark", "老李"}}));
    deliver();
    EXPECT_TRUE(rowValue(last, "muted").toBool());
    EXPECT_EQ(rowValue(last, "peer_remark").toString(), "老李");
    runTask(alice->store().db().updateConversation(last, {{"pinned", 0}, {"peer_remark", QVariant()}}));
    deliver();
    EXPECT_FALSE(rowValue(last, "pinned").toBool());
    EXPECT_TRUE(rowValue(last, "peer_remark").isNull());
    EXPECT_EQ(alice->ids(), before);
    // Columns the row does not take from here change nothing.
    runTask(alice->store().db().updateConversation(last, {{"announcement_read", 1}}));
    deliver();
    EXPECT_EQ(alice->ids(), before);
}

// A recall shows the recalled text, a deletion the newest message that remains, a send failure the
// stored preview; the row keeps its time and place throughout.
TEST_F(ChatListEventsTest, RecallDeletionAndSendFailureRereadThePreview) {
    push(newMessageFrame(kDirect, "d-1", 1, base, "first"));
    push(newMessageFrame(kDirect, "d-2", 2, base + 1, "second"));
    const QStringList order = alice->ids();
    push({{"type", "message_deleted"}, {"data", QJsonObject{{"conversationId", kDirect}, {"messageId", "d-2"}}}});
    EXPECT_EQ(rowValue(kDirect, "lastMessageContent").toString(), "first");
    push({{"type", "message_recalled"}, {"data", QJsonObject{{"messageId", "d-1"}}}});  // found through the message
    EXPECT_EQ(rowValue(kDirect, "lastMessageContent").toString(), "[消息已撤回]");
    EXPECT_EQ(rowValue(kDirect, "lastMessageContentType").toInt(), 0);
    EXPECT_EQ(rowValue(kDirect, "lastMessageTime").toLongLong(), base + 1);
    EXPECT_EQ(alice->ids(), order);
    EXPECT_EQ(alice->storedRow(kDirect).value("last_message_content").toString(), "[消息已撤回]");

    push(newMessageFrame(kGroup, "g-1", 1, base + 2, "group text"));
    QVariantMap stale = alice->row(kGroup);
    stale.insert("lastMessageContent", "my failed text");
    c().list().replace(c().list().indexOf(kGroup), stale, false);
    push({{"type", "message_send_failed"}, {"data", QJsonObject{{"conversationId", kGroup}, {"clientMessageId", "c-9"}}}});
    EXPECT_EQ(rowValue(kGroup, "lastMessageContent").toString(), "group text");
    EXPECT_TRUE(log.contains(QStringLiteral("[ChatList] message_send_failed | convId=g_20001")));
}

// Group events: names, announcements (a repeat leaves the read mark), settings under both keys,
// departures (only the user's own removes the row and its messages), and a profile change of a
// friend reaching every one-to-one row with that peer, in the list and the store.
TEST_F(ChatListEventsTest, GroupEventsAndProfileChanges) {
    push({{"type", "group_info_updated"}, {"data", QJsonObject{{"conversationId", kGroup}, {"name", "Renamed"}}}});
    EXPECT_EQ(rowValue(kGroup, "groupName").toString(), "Renamed");
    EXPECT_EQ(ChatListController::displayNameOf(alice->row(kGroup)), "Renamed");

    push({{"type", "group_announcement_updated"}, {"data", QJsonObject{{"conversationId", kGroup}, {"announcement", "Read me"}}}});
    EXPECT_FALSE(rowValue(kGroup, "announcementRead").toBool());
    c().markAnnouncementRead(kGroup);
    push({{"type", "group_announcement_updated"}, {"data", QJsonObject{{"conversationId", kGroup}, {"announcement", "Read me"}}}});
    EXPECT_TRUE(rowValue(kGroup, "announcementRead").toBool());

    push({{"type", "group_settings_updated"}, {"data", QJsonObject{{"conversationId", kGroup}, {"muteAll", true}}}});
    EXPECT_TRUE(rowValue(kGroup, "muteAll").toBool());
    EXPECT_TRUE(rowValue(kGroup, "mute_all").toBool());

    push({{"type", "group_member_left"}, {"data", QJsonObject{{"conversationId", kGroup}, {"userId", kBob}}}});
    EXPECT_TRUE(alice->ids().contains(kGroup));

    link.control(QStringLiteral("/__test/users/profile"), {{"userId", kBob}, {"avatar", "/seed/bob/64"}});
    deliver();
    EXPECT_EQ(rowValue(kDirect, "peerUserAvatar").toString(), "/seed/bob/64");
    EXPECT_EQ(alice->storedRow(kDirect).value("peer_user_avatar").toString(), "/seed/bob/64");
    link.control(QStringLiteral("/__test/users/profile"), {{"userId", kBob}, {"nickname", "Robert"}});
    deliver();
    EXPECT_EQ(rowValue(kDirect, "peerUserName").toString(), "Robert");
    EXPECT_EQ(alice->storedRow(kDirect).value("peer_user_name").toString(), "Robert");

    push(newMessageFrame(kGroup, "g-5", 5, base, "bye"));
    push({{"type", "group_member_left"}, {"data", QJsonObject{{"conversationId", kGroup}, {"userId", kAlice}}}});
    EXPECT_FALSE(alice->ids().contains(kGroup));
    EXPECT_TRUE(log.contains(QStringLiteral("[ChatList] group_member_left(self) → deleting conversation g_20001")));
    EXPECT_TRUE(alice->storedRow(kGroup).isEmpty());
    EXPECT_TRUE(alice->store().query(QStringLiteral("SELECT id FROM messages WHERE conversation_id = ?"), {kGroup}).isEmpty());
}

// A message of a conversation neither list nor store knows adds a row: an own message names its
// receiver as the peer and counts nothing.
TEST_F(ChatListEventsTest, OwnMessageOfUnknownConversationAddsRow) {
    QJsonObject ack = newMessageFrame("d_10001_10009", "x1", 1, base, "to a new friend",
                                      {{"senderId", kAlice}, {"receiverId", "10009"}, {"receiverName", "Nine"}});
    ack.insert("type", "message_sent_ack");
    push(ack);
    EXPECT_EQ(alice->ids().first(), "d_10001_10009");
    EXPECT_EQ(rowValue("d_10001_10009", "peerUserId").toString(), "10009");
    EXPECT_EQ(rowValue("d_10001_10009", "peerUserName").toString(), "Nine");
    EXPECT_EQ(rowValue("d_10001_10009", "unreadCount").toInt(), 0);
    ASSERT_TRUE(runUntil([&] { return !alice->storedRow("d_10001_10009").isEmpty(); }));
}

// Two quick messages of a conversation the list lacks: the second finds the row the first added
// while it waited for the store, and still counts, so the row shows two unread and the newer text.
TEST_F(ChatListEventsTest, InsertKeepsWhatArrivedMeanwhile) {
    ASSERT_TRUE(runTask(c().deleteConversation(kDirect)));
    StoreGate gate(alice->store().db());
    gate.hold();
    link.push(kAlice, newMessageFrame(kDirect, "q1", 1, base, "one"));
    link.push(kAlice, newMessageFrame(kDirect, "q2", 2, base + 1, "two"));
    processEventsFor(100);
    gate.release();
    deliver();
    EXPECT_EQ(rowValue(kDirect, "unreadCount").toInt(), 2);
    EXPECT_EQ(rowValue(kDirect, "lastMessageContent").toString(), "two");
    EXPECT_EQ(alice->ids().count(kDirect), 1);
}

// After the user cleared a conversation, a catch-up page that carries its old messages again
// (as a sync after a restart does) brings back neither the messages nor their preview, in the list
// read from the store or in the store; a newer message shows as usual.
TEST_F(ChatListEventsTest, ClearedMessagesStayClearedWhenAPageBringsThemAgain) {
    push(newMessageFrame(kDirect, "k1", 1, base, "old one"));
    push(newMessageFrame(kDirect, "k2", 2, base + 1, "old two"));
    ASSERT_EQ(runTask(alice->store().db().clearHistory(kDirect)), 2);
    alice->startController();
    const auto page = [&](const QJsonArray& messages) {
        return QJsonObject{{"type", "sync_response"}, {"conversationId", kDirect}, {"data", messages}, {"hasMore", false}};
    };
    push(page({newMessageFrame(kDirect, "k1", 1, base, "old one").value("data"),
               newMessageFrame(kDirect, "k2", 2, base + 1, "old two").value("data")}));
    EXPECT_EQ(rowValue(kDirect, "lastMessageContent").toString(), QString());
    EXPECT_EQ(alice->storedRow(kDirect).value("last_message_content").toString(), QString());
    EXPECT_EQ(alice->store().query("SELECT id FROM messages WHERE conversation_id = ?", {kDirect}).size(), 0);

    push(page({newMessageFrame(kDirect, "k3", 3, base + 2, "after clearing").value("data")}));
    EXPECT_EQ(rowValue(kDirect, "lastMessageContent").toString(), "after clearing");
    ASSERT_TRUE(runUntil([&] { return alice->storedRow(kDirect).value("last_message_content") == "after clearing"; }));
    EXPECT_EQ(alice->store().query("SELECT id FROM messages WHERE conversation_id = ?", {kDirect}).size(), 1);
}

// After a list answer the stored rows are merged into the held ones: a stored preview not older
// than the held one replaces it, an older one (the newest message gone from the file unseen) does
// not, while the row's other stored values are taken either way.
TEST_F(ChatListEventsTest, ListAnswerMergesStoredRowsByTheirPreviewsAge) {
    push(newMessageFrame(kDirect, "p1", 1, base, "first"));
    push(newMessageFrame(kDirect, "p2", 2, base + 1, "second"));
    runTask(c().loadLocalConversations());
    ASSERT_EQ(rowValue(kDirect, "lastMessageContent").toString(), "second");
    alice->store().query(QStringLiteral("DELETE FROM messages WHERE id = 'p2'"));
    alice->store().query(QStringLiteral("UPDATE conversations SET last_message_time = ?, unread_count = 5 WHERE id = ?"), {base, kDirect});
    alice->store().query(QStringLiteral("UPDATE conversations SET last_message_time = ?, last_message_content = 'stored newer', "
                                        "unread_count = 3 WHERE id = ?"),
                         {base + 10, kGroup});
    // An answer about another conversation only: the held rows change through the merge alone.
    c().onConversationListResponse(
        {{"type", "v3_conversation_list_response"},
         {"data", QVariantList{QVariantMap{{"id", "listed"}, {"type", 0}, {"lastMessageTime", base + 5}, {"peerUserId", "20009"}}}},
         {"hasMore", false}});
    ASSERT_TRUE(runUntil([&] { return rowValue(kDirect, "unreadCount").toInt() == 5; }));
    EXPECT_EQ(rowValue(kDirect, "lastMessageContent").toString(), "second");
    ASSERT_TRUE(runUntil([&] { return rowValue(kGroup, "unreadCount").toInt() == 3; }));
    EXPECT_EQ(rowValue(kGroup, "lastMessageContent").toString(), "stored newer");
    EXPECT_EQ(rowValue(kGroup, "lastMessageTime").toLongLong(), base + 10);
}

// A store read issued before a message arrived does not undo it: the row keeps the live preview
// and count, and the next message stores a count that includes both.
TEST_F(ChatListEventsTest, StoreReadDoesNotUndoLiveChanges) {
    StoreGate gate(alice->store().db());
    gate.hold();
    bool loaded = false;
    auto load = [&]() -> QCoro::Task<> {
        co_await c().loadLocalConversations();
        loaded = true;
    };
    fireAndForget(load(), QStringLiteral("test load"));
    link.push(kAlice, newMessageFrame(kDirect, "r1", 1, base, "during the read"));
    ASSERT_TRUE(runUntil([&] { return rowValue(kDirect, "unreadCount").toInt() == 1; }));
    gate.release();
    ASSERT_TRUE(runUntil([&] { return loaded; }));
    EXPECT_EQ(rowValue(kDirect, "lastMessageContent").toString(), "during the read");
    EXPECT_EQ(rowValue(kDirect, "unreadCount").toInt(), 1);
    push(newMessageFrame(kDirect, "r2", 2, base + 1, "after"));
    EXPECT_EQ(rowValue(kDirect, "unreadCount").toInt(), 2);
    EXPECT_EQ(alice->storedRow(kDirect).value("unread_count").toInt(), 2);
}

// A recall right behind its message waits for the engine's write of both, so the row never shows
// the recalled text.
TEST_F(ChatListEventsTest, RecallWaitsForTheEnginesWrite) {
    StoreGate gate(alice->store().db());
    gate.hold();
    link.push(kAlice, newMessageFrame(kDirect, "w1", 1, base, "secret"));
    link.push(kAlice, {{"type", "message_recalled"}, {"data", QJsonObject{{"conversationId", kDirect}, {"messageId", "w1"}}}});
    processEventsFor(100);
    gate.release();
    deliver();
    EXPECT_EQ(rowValue(kDirect, "lastMessageContent").toString(), "[消息已撤回]");
}

}  // namespace
}  // namespace vontu

#include "store_test_support.h"

#include "store/store_values.h"

#include <QSignalSpy>

#include <stdexcept>

namespace vontu::test {
namespace {

class ConversationDaoTest : public StoreTest {
protected:
    void merge(const QVariantMap& server) { runTask(store->upsertConversations({server})); }
    QVariantMap stored(const QString& id) {
        auto r = runTask(store->getConversation(id));
        EXPECT_TRUE(r.has_value()) << id.toStdString();
        return r.value_or(QVariantMap());
    }
    void update(const QString& id, const QVariantMap& values) { runTask(store->updateConversation(id, values)); }
    qint64 intOf(const QString& id, const char* column) { return stored(id).value(QLatin1String(column)).toLongLong(); }
};

// The announcement flag turns 0 only for a new, non-empty text; an absent key keeps both text
// and flag, an empty one clears the text but not the flag.
TEST_F(ConversationDaoTest, AnnouncementAndItsReadFlag) {
    struct Case {
        const char* what;
        QVariantMap server;
        QString text;
        qint64 read;
    };
    merge({{"id", "g"}, {"type", 1}, {"announcement", "first"}});
    EXPECT_EQ(intOf("g", "announcement_read"), 0);
    update("g", {{"announcement_read", 1}});
    const Case cases[] = {
        {"absent", {{"id", "g"}}, "first", 1},
        {"same text", {{"id", "g"}, {"announcement", "first"}}, "first", 1},
        {"new text", {{"id", "g"}, {"announcement", "second"}}, "second", 0},
        {"empty", {{"id", "g"}, {"announcement", ""}}, "", 0},
        {"null", {{"id", "g"}, {"announcement", QVariant::fromValue(nullptr)}}, "", 0},
    };
    for (const Case& c : cases) {
        merge(c.server);
        const QVariantMap row = stored("g");
        EXPECT_EQ(row.value("announcement").toString(), c.text) << c.what;
        EXPECT_EQ(row.value("announcement_read").toLongLong(), c.read) << c.what;
    }
}

// An entry with an older time never replaces the preview; the time keeps the larger value.
TEST_F(ConversationDaoTest, OlderServerEntryKeepsPreviewAndTime) {
    merge({{"id", "d"}, {"lastMessageTime", 2000}, {"lastMessageContent", "new"}, {"lastMessageContentType", 0}});
    merge({{"id", "d"}, {"lastMessageTime", 1000}, {"lastMessageContent", "old"}, {"lastMessageContentType", 1}});
    EXPECT_EQ(stored("d").value("last_message_content"), "new");
    EXPECT_EQ(intOf("d", "last_message_content_type"), 0);
    EXPECT_EQ(intOf("d", "last_message_time"), 2000);
    merge({{"id", "d"}, {"last_message_time", 3000}, {"lastMessageContent", "newest"}, {"last_message_content_type", 8}});
    EXPECT_EQ(stored("d").value("last_message_content"), "newest");
    EXPECT_EQ(intOf("d", "last_message_content_type"), 8);
}

// A conversation this client has read stays read unless the server's list is newer and its
// read point is ahead of the client's.
TEST_F(ConversationDaoTest, UnreadRuleKeepsReadConversationsRead) {
    struct Case {
        const char* what;
        qint64 serverTime;
        qint64 serverRead;
        qint64 expected;
    };
    const Case cases[] = {
        {"server read point behind", 2000, 38, 0},
        {"same read point, newer list", 2000, 40, 0},
        {"list not newer", 1000, 41, 0},
        {"newer list, server read ahead", 2000, 41, 3},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString id = QStringLiteral("r%1").arg(n++);
        merge({{"id", id}, {"lastMessageTime", 1000}, {"unreadCount", 0}, {"readSeqId", 40}});
        merge({{"id", id}, {"lastMessageTime", c.serverTime}, {"unreadCount", 3}, {"readSeqId", c.serverRead}});
        EXPECT_EQ(intOf(id, "unread_count"), c.expected) << c.what;
    }
    // A conversation the client has not read, or has never seen, takes the server's count.
    merge({{"id", "u"}, {"unreadCount", 2}});
    merge({{"id", "u"}, {"unreadCount", 5}});
    EXPECT_EQ(intOf("u", "unread_count"), 5);
    merge({{"id", "new"}, {"unread_count", 7}, {"mentionedSeqIds", QVariantList{3, 4}}});
    EXPECT_EQ(intOf("new", "unread_count"), 7);
    EXPECT_EQ(stored("new").value("mentioned_seq_ids"), "[]");
}

// What only the client knows survives any number of merges: draft, pins, the cleared point, the
// peer's read point and the mention markers (which the server can only clear).
TEST_F(ConversationDaoTest, MergeKeepsTheClientsOwnColumns) {
    merge({{"id", "k"}, {"type", 0}, {"peerUserName", "Bob"}, {"peerRemark", "Bobby"}});
    runTask(store->saveDraft("k", QStringLiteral("draft text")));
    runTask(store->savePinnedMessages("k", {QVariantMap{{"messageId", "m1"}}}));
    update("k", {{"cleared_before_seq_id", 12}, {"mentioned_seq_ids", "[15]"}});
    runTask(store->updatePeerReadSeq("k", 20));
    for (int i = 0; i < 3; ++i) {
        merge({{"id", "k"}, {"peerUserName", QVariant::fromValue(nullptr)}, {"peerRemark", QVariant()},
               {"mentionedSeqIds", QVariantList{16}}, {"peerReadSeqId", 1}, {"clearedBeforeSeqId", 0}});
    }
    const QVariantMap row = stored("k");
    EXPECT_EQ(row.value("draft"), "draft text");
    EXPECT_EQ(runTask(store->getPinnedMessages("k")).size(), 1);
    EXPECT_EQ(row.value("cleared_before_seq_id").toLongLong(), 12);
    EXPECT_EQ(row.value("peer_read_seq_id").toLongLong(), 20);
    EXPECT_EQ(row.value("mentioned_seq_ids"), "[15]");
    EXPECT_EQ(row.value("peer_user_name"), "Bob");
    EXPECT_EQ(row.value("peer_remark"), "Bobby");
    merge({{"id", "k"}, {"mentionedSeqIds", QVariantList{}}});
    EXPECT_EQ(stored("k").value("mentioned_seq_ids"), "[]");
}

// Settings of a new row default to what the table declares; a null "searchable" or
// "historyVisible" counts as on, and a flag given as text counts as off.
TEST_F(ConversationDaoTest, MergeDefaultsAndFlagReadings) {
    merge({{"id", "a"}, {"type", 1}});
    QVariantMap row = stored("a");
    EXPECT_EQ(row.value("add_friend_mode").toLongLong(), 1);
    EXPECT_EQ(row.value("searchable").toLongLong(), 1);
    EXPECT_EQ(row.value("history_visible").toLongLong(), 1);
    EXPECT_EQ(row.value("announcement_read").toLongLong(), 1);
    merge({{"id", "a"}, {"searchable", QVariant::fromValue(nullptr)}, {"history_visible", false},
           {"muteAll", "true"}, {"pinned", 2}, {"muted", 1.0}, {"join_mode", "2"}, {"addFriendMode", 0}});
    row = stored("a");
    EXPECT_EQ(row.value("searchable").toLongLong(), 1);
    EXPECT_EQ(row.value("history_visible").toLongLong(), 0);
    EXPECT_EQ(row.value("mute_all").toLongLong(), 0);
    EXPECT_EQ(row.value("pinned").toLongLong(), 1);
    EXPECT_EQ(row.value("muted").toLongLong(), 1);
    EXPECT_EQ(row.value("join_mode").toLongLong(), 2);
    EXPECT_EQ(row.value("add_friend_mode").toLongLong(), 0);
    // Absent keys keep what is stored.
    merge({{"id", "a"}});
    EXPECT_EQ(intOf("a", "pinned"), 1);
    EXPECT_EQ(intOf("a", "add_friend_mode"), 0);
    EXPECT_EQ(intOf("a", "type"), 1);
}

// The list merge fires one unread event per call, also when every entry was skipped; an empty
// list does nothing at all. Entries that are not maps or have no id are skipped.
TEST_F(ConversationDaoTest, MergeFiresOnceAndSkipsBadEntries) {
    QSignalSpy unread(store.get(), &LocalDatabase::unreadChangedStream);
    runTask(store->upsertConversations({}));
    EXPECT_EQ(unread.count(), 0);
    runTask(store->upsertConversations({QVariant(5), QVariantMap{{"id", ""}}, QVariantMap{{"type", 1}}}));
    EXPECT_EQ(unread.count(), 1);
    runTask(store->upsertConversations({QVariantMap{{"id", 42}}, QVariantMap{{"id", "b"}, {"groupName", "B1"}, {"memberCount", 3}},
                                                 QVariantMap{{"id", "b"}, {"groupName", "B2"}}}));
    EXPECT_EQ(unread.count(), 2);
    EXPECT_EQ(runTask(store->getConversations()).size(), 2);
    // A second entry of the same id merges with the first one.
    EXPECT_EQ(stored("b").value("group_name"), "B2");
    EXPECT_EQ(intOf("b", "member_count"), 3);
    EXPECT_TRUE(runTask(store->getConversation("42")).has_value());
}

// Monotonic columns only grow on every path, and a preview changes only together with a time
// that is not older than the stored one.
TEST_F(ConversationDaoTest, MonotonicColumnsOnlyGrow) {
    merge({{"id", "m"}, {"lastMessageTime", 5000}, {"lastMessageContent", "kept"}, {"serverMaxSeqId", 9},
           {"readSeqId", 7}, {"myDeviceReadSeqId", 7}});
    runTask(store->updateServerMaxSeq("m", 5));
    runTask(store->updateMyDeviceReadSeq("m", 3));
    runTask(store->updatePeerReadSeq("m", 4));
    runTask(store->updatePeerReadSeq("m", 2));
    update("m", {{"server_max_seq_id", 1}, {"read_seq_id", 2}, {"cleared_before_seq_id", 6}});
    update("m", {{"cleared_before_seq_id", 3}, {"peer_read_seq_id", QVariant()}});
    // An older preview with its time, and a preview without a time: both ignored.
    update("m", {{"last_message_content", "older"}, {"last_message_content_type", 1}, {"last_message_time", 4000}});
    update("m", {{"last_message_content", "timeless"}});
    QVariantMap row = stored("m");
    EXPECT_EQ(row.value("server_max_seq_id").toLongLong(), 9);
    EXPECT_EQ(row.value("my_device_read_seq_id").toLongLong(), 7);
    EXPECT_EQ(row.value("peer_read_seq_id").toLongLong(), 4);
    EXPECT_EQ(row.value("read_seq_id").toLongLong(), 7);
    EXPECT_EQ(row.value("cleared_before_seq_id").toLongLong(), 6);
    EXPECT_EQ(row.value("last_message_time").toLongLong(), 5000);
    EXPECT_EQ(row.value("last_message_content"), "kept");
    EXPECT_EQ(row.value("last_message_content_type").toLongLong(), 0);

    update("m", {{"last_message_content", "same time"}, {"last_message_content_type", 8}, {"last_message_time", 5000}});
    EXPECT_EQ(stored("m").value("last_message_content"), "same time");
    update("m", {{"last_message_content", "newer"}, {"last_message_content_type", 0}, {"last_message_time", 6000},
                 {"server_max_seq_id", 10}});
    row = stored("m");
    EXPECT_EQ(row.value("last_message_content"), "newer");
    EXPECT_EQ(row.value("last_message_time").toLongLong(), 6000);
    EXPECT_EQ(row.value("server_max_seq_id").toLongLong(), 10);

    // A NULL column counts as 0.
    peek()->exec("UPDATE conversations SET server_max_seq_id = NULL WHERE id = 'm'");
    runTask(store->updateServerMaxSeq("m", 3));
    EXPECT_EQ(intOf("m", "server_max_seq_id"), 3);
}

// updateConversation refuses an empty map and names that are not columns of the table before
// touching the database; only a map with unread_count fires the unread event.
TEST_F(ConversationDaoTest, UpdateConversationChecksItsColumns) {
    merge({{"id", "c"}});
    EXPECT_THROW(update("c", {}), std::invalid_argument);
    EXPECT_THROW(update("c", {{"muted = 1, unread_count", 0}}), std::invalid_argument);
    EXPECT_THROW(update("c", {{"id", "other"}}), std::invalid_argument);
    QSignalSpy unread(store.get(), &LocalDatabase::unreadChangedStream);
    update("c", {{"muted", 1}, {"peer_remark", QVariant()}});
    EXPECT_EQ(unread.count(), 0);
    update("c", {{"unread_count", 4}});
    EXPECT_EQ(unread.count(), 1);
    EXPECT_EQ(intOf("c", "unread_count"), 4);
    update("missing", {{"unread_count", 1}});  // no row: nothing changes, no error
    EXPECT_FALSE(runTask(store->getConversation("missing")).has_value());
}

// The list: pinned first, then by stored time; the newest stored message supplies preview and
// time when it is not older than the stored preview, but the order stays that of the stored time.
TEST_F(ConversationDaoTest, ListOrderAndComputedPreview) {
    merge({{"id", "old"}, {"lastMessageTime", 1000}, {"lastMessageContent", "stored old"}});
    merge({{"id", "mid"}, {"lastMessageTime", 2000}, {"lastMessageContent", "stored mid"}});
    merge({{"id", "pin"}, {"lastMessageTime", 500}, {"pinned", true}});
    merge({{"id", "grp"}, {"type", 1}, {"lastMessageTime", 1500}});
    merge({{"id", "empty"}});
    runTask(store->upsertMessages({
        QVariantMap{{"id", "o1"}, {"conversationId", "old"}, {"senderId", "x"}, {"content", "fresh"}, {"seqId", 1}, {"createdAt", 9000}},
        QVariantMap{{"id", "o0"}, {"conversationId", "old"}, {"senderId", "x"}, {"content", "deleted"}, {"seqId", 2}, {"createdAt", 9500}},
        QVariantMap{{"id", "m1"}, {"conversationId", "mid"}, {"senderId", "x"}, {"content", "stale"}, {"seqId", 1}, {"createdAt", 100}},
        QVariantMap{{"id", "g1"}, {"conversationId", "grp"}, {"senderId", "10003"}, {"content", "hi"}, {"seqId", 1}, {"createdAt", 1600}, {"isRecalled", true}},
    }));
    runTask(store->markDeleted("o0"));
    runTask(store->upsertGroupMembers("grp", {QVariantMap{{"userId", "10003"}, {"displayName", "Carol"}, {"myNickname", "Caz"}}}));

    const auto list = runTask(store->getConversations());
    QStringList order;
    for (const auto& r : list) order << r.value("id").toString();
    EXPECT_EQ(order, (QStringList{"pin", "mid", "grp", "old", "empty"}));
    auto find = [&](const char* id) {
        for (const auto& r : list)
            if (r.value("id") == id) return r;
        return QVariantMap();
    };
    EXPECT_EQ(find("old").value("last_message_content"), "fresh");
    EXPECT_EQ(find("old").value("last_message_time").toLongLong(), 9000);
    EXPECT_EQ(find("mid").value("last_message_content"), "stored mid");
    EXPECT_EQ(find("mid").value("last_message_time").toLongLong(), 2000);
    EXPECT_EQ(find("grp").value("last_message_content"), "[消息已撤回]");
    EXPECT_EQ(find("grp").value("last_message_content_type").toLongLong(), 0);
    EXPECT_EQ(find("grp").value("last_message_sender_name"), "Caz");
    EXPECT_TRUE(storevalues::isNullish(find("mid").value("last_message_sender_name")));
    EXPECT_TRUE(storevalues::isNullish(find("empty").value("last_message_content")));
    // A friend's name comes before the member's names.
    runTask(store->upsertFriends({QVariantMap{{"userId", "10003"}, {"displayName", "Carol F"}}}));
    EXPECT_EQ(runTask(store->getConversations())[2].value("last_message_sender_name"), "Carol F");

    // The chats list's table: the same rows in the same order, and for every column it reads the
    // value of the full list's row (computed preview and sender name included).
    const auto full = runTask(store->getConversations());
    const SqlTable table = runTask(store->getConversationList());
    ASSERT_EQ(table.rowCount(), full.size());
    EXPECT_FALSE(table.columns().contains("read_seq_id"));  // what the list does not show stays out
    for (qsizetype r = 0; r < table.rowCount(); ++r) {
        for (const QString& column : table.columns()) {
            EXPECT_EQ(table.value(r, table.indexOf(column)), full[r].value(column))
                << full[r].value("id").toString().toStdString() << " " << column.toStdString();
        }
    }
}

// The chats list is read in the order of an index, so no row is sorted; a file of this version
// written before the index gets it at its next open.
TEST_F(ConversationDaoTest, ListIsReadInIndexOrder) {
    auto plan = [&] {
        QString text;
        const QByteArray sql = "EXPLAIN QUERY PLAN " + ConversationDao::listShownSql();
        for (const auto& r : peek()->query(sql, {QStringLiteral("[recalled]")})) text += r.value("detail").toString() + '\n';
        return text;
    };
    EXPECT_FALSE(plan().contains("TEMP B-TREE")) << plan().toStdString();
    runTask(closeStore());
    peek()->exec("DROP INDEX idx_conv_list_order");
    ASSERT_TRUE(plan().contains("TEMP B-TREE"));
    store = std::make_unique<LocalDatabase>(LocalDatabaseOptions{dir.path(), 5000});
    runTask(store->openForUser(QStringLiteral("10001")));
    EXPECT_FALSE(plan().contains("TEMP B-TREE")) << plan().toStdString();
}

// Drafts keep their blanks unless they are blank only; pins round-trip and removing the last one
// leaves "[]"; stored pin JSON that cannot be read gives no pins.
TEST_F(ConversationDaoTest, DraftsAndPins) {
    merge({{"id", "d"}});
    runTask(store->saveDraft("d", QStringLiteral("  two spaces ")));
    EXPECT_EQ(runTask(store->getDraft("d")), std::optional<QString>("  two spaces "));
    runTask(store->saveDraft("d", QStringLiteral(" \t\n")));
    EXPECT_EQ(runTask(store->getDraft("d")), std::nullopt);
    runTask(store->saveDraft("d", std::nullopt));
    EXPECT_EQ(runTask(store->getDraft("missing")), std::nullopt);

    runTask(store->savePinnedMessages("d", {QVariantMap{{"messageId", "a"}, {"content", "x"}}, QVariantMap{{"messageId", "b"}}}));
    runTask(store->removePinnedMessage("d", "a"));
    const auto pins = runTask(store->getPinnedMessages("d"));
    ASSERT_EQ(pins.size(), 1);
    EXPECT_EQ(pins[0].value("messageId"), "b");
    runTask(store->removePinnedMessage("d", "b"));
    EXPECT_EQ(stored("d").value("pinned_messages_json"), "[]");
    for (const char* bad : {"not json", "{\"messageId\":\"a\"}", ""}) {
        peek()->execute("UPDATE conversations SET pinned_messages_json = ? WHERE id = 'd'", {QString::fromUtf8(bad)});
        EXPECT_TRUE(runTask(store->getPinnedMessages("d")).isEmpty()) << bad;
    }
    EXPECT_TRUE(runTask(store->getPinnedMessages("missing")).isEmpty());
}

// Counters and lookups: totals leave out muted conversations, deleted messages do not count as
// having messages, the markers default to 0, and a blank remark reads as none.
TEST_F(ConversationDaoTest, TotalsMarkersAndLookups) {
    EXPECT_EQ(runTask(store->getTotalUnread()), 0);
    EXPECT_EQ(runTask(store->getLatestMessageTime()), 0);
    EXPECT_EQ(runTask(store->getConversationSyncTimestamp()), 0);
    merge({{"id", "a"}, {"unreadCount", 2}, {"lastMessageTime", 700}, {"peerUserId", "10002"}, {"peerRemark", "  "}});
    merge({{"id", "b"}, {"unreadCount", 5}, {"muted", true}, {"type", 2}, {"readSeqId", 3}});
    merge({{"id", "g"}, {"type", 1}, {"groupName", "Zed"}, {"savedToContacts", 1}});
    merge({{"id", "h"}, {"type", 1}, {"groupName", "Alpha"}, {"savedToContacts", true}});
    EXPECT_EQ(runTask(store->getTotalUnread()), 2);
    EXPECT_EQ(runTask(store->getLatestMessageTime()), 700);
    runTask(store->setConversationSyncTimestamp(1767225600123));
    EXPECT_EQ(runTask(store->getConversationSyncTimestamp()), 1767225600123);
    EXPECT_EQ(runTask(store->getPeerRemark("a")), std::nullopt);
    EXPECT_EQ(runTask(store->getConversationByPeer("10002"))->value("id"), "a");
    EXPECT_EQ(runTask(store->getChannelConversations()).value(0).value("id"), "b");
    const auto groups = runTask(store->getSavedGroups());
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].value("id"), "h");
    const auto points = runTask(store->getReadPoints());
    ASSERT_EQ(points.size(), 1);
    EXPECT_EQ(points[0], (QVariantMap{{"id", "b"}, {"read_seq_id", 3}}));

    runTask(store->upsertMessages({QVariantMap{{"id", "x1"}, {"conversationId", "a"}, {"senderId", "s"}, {"seqId", 1}},
                                   QVariantMap{{"id", "x2"}, {"conversationId", "b"}, {"senderId", "s"}, {"seqId", 1}}}));
    runTask(store->markDeleted("x2"));
    EXPECT_EQ(runTask(store->getConversationIdsWithMessages({"a", "b", "zzz"})), QSet<QString>{"a"});
    EXPECT_TRUE(runTask(store->getConversationIdsWithMessages({})).isEmpty());
    runTask(store->clearUnread("a"));
    EXPECT_EQ(runTask(store->getTotalUnread()), 0);
}

// Deleting a conversation takes its member and read-cache rows along, keeps its messages, and
// fires the unread event.
TEST_F(ConversationDaoTest, DeleteConversationKeepsMessages) {
    merge({{"id", "g"}, {"type", 1}});
    runTask(store->upsertGroupMembers("g", {QVariantMap{{"userId", "1"}}}));
    runTask(store->saveGroupReadCache("g", {{"1", 5}}));
    runTask(store->upsertMessage({{"id", "gm"}, {"conversationId", "g"}, {"senderId", "1"}, {"seqId", 1}}));
    QSignalSpy unread(store.get(), &LocalDatabase::unreadChangedStream);
    runTask(store->deleteConversation("g"));
    EXPECT_EQ(unread.count(), 1);
    EXPECT_FALSE(runTask(store->getConversation("g")).has_value());
    EXPECT_TRUE(runTask(store->getGroupMembers("g")).isEmpty());
    EXPECT_TRUE(runTask(store->getGroupReadCache("g")).isEmpty());
    EXPECT_EQ(runTask(store->countMessages()), 1);
}

}  // namespace
}  // namespace vontu::test

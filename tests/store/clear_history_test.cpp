#include "store_test_support.h"

#include <QSignalSpy>

namespace vontu::test {
namespace {

class ClearHistoryTest : public StoreTest {
protected:
    static QVariantMap message(const QString& conv, qint64 seq) {
        return {{"id", QStringLiteral("%1-%2").arg(conv).arg(seq)}, {"conversationId", conv}, {"senderId", "10002"},
                {"content", QStringLiteral("m%1").arg(seq)}, {"contentType", 0}, {"seqId", seq},
                {"createdAt", 1700000000000 + seq}};
    }
    void fill(const QString& conv, qint64 from, qint64 to) {
        QVariantList batch;
        for (qint64 s = from; s <= to; ++s) batch << message(conv, s);
        runTask(store->upsertMessages(batch));
    }
    void seedConversation(const QString& id) {
        runTask(store->upsertConversations({QVariantMap{{"id", id},
                                                        {"type", 0},
                                                        {"lastMessageTime", qint64(1700000000250)},
                                                        {"lastMessageContent", "m250"},
                                                        {"unreadCount", 7},
                                                        {"serverMaxSeqId", 250}}}));
        runTask(store->updateConversation(id, {{"mentioned_seq_ids", "[240]"}}));
    }
    qint64 messageCount(const QString& conv) {
        return peek()->queryValue("SELECT COUNT(*) FROM messages WHERE conversation_id = ?", {conv}).toLongLong();
    }
    QVariantMap row(const QString& id) { return runTask(store->getConversation(id)).value_or(QVariantMap()); }
};

// Clearing keeps the highest stored seq as the point, removes the rows and empties the preview,
// unread and mentions, though the preview rule would otherwise refuse an older time.
TEST_F(ClearHistoryTest, ClearsRowsAndPreviewAndKeepsThePoint) {
    seedConversation("c");
    fill("c", 1, 250);
    fill("other", 1, 3);
    QSignalSpy unread(store.get(), &LocalDatabase::unreadChangedStream);
    EXPECT_EQ(runTask(store->clearHistory("c")), 250);
    const QVariantMap r = row("c");
    EXPECT_EQ(r.value("cleared_before_seq_id").toLongLong(), 250);
    EXPECT_EQ(r.value("last_message_content").toString(), QString());
    EXPECT_EQ(r.value("last_message_content_type").toLongLong(), 0);
    EXPECT_EQ(r.value("last_message_time").toLongLong(), 0);
    EXPECT_EQ(r.value("unread_count").toLongLong(), 0);
    EXPECT_EQ(r.value("mentioned_seq_ids").toString(), "[]");
    EXPECT_EQ(messageCount("c"), 0);
    EXPECT_EQ(messageCount("other"), 3);
    EXPECT_GE(unread.count(), 1);
    // The list (and the chat's catch-up) reads no preview back.
    for (const QVariantMap& listed : runTask(store->getConversations())) {
        if (listed.value("id") == "c") {
            EXPECT_EQ(listed.value("last_message_content").toString(), QString());
        }
    }
}

// The point never goes down: clearing an emptied chat keeps it, and a row above it survives a
// clearing whose point was already past it only when its seq is higher.
TEST_F(ClearHistoryTest, PointNeverGoesDownAndRowsAboveItStay) {
    seedConversation("c");
    fill("c", 1, 250);
    runTask(store->clearHistory("c"));
    EXPECT_EQ(runTask(store->clearHistory("c")), 250);
    EXPECT_EQ(row("c").value("cleared_before_seq_id").toLongLong(), 250);

    // A late row of an old seq (a catch-up answer) is not stored again, a deleted row above the
    // highest visible one does not raise the point, and nothing is lost above it.
    fill("c", 200, 250);
    EXPECT_EQ(messageCount("c"), 0);
    fill("c", 300, 300);
    runTask(store->markDeleted("c-300"));
    EXPECT_EQ(runTask(store->clearHistory("c")), 250);
    EXPECT_EQ(messageCount("c"), 1);

    fill("c", 251, 252);
    EXPECT_EQ(runTask(store->clearHistory("c")), 252);
    EXPECT_EQ(row("c").value("cleared_before_seq_id").toLongLong(), 252);
}

// A chat that never had messages gets the point 0 and keeps its row.
TEST_F(ClearHistoryTest, EmptyConversationGetsPointZero) {
    seedConversation("c");
    EXPECT_EQ(runTask(store->clearHistory("c")), 0);
    EXPECT_TRUE(runTask(store->getConversation("c")).has_value());
    EXPECT_EQ(row("c").value("last_message_content").toString(), QString());
}

// The server's list brings back no preview (nor its time) of a message at or below the cleared
// point; a newer message's preview comes in as usual.
TEST_F(ClearHistoryTest, ServerListDoesNotBringBackAClearedPreview) {
    seedConversation("c");
    fill("c", 1, 250);
    runTask(store->clearHistory("c"));
    runTask(store->upsertConversations({QVariantMap{
        {"id", "c"}, {"lastMessageTime", qint64(1700000000250)}, {"lastMessageContent", "m250"}, {"serverMaxSeqId", 250}}}));
    EXPECT_EQ(row("c").value("last_message_content").toString(), QString());
    EXPECT_EQ(row("c").value("last_message_time").toLongLong(), 0);

    runTask(store->upsertConversations({QVariantMap{
        {"id", "c"}, {"lastMessageTime", qint64(1700000000251)}, {"lastMessageContent", "m251"}, {"serverMaxSeqId", 251}}}));
    EXPECT_EQ(row("c").value("last_message_content").toString(), "m251");
    EXPECT_EQ(row("c").value("last_message_time").toLongLong(), 1700000000251);
}

}  // namespace
}  // namespace vontu::test

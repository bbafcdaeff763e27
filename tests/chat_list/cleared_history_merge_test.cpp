// A history the user cleared on this computer stays cleared in the list: neither the server's
// list nor an older held map brings its preview back.

#include "chat_list/conversation_map.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

namespace cm = conversationmap;

QVariantMap clearedStoredRow() {
    return cm::fromStoredRow({{"id", "c"}, {"type", 0}, {"last_message_time", 0}, {"last_message_content", ""},
                              {"last_message_content_type", 0}, {"cleared_before_seq_id", 250}});
}

TEST(ClearedHistoryMerge, ServerPreviewAtOrBelowThePointIsNotTaken) {
    struct Case {
        const char* what;
        qint64 serverSeq;
        bool taken;
    } cases[] = {
        {"the cleared last message", 250, false},
        {"an older one", 120, false},
        {"a newer message", 251, true},
        {"a server without its seq", 0, true},
    };
    for (const Case& c : cases) {
        QVariantMap row{{"id", "c"}, {"lastMessageTime", qint64(1700000000000)}, {"lastMessageContent", "old text"},
                        {"lastMessageContentType", 0}};
        if (c.serverSeq > 0) row.insert("serverMaxSeqId", c.serverSeq);
        const QVariantMap merged = cm::applyServerFields(clearedStoredRow(), row, "c", std::nullopt).map;
        EXPECT_EQ(merged.value("lastMessageContent").toString(), c.taken ? "old text" : "") << c.what;
        EXPECT_EQ(merged.value("lastMessageTime").toLongLong(), c.taken ? qint64(1700000000000) : qint64(0)) << c.what;
    }
}

TEST(ClearedHistoryMerge, StoredRowClearedSinceReplacesTheHeldPreview) {
    const QVariantMap held = cm::fromStoredRow({{"id", "c"}, {"last_message_time", qint64(1700000000000)},
                                                {"last_message_content", "old text"}, {"cleared_before_seq_id", 0}});
    const QVariantMap merged = cm::mergeStoredRow(held, clearedStoredRow());
    EXPECT_EQ(merged.value("lastMessageContent").toString(), QString());
    // Without a new clearing an older stored row still keeps the held, newer preview.
    const QVariantMap older = cm::fromStoredRow({{"id", "c"}, {"last_message_time", qint64(1600000000000)},
                                                 {"last_message_content", "older"}, {"cleared_before_seq_id", 0}});
    EXPECT_EQ(cm::mergeStoredRow(held, older).value("lastMessageContent").toString(), "old text");
}

}  // namespace
}  // namespace vontu

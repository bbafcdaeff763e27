// The information page's state: values from the map, then the stored row; every change sent as
// one command (keys in wire order) and stored in call order.

#include "chat/chat_info_controller.h"

#include "store/database.h"
#include "store/local_database.h"
#include "support/run_task.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runTask;
using test::runUntil;

// Each test gets its own LocalDatabase in a temporary directory, opened for user 10001 and seeded
// with c1, a type 0 conversation whose peer is 10002. Controllers built by make() write to that
// store and hand every outgoing command to the sent list. A test can therefore compare the command
// texts right after a call, and reads the stored row through row() separately, because the
// switches and the remark are written without being awaited.
class ChatInfoControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        store = std::make_unique<LocalDatabase>(LocalDatabaseOptions{dir.path(), 5000});
        // runTask drives each coroutine to its end, so the user's database is open before the
        // seeding and c1 exists before the test body starts.
        runTask(store->openForUser("10001"));
        runTask(store->upsertConversations({QVariantMap{{"id", "c1"}, {"type", 0}, {"peerUserId", "10002"}}}));
    }
    // The database is closed while the directory still exists; members are destroyed only after
    // TearDown.
    void TearDown() override { runTask(closeStore()); }
    QCoro::Task<> closeStore() { co_await (co_await store->database())->close(); }

    std::unique_ptr<ChatInfoController> make(QVariantMap map) {
        // The sender captures the fixture, so a controller must not outlive the test that made it.
        return std::make_unique<ChatInfoController>(std::move(map), [this](const QString& t) { sent << t; }, *store);
    }
    // A missing row reads as an empty map, which lets the polling lambdas call this without a
    // check of their own.
    QVariantMap row() { return runTask(store->getConversation("c1")).value_or(QVariantMap()); }

    // Declared before the store so that it is destroyed after it: the files are removed once
    // nothing uses them.
    QTemporaryDir dir;
    std::unique_ptr<LocalDatabase> store;
    QStringList sent;
};

// Only the map is read here, since loadStoredRow is not called. The header takes a non-blank
// remark, then a non-empty name, then the peer id: a "  " remark with peerUserName "U" gives "U",
// while an empty remark and an empty name give "p". A pinned value of 1 counts as true, the text
// "1" does not.
TEST_F(ChatInfoControllerTest, ReadsTheMapByTheFirstPresentKey) {
    struct Case {
        const char* what;
        QVariantMap map;
        std::optional<QString> id;
        QString header;
        bool pinned;
    } cases[] = {
        {"conversationId first", {{"conversationId", "a"}, {"id", "b"}, {"name", "N"}, {"peerId", "p"}}, "a", "N", false},
        {"id", {{"id", "b"}, {"pinned", 1}, {"peerUserId", "p"}}, "b", "p", true},
        {"no id", {{"peer_user_id", "p"}, {"pinned", "1"}}, std::nullopt, "p", false},
        {"empty remark leaves the name", {{"id", "b"}, {"peer_remark", ""}, {"name", "N"}, {"peerId", "p"}}, "b", "N", false},
        {"blank remark leaves the name", {{"id", "b"}, {"peerRemark", "  "}, {"peerUserName", "U"}, {"peerId", "p"}}, "b", "U", false},
        {"remark over name", {{"id", "b"}, {"peerRemark", "R"}, {"name", "N"}, {"peerId", "p"}}, "b", "R", false},
        {"empty remark and name", {{"id", "b"}, {"peer_remark", ""}, {"name", ""}, {"peerId", "p"}}, "b", "p", false},
        {"null remark falls through", {{"id", "b"}, {"peer_remark", QVariant()}, {"name", "N"}, {"peerId", "p"}}, "b", "N", false},
    };
    for (const Case& c : cases) {
        auto info = make(c.map);
        EXPECT_EQ(info->conversationId(), c.id) << c.what;
        EXPECT_EQ(info->headerName(), c.header) << c.what;
        EXPECT_EQ(info->pinned(), c.pinned) << c.what;
    }
}

// The stored row replaces pinned, muted and remark, not the shown name.
TEST_F(ChatInfoControllerTest, StoredRowReplacesTheSwitchesAndRemark) {
    runTask(store->updateConversation("c1", {{"pinned", 1}, {"peer_remark", "老王"}}));
    // The map says unpinned while the row holds 1, so a true after loadStoredRow can only have
    // come from the store.
    auto info = make({{"id", "c1"}, {"pinned", false}, {"name", "Wang"}, {"peerId", "10002"}});
    runTask(info->loadStoredRow());
    EXPECT_TRUE(info->pinned());
    EXPECT_FALSE(info->muted());
    EXPECT_EQ(info->remark(), "老王");
    // The remark is now 老王, yet the header keeps the name it took from the map.
    EXPECT_EQ(info->headerName(), "Wang");
}

// Commands carry their keys in the wire order, an empty remark as null; the row follows.
TEST_F(ChatInfoControllerTest, SwitchesAndRemarkSendTheCommandsAndStore) {
    auto info = make({{"id", "c1"}, {"name", "Wang"}, {"peerId", "10002"}});
    // The five calls follow one another without waiting, so several writes to the same row are
    // pending at once.
    info->setMuted(true);
    info->setMuted(false);
    info->setPinned(true);
    info->saveRemark("  小王  ");
    info->saveRemark("   ");
    // Whole strings are compared, so a changed key order fails too. The fourth call shows the
    // blanks trimmed; the fifth trims to nothing and goes out as null.
    EXPECT_EQ(sent, (QStringList{
                        R"({"type":"set_conversation_mute","conversationId":"c1","muted":true})",
                        R"({"type":"set_conversation_mute","conversationId":"c1","muted":false})",
                        R"({"type":"set_conversation_pin","conversationId":"c1","pinned":true})",
                        R"({"type":"set_conversation_peer_remark","conversationId":"c1","remark":"小王"})",
                        R"({"type":"set_conversation_peer_remark","conversationId":"c1","remark":null})",
                    }));
    EXPECT_EQ(info->remark(), "");
    // With the remark gone the header falls back to the name.
    EXPECT_EQ(info->headerName(), "Wang");
    EXPECT_TRUE(info->conversation().value("peer_remark").isNull());
    // The writes were not awaited but land in call order: the last of each wins.
    ASSERT_TRUE(runUntil([&] { return row().value("pinned").toLongLong() == 1; }, 5000));
    ASSERT_TRUE(runUntil([&] { return row().value("peer_remark").isNull(); }, 5000));
    // One read is enough: both mute writes were issued before the pin write, which has already
    // been seen in the row.
    EXPECT_EQ(row().value("muted").toLongLong(), 0);
}

// Without an id nothing is sent or stored; the remark still shows on the page.
TEST_F(ChatInfoControllerTest, WithoutAnIdNothingIsSent) {
    auto info = make({{"name", "Wang"}, {"peerId", "10002"}});
    info->setMuted(true);
    info->setPinned(true);
    info->saveRemark("x");
    EXPECT_TRUE(sent.isEmpty());
    // A switch without a conversation stays as it was, unlike the remark below.
    EXPECT_FALSE(info->muted());
    EXPECT_EQ(info->remark(), "x");
    EXPECT_FALSE(runTask(info->clearHistory()));
}

// Clearing empties the stored history and the map's preview, then tells the chat page the mark.
TEST_F(ChatInfoControllerTest, ClearingTellsTheChatPage) {
    // The only message has seqId 7, which makes 7 the mark expected in the callback and in the
    // row.
    runTask(store->upsertMessages({QVariantMap{{"id", "m1"}, {"conversationId", "c1"}, {"senderId", "10002"},
                                               {"content", "hi"}, {"seqId", 7}, {"createdAt", qint64(1700000000000)}}}));
    auto info = make({{"id", "c1"}, {"lastMessageContent", "hi"}, {"unreadCount", 3}});
    QString cleared;
    qint64 clearedMark = 0;
    // The callback writes to locals of this test; it has run by the time clearHistory returns, so
    // they can be checked without polling.
    info->onHistoryCleared = [&](const QString& id, qint64 mark) {
        cleared = id;
        clearedMark = mark;
    };
    EXPECT_TRUE(runTask(info->clearHistory()));
    EXPECT_EQ(cleared, "c1");
    EXPECT_EQ(clearedMark, 7);
    EXPECT_EQ(info->conversation().value("lastMessageContent"), "");
    EXPECT_EQ(info->conversation().value("unreadCount").toLongLong(), 0);
    EXPECT_EQ(row().value("cleared_before_seq_id").toLongLong(), 7);
    // Clearing is local: no command goes to the server through the sender.
    EXPECT_TRUE(sent.isEmpty());
}

}  // namespace
}  // namespace vontu

#include "store_test_support.h"

#include "diagnostics/print_hook.h"
#include "platform/async.h"
#include "store/store_error.h"
#include "support/manual_clock.h"

#include <QSignalSpy>

#include <sqlite3.h>

#include <chrono>
#include <thread>

namespace vontu::test {
namespace {

struct Outcome {
    bool done = false;
    QString error;
};

QCoro::Task<> upsertAndRecord(LocalDatabase* db, QVariantList conversations, Outcome* out) {
    try {
        co_await db->upsertConversations(std::move(conversations));
    } catch (...) {
        out->error = currentExceptionText();
    }
    out->done = true;
}

// The store on a file whose write lock a second connection holds. The busy time-out is 0 so that
// each attempt fails at once; the retry waits run on the manual clock.
class LockRetryTest : public ::testing::Test {
protected:
    void SetUp() override {
        setPrintHook([this](const QString& line) { lines << line; });
        store = std::make_unique<LocalDatabase>(LocalDatabaseOptions{dir.path(), 0});
        runTask(store->openForUser(QStringLiteral("10001")));
        const QByteArray path = store->filePathFor(QStringLiteral("10001")).toUtf8();
        ASSERT_EQ(sqlite3_open(path.constData(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO sync_state (key, value) VALUES ('held', 1)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    void TearDown() override {
        sqlite3_close(other);
        closeDatabase(*store);
        store.reset();
        setPrintHook(nullptr);
    }
    void release() { ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK); }
    bool waitForRetryTimer() {
        return runUntil([this] { return time.clock.activeTimerCount() > 0; }, 5000);
    }
    int retryLines() const {
        int n = 0;
        for (const auto& l : lines) n += l.startsWith("[DB] upsertConversations: database is locked") ? 1 : 0;
        return n;
    }

    ScopedManualClock time;
    QTemporaryDir dir;
    std::unique_ptr<LocalDatabase> store;
    sqlite3* other = nullptr;
    QStringList lines;
};

// A merge that meets a lock waits 50 ms and commits again once the lock is gone.
TEST_F(LockRetryTest, MergeCommitsAfterTheLockIsReleased) {
    QSignalSpy unread(store.get(), &LocalDatabase::unreadChangedStream);
    Outcome out;
    upsertAndRecord(store.get(), {QVariantMap{{"id", "c1"}, {"unreadCount", 2}}}, &out);
    ASSERT_TRUE(waitForRetryTimer());
    EXPECT_EQ(time.clock.nextDueInMs(), 50);
    EXPECT_FALSE(out.done);
    release();
    time.clock.advance(49);
    processEventsFor(20);
    EXPECT_FALSE(out.done);
    time.clock.advance(1);
    ASSERT_TRUE(runUntil([&] { return out.done; }, 5000));
    EXPECT_TRUE(out.error.isEmpty()) << out.error.toStdString();
    EXPECT_EQ(retryLines(), 1);
    EXPECT_EQ(unread.count(), 1);
    EXPECT_EQ(runTask(store->getConversation("c1"))->value("unread_count").toLongLong(), 2);
}

// A lock that outlasts the two waits (50 ms, then 100 ms) fails the merge with the lock error on
// the third attempt; nothing is written and no unread event fires.
TEST_F(LockRetryTest, ThirdLockedAttemptReachesTheCaller) {
    QSignalSpy unread(store.get(), &LocalDatabase::unreadChangedStream);
    Outcome out;
    upsertAndRecord(store.get(), {QVariantMap{{"id", "c1"}}}, &out);
    ASSERT_TRUE(waitForRetryTimer());
    time.clock.advance(50);
    ASSERT_TRUE(waitForRetryTimer());
    EXPECT_EQ(time.clock.nextDueInMs(), 100);
    time.clock.advance(100);
    ASSERT_TRUE(runUntil([&] { return out.done; }, 5000));
    EXPECT_TRUE(out.error.contains("database is locked")) << out.error.toStdString();
    EXPECT_EQ(retryLines(), 2);
    EXPECT_EQ(unread.count(), 0);
    release();
    EXPECT_FALSE(runTask(store->getConversation("c1")).has_value());
}

// Other operations do not retry: the lock error reaches the caller at once.
TEST_F(LockRetryTest, OtherWritesFailAtOnce) {
    EXPECT_THROW(runTask(store->setConversationSyncTimestamp(5)), StoreError);
    EXPECT_EQ(time.clock.activeTimerCount(), 0);
    release();
    runTask(store->setConversationSyncTimestamp(5));
    EXPECT_EQ(runTask(store->getConversationSyncTimestamp()), 5);
}

// Opening a file that another connection has locked waits for it (as every later statement does)
// instead of failing on the first pragma: a program killed mid-write leaves a WAL whose recovery by
// another reader holds the file at the next start.
TEST(StoreOpenTest, OpeningWaitsForAnotherConnectionsLock) {
    QTemporaryDir dir;
    const QString user = QStringLiteral("10001");
    QString path;
    {
        LocalDatabase first(LocalDatabaseOptions{dir.path(), 5000});
        runTask(first.openForUser(user));
        path = first.filePathFor(user);
        closeDatabase(first);
    }
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &other), SQLITE_OK);
    // Out of WAL, so that the store's switch back into it needs the lock the other connection holds.
    ASSERT_EQ(sqlite3_exec(other, "PRAGMA journal_mode=DELETE; BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread holder([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    });
    LocalDatabase store(LocalDatabaseOptions{dir.path(), 5000});
    QString error;
    try {
        runTask(store.openForUser(user));
    } catch (...) {
        error = currentExceptionText();
    }
    holder.join();
    sqlite3_close(other);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    if (error.isEmpty()) {
        runTask(store.setConversationSyncTimestamp(7));
        EXPECT_EQ(runTask(store.getConversationSyncTimestamp()), 7);
        closeDatabase(store);
    }
}

}  // namespace
}  // namespace vontu::test

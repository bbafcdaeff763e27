#include "store_test_support.h"

#include "diagnostics/print_hook.h"
#include "store/store_error.h"
#include "store/store_values.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>

#include <map>
#include <set>
#include <tuple>

namespace vontu::test {
namespace {

// Lines printed through the print hook while the object lives.
struct CapturedPrints {
    CapturedPrints() {
        setPrintHook([this](const QString& line) { lines << line; });
    }
    ~CapturedPrints() { setPrintHook(nullptr); }
    bool contains(const QString& part) const {
        for (const auto& l : lines)
            if (l.contains(part)) return true;
        return false;
    }
    QStringList lines;
};

// name, type, notnull, default, pk of every column, and the columns (with their order flags) of
// every index, per table: what a file must agree on to count as the same schema.
using ColumnInfo = std::tuple<QString, QString, qint64, QString, qint64>;
struct Schema {
    std::map<QString, std::set<ColumnInfo>> columns;
    std::map<QString, QStringList> indexes;
};

Schema readSchema(SqlConnection& c) {
    Schema s;
    for (const auto& t : c.query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
        const QString table = t.value(QStringLiteral("name")).toString();
        auto& cols = s.columns[table];
        for (const auto& r : c.query("SELECT * FROM pragma_table_info(?)", {table})) {
            cols.insert({r.value(QStringLiteral("name")).toString(), r.value(QStringLiteral("type")).toString(),
                         r.value(QStringLiteral("notnull")).toLongLong(), r.value(QStringLiteral("dflt_value")).toString(),
                         r.value(QStringLiteral("pk")).toLongLong()});
        }
        for (const auto& i : c.query("SELECT name FROM pragma_index_list(?)", {table})) {
            const QString index = i.value(QStringLiteral("name")).toString();
            QStringList parts;
            for (const auto& k : c.query("SELECT name, \"desc\" FROM pragma_index_xinfo(?) WHERE key = 1", {index})) {
                parts << k.value(QStringLiteral("name")).toString() +
                             (k.value(QStringLiteral("desc")).toLongLong() ? QStringLiteral(" DESC") : QString());
            }
            s.indexes[table + QLatin1Char('.') + index] = parts;
        }
    }
    return s;
}

QString fixture(int version) {
    return QStringLiteral(VONTU_STORE_FIXTURES "/v%1.sql").arg(version);
}

class LocalDatabaseTest : public StoreTest {};

// A new file gets every table and index of version 26; opening it again neither creates nor
// upgrades anything.
TEST_F(LocalDatabaseTest, FreshFileHasTheWholeSchemaAndReopensAsCurrent) {
    EXPECT_EQ(store->lastSchemaReport()->outcome, SchemaReport::Outcome::Created);
    auto c = peek();
    EXPECT_EQ(DatabaseHelper::userVersion(*c), 26);
    EXPECT_EQ(c->queryValue("PRAGMA journal_mode").toString(), QStringLiteral("wal"));
    const Schema s = readSchema(*c);
    QStringList tables;
    for (const auto& [name, cols] : s.columns) tables << name;
    EXPECT_EQ(tables, (QStringList{"conversations", "friends", "group_join_requests", "group_members",
                                   "group_read_cache", "messages", "moments_cache", "pending_messages", "stickers",
                                   "sync_state"}));
    EXPECT_EQ(s.columns.at("conversations").size(), 39u);
    EXPECT_EQ(s.indexes.at("messages.idx_msg_seq"), (QStringList{"conversation_id", "seq_id DESC"}));
    EXPECT_EQ(s.indexes.at("messages.idx_msg_client_id"), QStringList{"client_message_id"});
    EXPECT_EQ(s.indexes.at("moments_cache.idx_moments_time"), QStringList{"created_at DESC"});

    runTask(closeStore());
    LocalDatabase again(LocalDatabaseOptions{dir.path(), 5000});
    runTask(again.openForUser(QStringLiteral("10001")));
    EXPECT_EQ(again.lastSchemaReport()->outcome, SchemaReport::Outcome::Current);
}

struct FixtureCase {
    int version;
    // Checks of the upgraded rows, through the store's own operations.
    std::function<void(LocalDatabase&, SqlConnection&)> check;
};

void PrintTo(const FixtureCase& fc, std::ostream* os) {
    *os << "fixture v" << fc.version;
}

class UpgradeTest : public LocalDatabaseTest, public ::testing::WithParamInterface<FixtureCase> {};

// A file of every older version upgrades to the schema of a fresh file (apart from the default of
// add_friend_mode, which step 17 added as 0 while new files declare 1) and keeps its rows.
TEST_P(UpgradeTest, UpgradesToTheFreshSchemaAndKeepsRows) {
    const FixtureCase& fc = GetParam();
    const QString user = QStringLiteral("20002");
    writeFixture(fixture(fc.version), filePath(user));

    LocalDatabase upgraded(LocalDatabaseOptions{dir.path(), 5000});
    runTask(upgraded.openForUser(user));
    ASSERT_EQ(upgraded.lastSchemaReport()->outcome, SchemaReport::Outcome::Upgraded);
    EXPECT_EQ(upgraded.lastSchemaReport()->foundVersion, fc.version);

    auto fresh = peek();
    auto old = peek(user);
    EXPECT_EQ(DatabaseHelper::userVersion(*old), 26);
    Schema expected = readSchema(*fresh);
    Schema actual = readSchema(*old);
    auto& conv = expected.columns["conversations"];
    conv.erase({"add_friend_mode", "INTEGER", 0, "1", 0});
    conv.insert({"add_friend_mode", "INTEGER", 0, "0", 0});
    EXPECT_EQ(actual.columns, expected.columns);
    EXPECT_EQ(actual.indexes, expected.indexes);
    EXPECT_EQ(old->queryValue("PRAGMA integrity_check").toString(), QStringLiteral("ok"));

    fc.check(upgraded, *old);
    closeDatabase(upgraded);
}

QVariant column(SqlConnection& c, const char* table, const QString& id, const char* col) {
    return c.queryValue(QByteArray("SELECT ") + col + " FROM " + table + " WHERE id = ?", {id});
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, UpgradeTest,
    ::testing::Values(
        FixtureCase{1,
                    [](LocalDatabase& db, SqlConnection& c) {
                        // add_friend_mode: 1 for groups after step 22, 0 stays for one-to-one chats.
                        EXPECT_EQ(column(c, "conversations", "grp_1", "add_friend_mode").toLongLong(), 1);
                        EXPECT_EQ(column(c, "conversations", "dm_1", "add_friend_mode").toLongLong(), 0);
                        EXPECT_EQ(column(c, "conversations", "dm_1", "mentioned_seq_ids").toString(), "[]");
                        const auto list = runTask(db.getConversations());
                        ASSERT_EQ(list.size(), 2);
                        EXPECT_EQ(list[0].value("id"), "dm_1");
                        EXPECT_EQ(list[0].value("last_message_content"), "hi back");
                        const auto page = runTask(db.getMessagesPage("dm_1", 10));
                        ASSERT_EQ(page.size(), 2);
                        EXPECT_TRUE(storevalues::isNullish(page[0].value("client_message_id")));
                    }},
        FixtureCase{12,
                    [](LocalDatabase& db, SqlConnection& c) {
                        // The single pin becomes a one-element list; a pin without JSON stays as it was.
                        const auto pins = runTask(db.getPinnedMessages("grp_pin"));
                        ASSERT_EQ(pins.size(), 1);
                        EXPECT_EQ(pins[0].value("messageId"), "m9");
                        EXPECT_TRUE(storevalues::isNullish(column(c, "conversations", "grp_nojson", "pinned_messages_json")));
                        EXPECT_TRUE(storevalues::isNullish(column(c, "conversations", "dm_1", "pinned_messages_json")));
                        EXPECT_EQ(runTask(db.getPeerRemark("dm_1")), std::optional<QString>("Bobby"));
                        EXPECT_EQ(runTask(db.getPendingMessages()).size(), 1);
                        EXPECT_EQ(runTask(db.getFriends()).value(0).value("displayName"), "Bob");
                        EXPECT_EQ(runTask(db.getGroupMembers("grp_pin")).value(0).value("fetched_at").toLongLong(), 0);
                    }},
        FixtureCase{20,
                    [](LocalDatabase& db, SqlConnection& c) {
                        EXPECT_EQ(runTask(db.getPinnedMessages("grp_pin")).size(), 1);
                        EXPECT_EQ(runTask(db.getDraft("grp_pin")), std::optional<QString>("half-written"));
                        EXPECT_EQ(column(c, "conversations", "grp_pin", "add_friend_mode").toLongLong(), 1);
                        EXPECT_EQ(column(c, "conversations", "dm_1", "add_friend_mode").toLongLong(), 0);
                        EXPECT_EQ(runTask(db.getClearedBeforeSeq("dm_1")), 3);
                        EXPECT_EQ(runTask(db.getConversationSyncTimestamp()), 1700000005000);
                        EXPECT_EQ(runTask(db.momentsCache().getCachedMoments()).size(), 1);
                    }},
        FixtureCase{25,
                    [](LocalDatabase& db, SqlConnection& c) {
                        // Nothing below step 26 runs again: the stored pin list is untouched.
                        EXPECT_EQ(runTask(db.getPinnedMessages("grp_pin")).size(), 2);
                        EXPECT_EQ(column(c, "conversations", "dm_1", "server_max_seq_id").toLongLong(), 40);
                        EXPECT_EQ(column(c, "conversations", "dm_1", "add_friend_mode").toLongLong(), 0);
                        EXPECT_EQ(runTask(db.getFriendSyncVersion()), 17);
                        // The new client_message_id column serves the pending-row removal at once.
                        runTask(db.upsertMessage({{"id", "m20"}, {"conversationId", "dm_1"}, {"senderId", "20002"},
                                                  {"clientMessageId", "cm-2"}, {"seqId", 41}}));
                        EXPECT_TRUE(runTask(db.getPendingMessages()).isEmpty());
                        EXPECT_EQ(column(c, "messages", "m20", "client_message_id").toString(), "cm-2");
                    }}),
    [](const ::testing::TestParamInfo<FixtureCase>& info) { return "v" + std::to_string(info.param.version); });

// Guarded steps skip a column or index that exists already instead of failing the upgrade.
TEST_F(LocalDatabaseTest, GuardedStepsSkipWhatExists) {
    const QString user = QStringLiteral("20003");
    writeFixture(fixture(25), filePath(user));
    peek(user)->exec("ALTER TABLE messages ADD COLUMN client_message_id TEXT;"
                     "CREATE INDEX idx_msg_client_id ON messages(client_message_id);"
                     "ALTER TABLE conversations ADD COLUMN draft2 TEXT");
    {
        auto c = peek(user);
        c->exec("PRAGMA user_version = 19");  // steps 20..26 run again over existing columns
    }
    LocalDatabase upgraded(LocalDatabaseOptions{dir.path(), 5000});
    runTask(upgraded.openForUser(user));
    EXPECT_EQ(upgraded.lastSchemaReport()->outcome, SchemaReport::Outcome::Upgraded);
    EXPECT_EQ(DatabaseHelper::userVersion(*peek(user)), 26);
    closeDatabase(upgraded);
}

// A failing unguarded statement rolls the whole upgrade back: the file keeps its version and
// tables, the store keeps no handle, and the next open runs the upgrade from the start.
TEST_F(LocalDatabaseTest, FailedUpgradeKeepsTheOldVersionAndIsRetried) {
    const QString user = QStringLiteral("20004");
    writeFixture(fixture(1), filePath(user));
    // Step 2 adds unread_count unguarded, so a file that has it already cannot pass step 2.
    peek(user)->exec("ALTER TABLE conversations ADD COLUMN unread_count INTEGER");

    LocalDatabase db(LocalDatabaseOptions{dir.path(), 5000});
    EXPECT_THROW(runTask(db.openForUser(user)), StoreError);
    EXPECT_FALSE(db.hasOpenDatabase());
    {
        auto c = peek(user);
        EXPECT_EQ(DatabaseHelper::userVersion(*c), 1);
        EXPECT_FALSE(c->queryOne("SELECT name FROM sqlite_master WHERE name = 'group_members'").has_value());
        c->exec("ALTER TABLE conversations DROP COLUMN unread_count");
    }
    EXPECT_EQ(runTask(db.getTotalUnread()), 0);  // the next operation opens and upgrades
    EXPECT_EQ(db.lastSchemaReport()->outcome, SchemaReport::Outcome::Upgraded);
    EXPECT_EQ(db.lastSchemaReport()->foundVersion, 1);
    closeDatabase(db);
}

// A newer build's file opens without being marked 26, so that the newer build never mistakes it
// for an old file and upgrades it twice; the open says so in one line.
TEST_F(LocalDatabaseTest, NewerFileOpensUnchanged) {
    const QString user = QStringLiteral("20005");
    writeFixture(fixture(25), filePath(user));
    peek(user)->exec("ALTER TABLE messages ADD COLUMN client_message_id TEXT; PRAGMA user_version = 31");
    CapturedPrints prints;
    LocalDatabase db(LocalDatabaseOptions{dir.path(), 5000});
    runTask(db.openForUser(user));
    EXPECT_EQ(db.lastSchemaReport()->outcome, SchemaReport::Outcome::Newer);
    EXPECT_TRUE(prints.contains(QStringLiteral("schema version 31, newer than 26")));
    closeDatabase(db);
    EXPECT_EQ(DatabaseHelper::userVersion(*peek(user)), 31);
}

// The user id becomes part of a file name: anything but letters, digits, "_" and "-" is refused
// before the current file is closed, and no file appears.
TEST_F(LocalDatabaseTest, UserIdIsCheckedBeforeAnyFileIsMade) {
    const QStringList before = QDir(dir.path()).entryList(QDir::Files);
    for (const QString& bad : {QStringLiteral("../10002"), QStringLiteral("a/b"), QStringLiteral("x.db"),
                               QStringLiteral("a b"), QStringLiteral("名字"), QStringLiteral("%2e%2e")}) {
        EXPECT_THROW(runTask(store->openForUser(bad)), StoreError) << bad.toStdString();
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), before);
    EXPECT_EQ(store->currentUserId(), QStringLiteral("10001"));
    EXPECT_TRUE(store->hasOpenDatabase());
    runTask(store->openForUser(QStringLiteral("Ab_9-x")));
    EXPECT_TRUE(QFile::exists(filePath(QStringLiteral("Ab_9-x"))));
}

// openForUser with the open user keeps the same handle; another user's id closes the old file
// first and makes every data-access object work on the new one.
TEST_F(LocalDatabaseTest, SwitchingUsersClosesTheOldFile) {
    auto first = runTask(store->database());
    runTask(store->openForUser(QStringLiteral("10001")));
    EXPECT_EQ(runTask(store->database()), first);

    runTask(store->upsertMessage({{"id", "m1"}, {"conversationId", "c1"}, {"senderId", "x"}, {"seqId", 1}}));
    runTask(store->openForUser(QStringLiteral("10002")));
    EXPECT_FALSE(first->isOpen());
    EXPECT_EQ(runTask(store->countMessages()), 0);
    EXPECT_EQ(runTask(store->database())->path(), filePath(QStringLiteral("10002")));
}

// Before any user is set, the first operation opens the shared file in the application support
// folder, creating the folder; two operations that arrive together share that one open.
TEST(LocalDatabaseDefaults, FirstOperationOpensTheSharedFile) {
    TempHome home;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    ASSERT_FALSE(QDir(folder).exists());
    LocalDatabase db;
    auto both = [](LocalDatabase& d) -> QCoro::Task<std::pair<qint64, qint64>> {
        auto a = d.countMessages();
        auto b = d.getTotalUnread();
        co_return std::pair{co_await a, co_await b};
    };
    EXPECT_EQ(runTask(both(db)), (std::pair<qint64, qint64>{0, 0}));
    EXPECT_TRUE(QFile::exists(QDir(folder).filePath(QStringLiteral("vontu_v2.db"))));
    EXPECT_EQ(db.lastSchemaReport()->outcome, SchemaReport::Outcome::Created);
    runTask(db.closeForLogout());
}

// Logout empties the friends table, closes the file and forgets the user, so that the next
// operation opens the shared file.
TEST_F(LocalDatabaseTest, CloseForLogoutEmptiesFriendsAndForgetsTheUser) {
    runTask(store->upsertFriends({QVariantMap{{"userId", "10002"}, {"displayName", "Bob"}}}));
    auto db = runTask(store->database());
    runTask(store->closeForLogout());
    EXPECT_FALSE(db->isOpen());
    EXPECT_FALSE(store->currentUserId().has_value());
    EXPECT_EQ(peek()->queryValue("SELECT COUNT(*) FROM friends").toLongLong(), 0);
    runTask(store->getTotalUnread());
    EXPECT_EQ(runTask(store->database())->path(), QDir(dir.path()).filePath(QStringLiteral("vontu_v2.db")));
}

// clearMentions with an id writes "[]" and emits it once; an empty id touches nothing.
TEST_F(LocalDatabaseTest, ClearMentions) {
    runTask(store->upsertConversations({QVariantMap{{"id", "g1"}, {"type", 1}}}));
    runTask(store->updateConversation("g1", {{"mentioned_seq_ids", "[4,5]"}}));
    QSignalSpy cleared(store.get(), &LocalDatabase::mentionsClearedStream);
    runTask(store->clearMentions(QString()));
    EXPECT_EQ(cleared.count(), 0);
    runTask(store->clearMentions("g1"));
    ASSERT_EQ(cleared.count(), 1);
    EXPECT_EQ(cleared.at(0).at(0).toString(), "g1");
    EXPECT_EQ(runTask(store->getConversation("g1"))->value("mentioned_seq_ids"), "[]");
}

// Operations on a closed handle fail instead of hanging or touching another file.
TEST_F(LocalDatabaseTest, ClosedHandleRefusesWork) {
    auto db = runTask(store->database());
    runTask(db->close());
    try {
        runTask(db->query("SELECT 1"));
        FAIL() << "query on a closed database succeeded";
    } catch (const StoreError& e) {
        EXPECT_TRUE(e.message().contains("closed"));
    }
}


// The store checkpoints the journal itself, between jobs: a long run of small commits (a
// catch-up page by page) keeps it near the threshold instead of growing it without end, and every
// row stays readable from another connection.
TEST(LocalDatabaseJournal, StaysNearItsCheckpointSizeAcrossManyCommits) {
    QTemporaryDir dir;
    constexpr int kThreshold = 64;
    constexpr int kCommits = 100;
    constexpr int kRowsPerCommit = 10;
    LocalDatabase store(LocalDatabaseOptions{dir.path(), 5000, kThreshold});
    runTask(store.openForUser(QStringLiteral("10001")));
    for (int c = 0; c < kCommits; ++c) {
        QVariantList page;
        for (int i = 0; i < kRowsPerCommit; ++i) {
            const int n = c * kRowsPerCommit + i;
            page << row({{"id", QStringLiteral("m%1").arg(n)},
                         {"conversationId", QStringLiteral("c%1").arg(n % 7)},
                         {"senderId", QStringLiteral("10002")},
                         {"content", QStringLiteral("message %1").arg(n)},
                         {"seqId", n / 7 + 1},
                         {"createdAt", 1700000000000LL + n}});
        }
        runTask(store.upsertMessages(page));
    }
    // The journal never held much more than the threshold and one commit (a commit of ten rows
    // writes a few pages of the table and of each index; without checkpoints it would hold
    // every page of the hundred commits).
    constexpr qint64 kFrameBytes = 4096 + 24;
    const qint64 walBytes = QFileInfo(QDir(dir.path()).filePath(QStringLiteral("vontu_10001_v2.db-wal"))).size();
    EXPECT_GT(walBytes, 0);
    EXPECT_LE(walBytes, 32 + (kThreshold + 40) * kFrameBytes);
    auto other = SqlConnection::open(QDir(dir.path()).filePath(QStringLiteral("vontu_10001_v2.db")));
    EXPECT_EQ(other->queryValue("SELECT COUNT(*) FROM messages").toLongLong(), kCommits * kRowsPerCommit);
    closeDatabase(store);
}

}  // namespace
}  // namespace vontu::test

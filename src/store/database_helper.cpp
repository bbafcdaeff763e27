#include "store/database_helper.h"

#include <sqlite3.h>

#include "store/sql_connection.h"
#include "store/store_error.h"

#include <vector>

namespace vontu {

namespace {

// ---- Version 26 ----------------------------------------------------------------------------
// Booleans are INTEGER 0/1. Times written by this client are Unix ms of the local clock; times
// from the server are stored as sent.

// One row per received or acknowledged message, keyed by the server's id. seq_id orders the
// messages of one conversation; is_recalled and is_deleted only ever go from 0 to 1.
// client_message_id is the sender's id of the message ("" when it carried none).
constexpr const char* kCreateMessages = R"(CREATE TABLE messages (
  id TEXT PRIMARY KEY,
  conversation_id TEXT NOT NULL,
  sender_id TEXT NOT NULL,
  content TEXT NOT NULL DEFAULT '',
  content_type INTEGER NOT NULL DEFAULT 0,
  seq_id INTEGER NOT NULL DEFAULT 0,
  is_recalled INTEGER NOT NULL DEFAULT 0,
  is_deleted INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL DEFAULT 0,
  reply_to_json TEXT,
  client_message_id TEXT
))";

constexpr const char* kIndexMsgConv = "CREATE INDEX idx_msg_conv ON messages(conversation_id)";
constexpr const char* kIndexMsgSeq = "CREATE INDEX idx_msg_seq ON messages(conversation_id, seq_id DESC)";
constexpr const char* kIndexMsgTime = "CREATE INDEX idx_msg_time ON messages(created_at DESC)";
constexpr const char* kIndexMsgClientId = "CREATE INDEX idx_msg_client_id ON messages(client_message_id)";

// The chats list's order (pinned first, then newest): read in index order, the list needs no sort
// of every row. Added to files of every version on open, since files without it stay readable
// and older builds ignore it.
constexpr const char* kIndexConvListOrder =
    "CREATE INDEX IF NOT EXISTS idx_conv_list_order ON conversations(pinned DESC, last_message_time DESC)";

// Favourite stickers.
constexpr const char* kCreateStickers = R"(CREATE TABLE IF NOT EXISTS stickers (
  id TEXT PRIMARY KEY,
  original_url TEXT NOT NULL,
  local_path TEXT,
  is_favorite INTEGER NOT NULL DEFAULT 1,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL DEFAULT 0
))";

// One row per conversation. last_message_time, read_seq_id, server_max_seq_id,
// my_device_read_seq_id, peer_read_seq_id and cleared_before_seq_id only grow; the preview
// (last_message_content, last_message_content_type) changes only with a last_message_time that
// is not older than the stored one. draft and pinned_messages_json are the client's own and
// survive merges of the server's lists. The four single-pin columns are left over from
// versions 12 to 20 and no longer written.
constexpr const char* kCreateConversations = R"(CREATE TABLE conversations (
  id TEXT PRIMARY KEY,
  type INTEGER NOT NULL DEFAULT 0,
  peer_user_id TEXT,
  peer_user_name TEXT,
  peer_user_avatar TEXT,
  last_message_time INTEGER DEFAULT 0,
  unread_count INTEGER NOT NULL DEFAULT 0,
  group_name TEXT,
  group_avatar TEXT,
  owner_id TEXT,
  member_count INTEGER DEFAULT 0,
  mute_all INTEGER DEFAULT 0,
  block_links INTEGER DEFAULT 0,
  announcement TEXT DEFAULT '',
  my_nickname TEXT,
  group_remark TEXT,
  saved_to_contacts INTEGER DEFAULT 0,
  mentioned_seq_ids TEXT DEFAULT '[]',
  pinned INTEGER NOT NULL DEFAULT 0,
  muted INTEGER NOT NULL DEFAULT 0,
  peer_remark TEXT,
  read_seq_id INTEGER DEFAULT 0,
  pinned_message_id TEXT,
  pinned_message_json TEXT,
  pinned_message_seq_id INTEGER DEFAULT 0,
  pinned_by TEXT,
  pinned_messages_json TEXT,
  last_message_content TEXT,
  last_message_content_type INTEGER DEFAULT 0,
  cleared_before_seq_id INTEGER DEFAULT 0,
  join_mode INTEGER DEFAULT 0,
  add_friend_mode INTEGER DEFAULT 1,
  searchable INTEGER DEFAULT 1,
  history_visible INTEGER DEFAULT 1,
  announcement_read INTEGER DEFAULT 1,
  draft TEXT,
  server_max_seq_id INTEGER DEFAULT 0,
  my_device_read_seq_id INTEGER DEFAULT 0,
  peer_read_seq_id INTEGER DEFAULT 0
))";

// Cached member lists; role orders listings (higher first). fetched_at is never written.
constexpr const char* kCreateGroupMembers = R"(CREATE TABLE group_members (
  conv_id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  display_name TEXT,
  avatar_url TEXT,
  my_nickname TEXT,
  role INTEGER DEFAULT 0,
  last_active_at INTEGER DEFAULT 0,
  fetched_at INTEGER DEFAULT 0,
  PRIMARY KEY (conv_id, user_id)
))";

// Read points of group members, for read receipts.
constexpr const char* kCreateGroupReadCache = R"(CREATE TABLE group_read_cache (
  conv_id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  read_seq_id INTEGER DEFAULT 0,
  PRIMARY KEY (conv_id, user_id)
))";

constexpr const char* kCreateGroupJoinRequests = R"(CREATE TABLE group_join_requests (
  id TEXT PRIMARY KEY,
  conv_id TEXT NOT NULL,
  applicant_id TEXT,
  applicant_name TEXT,
  applicant_avatar TEXT,
  message TEXT,
  status INTEGER DEFAULT 0,
  created_at INTEGER DEFAULT 0
))";

// Outgoing messages until the server acknowledges them; payload is the exact JSON text sent.
// send_status 0 waiting, 1 failed.
constexpr const char* kCreatePendingMessages = R"(CREATE TABLE IF NOT EXISTS pending_messages (
  client_message_id TEXT PRIMARY KEY,
  conversation_id TEXT NOT NULL,
  content TEXT NOT NULL,
  content_type INTEGER DEFAULT 0,
  sent_at INTEGER NOT NULL,
  retry_count INTEGER DEFAULT 0,
  payload TEXT NOT NULL,
  send_status INTEGER DEFAULT 0,
  sender_id TEXT,
  reply_to_json TEXT
))";

// The local copy of the friend list; raw_json is the friend's map as the server sent it.
constexpr const char* kCreateFriends = R"(CREATE TABLE IF NOT EXISTS friends (
  user_id TEXT PRIMARY KEY,
  username TEXT,
  display_name TEXT,
  avatar_url TEXT,
  conversation_id TEXT,
  friendship_id TEXT,
  raw_json TEXT,
  updated_at INTEGER DEFAULT 0,
  version INTEGER DEFAULT 0,
  is_deleted INTEGER DEFAULT 0
))";

// Named integer markers ("conv_sync_ts", "friend_sync_version").
constexpr const char* kCreateSyncState = R"(CREATE TABLE IF NOT EXISTS sync_state (
  key TEXT PRIMARY KEY,
  value INTEGER DEFAULT 0
))";

// Newest moments for instant display; the JSON columns hold lists of maps.
constexpr const char* kCreateMomentsCache = R"(CREATE TABLE IF NOT EXISTS moments_cache (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  user_display_name TEXT,
  user_avatar_url TEXT,
  content TEXT NOT NULL DEFAULT '',
  medias_json TEXT DEFAULT '[]',
  likes_json TEXT DEFAULT '[]',
  comments_json TEXT DEFAULT '[]',
  visibility_type TEXT DEFAULT 'PUBLIC',
  created_at INTEGER NOT NULL DEFAULT 0,
  cached_at INTEGER NOT NULL DEFAULT 0
))";

constexpr const char* kIndexMomentsTime = "CREATE INDEX IF NOT EXISTS idx_moments_time ON moments_cache(created_at DESC)";

// ---- Tables as older versions first created them --------------------------------------------

constexpr const char* kCreateGroupMembersV3 = R"(CREATE TABLE IF NOT EXISTS group_members (
  conv_id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  display_name TEXT,
  avatar_url TEXT,
  my_nickname TEXT,
  role INTEGER DEFAULT 0,
  last_active_at INTEGER DEFAULT 0,
  PRIMARY KEY (conv_id, user_id)
))";

constexpr const char* kCreateGroupReadCacheV3 = R"(CREATE TABLE IF NOT EXISTS group_read_cache (
  conv_id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  read_seq_id INTEGER DEFAULT 0,
  PRIMARY KEY (conv_id, user_id)
))";

constexpr const char* kCreateGroupJoinRequestsV3 = R"(CREATE TABLE IF NOT EXISTS group_join_requests (
  id TEXT PRIMARY KEY,
  conv_id TEXT NOT NULL,
  applicant_id TEXT,
  applicant_name TEXT,
  applicant_avatar TEXT,
  message TEXT,
  status INTEGER DEFAULT 0,
  created_at INTEGER DEFAULT 0
))";

constexpr const char* kCreateFriendsV8 = R"(CREATE TABLE IF NOT EXISTS friends (
  user_id TEXT PRIMARY KEY,
  username TEXT,
  display_name TEXT,
  avatar_url TEXT,
  conversation_id TEXT,
  friendship_id TEXT,
  raw_json TEXT,
  updated_at INTEGER DEFAULT 0
))";

// ---- Upgrade steps ---------------------------------------------------------------------------

struct UpgradeStatement {
    const char* sql;
    // A guarded statement's failure (above all: the column exists already) is ignored.
    bool guarded;
};

struct UpgradeStep {
    // Runs for files whose version is below this bound.
    int bound;
    std::vector<UpgradeStatement> statements;
};

constexpr bool kGuarded = true;
constexpr bool kUnguarded = false;

const std::vector<UpgradeStep>& upgradeSteps() {
    static const std::vector<UpgradeStep> steps = {
        {2, {{"ALTER TABLE conversations ADD COLUMN unread_count INTEGER NOT NULL DEFAULT 0", kUnguarded}}},
        {3,
         {{"ALTER TABLE conversations ADD COLUMN group_name TEXT", kGuarded},
          {"ALTER TABLE conversations ADD COLUMN group_avatar TEXT", kGuarded},
          {"ALTER TABLE conversations ADD COLUMN owner_id TEXT", kGuarded},
          {"ALTER TABLE conversations ADD COLUMN member_count INTEGER DEFAULT 0", kGuarded},
          {"ALTER TABLE conversations ADD COLUMN mute_all INTEGER DEFAULT 0", kGuarded},
          {"ALTER TABLE conversations ADD COLUMN block_links INTEGER DEFAULT 0", kGuarded},
          {"ALTER TABLE conversations ADD COLUMN announcement TEXT DEFAULT ''", kGuarded},
          {"ALTER TABLE conversations ADD COLUMN my_nickname TEXT", kGuarded},
          {"ALTER TABLE conversations ADD COLUMN group_remark TEXT", kGuarded},
          {"ALTER TABLE conversations ADD COLUMN saved_to_contacts INTEGER DEFAULT 0", kGuarded},
          {"ALTER TABLE conversations ADD COLUMN mentioned_seq_ids TEXT DEFAULT '[]'", kGuarded},
          {kCreateGroupMembersV3, kUnguarded},
          {kCreateGroupReadCacheV3, kUnguarded},
          {kCreateGroupJoinRequestsV3, kUnguarded}}},
        {4, {{kCreatePendingMessages, kUnguarded}}},
        {5, {{kCreateStickers, kUnguarded}}},
        {6,
         {{"ALTER TABLE conversations ADD COLUMN pinned INTEGER NOT NULL DEFAULT 0", kGuarded},
          {"ALTER TABLE conversations ADD COLUMN muted INTEGER NOT NULL DEFAULT 0", kGuarded}}},
        {7, {{"ALTER TABLE conversations ADD COLUMN peer_remark TEXT", kGuarded}}},
        {8, {{kCreateFriendsV8, kUnguarded}}},
        {9,
         {{"ALTER TABLE pending_messages ADD COLUMN send_status INTEGER DEFAULT 0", kGuarded},
          {"ALTER TABLE pending_messages ADD COLUMN sender_id TEXT", kGuarded},
          {"ALTER TABLE pending_messages ADD COLUMN reply_to_json TEXT", kGuarded}}},
        {10, {{"ALTER TABLE conversations ADD COLUMN peer_user_id TEXT", kGuarded}}},
        {11, {{"ALTER TABLE conversations ADD COLUMN read_seq_id INTEGER DEFAULT 0", kGuarded}}},
        {12,
         {{"ALTER TABLE conversations ADD COLUMN pinned_message_id TEXT", kGuarded},
          {"ALTER TABLE conversations ADD COLUMN pinned_message_json TEXT", kGuarded},
          {"ALTER TABLE conversations ADD COLUMN pinned_message_seq_id INTEGER DEFAULT 0", kGuarded},
          {"ALTER TABLE conversations ADD COLUMN pinned_by TEXT", kGuarded}}},
        {13,
         {{kCreateSyncState, kUnguarded},
          {"ALTER TABLE friends ADD COLUMN version INTEGER DEFAULT 0", kGuarded},
          {"ALTER TABLE friends ADD COLUMN is_deleted INTEGER DEFAULT 0", kGuarded},
          {"ALTER TABLE group_members ADD COLUMN fetched_at INTEGER DEFAULT 0", kGuarded}}},
        {14,
         {{"ALTER TABLE conversations ADD COLUMN last_message_content TEXT", kGuarded},
          {"ALTER TABLE conversations ADD COLUMN last_message_content_type INTEGER DEFAULT 0", kGuarded}}},
        {15, {{kCreateMomentsCache, kUnguarded}, {kIndexMomentsTime, kUnguarded}}},
        {16, {{"ALTER TABLE conversations ADD COLUMN cleared_before_seq_id INTEGER DEFAULT 0", kGuarded}}},
        {17,
         {{"ALTER TABLE conversations ADD COLUMN join_mode INTEGER DEFAULT 0", kGuarded},
          {"ALTER TABLE conversations ADD COLUMN add_friend_mode INTEGER DEFAULT 0", kGuarded},
          {"ALTER TABLE conversations ADD COLUMN searchable INTEGER DEFAULT 1", kGuarded},
          {"ALTER TABLE conversations ADD COLUMN history_visible INTEGER DEFAULT 1", kGuarded}}},
        {18, {{"ALTER TABLE conversations ADD COLUMN announcement_read INTEGER DEFAULT 1", kGuarded}}},
        {19, {{"ALTER TABLE messages ADD COLUMN reply_to_json TEXT", kGuarded}}},
        {20, {{"ALTER TABLE conversations ADD COLUMN draft TEXT", kGuarded}}},
        {21,
         {{"ALTER TABLE conversations ADD COLUMN pinned_messages_json TEXT", kGuarded},
          // The single pin of versions 12 to 20 becomes a one-element list; conversations
          // without a stored pin JSON keep whatever they have.
          {"UPDATE conversations SET pinned_messages_json = '[' || pinned_message_json || ']' "
           "WHERE pinned_message_id IS NOT NULL AND pinned_message_json IS NOT NULL AND pinned_message_json != ''",
           kUnguarded}}},
        // add_friend_mode came with DEFAULT 0 in step 17 while new files declare 1.
        {22, {{"UPDATE conversations SET add_friend_mode = 1 WHERE type = 1 AND add_friend_mode = 0", kUnguarded}}},
        {23, {{"ALTER TABLE conversations ADD COLUMN server_max_seq_id INTEGER DEFAULT 0", kGuarded}}},
        {24, {{"ALTER TABLE conversations ADD COLUMN my_device_read_seq_id INTEGER DEFAULT 0", kGuarded}}},
        {25, {{"ALTER TABLE conversations ADD COLUMN peer_read_seq_id INTEGER DEFAULT 0", kGuarded}}},
        {26,
         {{"ALTER TABLE messages ADD COLUMN client_message_id TEXT", kGuarded},
          {kIndexMsgClientId, kGuarded}}},
    };
    return steps;
}

}  // namespace

void DatabaseHelper::configure(SqlConnection& c, int busyTimeoutMs) {
    // The wait applies before the first statement too: switching to WAL takes a lock, and another
    // reader of the file (a tool, or the recovery of a WAL left by a killed run) must not make the
    // opening fail at once.
    sqlite3_busy_timeout(c.handle(), busyTimeoutMs);
    // Each runs as a query (they answer with a row), in this order.
    c.query("PRAGMA journal_mode=WAL");
    c.query(QByteArray("PRAGMA busy_timeout=") + QByteArray::number(busyTimeoutMs));
    // 8 MiB of pages: the chats list's read of 5,000 rows (the conversations, their newest
    // messages and the index between them) stays in it from one read to the next; with 2 MiB
    // every read fetched its pages from the file again.
    c.query("PRAGMA cache_size=-8000");
    c.query("PRAGMA synchronous=NORMAL");
}

int DatabaseHelper::userVersion(SqlConnection& c) {
    return static_cast<int>(c.queryValue("PRAGMA user_version").toLongLong());
}

SchemaReport DatabaseHelper::prepareSchema(SqlConnection& c) {
    SchemaReport report;
    report.foundVersion = userVersion(c);
    if (report.foundVersion == kSchemaVersion) {
        c.exec(kIndexConvListOrder);
        return report;
    }

    c.transaction(
        [&] {
            // Another process may have prepared the file meanwhile.
            const int version = userVersion(c);
            report.foundVersion = version;
            if (version == kSchemaVersion) {
                report.outcome = SchemaReport::Outcome::Current;
                c.exec(kIndexConvListOrder);
                return;
            }
            if (version > kSchemaVersion) {
                // A newer build's file: leave it as it is and never mark it 26, so that the
                // newer build does not take it for an older file.
                report.outcome = SchemaReport::Outcome::Newer;
                return;
            }
            if (version <= 0) {
                create(c, kSchemaVersion);
                report.outcome = SchemaReport::Outcome::Created;
            } else {
                upgrade(c, version, kSchemaVersion);
                report.outcome = SchemaReport::Outcome::Upgraded;
            }
            c.exec(kIndexConvListOrder);
            c.exec("PRAGMA user_version = 26");
        },
        "BEGIN EXCLUSIVE");

    return report;
}

QString DatabaseHelper::describe(const SchemaReport& report, const QString& fileName) {
    switch (report.outcome) {
    case SchemaReport::Outcome::Created:
        return QStringLiteral("[DB] created schema version %1 in %2").arg(kSchemaVersion).arg(fileName);
    case SchemaReport::Outcome::Upgraded:
        return QStringLiteral("[DB] upgraded %1 from schema version %2 to %3")
            .arg(fileName)
            .arg(report.foundVersion)
            .arg(kSchemaVersion);
    case SchemaReport::Outcome::Newer:
        return QStringLiteral("[DB] %1 has schema version %2, newer than %3: opened without changing it")
            .arg(fileName)
            .arg(report.foundVersion)
            .arg(kSchemaVersion);
    case SchemaReport::Outcome::Current:
        break;
    }
    return QString();
}

void DatabaseHelper::create(SqlConnection& c, int /*version*/) {
    for (const char* sql : {kCreateMessages, kIndexMsgConv, kIndexMsgSeq, kIndexMsgTime, kIndexMsgClientId,
                            kCreateStickers, kCreateConversations, kCreateGroupMembers, kCreateGroupReadCache,
                            kCreateGroupJoinRequests, kCreatePendingMessages, kCreateFriends, kCreateSyncState,
                            kCreateMomentsCache, kIndexMomentsTime}) {
        c.exec(sql);
    }
}

void DatabaseHelper::upgrade(SqlConnection& c, int oldVersion, int /*newVersion*/) {
    for (const auto& step : upgradeSteps()) {
        if (step.bound <= oldVersion) continue;
        for (const auto& statement : step.statements) {
            if (!statement.guarded) {
                c.exec(statement.sql);
                continue;
            }
            try {
                c.exec(statement.sql);
            } catch (const StoreError&) {
                // Expected when the column or index exists already.
            }
        }
    }
}

}  // namespace vontu

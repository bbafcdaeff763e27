/*
 * Keeps the server's state behind one SQLite connection and turns Qt values into SQL parameters
 * and result columns back into Qt values. open has to succeed first: it creates or upgrades the
 * tables, after which seedFrom can fill them once, guarded by a flag in the meta table. The user,
 * session and friend methods are SQL texts run through query and exec, which share one map of
 * compiled statements, while forEachRow has a map of its own. Both paths go through keptStatement
 * and runStatement, so compiling, binding, stepping and resetting are done in one place.
 * _lastError holds the latest failure and is not cleared by a later success.
 */
#include "dev_db.h"

#include "password_hash.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sqlite3.h>

namespace devserver {

namespace {

// With 256 texts kept, the next new text makes keptStatement finalize all 256, and the map starts
// again with that one alone.
constexpr qsizetype kMaxKeptQueries = 256;

// Row formats; ids are texts. A friendship is stored once per direction.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY NOT NULL,
  username TEXT NOT NULL UNIQUE,
  nickname TEXT NOT NULL DEFAULT '',
  avatar TEXT NOT NULL DEFAULT '',
  password_hash TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  bio TEXT NOT NULL DEFAULT '',
  gender INTEGER NOT NULL DEFAULT 0, -- 0 unknown, 1 male, 2 female
  invite_code TEXT,                  -- unique when set
  moments_cover TEXT NOT NULL DEFAULT '');
-- version: the owner's friend version at the row's last change (creation, block, unblock);
-- blocked_at: when the owner blocked the friend, NULL while not blocked.
CREATE TABLE IF NOT EXISTS friendships (
  user_id TEXT NOT NULL,
  friend_id TEXT NOT NULL,
  remark TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  version INTEGER NOT NULL DEFAULT 0,
  blocked_at INTEGER,
  PRIMARY KEY (user_id, friend_id));
-- Each user's friend version: rises by one on every change of the user's friends (a friend
-- added, blocked, unblocked or removed); only grows.
CREATE TABLE IF NOT EXISTS friend_versions (
  user_id TEXT PRIMARY KEY NOT NULL,
  version INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS groups (
  id TEXT PRIMARY KEY NOT NULL,
  name TEXT NOT NULL,
  avatar TEXT NOT NULL DEFAULT '',
  owner_id TEXT NOT NULL,
  announcement TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS group_members (
  group_id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  role INTEGER NOT NULL DEFAULT 0, -- 0 member, 1 admin, 2 owner
  joined_at INTEGER NOT NULL,
  PRIMARY KEY (group_id, user_id));
-- Conversations: "d_<lower id>_<higher id>" between two friends, "g_<group id>" for a group,
-- "c_<account id>" for an official account's channel (channel_routes.cpp).
-- last_seq is the highest seq_id handed out; it only grows.
CREATE TABLE IF NOT EXISTS conversations (
  id TEXT PRIMARY KEY NOT NULL,
  type INTEGER NOT NULL, -- 0 one-to-one, 1 group, 2 channel
  user_a TEXT NOT NULL DEFAULT '',
  user_b TEXT NOT NULL DEFAULT '',
  group_id TEXT NOT NULL DEFAULT '',
  last_seq INTEGER NOT NULL DEFAULT 0,
  last_message_time INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL);
-- One row per message; seq_id runs 1, 2, 3 ... per conversation. A sender's client message id is
-- stored once: a repeated send finds the row it made before.
CREATE TABLE IF NOT EXISTS messages (
  id TEXT PRIMARY KEY NOT NULL,
  conversation_id TEXT NOT NULL,
  seq_id INTEGER NOT NULL,
  sender_id TEXT NOT NULL,
  content TEXT NOT NULL,
  content_type INTEGER NOT NULL DEFAULT 0,
  client_message_id TEXT NOT NULL DEFAULT '',
  reply_to_message_id TEXT NOT NULL DEFAULT '',
  mentions TEXT NOT NULL DEFAULT '[]',
  is_recalled INTEGER NOT NULL DEFAULT 0,
  is_deleted INTEGER NOT NULL DEFAULT 0, -- deleted for everyone
  created_at INTEGER NOT NULL,
  UNIQUE (conversation_id, seq_id));
CREATE UNIQUE INDEX IF NOT EXISTS messages_client_id ON messages (sender_id, client_message_id)
  WHERE client_message_id <> '';
-- Holds every column the unread count of a conversation reads, so that counting a conversation's
-- messages after a read point walks this index alone instead of looking up each row.
CREATE INDEX IF NOT EXISTS messages_unread ON messages (conversation_id, seq_id, sender_id, is_deleted, id);
-- Messages one user deleted for themselves.
CREATE TABLE IF NOT EXISTS hidden_messages (
  user_id TEXT NOT NULL,
  message_id TEXT NOT NULL,
  PRIMARY KEY (user_id, message_id));
-- Messages pushed live to a user and not acknowledged yet: sent again when the user's next
-- socket authenticates.
CREATE TABLE IF NOT EXISTS deliveries (
  user_id TEXT NOT NULL,
  message_id TEXT NOT NULL,
  conversation_id TEXT NOT NULL,
  seq_id INTEGER NOT NULL,
  PRIMARY KEY (user_id, message_id));
CREATE INDEX IF NOT EXISTS deliveries_by_seq ON deliveries (user_id, conversation_id, seq_id);
-- The highest seq_id each user has read per conversation; only grows.
CREATE TABLE IF NOT EXISTS read_points (
  user_id TEXT NOT NULL,
  conversation_id TEXT NOT NULL,
  seq_id INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (user_id, conversation_id));
CREATE TABLE IF NOT EXISTS pins (
  conversation_id TEXT NOT NULL,
  message_id TEXT NOT NULL,
  pinned_by TEXT NOT NULL,
  pinned_at INTEGER NOT NULL,
  PRIMARY KEY (conversation_id, message_id));
-- One row per signed-in device. The token is known only by its hash; public_id is what the user
-- sees and names when ending a session. last_active_at moves at most once a minute.
CREATE TABLE IF NOT EXISTS sessions (
  token_hash TEXT PRIMARY KEY NOT NULL,
  user_id TEXT NOT NULL,
  device_id TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  public_id TEXT,
  device_name TEXT NOT NULL DEFAULT '',
  platform TEXT NOT NULL DEFAULT '',
  ip TEXT NOT NULL DEFAULT '',
  last_active_at INTEGER NOT NULL DEFAULT 0);
-- One row per request between two users; status 0 pending, 1 accepted, 2 rejected, 3 rejected
-- for good (the sender may not ask the receiver again).
CREATE TABLE IF NOT EXISTS friend_requests (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  from_user_id TEXT NOT NULL,
  to_user_id TEXT NOT NULL,
  message TEXT NOT NULL DEFAULT '',
  status INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  from_group_id TEXT NOT NULL DEFAULT '',
  source_card_message_id TEXT NOT NULL DEFAULT '');
-- Push tokens a user's devices registered; kind "apns" or "voip". Clearing deletes the rows.
CREATE TABLE IF NOT EXISTS push_tokens (
  user_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  token TEXT NOT NULL,
  PRIMARY KEY (user_id, kind));
-- Bindings a user activated through a link (binding id -> user).
CREATE TABLE IF NOT EXISTS push_bindings (
  binding_uid TEXT PRIMARY KEY NOT NULL,
  user_id TEXT NOT NULL,
  activated_at INTEGER NOT NULL);
)sql";

qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

// index counts from 1, as SQLite numbers its parameters. A null QString still has the type
// QString, so it is bound as empty text and not as NULL; a caller that wants NULL passes an empty
// QVariant, as seedFrom does for a missing invite code.
void bind(sqlite3_stmt* stmt, int index, const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        sqlite3_bind_null(stmt, index);
        break;
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        sqlite3_bind_int64(stmt, index, v.toLongLong());
        break;
    case QMetaType::Double:
        sqlite3_bind_double(stmt, index, v.toDouble());
        break;
    case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        // SQLITE_TRANSIENT makes SQLite take its own copy. b is gone at the end of this block,
        // before the statement is stepped, so a borrowed pointer would dangle.
        sqlite3_bind_blob(stmt, index, b.constData(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
        break;
    }
    // Strings and every type not named above are bound as their toString() text, copied for the
    // same reason as the blob.
    default: {
        const QByteArray t = v.toString().toUtf8();
        sqlite3_bind_text(stmt, index, t.constData(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    }
    }
}

// The type comes from the value stored in this row, not from the column's declaration. NULL
// becomes an invalid QVariant, which reads as 0 through toLongLong() and as an empty string
// through toString().
QVariant column(sqlite3_stmt* stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
        return QVariant::fromValue<qlonglong>(sqlite3_column_int64(stmt, i));
    case SQLITE_FLOAT:
        return sqlite3_column_double(stmt, i);
    case SQLITE_TEXT:
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                                 sqlite3_column_bytes(stmt, i));
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char*>(sqlite3_column_blob(stmt, i)), sqlite3_column_bytes(stmt, i));
    default:
        return QVariant();
    }
}

}  // namespace

// Statements are finalized before the connection is closed, because sqlite3_close_v2 puts off the
// real close for as long as one of them is left. _db is null when open was never called.
DevDb::~DevDb() {
    for (sqlite3_stmt* stmt : std::as_const(_kept)) sqlite3_finalize(stmt);
    for (sqlite3_stmt* stmt : std::as_const(_keptQueries)) sqlite3_finalize(stmt);
    if (_db) sqlite3_close_v2(_db);
}

bool DevDb::open(const QString& path, QString* error) {
    // SQLite creates a missing database file but not the folders above it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (sqlite3_open(path.toUtf8().constData(), &_db) != SQLITE_OK) {
        *error = QString::fromUtf8(sqlite3_errmsg(_db));
        // _db normally holds a handle even after a failed open; it is kept for the destructor to
        // close.
        return false;
    }
    // When another connection holds a lock, a statement retries for up to 5000 ms before it fails
    // with SQLITE_BUSY.
    sqlite3_busy_timeout(_db, 5000);
    // The journal mode is remembered in the file, the other two settings last only for this
    // connection. No table in kSchema declares a foreign key, so deletes do not cascade:
    // deleteUser has to name each table itself.
    execScript(QStringLiteral("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;"));
    // IF NOT EXISTS leaves a table that is already there untouched, even when its columns differ.
    // A column added to kSchema therefore needs an entry in kAdded too, or existing files never
    // get it.
    if (!execScript(QString::fromUtf8(kSchema))) {
        *error = _lastError;
        return false;
    }
    // Data folders made before a column existed get it with its default.
    struct Added {
        const char* table;
        const char* column;
        const char* declaration;
    };
    // ALTER TABLE ADD COLUMN takes a NOT NULL column only with a default that is not NULL, and it
    // cannot add a UNIQUE one, which is why the unique indexes are created separately below.
    // is_operator stands only here and not in kSchema, so new files get it from this list as well.
    static constexpr Added kAdded[] = {
        {"users", "bio", "TEXT NOT NULL DEFAULT ''"},
        {"users", "gender", "INTEGER NOT NULL DEFAULT 0"},
        {"users", "invite_code", "TEXT"},
        {"users", "moments_cover", "TEXT NOT NULL DEFAULT ''"},
        // Operator accounts recall and delete anyone's messages for everyone.
        {"users", "is_operator", "INTEGER NOT NULL DEFAULT 0"},
        {"friendships", "version", "INTEGER NOT NULL DEFAULT 0"},
        {"friendships", "blocked_at", "INTEGER"},
        {"friend_requests", "from_group_id", "TEXT NOT NULL DEFAULT ''"},
        {"friend_requests", "source_card_message_id", "TEXT NOT NULL DEFAULT ''"},
        {"sessions", "public_id", "TEXT"},
        {"sessions", "device_name", "TEXT NOT NULL DEFAULT ''"},
        {"sessions", "platform", "TEXT NOT NULL DEFAULT ''"},
        {"sessions", "ip", "TEXT NOT NULL DEFAULT ''"},
        {"sessions", "last_active_at", "INTEGER NOT NULL DEFAULT 0"},
    };
    for (const Added& a : kAdded) {
        bool present = false;
        for (const auto& row : query(QStringLiteral("PRAGMA table_info(%1)").arg(QLatin1String(a.table))))
            present = present || row.value(QStringLiteral("name")).toString() == QLatin1String(a.column);
        if (!present && !execScript(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                                        .arg(QLatin1String(a.table), QLatin1String(a.column), QLatin1String(a.declaration)))) {
            *error = _lastError;
            return false;
        }
    }
    // Has to follow the loop: in an older file invite_code does not exist until then.
    execScript(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS users_invite_code ON users (invite_code) WHERE invite_code IS NOT NULL;"));
    // Sessions of older files get their public id here.
    execScript(QStringLiteral("UPDATE sessions SET public_id = lower(hex(randomblob(8))) WHERE public_id IS NULL;"
                              "UPDATE sessions SET last_active_at = created_at WHERE last_active_at = 0;"
                              "CREATE UNIQUE INDEX IF NOT EXISTS sessions_public_id ON sessions (public_id);"));
    return true;
}

// The key is the exact text, so two spellings of the same SQL are compiled separately. When most
// is above 0, a pointer returned earlier may be finalized by the next call with a new text, so
// callers use it at once and do not hold on to it.
sqlite3_stmt* DevDb::keptStatement(QHash<QString, sqlite3_stmt*>& kept, const QString& sql, qsizetype most) {
    if (sqlite3_stmt* stmt = kept.value(sql)) return stmt;
    sqlite3_stmt* stmt = nullptr;
    const QByteArray text = sql.toUtf8();
    // The persistent flag tells SQLite that the statement will live long and be reused. Only the
    // first statement in the text is compiled, as no tail pointer is taken; several at once go
    // through execScript.
    if (sqlite3_prepare_v3(_db, text.constData(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
        SQLITE_OK) {
        _lastError = QString::fromUtf8(sqlite3_errmsg(_db));
        qWarning("[devserver] prepare failed: %s (%s)", qPrintable(_lastError), qPrintable(sql));
        // A failed prepare leaves stmt null, which sqlite3_finalize accepts. Nothing is kept, so
        // the same text is compiled again on its next use.
        sqlite3_finalize(stmt);
        return nullptr;
    }
    // The new statement is not in the map yet and survives the clearing. The old ones can go
    // because none is being stepped: query runs each to its end, and its row callback runs no SQL.
    if (most > 0 && kept.size() >= most) {
        for (sqlite3_stmt* old : std::as_const(kept)) sqlite3_finalize(old);
        kept.clear();
    }
    kept.insert(sql, stmt);
    return stmt;
}

// Expects a statement that has been reset. row is called once per result row and not at all for a
// plain INSERT, UPDATE or DELETE, which finishes on the first step. A parameter without a value in
// args stays NULL.
bool DevDb::runStatement(sqlite3_stmt* stmt, const QString& sql, const QVariantList& args,
                         const std::function<void(sqlite3_stmt*)>& row) {
    for (int i = 0; i < args.size(); ++i) bind(stmt, i + 1, args.at(i));
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) row(stmt);
    // The loop ends on SQLITE_DONE or on an error code; rows handed out before an error have
    // already reached the callback.
    const bool success = rc == SQLITE_DONE;
    if (!success) {
        // Read before the reset below, since later calls on the connection may replace the
        // message.
        _lastError = QString::fromUtf8(sqlite3_errmsg(_db));
        qWarning("[devserver] step failed: %s (%s)", qPrintable(_lastError), qPrintable(sql));
    }
    // SQLite accepts new values only on a reset statement, and this one stays in the map for its
    // next use, so it is reset after a failure too.
    sqlite3_reset(stmt);
    // A reset keeps the bound values. Clearing them frees the copies and keeps a value of this
    // call from showing up in the next one.
    sqlite3_clear_bindings(stmt);
    return success;
}

// A failure in the middle returns the rows read so far, and a failed prepare returns none, so only
// ok tells a failure from an empty result. Rows are keyed by column name: of two result columns
// both named id, the later one remains, so joins need aliases.
QList<QVariantMap> DevDb::query(const QString& sql, const QVariantList& args, bool* ok) {
    QList<QVariantMap> rows;
    // A page of the conversation list runs a handful of statements per conversation; compiling
    // each anew took about as long as running it. Texts built with their values in them would
    // each stay compiled: the kept ones are let go of once there are kMaxKeptQueries.
    sqlite3_stmt* stmt = keptStatement(_keptQueries, sql, kMaxKeptQueries);
    const bool success = stmt && runStatement(stmt, sql, args, [&rows](sqlite3_stmt* row) {
        QVariantMap map;
        const int n = sqlite3_column_count(row);
        for (int i = 0; i < n; ++i) map.insert(QString::fromUtf8(sqlite3_column_name(row, i)), column(row, i));
        rows.append(map);
    });
    if (ok) *ok = success;
    return rows;
}

// Texts given here should be fixed ones with placeholders, since each different text stays
// compiled until the destructor. A callback may call query, or forEachRow with another text, but
// not with its own: it would get the very statement that is being stepped and reset it.
bool DevDb::forEachRow(const QString& sql, const QVariantList& args, const std::function<void(sqlite3_stmt*)>& row) {
    // Never let go of: a row callback may run other statements while its own is being stepped.
    sqlite3_stmt* stmt = keptStatement(_kept, sql, 0);
    return stmt && runStatement(stmt, sql, args, row);
}

// True means that the statement ran, not that it changed something: an UPDATE or DELETE matching
// no row also returns true.
bool DevDb::exec(const QString& sql, const QVariantList& args) {
    bool ok = false;
    query(sql, args, &ok);
    return ok;
}

// Compiles its text on each call and keeps nothing, which suits schema work, BEGIN and COMMIT. It
// stops at the first failing statement; those before it stay in effect unless a transaction around
// them is rolled back.
bool DevDb::execScript(const QString& sql) {
    char* err = nullptr;
    if (sqlite3_exec(_db, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
        _lastError = QString::fromUtf8(err ? err : "?");
        // The message was allocated by SQLite and has to be released by it; null is accepted.
        sqlite3_free(err);
        return false;
    }
    return true;
}

// The value belongs to the connection, not to a table: read it right after the INSERT it is meant
// for, before another insert such as setMeta's replaces it. A failed INSERT leaves the earlier id
// standing.
qint64 DevDb::lastInsertId() const {
    return sqlite3_last_insert_rowid(_db);
}

// A key that was never set and one set to empty text both give a string for which isEmpty() is
// true. The cast is needed because query keeps compiled statements and so is not const.
QString DevDb::meta(const QString& key) const {
    auto rows = const_cast<DevDb*>(this)->query(QStringLiteral("SELECT value FROM meta WHERE key = ?"), {key});
    return rows.isEmpty() ? QString() : rows.first().value("value").toString();
}

void DevDb::setMeta(const QString& key, const QString& value) {
    exec(QStringLiteral("INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)"), {key, value});
}

// Gives 64 lowercase hex digits for the 32 hash bytes. The same token has to give the same text
// each time, because userForToken and deleteSession find a session by hashing the token again.
QString DevDb::hashToken(const QString& token) {
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The returned token cannot be read back later, as the row holds its hash. The public id is drawn
// separately, so showing it tells nothing about the token. last_active_at starts equal to
// created_at, so the update in open that fills in zeros passes over it.
QString DevDb::createSession(const QString& userId, const QString& deviceId, const SessionDevice& device) {
    const QString token = randomHex(32);
    const qint64 now = nowMs();
    exec(QStringLiteral("INSERT INTO sessions (token_hash, user_id, device_id, created_at, public_id, device_name, platform, ip, "
                        "last_active_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
         {hashToken(token), userId, deviceId, now, randomHex(8), device.name, device.platform, device.ip, now});
    return token;
}

// An empty token is turned away without a lookup. A failed query gives no rows and so looks the
// same to the caller as an unknown token.
std::optional<QString> DevDb::userForToken(const QString& token) const {
    if (token.isEmpty()) return std::nullopt;
    auto rows = const_cast<DevDb*>(this)->query(QStringLiteral("SELECT user_id FROM sessions WHERE token_hash = ?"),
                                                {hashToken(token)});
    if (rows.isEmpty()) return std::nullopt;
    return rows.first().value("user_id").toString();
}

void DevDb::deleteSession(const QString& token) {
    exec(QStringLiteral("DELETE FROM sessions WHERE token_hash = ?"), {hashToken(token)});
}

// Messages, conversations, read points and rows of groups stay, so their user ids can point to a
// user who is gone.
void DevDb::deleteUser(const QString& userId) {
    // One transaction, so other connections see the user either whole or removed. SQLite does not
    // nest BEGIN: a caller with a transaction already open would have it ended by the COMMIT
    // below.
    execScript(QStringLiteral("BEGIN"));
    exec(QStringLiteral("DELETE FROM sessions WHERE user_id = ?"), {userId});
    // Whoever had the user as a friend sees that friend go.
    exec(QStringLiteral("INSERT INTO friend_versions (user_id, version) SELECT friend_id, 1 FROM friendships WHERE user_id = ? "
                        "ON CONFLICT(user_id) DO UPDATE SET version = version + 1"),
         {userId});
    exec(QStringLiteral("DELETE FROM friend_versions WHERE user_id = ?"), {userId});
    // Removes both directions. It must come after the version update above, which finds the user's
    // friends through these rows; with the rows gone first, no friend's version would rise.
    exec(QStringLiteral("DELETE FROM friendships WHERE user_id = ? OR friend_id = ?"), {userId, userId});
    exec(QStringLiteral("DELETE FROM friend_requests WHERE from_user_id = ? OR to_user_id = ?"), {userId, userId});
    exec(QStringLiteral("DELETE FROM group_members WHERE user_id = ?"), {userId});
    exec(QStringLiteral("DELETE FROM push_tokens WHERE user_id = ?"), {userId});
    exec(QStringLiteral("DELETE FROM push_bindings WHERE user_id = ?"), {userId});
    exec(QStringLiteral("DELETE FROM users WHERE id = ?"), {userId});
    execScript(QStringLiteral("COMMIT"));
}

// A missing row counts as version 0: the first call stores 1, and a user at 4 goes to 5.
qint64 DevDb::bumpFriendVersion(const QString& userId) {
    exec(QStringLiteral("INSERT INTO friend_versions (user_id, version) VALUES (?, 1) "
                        "ON CONFLICT(user_id) DO UPDATE SET version = version + 1"),
         {userId});
    return friendVersion(userId);
}

qint64 DevDb::friendVersion(const QString& userId) {
    const auto rows = query(QStringLiteral("SELECT version FROM friend_versions WHERE user_id = ?"), {userId});
    return rows.isEmpty() ? 0 : rows.first().value(QStringLiteral("version")).toLongLong();
}

// Needs an opened database. The file is read and parsed before the first write, so a missing or
// malformed one leaves the tables as they were. Each section of the seed is optional, since an
// absent key reads as an empty array.
bool DevDb::seedFrom(const QString& seedPath, QString* error) {
    if (meta(QStringLiteral("seeded")) == QLatin1String("1")) return true;
    QFile file(seedPath);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read seed file %1").arg(seedPath);
        return false;
    }
    QJsonParseError parseError{};
    const QJsonObject seed = QJsonDocument::fromJson(file.readAll(), &parseError).object();
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("seed file %1: %2").arg(seedPath, parseError.errorString());
        return false;
    }
    // Taken once, so all seeded rows carry the same creation and join time.
    const qint64 now = nowMs();
    // The data and the seeded flag are committed together: a process that stops halfway leaves
    // neither, and the next start seeds again from the beginning.
    execScript(QStringLiteral("BEGIN"));
    for (const auto& v : seed.value("users").toArray()) {
        const QJsonObject u = v.toObject();
        // An absent code is stored as NULL because users_invite_code covers every value that is
        // not NULL. Two users with empty text would collide there, and INSERT OR REPLACE would
        // delete the first to make room for the second.
        const QString inviteCode = u.value("inviteCode").toString();
        exec(QStringLiteral("INSERT OR REPLACE INTO users (id, username, nickname, avatar, password_hash, created_at, bio, gender, "
                            "invite_code, moments_cover) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
             {u.value("id").toString(), u.value("username").toString(), u.value("nickname").toString(),
              u.value("avatar").toString(), hashPassword(u.value("password").toString()), now, u.value("bio").toString(),
              u.value("gender").toInt(), inviteCode.isEmpty() ? QVariant() : QVariant(inviteCode),
              u.value("momentsCover").toString()});
        // The INSERT does not name is_operator, which leaves it at its default of 0; an absent
        // isOperator reads as false and keeps it so.
        exec(QStringLiteral("UPDATE users SET is_operator = ? WHERE id = ?"), {u.value("isOperator").toBool() ? 1 : 0, u.value("id").toString()});
    }
    // The order of the pairs counts, since rowids rise with each insert and the versions below are
    // counted from them. In an empty table the pairs [a,b] and [a,c] give a's two rows versions 1
    // and 2 and a the friend version 2, while b and c each end at 1.
    for (const auto& v : seed.value("friends").toArray()) {
        const QJsonArray pair = v.toArray();
        const QString a = pair.at(0).toString();
        const QString b = pair.at(1).toString();
        for (const auto& [x, y] : {std::pair{a, b}, std::pair{b, a}}) {
            // OR IGNORE keeps the first row when a pair is listed twice or again in reverse.
            exec(QStringLiteral("INSERT OR IGNORE INTO friendships (user_id, friend_id, created_at) VALUES (?, ?, ?)"),
                 {x, y, now});
        }
    }
    // Each user's seeded friends are the changes 1 to n of that user's friend version.
    execScript(QStringLiteral(
        "UPDATE friendships SET version = (SELECT COUNT(*) FROM friendships f WHERE f.user_id = friendships.user_id "
        "AND f.rowid <= friendships.rowid);"
        "INSERT OR REPLACE INTO friend_versions (user_id, version) SELECT user_id, MAX(version) FROM friendships GROUP BY user_id;"));
    for (const auto& v : seed.value("groups").toArray()) {
        const QJsonObject g = v.toObject();
        const QString id = g.value("id").toString();
        const QString owner = g.value("ownerId").toString();
        exec(QStringLiteral("INSERT OR REPLACE INTO groups (id, name, avatar, owner_id, created_at) VALUES (?, ?, ?, ?, ?)"),
             {id, g.value("name").toString(), g.value("avatar").toString(), owner, now});
        const QJsonArray admins = g.value("adminIds").toArray();
        // Only ids in members get a row: an owner or admin named elsewhere in the group but not
        // here is not made a member.
        for (const auto& m : g.value("members").toArray()) {
            const QString member = m.toString();
            // The owner test comes first, so an owner who is also listed in adminIds gets 2, not
            // 1.
            const int role = member == owner ? 2 : (admins.contains(member) ? 1 : 0);
            exec(QStringLiteral("INSERT OR REPLACE INTO group_members (group_id, user_id, role, joined_at) VALUES (?, ?, ?, ?)"),
                 {id, member, role, now});
        }
    }
    for (const auto& v : seed.value("friendRequests").toArray()) {
        const QJsonObject r = v.toObject();
        // status is left to its default of 0, pending. The id is assigned by the table, so a
        // request listed twice becomes two rows.
        exec(QStringLiteral("INSERT INTO friend_requests (from_user_id, to_user_id, message, created_at) VALUES (?, ?, ?, ?)"),
             {r.value("from").toString(), r.value("to").toString(), r.value("message").toString(), now});
    }
    // The lowest client version allowed to sign in ("1.0.3+103"); absent: any version.
    if (seed.contains("minClientVersion")) setMeta(QStringLiteral("min_client_version"), seed.value("minClientVersion").toString());
    // Without the key no row is written, and meta then returns an empty string.
    if (seed.contains("updateUrl")) setMeta(QStringLiteral("update_url"), seed.value("updateUrl").toString());
    setMeta(QStringLiteral("seeded"), QStringLiteral("1"));
    // The commit is what makes the seed lasting, so its failure is reported to the caller as a
    // failed seeding.
    if (!execScript(QStringLiteral("COMMIT"))) {
        *error = _lastError;
        return false;
    }
    return true;
}

}  // namespace devserver

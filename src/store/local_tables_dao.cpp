/*
 * Translates between loosely typed maps and the rows of the smaller local tables: pending
 * messages, group members and their read points, join requests, friends and stickers. Each
 * operation asks the provider for the database and keeps the returned pointer until its statements
 * are done. Operations that write maps convert the values first, so a conversion that throws does
 * so before the database is requested. Writes of several rows are collected as statements and
 * handed over in one batch, and reads return plain maps, lists or hashes.
 */
#include "store/local_tables_dao.h"

#include "store/database.h"
#include "store/store_values.h"

#include "platform/clock.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <vector>

namespace vontu {

using namespace storevalues;

namespace {

// The row of sync_state that getFriendSyncVersion() and setFriendSyncVersion() share; changing the
// text would orphan the stored version.
constexpr const char* kFriendSyncKey = "friend_sync_version";
// SQLite limits the bound parameters of one statement, so deleteFriends() splits longer id lists
// into pieces of this size.
constexpr int kIdsPerStatement = 500;

// The placeholders are filled by position in memberStatements(), so both must change together. OR
// REPLACE drops the conflicting row and inserts a new one: the stored row is exactly what the map
// gives, not a merge with the old values.
constexpr const char* kUpsertMemberSql =
    "INSERT OR REPLACE INTO group_members (conv_id, user_id, display_name, avatar_url, my_nickname, role, "
    "last_active_at) VALUES (?, ?, ?, ?, ?, ?, ?)";

// A missing key yields an invalid QVariant, which the conversion helpers receive in place of a
// value.
QVariant field(const QVariantMap& m, const char* key) {
    return m.value(QLatin1String(key));
}

// The member rows of a list; entries that are not maps are skipped. Built before the database
// is touched, so that a value of the wrong kind fails the operation without writing anything.
std::vector<SqlStatement> memberStatements(const QString& conversationId, const QVariantList& members) {
    std::vector<SqlStatement> statements;
    for (const QVariant& entry : members) {
        if (entry.typeId() != QMetaType::QVariantMap) continue;
        const QVariantMap m = entry.toMap();
        // The conversation id comes from the argument, so whatever conversation a member map may
        // name is ignored.
        statements.push_back({kUpsertMemberSql,
                              {conversationId, stringOrEmpty(field(m, "userId")),
                               nullable(textOrNull(field(m, "displayName"), "displayName")),
                               nullable(textOrNull(field(m, "avatarUrl"), "avatarUrl")),
                               nullable(textOrNull(field(m, "myNickname"), "myNickname")), asInt(field(m, "role")),
                               asInt(field(m, "lastActiveAt"))}});
    }
    return statements;
}

// A stored friend row back as the friend's map: its raw JSON when that is an object, else the
// map of its columns.
QVariantMap friendFromRow(const QVariantMap& row) {
    // Three cases: '{"userId":"u7"}' is returned as that map; NULL is read as "{}" and gives an
    // empty map; "[1]" parses but is not an object, so the columns are used, as they are for text
    // that does not parse.
    const QVariant raw = row.value(QStringLiteral("raw_json"));
    const QString text = isNullish(raw) ? QStringLiteral("{}") : raw.toString();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error == QJsonParseError::NoError && doc.isObject()) return doc.object().toVariantMap();
    // The keys are those upsertFriends() reads, so "id" carries the friendship id here, while the
    // user's id is under "userId".
    return {{QStringLiteral("userId"), row.value(QStringLiteral("user_id"))},
            {QStringLiteral("username"), row.value(QStringLiteral("username"))},
            {QStringLiteral("displayName"), row.value(QStringLiteral("display_name"))},
            {QStringLiteral("avatarUrl"), row.value(QStringLiteral("avatar_url"))},
            {QStringLiteral("conversationId"), row.value(QStringLiteral("conversation_id"))},
            {QStringLiteral("id"), row.value(QStringLiteral("friendship_id"))}};
}

}  // namespace

// The provider is called anew by each operation and its result is not kept here, so an operation
// started after a switch of user works on the new file.
LocalTablesDao::LocalTablesDao(DatabaseProvider database) : _database(std::move(database)) {}

// ---- Pending messages ------------------------------------------------------------------------

QCoro::Task<> LocalTablesDao::savePendingMessage(QString clientMessageId, QString conversationId, QString content,
                                                 qint64 contentType, QString payload, std::optional<QString> senderId,
                                                 std::optional<QString> replyToJson) {
    // Taken before the database is awaited, so a slow open does not shift sent_at, by which
    // getPendingMessages() sorts.
    const qint64 now = Clock::instance().nowMs();
    auto database = co_await _database();
    const QVariantList args{clientMessageId, conversationId, content, contentType, now, payload, nullable(senderId), nullable(replyToJson)};
    // The two literal zeros are retry_count and send_status. Saving a message id that is stored
    // already therefore starts it afresh: both are reset and sent_at is renewed, which moves it
    // behind older pending messages.
    co_await database->execute(
        "INSERT OR REPLACE INTO pending_messages (client_message_id, conversation_id, content, content_type, sent_at, "
        "retry_count, payload, send_status, sender_id, reply_to_json) VALUES (?, ?, ?, ?, ?, 0, ?, 0, ?, ?)", args);
}

QCoro::Task<> LocalTablesDao::updatePendingSendStatus(QString clientMessageId, int status) {
    auto database = co_await _database();
    const QVariantList args{status, clientMessageId};
    // An id without a row changes nothing and is not an error; the caller is not told.
    co_await database->execute("UPDATE pending_messages SET send_status = ? WHERE client_message_id = ?", args);
}

QCoro::Task<> LocalTablesDao::deletePendingMessage(QString clientMessageId) {
    auto database = co_await _database();
    const QVariantList args{clientMessageId};
    co_await database->execute("DELETE FROM pending_messages WHERE client_message_id = ?", args);
}

QCoro::Task<> LocalTablesDao::incrementPendingRetry(QString clientMessageId) {
    auto database = co_await _database();
    const QVariantList args{clientMessageId};
    // The addition happens inside the statement, so there is no gap between reading and writing
    // the count in which another update could be lost.
    co_await database->execute("UPDATE pending_messages SET retry_count = retry_count + 1 WHERE client_message_id = ?", args);
}

QCoro::Task<QList<QVariantMap>> LocalTablesDao::getPendingMessages(std::optional<QString> conversationId) {
    auto database = co_await _database();
    // Only an absent id means all conversations; an empty string is still used as a filter.
    if (conversationId) {
        const QVariantList args{*conversationId};
        co_return co_await database->query(
            "SELECT * FROM pending_messages WHERE conversation_id = ? ORDER BY sent_at ASC", args);
    }
    co_return co_await database->query("SELECT * FROM pending_messages ORDER BY sent_at ASC");
}

// ---- Group members and read points -----------------------------------------------------------

QCoro::Task<> LocalTablesDao::replaceGroupMembers(QString conversationId, QVariantList members) {
    // An empty list leaves the stored members alone, so it cannot be used to clear a group.
    if (members.isEmpty()) co_return;
    std::vector<SqlStatement> statements = memberStatements(conversationId, members);
    // The delete must come first, since placed after the inserts it would remove the new rows as
    // well. The statements are built before it is added, so a bad member value leaves the old list
    // in place.
    statements.insert(statements.begin(), SqlStatement{"DELETE FROM group_members WHERE conv_id = ?", {conversationId}});
    auto database = co_await _database();
    // One transaction from the delete to the last insert: a reader never sees the group empty.
    co_await database->batch(std::move(statements));
}

// Unlike replaceGroupMembers() this deletes nothing beforehand: members that are not in the list
// keep their rows.
QCoro::Task<> LocalTablesDao::upsertGroupMembers(QString conversationId, QVariantList members) {
    if (members.isEmpty()) co_return;
    std::vector<SqlStatement> statements = memberStatements(conversationId, members);
    auto database = co_await _database();
    co_await database->batch(std::move(statements));
}

QCoro::Task<QList<QVariantMap>> LocalTablesDao::getGroupMembers(QString conversationId) {
    auto database = co_await _database();
    const QVariantList args{conversationId};
    // Higher role numbers come first; the order among members of equal role is not fixed.
    co_return co_await database->query("SELECT * FROM group_members WHERE conv_id = ? ORDER BY role DESC", args);
}

QCoro::Task<> LocalTablesDao::updateMemberNickname(QString conversationId, QString userId,
                                                   std::optional<QString> nickname) {
    auto database = co_await _database();
    // The nickname leads because its placeholder stands in SET, ahead of the two in WHERE. An
    // absent nickname is written as NULL, which removes the stored one.
    const QVariantList args{nullable(nickname), conversationId, userId};
    co_await database->execute("UPDATE group_members SET my_nickname = ? WHERE conv_id = ? AND user_id = ?", args);
}

QCoro::Task<> LocalTablesDao::deleteGroupMember(QString conversationId, QString userId) {
    auto database = co_await _database();
    const QVariantList args{conversationId, userId};
    co_await database->execute("DELETE FROM group_members WHERE conv_id = ? AND user_id = ?", args);
}

QCoro::Task<> LocalTablesDao::saveGroupReadCache(QString conversationId, QVariantMap readMap) {
    std::vector<SqlStatement> statements;
    // The map goes from user id to the sequence number read. Users it does not mention keep their
    // stored read points.
    for (auto it = readMap.cbegin(); it != readMap.cend(); ++it) {
        statements.push_back({"INSERT OR REPLACE INTO group_read_cache (conv_id, user_id, read_seq_id) VALUES (?, ?, ?)",
                              {conversationId, it.key(), asInt(it.value())}});
    }
    auto database = co_await _database();
    co_await database->batch(std::move(statements));
}

QCoro::Task<QHash<QString, qint64>> LocalTablesDao::getGroupReadCache(QString conversationId) {
    auto database = co_await _database();
    const QVariantList args{conversationId};
    const auto rows = co_await database->query("SELECT user_id, read_seq_id FROM group_read_cache WHERE conv_id = ?", args);
    QHash<QString, qint64> result;
    for (const auto& row : rows) {
        // A user without a stored row is absent from the result, so callers must handle a missing
        // key themselves.
        result.insert(stringOrEmpty(row.value(QStringLiteral("user_id"))), asInt(row.value(QStringLiteral("read_seq_id"))));
    }
    co_return result;
}

// ---- Join requests ---------------------------------------------------------------------------

QCoro::Task<> LocalTablesDao::upsertJoinRequest(QVariantMap r) {
    // The values follow the column order of the statement below. Where two keys are given, the
    // second is the fallback, so "conversationId" and the column-style "conv_id" are both
    // understood; the applicant's name and avatar and the message and status are read under one
    // key only.
    const QVariantList args{
        stringOrEmpty(valueOr(r, QStringLiteral("requestId"), QStringLiteral("id"))),
        stringOrEmpty(valueOr(r, QStringLiteral("conversationId"), QStringLiteral("conv_id"))),
        stringOrEmpty(valueOr(r, QStringLiteral("applicantId"), QStringLiteral("applicant_id"))),
        nullable(textOrNull(field(r, "applicantName"), "applicantName")),
        nullable(textOrNull(field(r, "applicantAvatar"), "applicantAvatar")),
        stringOrEmpty(field(r, "message")),
        asInt(field(r, "status")),
        asInt(valueOr(r, QStringLiteral("createdAt"), QStringLiteral("created_at")))};
    auto database = co_await _database();
    co_await database->execute(
        "INSERT OR REPLACE INTO group_join_requests (id, conv_id, applicant_id, applicant_name, applicant_avatar, "
        "message, status, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        args);
}

// ---- Friends ---------------------------------------------------------------------------------

QCoro::Task<> LocalTablesDao::upsertFriends(QVariantList friends) {
    if (friends.isEmpty()) co_return;
    // One time for the whole call, so all friends written together carry the same updated_at.
    const qint64 now = Clock::instance().nowMs();
    std::vector<SqlStatement> statements;
    for (const QVariant& entry : friends) {
        if (entry.typeId() != QMetaType::QVariantMap) continue;
        const QVariantMap f = entry.toMap();
        // The user id falls back to "id". An entry with neither is skipped, as all such entries
        // would otherwise share the empty user_id.
        const QString userId = stringOrEmpty(valueOr(f, QStringLiteral("userId"), QStringLiteral("id")));
        if (userId.isEmpty()) continue;
        // The complete map goes into raw_json, which friendFromRow() prefers when reading, so
        // fields without a column survive. The separate columns serve sorting, deletion by user id
        // and the fallback for unreadable JSON. If a user occurs twice in the list, the later
        // entry wins.
        statements.push_back(
            {"INSERT OR REPLACE INTO friends (user_id, username, display_name, avatar_url, conversation_id, "
             "friendship_id, raw_json, updated_at, version) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {userId, nullable(textOrNull(field(f, "username"), "username")),
              nullable(textOrNull(field(f, "displayName"), "displayName")),
              nullable(textOrNull(field(f, "avatarUrl"), "avatarUrl")),
              nullable(textOrNull(field(f, "conversationId"), "conversationId")),
              nullable(textOrNull(field(f, "id"), "id")), jsonText(f), now, asInt(field(f, "version"))}});
    }
    auto database = co_await _database();
    co_await database->batch(std::move(statements));
}

QCoro::Task<QList<QVariantMap>> LocalTablesDao::getFriends() {
    auto database = co_await _database();
    // SQLite sorts NULL before text, so friends without a display name come first. getFriendIds()
    // uses the same ordering and should keep it.
    const auto rows = co_await database->query("SELECT * FROM friends ORDER BY display_name ASC");
    QList<QVariantMap> result;
    result.reserve(rows.size());
    for (const auto& row : rows) result.append(friendFromRow(row));
    co_return result;
}

// Gives the ids that getFriends() would show under "userId", but lets SQLite pick them out of the
// JSON, so the full text of each friend need not be loaded and parsed here.
QCoro::Task<QStringList> LocalTablesDao::getFriendIds() {
    auto database = co_await _database();
    // An absent raw_json reads as an empty object, as friendFromRow reads it.
    const auto rows = co_await database->query(
        // CASE evaluates lazily: the JSON functions never see text that is not JSON.
        "SELECT user_id, CASE WHEN raw_json IS NULL THEN 1 WHEN json_valid(raw_json) THEN json_type(raw_json) = 'object' "
        "ELSE 0 END AS readable, CASE WHEN json_valid(raw_json) THEN CASE WHEN json_type(raw_json) = 'object' "
        "THEN json_extract(raw_json, '$.userId') END END AS uid FROM friends ORDER BY display_name ASC");
    QStringList ids;
    ids.reserve(rows.size());
    for (const auto& row : rows) {
        // With '{"userId":"u7"}' stored, readable is 1 and uid is "u7". With "[1]" or broken text
        // readable is 0 and the user_id column is used. This choice has to stay in step with
        // friendFromRow().
        const bool readable = asInt(row.value(QStringLiteral("readable"))) != 0;
        ids.append(stringOrEmpty(row.value(readable ? QStringLiteral("uid") : QStringLiteral("user_id"))));
    }
    co_return ids;
}

QCoro::Task<> LocalTablesDao::deleteFriends(QStringList userIds) {
    if (userIds.isEmpty()) co_return;
    std::vector<SqlStatement> statements;
    // For 1200 ids this makes three statements with 500, 500 and 200 ids; mid() stops at the end
    // of the list by itself. They go into one batch, so the split does not show to the caller.
    for (qsizetype from = 0; from < userIds.size(); from += kIdsPerStatement) {
        const QStringList chunk = userIds.mid(from, kIdsPerStatement);
        QVariantList args;
        for (const QString& id : chunk) args << id;
        // The number of placeholders must equal the number of arguments, hence both are derived
        // from chunk.
        statements.push_back({"DELETE FROM friends WHERE user_id IN (" + sqlPlaceholders(chunk.size()) + ")", args});
    }
    auto database = co_await _database();
    co_await database->batch(std::move(statements));
}

QCoro::Task<qint64> LocalTablesDao::getFriendSyncVersion() {
    auto database = co_await _database();
    const QVariantList args{QString::fromLatin1(kFriendSyncKey)};
    const auto rows = co_await database->query("SELECT value FROM sync_state WHERE key = ? LIMIT 1", args);
    // No row means no version has been stored yet, which is reported as 0.
    co_return rows.isEmpty() ? 0 : asInt(rows.first().value(QStringLiteral("value")));
}

QCoro::Task<> LocalTablesDao::setFriendSyncVersion(qint64 version) {
    auto database = co_await _database();
    // The key is bound as text in the same form as in getFriendSyncVersion(); REPLACE covers both
    // the first write and later ones.
    const QVariantList args{QString::fromLatin1(kFriendSyncKey), version};
    co_await database->execute("INSERT OR REPLACE INTO sync_state (key, value) VALUES (?, ?)", args);
}

// ---- Stickers --------------------------------------------------------------------------------

QCoro::Task<> LocalTablesDao::upsertSticker(QVariantMap s) {
    // Kept apart because a missing time needs its own default below: the present moment.
    const QVariant createdAt = valueOr(s, QStringLiteral("createdAt"), QStringLiteral("created_at"));
    // Both the camelCase keys and the column names are accepted, so a row read from the table can
    // be passed back in. A sticker stored again without a creation time gets a new one and so
    // moves ahead of others with the same sort_order.
    const QVariantList args{
        stringOrEmpty(field(s, "id")),
        stringOrEmpty(valueOr(s, QStringLiteral("originalUrl"), QStringLiteral("original_url"))),
        nullable(textOrNull(valueOr(s, QStringLiteral("localPath"), QStringLiteral("local_path")), "localPath")),
        boolOrInt(valueOr(s, QStringLiteral("isFavorite"), QStringLiteral("is_favorite"))),
        asInt(valueOr(s, QStringLiteral("sortOrder"), QStringLiteral("sort_order"))),
        isNullish(createdAt) ? Clock::instance().nowMs() : asInt(createdAt)};
    auto database = co_await _database();
    co_await database->execute(
        "INSERT OR REPLACE INTO stickers (id, original_url, local_path, is_favorite, sort_order, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        args);
}

QCoro::Task<QList<QVariantMap>> LocalTablesDao::getFavoriteStickers() {
    auto database = co_await _database();
    // Only the value 1 counts as a favourite. Larger sort_order comes first, and among equals the
    // newest.
    co_return co_await database->query(
        "SELECT * FROM stickers WHERE is_favorite = 1 ORDER BY sort_order DESC, created_at DESC");
}

// Deleting an id that is not stored has no effect and raises no error.
QCoro::Task<> LocalTablesDao::deleteSticker(QString stickerId) {
    auto database = co_await _database();
    const QVariantList args{stickerId};
    co_await database->execute("DELETE FROM stickers WHERE id = ?", args);
}

}  // namespace vontu

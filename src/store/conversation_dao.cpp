/*
 * Reads and writes the conversations table and the list-sync marker through coroutines that fetch
 * the database from the provider and then await their SQL. A single statement goes straight to the
 * database. Work that must read before it writes is packed into a job on one connection and
 * wrapped in a transaction. Writes follow one of three policies: server lists are merged with the
 * stored row, sequence columns and the last message time are raised with MAX, other columns are
 * overwritten. clearHistory departs from this by setting the time back to 0. Where a write may
 * change unread counts, the callback runs after the awaited write, so a write that throws skips
 * it.
 */
#include "store/conversation_dao.h"

#include "store/conversation_merge.h"
#include "store/database.h"
#include "store/store_values.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>

#include <stdexcept>

namespace vontu {

using namespace storevalues;

namespace {

// The sync_state row that setConversationSyncTimestamp writes and getConversationSyncTimestamp
// reads; changing the text would orphan the stored marker.
constexpr const char* kConvSyncKey = "conv_sync_ts";
// Ids per statement in the merge's read of stored rows.
constexpr int kIdsPerRead = 500;

// The list query. For each conversation the newest non-deleted message (highest seq_id) gives
// the preview when it is not older than the stored one (N below). The order is by the stored
// columns: "last_message_time" in ORDER BY names the table's column, so a conversation whose
// newest message is newer than its stored time keeps its place. The join by rowid spares a
// search of the message id index per conversation. A sender's name in a group comes from the
// friends, else from the one member row (conv_id, user_id is its key): its nickname, else its
// display name.
constexpr const char* kListComputed = R"(
  CASE WHEN COALESCE(m.created_at, 0) >= COALESCE(c.last_message_time, 0)
       THEN CASE WHEN m.is_recalled = 1 THEN ?1 ELSE m.content END
       ELSE c.last_message_content END AS last_message_content,
  CASE WHEN COALESCE(m.created_at, 0) >= COALESCE(c.last_message_time, 0)
       THEN CASE WHEN m.is_recalled = 1 THEN 0 ELSE m.content_type END
       ELSE c.last_message_content_type END AS last_message_content_type,
  MAX(COALESCE(c.last_message_time, 0), COALESCE(m.created_at, 0)) AS last_message_time,
  CASE WHEN c.type = 1 AND COALESCE(m.created_at, 0) >= COALESCE(c.last_message_time, 0)
       THEN COALESCE(
         (SELECT f.display_name FROM friends f WHERE f.user_id = m.sender_id),
         (SELECT COALESCE(gm.my_nickname, gm.display_name) FROM group_members gm
           WHERE gm.conv_id = c.id AND gm.user_id = m.sender_id),
         '')
       ELSE NULL END AS last_message_sender_name
FROM conversations c
LEFT JOIN messages m ON m.rowid = (
  SELECT rowid FROM messages WHERE conversation_id = c.id AND is_deleted = 0 ORDER BY seq_id DESC LIMIT 1)
ORDER BY c.pinned DESC, c.last_message_time DESC)";

// The stored columns the chats list shows; the preview columns come computed.
constexpr const char* kListShownColumns =
    "c.id, c.type, c.peer_user_id, c.peer_user_name, c.peer_user_avatar, c.peer_remark, c.unread_count, "
    "c.group_name, c.group_avatar, c.group_remark, c.mentioned_seq_ids, c.pinned, c.muted, c.saved_to_contacts, "
    "c.owner_id, c.member_count, c.mute_all, c.block_links, c.announcement, c.announcement_read, c.my_nickname, "
    "c.draft, c.add_friend_mode, c.join_mode, c.searchable, c.history_visible, c.cleared_before_seq_id";

// Puts the stored columns in front of the computed ones. With "c.*" the names
// last_message_content, last_message_content_type and last_message_time occur twice in the result,
// stored first and computed after; kListShownColumns leaves the stored three out.
QByteArray listQuery(const char* storedColumns) {
    return QByteArray("SELECT ") + storedColumns + ",\n  " + kListComputed;
}

// Columns that only grow: an update takes the larger of the stored and the new value.
const QSet<QString>& monotonicColumns() {
    // Consulted by updateConversation alone. The single-column updates get the same effect from
    // maxUpdateSql, and the server merge writes its values as they come, so a column added here is
    // not thereby protected on those paths.
    static const QSet<QString> columns = {
        QStringLiteral("last_message_time"),     QStringLiteral("server_max_seq_id"),
        QStringLiteral("read_seq_id"),           QStringLiteral("my_device_read_seq_id"),
        QStringLiteral("peer_read_seq_id"),      QStringLiteral("cleared_before_seq_id")};
    return columns;
}

// The two columns that describe the last message and therefore may change only together with its
// time; updateConversation guards them with a CASE on last_message_time.
bool isPreviewColumn(const QString& column) {
    return column == QLatin1String("last_message_content") || column == QLatin1String("last_message_content_type");
}

// Builds an upsert that overwrites every written column except the id with the new value. Nothing
// is compared in SQL, so the values bound to it must already be merged with the stored row. For
// columns id and type the update part is "type = excluded.type". Values are bound by position, in
// the order of writtenColumns().
QByteArray mergeWriteSql() {
    const QStringList& columns = conversationmerge::writtenColumns();
    QByteArray sql = "INSERT INTO conversations (" + columns.join(QLatin1Char(',')).toUtf8() + ") VALUES (" +
                     sqlPlaceholders(columns.size()) + ") ON CONFLICT(id) DO UPDATE SET ";
    // The comma depends on a flag and not on the position, because the id is skipped wherever it
    // stands in the list.
    bool first = true;
    for (const QString& column : columns) {
        if (column == QLatin1String("id")) continue;
        if (!first) sql += ", ";
        first = false;
        sql += column.toUtf8() + " = excluded." + column.toUtf8();
    }
    return sql;
}

// Pins decoded from the stored JSON: none, invalid JSON or JSON that is no list give an empty
// list; elements that are not maps are dropped.
QList<QVariantMap> decodePins(const QVariant& stored) {
    QList<QVariantMap> pins;
    if (isNullish(stored)) return pins;
    const QString text = stored.toString();
    if (text.isEmpty()) return pins;
    QJsonParseError error{};
    // The parse error is collected here and leads to an empty list, so damaged pin data does not
    // make the callers fail.
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) return pins;
    for (const auto& element : doc.array()) {
        if (element.isObject()) pins.append(element.toObject().toVariantMap());
    }
    return pins;
}

// Raises one column to the given value and never lowers it: stored NULL with 12 gives 12, a later
// 9 leaves 12. COALESCE is needed because SQLite's two-argument MAX yields NULL when either side
// is NULL. Bind the value first, then the conversation id. The column name is pasted into the
// statement, so pass a literal column name, not outside input.
QByteArray maxUpdateSql(const char* column) {
    return QByteArray("UPDATE conversations SET ") + column + " = MAX(COALESCE(" + column + ", 0), ?) WHERE id = ?";
}

using ServerEntries = QList<QPair<QString, QVariantMap>>;

// One read of the stored rows of all ids, then one write per entry, inside the caller's
// transaction.
void mergeServerList(SqlConnection& c, const ServerEntries& entries) {
    // Ids that occur twice are read once; both entries are still merged and written further down,
    // in list order.
    QStringList ids;
    for (const auto& e : entries) ids << e.first;
    ids.removeDuplicates();
    QHash<QString, QVariantMap> stored;
    const QByteArray columnList = conversationmerge::readColumns().join(QLatin1Char(',')).toUtf8();
    // SQLite limits the bound parameters of a statement, so the ids are read in blocks: 1200 ids
    // take three reads of 500, 500 and 200. mid() shortens the last block by itself.
    for (qsizetype from = 0; from < ids.size(); from += kIdsPerRead) {
        const QStringList chunk = ids.mid(from, kIdsPerRead);
        QVariantList args;
        for (const QString& id : chunk) args << id;
        const QByteArray sql =
            "SELECT " + columnList + " FROM conversations WHERE id IN (" + sqlPlaceholders(chunk.size()) + ")";
        for (const auto& row : c.query(sql, args)) stored.insert(row.value(QStringLiteral("id")).toString(), row);
    }
    // Built on the first call and reused, since the written columns are the same for each entry.
    static const QByteArray writeSql = mergeWriteSql();
    for (const auto& [id, map] : entries) {
        // Stays empty for a conversation that has no row yet, which is how merge learns that it is
        // dealing with a new one.
        std::optional<QVariantMap> storedRow;
        if (auto it = stored.constFind(id); it != stored.constEnd()) storedRow = *it;
        const QVariantMap row = conversationmerge::merge(map, id, storedRow);
        QVariantList args;
        // The arguments must follow writtenColumns(), the same list mergeWriteSql took its
        // placeholders from; another order would put values into the wrong columns.
        for (const QString& column : conversationmerge::writtenColumns()) args << row.value(column);
        c.execute(writeSql, args);
        // A later entry with the same id merges with what this one wrote.
        QVariantMap written = storedRow.value_or(QVariantMap());
        // The written values are laid over the row that was read, so columns that are read but not
        // written stay visible to the merge of a later entry with the same id.
        for (auto it = row.cbegin(); it != row.cend(); ++it) written.insert(it.key(), it.value());
        stored.insert(id, written);
    }
}

}  // namespace

// Keeps the provider and not a database, so each operation asks for the database anew. The unread
// callback may be empty.
ConversationDao::ConversationDao(DatabaseProvider database, std::function<void()> unreadChanged)
    : _database(std::move(database)), _unreadChanged(std::move(unreadChanged)) {}

// Reports that unread counts may have changed, without checking whether they did. Callers run it
// after their write has been awaited, so that a listener calling getTotalUnread sees the new
// state.
void ConversationDao::fireUnreadChanged() {
    if (_unreadChanged) _unreadChanged();
}

// Also the list of names updateConversation accepts: a column added to the table but not here is
// refused there.
const QStringList& ConversationDao::columns() {
    static const QStringList names = {
        QStringLiteral("id"), QStringLiteral("type"), QStringLiteral("peer_user_id"), QStringLiteral("peer_user_name"),
        QStringLiteral("peer_user_avatar"), QStringLiteral("last_message_time"), QStringLiteral("unread_count"),
        QStringLiteral("group_name"), QStringLiteral("group_avatar"), QStringLiteral("owner_id"),
        QStringLiteral("member_count"), QStringLiteral("mute_all"), QStringLiteral("block_links"),
        QStringLiteral("announcement"), QStringLiteral("my_nickname"), QStringLiteral("group_remark"),
        QStringLiteral("saved_to_contacts"), QStringLiteral("mentioned_seq_ids"), QStringLiteral("pinned"),
        QStringLiteral("muted"), QStringLiteral("peer_remark"), QStringLiteral("read_seq_id"),
        QStringLiteral("pinned_message_id"), QStringLiteral("pinned_message_json"),
        QStringLiteral("pinned_message_seq_id"), QStringLiteral("pinned_by"), QStringLiteral("pinned_messages_json"),
        QStringLiteral("last_message_content"), QStringLiteral("last_message_content_type"),
        QStringLiteral("cleared_before_seq_id"), QStringLiteral("join_mode"), QStringLiteral("add_friend_mode"),
        QStringLiteral("searchable"), QStringLiteral("history_visible"), QStringLiteral("announcement_read"),
        QStringLiteral("draft"), QStringLiteral("server_max_seq_id"), QStringLiteral("my_device_read_seq_id"),
        QStringLiteral("peer_read_seq_id")};
    return names;
}

// Keeps the stored columns complete with "c.*"; the text is put together once and reused.
QByteArray ConversationDao::listSql() {
    static const QByteArray sql = listQuery("c.*");
    return sql;
}

QByteArray ConversationDao::listShownSql() {
    static const QByteArray sql = listQuery(kListShownColumns);
    return sql;
}

QCoro::Task<QList<QVariantMap>> ConversationDao::getConversations() {
    auto database = co_await db();
    // Bound to ?1 in kListComputed, the text shown in place of the content of a recalled message.
    const QVariantList args{kRecalledPreview};
    co_return co_await database->query(listSql(), args);
}

QCoro::Task<SqlTable> ConversationDao::getConversationList() {
    auto database = co_await db();
    // Runs as a job because the result is wanted as a table from the connection, not as a list of
    // maps. It needs the same single argument as getConversations.
    auto job = [](SqlConnection& c) { return c.queryTable(listShownSql(), {kRecalledPreview}); };
    co_return co_await database->run(std::move(job));
}

// Yields the stored row as it is, without the preview that the list queries compute from the
// messages. The id is taken by value so that it lives in the coroutine across the suspension, and
// it is copied into the job for the same reason.
QCoro::Task<std::optional<QVariantMap>> ConversationDao::getConversation(QString conversationId) {
    auto database = co_await db();
    auto job = [conversationId](SqlConnection& c) {
        return c.queryOne("SELECT * FROM conversations WHERE id = ? LIMIT 1", {conversationId});
    };
    co_return co_await database->run(std::move(job));
}

// Builds one UPDATE out of the map, with the rule for each column chosen by its name. The argument
// checks throw inside a coroutine, so the caller meets the exception when it awaits the task. A
// conversation without a row is not created; the statement then matches nothing.
QCoro::Task<> ConversationDao::updateConversation(QString conversationId, QVariantMap values) {
    if (values.isEmpty()) throw std::invalid_argument("updateConversation needs at least one column");
    static const QSet<QString> known(columns().cbegin(), columns().cend());
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // Column names become part of the statement, so only the table's own are accepted.
        if (!known.contains(it.key()) || it.key() == QLatin1String("id"))
            throw std::invalid_argument("updateConversation: unknown column " + it.key().toStdString());
    }

    // Looked up ahead of the loop because the preview columns need the time, and the map hands out
    // its keys in sorted order, not in order of dependence.
    const QVariant newTime = values.value(QStringLiteral("last_message_time"));
    const bool hasTime = values.contains(QStringLiteral("last_message_time")) && !isNullish(newTime);
    QByteArray sql = "UPDATE conversations SET ";
    QVariantList args;
    bool first = true;
    // Assignments and arguments grow in step: each branch appends as many arguments as its
    // assignment has question marks, two for a preview column and one otherwise. A new branch must
    // keep that balance, or later values shift to the wrong columns.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QString& column = it.key();
        const QByteArray name = column.toUtf8();
        QByteArray assignment;
        if (monotonicColumns().contains(column)) {
            assignment = name + " = MAX(COALESCE(" + name + ", 0), ?)";
            args << asInt(it.value());
        } else if (isPreviewColumn(column)) {
            // A preview without its time, or with an older one, would show a message older
            // than the one the list already shows.
            if (!hasTime) continue;
            // SQLite computes the right-hand sides from the row as it was before the update, so
            // the comparison sees the old time although the same statement may raise it. With a
            // stored time of 500, a preview stamped 400 is ignored and one stamped 500 or more
            // replaces the old text.
            assignment = name + " = CASE WHEN ? >= COALESCE(last_message_time, 0) THEN ? ELSE " + name + " END";
            args << asInt(newTime) << it.value();
        } else {
            assignment = name + " = ?";
            args << it.value();
        }
        if (!first) sql += ", ";
        first = false;
        sql += assignment;
    }
    const bool touchesUnread = values.contains(QStringLiteral("unread_count"));
    auto database = co_await db();
    // The flag is still set when the map held nothing but preview columns without a time. There is
    // then nothing to assign, and an UPDATE with an empty SET list would be a syntax error.
    if (!first) {
        sql += " WHERE id = ?";
        args << conversationId;
        co_await database->execute(sql, args);
    }
    if (touchesUnread) fireUnreadChanged();
}

// Filters the incoming list, then merges what is left in a single job. An empty list returns
// without firing, while a list whose entries are all dropped writes nothing but still fires.
QCoro::Task<> ConversationDao::upsertConversations(QVariantList conversations) {
    if (conversations.isEmpty()) co_return;
    ServerEntries entries;
    for (const QVariant& entry : conversations) {
        // Entries that are not maps, or that carry no id, are passed over so that one bad element
        // does not stop the rest. The order of the others is kept, which matters when an id occurs
        // twice.
        if (entry.typeId() != QMetaType::QVariantMap) continue;
        const QVariantMap map = entry.toMap();
        const QString id = stringOrEmpty(map.value(QStringLiteral("id")));
        if (id.isEmpty()) continue;
        entries.append({id, map});
    }
    auto database = co_await db();
    if (!entries.isEmpty()) {
        // The read of the stored rows and the write of the merged ones share one transaction,
        // so no other write can slip in between and be undone by the merge.
        auto job = [entries](SqlConnection& c) { c.transaction([&] { mergeServerList(c, entries); }); };
        co_await database->runRetryingWhenLocked(std::move(job), QStringLiteral("upsertConversations"));
    }
    fireUnreadChanged();
}

// Yields those of the given ids that have at least one message not marked deleted; recalled
// messages count too. Ids without such a message are simply absent from the set. Since
// deleteConversation leaves messages in place, an id may be found here although its conversation
// row is gone.
QCoro::Task<QSet<QString>> ConversationDao::getConversationIdsWithMessages(QStringList conversationIds) {
    if (conversationIds.isEmpty()) co_return QSet<QString>();
    auto database = co_await db();
    auto job = [conversationIds](SqlConnection& c) {
        QSet<QString> found;
        for (qsizetype from = 0; from < conversationIds.size(); from += kIdsPerRead) {
            const QStringList chunk = conversationIds.mid(from, kIdsPerRead);
            QVariantList args;
            for (const QString& id : chunk) args << id;
            // Bound to the LIMIT at the end of the statement, so it must come after the ids.
            // DISTINCT can give no more rows than there are ids in the block, so the limit cuts
            // off nothing.
            args << static_cast<qlonglong>(chunk.size());
            const QByteArray sql = "SELECT DISTINCT conversation_id FROM messages WHERE conversation_id IN (" +
                                   sqlPlaceholders(chunk.size()) + ") AND is_deleted = 0 LIMIT ?";
            for (const auto& row : c.query(sql, args)) found.insert(row.value(QStringLiteral("conversation_id")).toString());
        }
        return found;
    };
    co_return co_await database->run(std::move(job));
}

// Stores the value as given, even when it is lower than the one before; unlike the sequence
// columns, this marker can be moved back.
QCoro::Task<> ConversationDao::setConversationSyncTimestamp(qint64 value) {
    auto database = co_await db();
    const QVariantList args{QString::fromLatin1(kConvSyncKey), value};
    co_await database->execute("INSERT OR REPLACE INTO sync_state (key, value) VALUES (?, ?)", args);
}

// Yields 0 while no marker has been stored.
QCoro::Task<qint64> ConversationDao::getConversationSyncTimestamp() {
    auto database = co_await db();
    const QVariantList args{QString::fromLatin1(kConvSyncKey)};
    const auto rows = co_await database->query("SELECT value FROM sync_state WHERE key = ? LIMIT 1", args);
    co_return rows.isEmpty() ? 0 : asInt(rows.first().value(QStringLiteral("value")));
}

// A read_seq_id of NULL fails the comparison as well, so conversations without a read point are
// left out.
QCoro::Task<QList<QVariantMap>> ConversationDao::getReadPoints() {
    auto database = co_await db();
    co_return co_await database->query("SELECT id, read_seq_id FROM conversations WHERE read_seq_id > 0");
}

// An older value arriving late changes nothing, and a conversation without a row is not created.
// The arguments go in the order maxUpdateSql expects, value before id. The unread count is not
// touched, so nothing fires.
QCoro::Task<> ConversationDao::updatePeerReadSeq(QString conversationId, qint64 seqId) {
    auto database = co_await db();
    const QVariantList args{seqId, conversationId};
    co_await database->execute(maxUpdateSql("peer_read_seq_id"), args);
}

// Raises server_max_seq_id under the same rule as updatePeerReadSeq: 80 after 100 leaves 100.
QCoro::Task<> ConversationDao::updateServerMaxSeq(QString conversationId, qint64 seqId) {
    auto database = co_await db();
    const QVariantList args{seqId, conversationId};
    co_await database->execute(maxUpdateSql("server_max_seq_id"), args);
}

// Moves my_device_read_seq_id forward only. read_seq_id and unread_count stay as they are, so a
// caller that wants the badge to change has to update unread_count as well.
QCoro::Task<> ConversationDao::updateMyDeviceReadSeq(QString conversationId, qint64 seqId) {
    auto database = co_await db();
    const QVariantList args{seqId, conversationId};
    co_await database->execute(maxUpdateSql("my_device_read_seq_id"), args);
}

// The three deletes go out as one batch so that no member or read-cache rows are left behind
// without their conversation. The callback runs because the removed row may have had unread
// messages.
QCoro::Task<> ConversationDao::deleteConversation(QString conversationId) {
    auto database = co_await db();
    const std::vector<SqlStatement> statements{{"DELETE FROM conversations WHERE id = ?", {conversationId}},
                              {"DELETE FROM group_members WHERE conv_id = ?", {conversationId}},
                              {"DELETE FROM group_read_cache WHERE conv_id = ?", {conversationId}}};
    co_await database->batch(statements);
    fireUnreadChanged();
}

// Replaces the whole stored list, so a caller adding a pin must pass the existing ones along with
// it. When the JSON text comes out empty, "[]" is stored in its place.
QCoro::Task<> ConversationDao::savePinnedMessages(QString conversationId, QVariantList pins) {
    const QString json = jsonText(pins);
    auto database = co_await db();
    const QVariantList args{json.isEmpty() ? QStringLiteral("[]") : json, conversationId};
    co_await database->execute("UPDATE conversations SET pinned_messages_json = ? WHERE id = ?", args);
}

// An unknown conversation and one without pins both give an empty list; the caller cannot tell
// them apart here.
QCoro::Task<QList<QVariantMap>> ConversationDao::getPinnedMessages(QString conversationId) {
    auto database = co_await db();
    const QVariantList args{conversationId};
    const auto rows = co_await database->query("SELECT pinned_messages_json FROM conversations WHERE id = ? LIMIT 1", args);
    if (rows.isEmpty()) co_return QList<QVariantMap>();
    co_return decodePins(rows.first().value(QStringLiteral("pinned_messages_json")));
}

// Reads the stored list, leaves out the pins whose "messageId" equals the given one and writes the
// rest back in the same order. The write happens even when no pin matched, and list elements that
// are not maps disappear with it, because decodePins drops them.
QCoro::Task<> ConversationDao::removePinnedMessage(QString conversationId, QString messageId) {
    auto database = co_await db();
    // Read and write in one job, so that a pin saved meanwhile is not lost.
    auto job = [conversationId, messageId](SqlConnection& c) {
        c.transaction([&] {
            const auto row =
                c.queryOne("SELECT pinned_messages_json FROM conversations WHERE id = ? LIMIT 1", {conversationId});
            const QList<QVariantMap> pins = row ? decodePins(row->value(QStringLiteral("pinned_messages_json")))
                                                : QList<QVariantMap>();
            QVariantList kept;
            for (const QVariantMap& pin : pins) {
                if (stringOrEmpty(pin.value(QStringLiteral("messageId"))) != messageId) kept.append(pin);
            }
            const QString json = jsonText(kept);
            c.execute("UPDATE conversations SET pinned_messages_json = ? WHERE id = ?",
                      {json.isEmpty() ? QStringLiteral("[]") : json, conversationId});
        });
    };
    co_await database->run(std::move(job));
}

// Resets the count alone; mentioned_seq_ids and the read points keep their values. The callback
// runs even if the count was already 0.
QCoro::Task<> ConversationDao::clearUnread(QString conversationId) {
    auto database = co_await db();
    const QVariantList args{conversationId};
    co_await database->execute("UPDATE conversations SET unread_count = 0 WHERE id = ?", args);
    fireUnreadChanged();
}

// Works out the clearing point, deletes up to it and resets the row within one transaction, so a
// message stored meanwhile cannot fall between the reading of the highest seq_id and the delete.
QCoro::Task<qint64> ConversationDao::clearHistory(QString conversationId) {
    auto database = co_await db();
    auto job = [conversationId](SqlConnection& c) -> qint64 {
        return c.transaction([&]() -> qint64 {
            const qint64 stored = asInt(c.queryValue(
                "SELECT cleared_before_seq_id FROM conversations WHERE id = ? LIMIT 1", {conversationId}));
            // Has to be read before the delete, which removes the very rows it looks at.
            const qint64 highest = asInt(c.queryValue(
                "SELECT MAX(seq_id) FROM messages WHERE conversation_id = ? AND is_deleted = 0", {conversationId}));
            // With a stored point of 40 and a highest message of 55 the point is 55. With no
            // messages left it stays 40, so clearing twice does not move it back. The 0 keeps it
            // from being negative.
            const qint64 point = std::max<qint64>({stored, highest, 0});
            // Has no is_deleted condition, so rows already marked deleted go too when they lie at
            // or below the point.
            c.execute("DELETE FROM messages WHERE conversation_id = ? AND seq_id <= ?", {conversationId, point});
            // The time is set to 0 directly, not through MAX: a leftover old time would keep the
            // emptied preview ahead of a message with an earlier time, in the list query and in
            // updateConversation alike.
            c.execute("UPDATE conversations SET last_message_content = '', last_message_content_type = 0, "
                      "last_message_time = 0, unread_count = 0, mentioned_seq_ids = '[]', "
                      "cleared_before_seq_id = MAX(COALESCE(cleared_before_seq_id, 0), ?) WHERE id = ?",
                      {point, conversationId});
            return point;
        });
    };
    const qint64 point = co_await database->runRetryingWhenLocked(std::move(job), QStringLiteral("clearHistory"));
    fireUnreadChanged();
    co_return point;
}

// Adds up the unread messages of conversations that are not muted. A NULL in muted counts as not
// muted and needs its own test, because "muted = 0" is not true for NULL. Counts of 3 unmuted, 5
// muted and 2 with muted NULL give 5.
QCoro::Task<qint64> ConversationDao::getTotalUnread() {
    auto database = co_await db();
    const auto rows = co_await database->query(
        "SELECT SUM(unread_count) as total FROM conversations WHERE unread_count > 0 AND (muted = 0 OR muted IS NULL)");
    // An aggregate without GROUP BY gives one row even when nothing matched, with NULL as the sum,
    // so the no-match case goes through asInt and not through the isEmpty branch.
    co_return rows.isEmpty() ? 0 : asInt(rows.first().value(QStringLiteral("total")));
}

// Takes the highest stored last_message_time and does not look at the messages table, so a message
// newer than its conversation's stored time is not reflected.
QCoro::Task<qint64> ConversationDao::getLatestMessageTime() {
    auto database = co_await db();
    const auto rows = co_await database->query("SELECT MAX(last_message_time) as max_time FROM conversations");
    co_return rows.isEmpty() ? 0 : asInt(rows.first().value(QStringLiteral("max_time")));
}

QCoro::Task<> ConversationDao::saveDraft(QString conversationId, std::optional<QString> text) {
    // Trimming serves only to decide whether there is a draft: "  hi " is stored with its spaces,
    // while "   " is stored as NULL.
    const QVariant value = (text && !text->trimmed().isEmpty()) ? QVariant(*text) : QVariant();
    auto database = co_await db();
    const QVariantList args{value, conversationId};
    co_await database->execute("UPDATE conversations SET draft = ? WHERE id = ?", args);
}

// Yields no value both for an unknown conversation and for a NULL draft, the form in which
// saveDraft stores a cleared one.
QCoro::Task<std::optional<QString>> ConversationDao::getDraft(QString conversationId) {
    auto database = co_await db();
    const QVariantList args{conversationId};
    const auto rows = co_await database->query("SELECT draft FROM conversations WHERE id = ? LIMIT 1", args);
    if (rows.isEmpty()) co_return std::nullopt;
    const QVariant draft = rows.first().value(QStringLiteral("draft"));
    if (isNullish(draft)) co_return std::nullopt;
    co_return draft.toString();
}

// Reads the point that clearHistory raises; an unknown conversation gives 0.
QCoro::Task<qint64> ConversationDao::getClearedBeforeSeq(QString conversationId) {
    auto database = co_await db();
    const QVariantList args{conversationId};
    const auto rows = co_await database->query("SELECT cleared_before_seq_id FROM conversations WHERE id = ? LIMIT 1", args);
    co_return rows.isEmpty() ? 0 : asInt(rows.first().value(QStringLiteral("cleared_before_seq_id")));
}

// Goes through getConversation and treats a missing row, a NULL and a blank remark alike as no
// remark. A remark with visible text is returned untrimmed.
QCoro::Task<std::optional<QString>> ConversationDao::getPeerRemark(QString conversationId) {
    const auto row = co_await getConversation(conversationId);
    if (!row) co_return std::nullopt;
    const QVariant remark = row->value(QStringLiteral("peer_remark"));
    if (isNullish(remark)) co_return std::nullopt;
    const QString text = remark.toString();
    if (text.trimmed().isEmpty()) co_return std::nullopt;
    co_return text;
}

// Orders by the stored time and returns the stored preview; the computed preview of
// getConversations is not applied here.
QCoro::Task<QList<QVariantMap>> ConversationDao::getChannelConversations() {
    auto database = co_await db();
    co_return co_await database->query("SELECT * FROM conversations WHERE type = 2 ORDER BY last_message_time DESC");
}

// Limited to type 1, the type for which the list query looks up a sender name. SQLite sorts NULL
// before text, so groups without a name come first.
QCoro::Task<QList<QVariantMap>> ConversationDao::getSavedGroups() {
    auto database = co_await db();
    co_return co_await database->query(
        "SELECT * FROM conversations WHERE type = 1 AND saved_to_contacts = 1 ORDER BY group_name ASC");
}

// The query has no ORDER BY, so if several rows share the peer, which of them comes back is not
// defined.
QCoro::Task<std::optional<QVariantMap>> ConversationDao::getConversationByPeer(QString userId) {
    auto database = co_await db();
    auto job = [userId](SqlConnection& c) {
        return c.queryOne("SELECT * FROM conversations WHERE peer_user_id = ? LIMIT 1", {userId});
    };
    co_return co_await database->run(std::move(job));
}

}  // namespace vontu

/*
 * Stores messages in the local database and reads them back by page, position, media type or
 * keyword. Message maps go to the database's worker as a job, where a transaction runs
 * MessageWriter over them: it upserts the row unless the user has cleared that part of the
 * conversation, then removes the pending row the message settles. Page writes also move the
 * conversation's sequence number and preview in that same transaction, so both land together. The
 * list and lookup reads leave out rows marked deleted, apart from the hole search and the lookup
 * of a message's conversation. Each operation first awaits the database from the provider, and a
 * write takes the owner's user id from it to decide which pending rows may go.
 */
#include "store/message_dao.h"

#include "store/conversation_dao.h"
#include "store/database.h"
#include "store/store_values.h"

#include "diagnostics/print_hook.h"
#include "platform/async.h"

#include <vector>

namespace vontu {

using namespace storevalues;

namespace {

// Limits of the reads below. The radius counts sequence numbers, not rows, so a window with gaps
// returns fewer rows than it spans.
constexpr int kAroundRadius = 20;
constexpr int kAfterLimit = 100;
constexpr int kMediaLimit = 60;
constexpr int kSearchLimit = 60;
constexpr qint64 kMediaContentTypes[] = {1, 3, 19};  // image, video, live photo

// Whole-row upsert; the recall and delete marks keep the larger of the stored and new value, so
// that a re-sync of an old copy never brings back a deleted or recalled message.
const QByteArray kUpsertSql =
    "INSERT INTO messages (id, conversation_id, sender_id, content, content_type, seq_id, is_recalled, "
    "is_deleted, created_at, reply_to_json, client_message_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(id) DO UPDATE SET conversation_id = excluded.conversation_id, sender_id = excluded.sender_id, "
    "content = excluded.content, content_type = excluded.content_type, seq_id = excluded.seq_id, "
    "is_recalled = MAX(messages.is_recalled, excluded.is_recalled), "
    "is_deleted = MAX(messages.is_deleted, excluded.is_deleted), created_at = excluded.created_at, "
    "reply_to_json = excluded.reply_to_json, client_message_id = excluded.client_message_id";

// Used when the owner is known: the caller has by then compared the sender with the owner, so the
// client message id alone is enough.
const QByteArray kDeletePendingSql = "DELETE FROM pending_messages WHERE client_message_id = ?";
// Without a signed-in user the pending row must at least name the same sender.
const QByteArray kDeletePendingOfSenderSql =
    "DELETE FROM pending_messages WHERE client_message_id = ? AND sender_id = ?";

// Ends in "WHERE " so that search() can put a conversation filter before kSearchConditions. The
// left joins keep a message whose conversation, member or friend row is absent; its conv_type is
// then 0 and its names NULL. A group (type 1) shows its remark if that is not empty, else its
// group name. The sender's name is the first non-empty one of the member's my_nickname, the
// member's display_name and the friend's display_name.
constexpr const char* kSearchColumns =
    "SELECT m.id, m.conversation_id, m.sender_id, m.content, m.content_type, m.seq_id, m.created_at, "
    "COALESCE(CASE WHEN c.type = 1 THEN NULLIF(c.group_remark, '') ELSE NULL END, "
    "CASE WHEN c.type = 1 THEN c.group_name ELSE c.peer_user_name END) AS peer_user_name, "
    "CASE WHEN c.type = 1 THEN c.group_avatar ELSE c.peer_user_avatar END AS peer_user_avatar, "
    "COALESCE(c.type, 0) AS conv_type, "
    "COALESCE(NULLIF(gm.my_nickname, ''), NULLIF(gm.display_name, ''), NULLIF(f.display_name, '')) AS sender_name "
    "FROM messages m "
    "LEFT JOIN conversations c ON c.id = m.conversation_id "
    "LEFT JOIN group_members gm ON gm.user_id = m.sender_id AND gm.conv_id = m.conversation_id "
    "LEFT JOIN friends f ON f.user_id = m.sender_id "
    "WHERE ";
// The ESCAPE character must stay the one containsPattern puts in front of wildcards. The pattern
// binds first, then the limit, both after an optional conversation id.
constexpr const char* kSearchConditions =
    "m.content LIKE ? ESCAPE '\\' AND m.content_type IN (0, 10, 11, 12) AND m.is_deleted = 0 "
    "AND m.is_recalled = 0 ORDER BY m.created_at DESC LIMIT ?";

// The eleven values of a message row, in the column order of kUpsertSql.
QVariantList rowValues(const QVariantMap& m) {
    // The eighth value, is_deleted, is a constant 0: a message map cannot mark a row deleted, and
    // the MAX in kUpsertSql keeps a stored 1. MessageWriter::write builds the same eleven values
    // by itself, so a change here must be made there too.
    return {stringOrEmpty(m.value(QStringLiteral("id"))),
            stringOrEmpty(valueOr(m, QStringLiteral("conversationId"), QStringLiteral("conversation_id"))),
            stringOrEmpty(valueOr(m, QStringLiteral("senderId"), QStringLiteral("sender_id"))),
            stringOrEmpty(m.value(QStringLiteral("content"))),
            asInt(valueOr(m, QStringLiteral("contentType"), QStringLiteral("content_type"))),
            asInt(valueOr(m, QStringLiteral("seqId"), QStringLiteral("seq_id"))),
            boolOrInt(valueOr(m, QStringLiteral("isRecalled"), QStringLiteral("is_recalled"))),
            0,
            asInt(valueOr(m, QStringLiteral("createdAt"), QStringLiteral("created_at"))),
            MessageDao::encodeReplyTo(m),
            stringOrEmpty(valueOr(m, QStringLiteral("clientMessageId"), QStringLiteral("client_message_id")))};
}


const QByteArray kClearedMarkSql = "SELECT cleared_before_seq_id FROM conversations WHERE id = ? LIMIT 1";

// The stored form of a message's quote: a text as it is, a map as its JSON text, else NULL.
QVariant replyToJson(const QVariant& reply) {
    // Null, a map without JSON text and a value of another type, such as a list or number, all end
    // as NULL instead of failing the write.
    if (isNullish(reply)) return QVariant();
    if (reply.typeId() == QMetaType::QString) return reply.toString();
    if (reply.typeId() == QMetaType::QVariantMap) {
        const QString json = jsonText(reply);
        return json.isEmpty() ? QVariant() : QVariant(json);
    }
    return QVariant();
}

// The fields of a message map that a row is made of, found in one pass over the map: the
// camelCase key wins unless it is absent or null, else the snake_case one (as valueOr reads).
struct MessageFields {
    // The values index the two arrays below, so kFieldCount must stay last.
    enum Field { kId, kConversationId, kSenderId, kContent, kContentType, kSeqId, kIsRecalled, kCreatedAt, kReplyTo,
                 kClientMessageId, kFieldCount };
    // These point into the map given to of(), without copying. The map must outlive this object
    // and stay unchanged while it is used; an entry is null when the map lacks that key.
    const QVariant* camel[kFieldCount] = {};
    const QVariant* snake[kFieldCount] = {};

    static MessageFields of(const QVariantMap& m) {
        struct Name {
            QLatin1StringView key;
            Field field;
            bool isCamel;
        };
        // "id" and "content" have one spelling; both tables hold them as camelCase.
        static const Name kNames[] = {
            {QLatin1StringView("id"), kId, true},
            {QLatin1StringView("conversationId"), kConversationId, true},
            {QLatin1StringView("conversation_id"), kConversationId, false},
            {QLatin1StringView("senderId"), kSenderId, true},
            {QLatin1StringView("sender_id"), kSenderId, false},
            {QLatin1StringView("content"), kContent, true},
            {QLatin1StringView("contentType"), kContentType, true},
            {QLatin1StringView("content_type"), kContentType, false},
            {QLatin1StringView("seqId"), kSeqId, true},
            {QLatin1StringView("seq_id"), kSeqId, false},
            {QLatin1StringView("isRecalled"), kIsRecalled, true},
            {QLatin1StringView("is_recalled"), kIsRecalled, false},
            {QLatin1StringView("createdAt"), kCreatedAt, true},
            {QLatin1StringView("created_at"), kCreatedAt, false},
            {QLatin1StringView("replyTo"), kReplyTo, true},
            {QLatin1StringView("reply_to"), kReplyTo, false},
            {QLatin1StringView("clientMessageId"), kClientMessageId, true},
            {QLatin1StringView("client_message_id"), kClientMessageId, false},
        };
        MessageFields f;
        // One walk over the map replaces up to two lookups per field. Keys not in kNames are
        // ignored, so extra entries in a message do no harm.
        for (auto it = m.cbegin(); it != m.cend(); ++it) {
            const QString& key = it.key();
            for (const Name& name : kNames) {
                // Comparing lengths first rejects most names without looking at their characters.
                if (key.size() != name.key.size() || key != name.key) continue;
                (name.isCamel ? f.camel : f.snake)[name.field] = &it.value();
                break;
            }
        }
        return f;
    }

    QVariant get(Field field) const {
        // A present but null camelCase value does not hide the other spelling: {"seqId": null,
        // "seq_id": 7} gives 7. With neither key the result is an invalid QVariant, which the
        // callers turn into an empty text or a number.
        if (camel[field] && !isNullish(*camel[field])) return *camel[field];
        return snake[field] ? *snake[field] : QVariant();
    }
};

// The statements of the message writes, looked up once per transaction.
struct MessageWriter {
    // The owner is empty when nobody is signed in, which switches write() to the stricter pending
    // delete. The writer keeps a reference to the connection, so it must not outlive the job it is
    // made in.
    MessageWriter(SqlConnection& c, QString owner)
        : connection(c),
          upsert(c.statement(kUpsertSql)),
          deletePending(c.statement(kDeletePendingSql)),
          deletePendingOfSender(c.statement(kDeletePendingOfSenderSql)),
          clearedMark(c.statement(kClearedMarkSql)),
          ownerUserId(std::move(owner)) {}

    // The conversation's cleared mark (0: none), read once per conversation and transaction.
    qint64 clearedMarkOf(const QString& conversationId) {
        // Consecutive messages mostly share a conversation, so the last answer is tried before the
        // hash. On a new writer lastConversation is empty and lastMark 0, so a message without a
        // conversation id gets 0 without a query.
        if (conversationId == lastConversation) return lastMark;
        auto found = clearedMarks.constFind(conversationId);
        // The mark stays cached for the writer's life. A writer kept across transactions would
        // miss a mark the user has moved since, which is why each write makes a new one.
        if (found == clearedMarks.constEnd())
            found = clearedMarks.insert(conversationId, asInt(connection.queryValue(clearedMark, {conversationId})));
        lastConversation = conversationId;
        lastMark = *found;
        return lastMark;
    }

    // The two writes of one message; runs inside the caller's transaction. A message at or below
    // its conversation's cleared mark is not stored again: the user cleared it, and a catch-up or
    // a server page that carries it once more must not bring it back (its pending row still goes).
    // The map is read in one pass and its values bound as they are: the values of rowValues,
    // without a list of variants per row.
    void write(const QVariantMap& message) {
        // The fields point into message, which the caller keeps alive for the whole call.
        const MessageFields f = MessageFields::of(message);
        const QString id = stringOrEmpty(f.get(MessageFields::kId));
        if (id.isEmpty()) return;  // a map without an id is not a message
        const QString conversationId = stringOrEmpty(f.get(MessageFields::kConversationId));
        const QString senderId = stringOrEmpty(f.get(MessageFields::kSenderId));
        const qint64 seq = asInt(f.get(MessageFields::kSeqId));
        const QString clientMessageId = stringOrEmpty(f.get(MessageFields::kClientMessageId));
        // The mark itself counts as cleared: with a mark of 50, message 50 is skipped and 51 is
        // stored. A message without a sequence number (0) is stored whatever the mark is, and the
        // test for it comes first, so no mark is looked up.
        const bool cleared = seq >= 1 && seq <= clearedMarkOf(conversationId);
        if (!cleared) {
            const QString content = stringOrEmpty(f.get(MessageFields::kContent));
            const QVariant reply = replyToJson(f.get(MessageFields::kReplyTo));
            const QString replyText = reply.isNull() ? QString() : reply.toString();
            using V = SqlConnection::Value;
            // The order must match the columns of kUpsertSql, as the values are bound by position.
            // The texts are locals that live longer than this array, so the call does not depend
            // on Value making copies. The constant 0 is is_deleted; the upsert keeps a stored 1.
            const V values[] = {V::of(id),
                                V::of(conversationId),
                                V::of(senderId),
                                V::of(content),
                                V::of(asInt(f.get(MessageFields::kContentType))),
                                V::of(seq),
                                V::of(qint64(boolOrInt(f.get(MessageFields::kIsRecalled)))),
                                V::of(qint64(0)),
                                V::of(asInt(f.get(MessageFields::kCreatedAt))),
                                reply.isNull() ? V::null() : V::of(replyText),
                                V::of(clientMessageId)};
            connection.execute(upsert, values, static_cast<int>(std::size(values)));
        }
        // Reached for cleared messages as well: one the server already has is no longer pending,
        // even if its row is not wanted.
        if (clientMessageId.isEmpty()) return;
        // Only the user's own message settles a pending row: a peer's message that happens to
        // carry the same client message id must not make an unsent message disappear.
        if (!ownerUserId.isEmpty()) {
            if (senderId == ownerUserId) connection.execute(deletePending, {clientMessageId});
        } else if (!senderId.isEmpty()) {
            // With no owner to compare against, both the client message id and the sender must
            // match the pending row. A message with neither owner nor sender settles nothing.
            connection.execute(deletePendingOfSender, {clientMessageId, senderId});
        }
    }

    SqlConnection& connection;
    SqlConnection::Statement upsert;
    SqlConnection::Statement deletePending;
    SqlConnection::Statement deletePendingOfSender;
    SqlConnection::Statement clearedMark;
    QString ownerUserId;
    // Marks already read, by conversation id; lastConversation and lastMark repeat the latest of
    // them to spare the hash lookup.
    QHash<QString, qint64> clearedMarks;
    QString lastConversation;
    qint64 lastMark = 0;
};

// The rows of every map with an id, inside the caller's transaction.
void writeMessages(SqlConnection& c, const QString& owner, const QVariantList& messages) {
    // One writer for the whole list, so the statements are looked up once and each conversation's
    // mark is read at most once.
    MessageWriter writer(c, owner);
    for (const QVariant& entry : messages) {
        if (entry.typeId() != QMetaType::QVariantMap) continue;
        // Reads the map inside the variant without taking it out. The cast is valid only because
        // the type was checked just before.
        writer.write(*static_cast<const QVariantMap*>(entry.constData()));
    }
}

// A page's update of its conversation, with the rules of ConversationDao::updateConversation: the
// sequence number and the time only grow, the preview moves only with a time not older than the
// stored one (every expression reads the row as it was before the statement).
const QByteArray kServerMaxSeqSql =
    "UPDATE conversations SET server_max_seq_id = MAX(COALESCE(server_max_seq_id, 0), ?) WHERE id = ?";
// ?1 is the new time, bound once and used in all three expressions. With a stored time of 100, a
// preview of time 100 replaces content and type, while one of time 90 changes nothing. COALESCE is
// needed because a NULL time would make the comparison fail and MAX return NULL, so a conversation
// without a time could never get its first preview.
const QByteArray kPreviewSql =
    "UPDATE conversations SET "
    "last_message_content = CASE WHEN ?1 >= COALESCE(last_message_time, 0) THEN ?2 ELSE last_message_content END, "
    "last_message_content_type = CASE WHEN ?1 >= COALESCE(last_message_time, 0) THEN ?3 ELSE last_message_content_type END, "
    "last_message_time = MAX(COALESCE(last_message_time, 0), ?1) WHERE id = ?4";

// A page's rows and then its conversation's update, inside the caller's transaction.
void writeConversationPage(SqlConnection& c, const QString& owner, const QVariantList& messages,
                           const ConversationPageUpdate& update) {
    // An empty page is no reason to stop: the server's highest number or the preview may still
    // have to be recorded.
    if (!messages.isEmpty()) writeMessages(c, owner, messages);
    // Without a conversation id there is no row to update; the messages written above stay.
    if (update.conversationId.isEmpty()) return;
    if (update.highestSeq > 0) c.execute(kServerMaxSeqSql, {update.highestSeq, update.conversationId});
    if (!update.preview) return;
    const qint64 cleared = asInt(c.queryValue(kClearedMarkSql, {update.conversationId}));
    // Keeps a cleared conversation from showing the text of a message the user removed. Unlike in
    // MessageWriter::write, a sequence number of 0 is also refused once a mark exists: with a mark
    // of 50, previews at 0 and 50 are dropped and one at 51 is written.
    if (cleared > 0 && update.previewSeq <= cleared) return;
    const QVariantMap& p = *update.preview;
    const QVariant time = p.value(QStringLiteral("last_message_time"));
    if (isNullish(time)) return;  // a preview without its time is never written
    // The values follow the numbers ?1 to ?4 in kPreviewSql. This is a plain UPDATE, so a
    // conversation that has no row yet is not created by it.
    c.execute(kPreviewSql, {asInt(time), p.value(QStringLiteral("last_message_content")),
                            p.value(QStringLiteral("last_message_content_type")), update.conversationId});
}

// The keyword as a LIKE pattern that matches it literally.
QString containsPattern(const QString& keyword) {
    // The keyword 50%_a becomes %50\%\_a%, which finds that very text. The backslash has to be
    // escaped too, or one typed by the user would act on the character after it.
    QString escaped;
    escaped.reserve(keyword.size() + 8);
    for (const QChar ch : keyword) {
        if (ch == QLatin1Char('\\') || ch == QLatin1Char('%') || ch == QLatin1Char('_')) escaped += QLatin1Char('\\');
        escaped += ch;
    }
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

}  // namespace

// Only the provider is kept; each operation asks it for the database anew, so no connection is
// held between calls.
MessageDao::MessageDao(DatabaseProvider database) : _database(std::move(database)) {}

// Shared by rowValues and thus toRow; it applies the same rules as MessageWriter::write, so a
// quote looks the same in a row built in memory and in a stored one.
QVariant MessageDao::encodeReplyTo(const QVariantMap& message) {
    return replyToJson(valueOr(message, QStringLiteral("replyTo"), QStringLiteral("reply_to")));
}

// Builds the row from the map alone, without the database. It therefore knows nothing of stored
// marks: is_deleted is 0 here even if the stored row says 1, and a cleared message still gets a
// row.
QVariantMap MessageDao::toRow(const QVariantMap& m) {
    static const char* const kColumns[] = {"id", "conversation_id", "sender_id", "content",
                                           "content_type", "seq_id", "is_recalled", "is_deleted",
                                           "created_at", "reply_to_json", "client_message_id"};
    const QVariantList values = rowValues(m);
    QVariantMap row;
    // kColumns and rowValues are paired by index; adding a column means changing both and the
    // count 11.
    for (int i = 0; i < 11; ++i) row.insert(QLatin1String(kColumns[i]), values.at(i));
    return row;
}

QCoro::Task<> MessageDao::upsertMessage(QVariantMap message) {
    // Checked before the database is asked for, so a map without an id costs nothing.
    if (stringOrEmpty(message.value(QStringLiteral("id"))).isEmpty()) co_return;
    auto database = co_await _database();
    // The job owns copies of the message and owner because it runs on the worker, away from this
    // coroutine's locals. The upsert and the removal of the pending row share a transaction, so a
    // message is not left both stored and pending.
    auto job = [message, owner = database->ownerUserId()](SqlConnection& c) {
        c.transaction([&] { MessageWriter(c, owner).write(message); });
    };
    co_await database->run(std::move(job));
}

QCoro::Task<> MessageDao::upsertMessages(QVariantList messages) {
    if (messages.isEmpty()) co_return;
    auto database = co_await _database();
    // Moved into the job, whose worker drops it: the last references to a large group are often
    // these, and freeing them there keeps the event loop free.
    auto job = [messages = std::move(messages), owner = database->ownerUserId()](SqlConnection& c) {
        c.transaction([&] { writeMessages(c, owner, messages); });
    };
    co_await database->run(std::move(job));
}

// An empty message list is still run, since the update alone can carry a new highest number or
// preview.
QCoro::Task<> MessageDao::upsertConversationPage(QVariantList messages, ConversationPageUpdate update) {
    auto database = co_await _database();
    auto job = [messages = std::move(messages), update = std::move(update), owner = database->ownerUserId()](SqlConnection& c) {
        c.transaction([&] { writeConversationPage(c, owner, messages, update); });
    };
    co_await database->run(std::move(job));
}

// Tries all pages in one transaction, which is the cheap way, and falls back to a transaction per
// page if that throws, so one bad page does not cost the others. The result has one entry per page
// in the same order, null where the page was written. With three pages of which the second fails,
// the first attempt is given up, pages one and three are then written alone, and only the second
// entry is set.
QCoro::Task<std::vector<std::exception_ptr>> MessageDao::upsertConversationPages(std::vector<ConversationPage> pages) {
    auto database = co_await _database();
    auto job = [pages = std::move(pages), owner = database->ownerUserId()](SqlConnection& c) {
        std::vector<std::exception_ptr> errors(pages.size());
        try {
            c.transaction([&] {
                for (const ConversationPage& page : pages) writeConversationPage(c, owner, page.messages, page.update);
            });
            // The exception is dropped on purpose: it does not tell which page caused it. The
            // second round meets it again on the page concerned, or succeeds if the cause has
            // passed.
            return errors;
        } catch (...) {
        }
        for (size_t i = 0; i < pages.size(); ++i) {
            try {
                c.transaction([&] { writeConversationPage(c, owner, pages[i].messages, pages[i].update); });
            } catch (...) {
                // Stored instead of thrown, so that the loop goes on to the remaining pages.
                errors[i] = std::current_exception();
            }
        }
        return errors;
    };
    co_return co_await database->run(std::move(job));
}

QCoro::Task<QHash<QString, qint64>> MessageDao::getMaxSeqIds() {
    auto database = co_await _database();
    const auto rows = co_await database->query(
        "SELECT conversation_id, MAX(seq_id) AS max_seq FROM messages WHERE is_deleted = 0 GROUP BY conversation_id");
    QHash<QString, qint64> result;
    for (const auto& row : rows) {
        const QVariant id = row.value(QStringLiteral("conversation_id"));
        const qint64 maxSeq = asInt(row.value(QStringLiteral("max_seq")));
        // A conversation whose rows have no sequence number yet is left out of the result, not
        // listed with 0.
        if (isNullish(id) || maxSeq < 1) continue;
        result.insert(id.toString(), maxSeq);
    }
    co_return result;
}

QCoro::Task<qint64> MessageDao::getMaxSeqId(QString conversationId) {
    if (conversationId.isEmpty()) co_return 0;
    auto database = co_await _database();
    const QVariantList args{conversationId};
    const auto rows = co_await database->query(
        "SELECT MAX(seq_id) AS max_seq FROM messages WHERE conversation_id = ? AND is_deleted = 0", args);
    // An aggregate without GROUP BY gives one row even when nothing matches, with a NULL maximum;
    // the checks here and below bring all such cases to 0.
    if (rows.isEmpty()) co_return 0;
    const qint64 maxSeq = asInt(rows.first().value(QStringLiteral("max_seq")));
    co_return maxSeq < 1 ? 0 : maxSeq;
}

// Gives, for each conversation with a gap, the last number before its first gap. Stored numbers 1,
// 2, 3, 5, 6, 9 are 6 rows over a range of 9, so the conversation is searched; 3, 6 and 9 have no
// successor, and the smallest, 3, is the answer. The count check is also needed for correctness:
// the newest row never has a successor, so a complete conversation would otherwise report its end
// as a gap. Numbers missing before the oldest row are not seen, and rows marked deleted count as
// present.
QCoro::Task<QHash<QString, qint64>> MessageDao::getSeqHoleStarts() {
    auto database = co_await _database();
    // Only conversations whose row count falls short of their range are searched row by row.
    const auto rows = co_await database->query(
        "WITH holed AS (SELECT conversation_id FROM messages WHERE seq_id > 0 GROUP BY conversation_id "
        "HAVING COUNT(DISTINCT seq_id) < MAX(seq_id) - MIN(seq_id) + 1) "
        "SELECT m.conversation_id, MIN(m.seq_id) AS hole_after FROM messages m JOIN holed h ON h.conversation_id = m.conversation_id "
        "WHERE m.seq_id > 0 AND NOT EXISTS (SELECT 1 FROM messages n WHERE n.conversation_id = m.conversation_id "
        "AND n.seq_id = m.seq_id + 1) GROUP BY m.conversation_id");
    QHash<QString, qint64> result;
    for (const auto& row : rows) {
        const QVariant id = row.value(QStringLiteral("conversation_id"));
        const qint64 after = asInt(row.value(QStringLiteral("hole_after")));
        if (isNullish(id) || after < 1) continue;
        result.insert(id.toString(), after);
    }
    co_return result;
}

// Only the mark is set; the content stays in the row, and getLatestMessagePreview puts another
// text in its place. An unknown id changes nothing.
QCoro::Task<> MessageDao::markRecalled(QString messageId) {
    auto database = co_await _database();
    const QVariantList args{messageId};
    co_await database->execute("UPDATE messages SET is_recalled = 1 WHERE id = ?", args);
}

// The row is kept with its mark on purpose: a later copy from the server then meets the stored 1
// in the upsert. Removing the row would let that copy in as a new message, and would open a gap
// for getSeqHoleStarts.
QCoro::Task<> MessageDao::markDeleted(QString messageId) {
    auto database = co_await _database();
    const QVariantList args{messageId};
    co_await database->execute("UPDATE messages SET is_deleted = 1 WHERE id = ?", args);
}

// Removes the rows together with their deleted and recalled marks. From then on only the
// conversation's cleared mark keeps old messages from being stored again.
QCoro::Task<> MessageDao::deleteMessagesOfConversation(QString conversationId) {
    auto database = co_await _database();
    const QVariantList args{conversationId};
    co_await database->execute("DELETE FROM messages WHERE conversation_id = ?", args);
}

// Newest first. beforeSeqId and afterSeqId are exclusive, minSeqId is inclusive, and an afterSeqId
// below 1 means no lower bound. With before 100, after 50 and a limit of 20, an unbroken
// conversation gives 99 down to 80. Each condition must add its text and its argument together, as
// the placeholders are bound by position.
QCoro::Task<QList<QVariantMap>> MessageDao::getMessagesPage(QString conversationId, int limit,
                                                            std::optional<qint64> beforeSeqId, qint64 afterSeqId,
                                                            std::optional<qint64> minSeqId) {
    QByteArray sql = "SELECT * FROM messages WHERE conversation_id = ? AND is_deleted = 0";
    QVariantList args{conversationId};
    if (afterSeqId >= 1) {
        sql += " AND seq_id > ?";
        args << afterSeqId;
    }
    if (beforeSeqId) {
        sql += " AND seq_id < ?";
        args << *beforeSeqId;
    }
    if (minSeqId) {
        sql += " AND seq_id >= ?";
        args << *minSeqId;
    }
    sql += " ORDER BY seq_id DESC LIMIT ?";
    args << limit;
    auto database = co_await _database();
    co_return co_await database->query(sql, args);
}

QCoro::Task<QList<QVariantMap>> MessageDao::getMessagesAround(QString conversationId, qint64 centerSeqId,
                                                              qint64 clearedBeforeSeqId) {
    // The lower end is exclusive before the + 1, so centre 100 with no mark covers 81 to 120, 40
    // numbers. A mark of 90 raises the start to 91; a mark of 130 gives 131 to 120, which matches
    // nothing. Near the beginning, centre 5 with mark 0 starts at 1, so rows without a sequence
    // number stay out.
    const qint64 low = std::max(centerSeqId - kAroundRadius, clearedBeforeSeqId) + 1;
    const qint64 high = centerSeqId + kAroundRadius;
    auto database = co_await _database();
    const QVariantList args{conversationId, low, high};
    co_return co_await database->query(
        "SELECT * FROM messages WHERE conversation_id = ? AND is_deleted = 0 AND seq_id BETWEEN ? AND ? "
        "ORDER BY seq_id DESC", args);
}

// Oldest first, unlike the other pages: with a limit, this order returns the rows that directly
// follow afterSeqId instead of the newest ones. Where both bounds are given, the higher one
// decides.
QCoro::Task<QList<QVariantMap>> MessageDao::getMessagesAfter(QString conversationId, qint64 afterSeqId,
                                                             qint64 clearedBeforeSeqId) {
    QByteArray sql = "SELECT * FROM messages WHERE conversation_id = ? AND is_deleted = 0 AND seq_id > ?";
    QVariantList args{conversationId, afterSeqId};
    if (clearedBeforeSeqId >= 1) {
        sql += " AND seq_id > ?";
        args << clearedBeforeSeqId;
    }
    sql += " ORDER BY seq_id ASC LIMIT ?";
    args << kAfterLimit;
    auto database = co_await _database();
    co_return co_await database->query(sql, args);
}

QCoro::Task<QList<QVariantMap>> MessageDao::getMediaMessages(QString conversationId, std::optional<qint64> beforeSeqId) {
    QByteArray sql = "SELECT * FROM messages WHERE conversation_id = ? AND content_type IN (";
    QVariantList args{conversationId};
    bool first = true;
    // One placeholder per type gives "?,?,?", so the list can grow in kMediaContentTypes alone.
    // The types must be added after the conversation id and before the optional bound.
    for (const qint64 type : kMediaContentTypes) {
        if (!first) sql += ',';
        first = false;
        sql += '?';
        args << type;
    }
    sql += ") AND is_deleted = 0 AND is_recalled = 0";
    if (beforeSeqId) {
        sql += " AND seq_id < ?";
        args << *beforeSeqId;
    }
    sql += " ORDER BY seq_id DESC LIMIT ?";
    args << kMediaLimit;
    auto database = co_await _database();
    co_return co_await database->query(sql, args);
}

QCoro::Task<QList<MessageSearchResult>> MessageDao::searchMessages(QString keyword) {
    // Not a coroutine itself; it hands on the task of search(), which owns its parameters by
    // value, so nothing refers back to this call after it returns.
    return search(std::nullopt, std::move(keyword), "searchMessages");
}

QCoro::Task<QList<MessageSearchResult>> MessageDao::searchMessagesInConversation(QString conversationId,
                                                                                 QString keyword) {
    return search(std::move(conversationId), std::move(keyword), "searchMessagesInConversation");
}

// The operation name appears only in the log line and must outlive the task; both callers pass a
// string literal.
QCoro::Task<QList<MessageSearchResult>> MessageDao::search(std::optional<QString> conversationId, QString keyword,
                                                           const char* operation) {
    const QString trimmed = keyword.trimmed();
    // A keyword of spaces alone would otherwise become the pattern %% and match every searchable
    // message.
    if (trimmed.isEmpty()) co_return QList<MessageSearchResult>();
    // A failure to open the database reaches the caller; only the query is caught below.
    auto database = co_await _database();
    QByteArray sql = kSearchColumns;
    QVariantList args;
    if (conversationId) {
        sql += "m.conversation_id = ? AND ";
        args << *conversationId;
    }
    sql += kSearchConditions;
    args << containsPattern(trimmed) << kSearchLimit;
    QString failure;
    try {
        // The rows are also turned into results inside the job, so a row that cannot be converted
        // ends in the catch below like a failed query.
        auto job = [sql, args](SqlConnection& c) {
            QList<MessageSearchResult> results;
            for (const auto& row : c.query(sql, args)) results.append(MessageSearchResult::fromRow(row));
            return results;
        };
        co_return co_await database->run(std::move(job));
    } catch (...) {
        failure = currentExceptionText();
    }
    // Both texts go into a single arg() call, so a "%1" inside the error text is not replaced. The
    // caller gets an empty list and cannot tell a failed search from one without hits.
    printHook(QStringLiteral("[DB] %1 error: %2\n    at MessageDao::%1").arg(QLatin1String(operation), failure));
    co_return QList<MessageSearchResult>();
}

// Recalled messages are counted; only deleted ones are not.
QCoro::Task<qint64> MessageDao::countMessages() {
    auto database = co_await _database();
    const auto rows = co_await database->query("SELECT COUNT(*) AS cnt FROM messages WHERE is_deleted = 0");
    co_return rows.isEmpty() ? 0 : asInt(rows.first().value(QStringLiteral("cnt")));
}

QCoro::Task<std::optional<qint64>> MessageDao::findMessageSeqId(QString conversationId, QString messageId) {
    if (conversationId.isEmpty() || messageId.isEmpty()) co_return std::nullopt;
    auto database = co_await _database();
    const QVariantList args{conversationId, messageId};
    const auto rows = co_await database->query(
        "SELECT seq_id FROM messages WHERE conversation_id = ? AND id = ? AND is_deleted = 0 LIMIT 1", args);
    if (rows.isEmpty()) co_return std::nullopt;
    const qint64 seq = asInt(rows.first().value(QStringLiteral("seq_id")));
    // A stored message that has no sequence number yet is reported like an unknown one, since 0 is
    // no position to jump to.
    if (seq <= 0) co_return std::nullopt;
    co_return seq;
}

QCoro::Task<std::optional<QVariantMap>> MessageDao::getLatestMessagePreview(QString conversationId) {
    auto database = co_await _database();
    // The preview text comes first because its placeholder stands in the SELECT list, ahead of the
    // conversation id in the WHERE clause.
    const QVariantList args{kRecalledPreview, conversationId};
    const auto rows = co_await database->query(
        "SELECT CASE WHEN is_recalled = 1 THEN ? ELSE content END AS display_content, "
        "CASE WHEN is_recalled = 1 THEN 0 ELSE content_type END AS display_content_type "
        "FROM messages WHERE conversation_id = ? AND is_deleted = 0 ORDER BY seq_id DESC LIMIT 1", args);
    // No value means that nothing undeleted is left. A recalled latest message still gives a row,
    // with the replacement text and content type 0.
    if (rows.isEmpty()) co_return std::nullopt;
    co_return rows.first();
}

// Also finds messages marked deleted, unlike findMessageSeqId. An empty stored conversation id
// counts as not found.
QCoro::Task<std::optional<QString>> MessageDao::getConversationIdOfMessage(QString messageId) {
    if (messageId.isEmpty()) co_return std::nullopt;
    auto database = co_await _database();
    const QVariantList args{messageId};
    const auto rows = co_await database->query("SELECT conversation_id FROM messages WHERE id = ? LIMIT 1", args);
    if (rows.isEmpty()) co_return std::nullopt;
    const QVariant id = rows.first().value(QStringLiteral("conversation_id"));
    if (isNullish(id) || id.toString().isEmpty()) co_return std::nullopt;
    co_return id.toString();
}

}  // namespace vontu

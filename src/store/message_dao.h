#pragma once

#include "store/message_search_result.h"
#include "store/store_access.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <exception>
#include <optional>
#include <vector>

namespace vontu {

// What storing a page of one conversation's history changes in its conversation row.
struct ConversationPageUpdate {
    QString conversationId;
    // Above 0: server_max_seq_id becomes at least this.
    qint64 highestSeq = 0;
    // The preview of the page's newest message (last_message_content, last_message_content_type,
    // last_message_time), applied as updateConversation applies them, when previewSeq is above
    // the conversation's cleared mark (messages the user cleared give no preview).
    std::optional<QVariantMap> preview;
    qint64 previewSeq = 0;
};

// One page of a conversation's history with the update of its conversation.
struct ConversationPage {
    QVariantList messages;
    ConversationPageUpdate update;
};

// Data access to the messages table. Message maps go in keyed in camelCase or snake_case (the
// camelCase key wins unless it is absent or null); rows come back keyed by column name.
class MessageDao final {
public:
    explicit MessageDao(DatabaseProvider database);

    // Stores the message (a map without an id is ignored) and, in the same transaction, removes
    // the pending row of its client message id when the message is the user's own. A re-sync
    // never clears is_deleted or is_recalled.
    QCoro::Task<> upsertMessage(QVariantMap message);
    // The same for every map with an id, all in one transaction.
    QCoro::Task<> upsertMessages(QVariantList messages);
    // upsertMessages and then the update of the page's conversation, in the same transaction: a
    // catch-up stores hundreds of pages, and each would otherwise cost three commits and a trip
    // to the worker and back to read the cleared mark.
    QCoro::Task<> upsertConversationPage(QVariantList messages, ConversationPageUpdate update);
    // Several such pages in one transaction, in order; when it fails, each page is tried in a
    // transaction of its own. Per page, what its own upsertConversationPage would have thrown
    // (null: stored).
    QCoro::Task<std::vector<std::exception_ptr>> upsertConversationPages(std::vector<ConversationPage> pages);
    // Conversation id → highest seq_id of its non-deleted messages (only values of at least 1).
    QCoro::Task<QHash<QString, qint64>> getMaxSeqIds();
    // That one conversation's entry of getMaxSeqIds (0 when it has none): one index seek, for
    // callers that poll a single conversation often.
    QCoro::Task<qint64> getMaxSeqId(QString conversationId);
    // Conversation id → the stored sequence number after which the first hole of its stored
    // range begins (deleted rows count as present), for the conversations that have one. History
    // older than the lowest stored number is no hole.
    QCoro::Task<QHash<QString, qint64>> getSeqHoleStarts();
    QCoro::Task<> markRecalled(QString messageId);
    QCoro::Task<> markDeleted(QString messageId);
    QCoro::Task<> deleteMessagesOfConversation(QString conversationId);
    // Newest first, at most limit rows, above afterSeqId (when at least 1), below beforeSeqId
    // and from minSeqId on (when given).
    QCoro::Task<QList<QVariantMap>> getMessagesPage(QString conversationId, int limit,
                                                    std::optional<qint64> beforeSeqId = std::nullopt,
                                                    qint64 afterSeqId = 0,
                                                    std::optional<qint64> minSeqId = std::nullopt);
    // The window of sequence numbers centre-20 .. centre+20 above the cleared point, newest first.
    QCoro::Task<QList<QVariantMap>> getMessagesAround(QString conversationId, qint64 centerSeqId,
                                                      qint64 clearedBeforeSeqId);
    // Catch-up: at most 100 rows above afterSeqId (and above a positive cleared point), oldest first.
    QCoro::Task<QList<QVariantMap>> getMessagesAfter(QString conversationId, qint64 afterSeqId,
                                                     qint64 clearedBeforeSeqId);
    // Images, videos and live photos, newest first, 60 at most.
    QCoro::Task<QList<QVariantMap>> getMediaMessages(QString conversationId,
                                                     std::optional<qint64> beforeSeqId = std::nullopt);
    // Text-like messages containing the keyword (matched literally, ASCII case-insensitive),
    // newest first, 60 at most. Query failures are logged and give an empty list.
    QCoro::Task<QList<MessageSearchResult>> searchMessages(QString keyword);
    QCoro::Task<QList<MessageSearchResult>> searchMessagesInConversation(QString conversationId, QString keyword);
    QCoro::Task<qint64> countMessages();
    QCoro::Task<std::optional<qint64>> findMessageSeqId(QString conversationId, QString messageId);
    // {display_content, display_content_type} of the newest non-deleted message, or none.
    QCoro::Task<std::optional<QVariantMap>> getLatestMessagePreview(QString conversationId);
    QCoro::Task<std::optional<QString>> getConversationIdOfMessage(QString messageId);

    // The complete messages row for a message map.
    static QVariantMap toRow(const QVariantMap& message);
    // "replyTo" (else "reply_to"): text as is, a map as its JSON text, anything else NULL.
    static QVariant encodeReplyTo(const QVariantMap& message);

private:
    QCoro::Task<QList<MessageSearchResult>> search(std::optional<QString> conversationId, QString keyword,
                                                   const char* operation);

    DatabaseProvider _database;
};

}  // namespace vontu

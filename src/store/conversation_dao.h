#pragma once

#include "store/sql_table.h"
#include "store/store_access.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace vontu {

// The preview a conversation shows once its newest message was recalled.
inline const QString kRecalledPreview = QStringLiteral("[消息已撤回]");

// Data access to the conversations table and the "conv_sync_ts" marker. Rows come back keyed by
// column name; the server's conversation maps go in keyed in camelCase (snake_case accepted
// where listed). Operations that may change unread counts tell the unread sink after writing.
class ConversationDao final {
public:
    ConversationDao(DatabaseProvider database, std::function<void()> unreadChanged);

    // Every conversation, pinned first, then by stored last_message_time (newest first), with
    // the preview, time and (for groups) sender name computed from the newest stored message
    // when that is not older than the stored preview.
    QCoro::Task<QList<QVariantMap>> getConversations();
    // The same rows and order with only the columns the chats list shows (and the computed
    // ones), as a table: thousands of rows without a map each.
    QCoro::Task<SqlTable> getConversationList();
    QCoro::Task<std::optional<QVariantMap>> getConversation(QString conversationId);
    // Sets the given columns (null sets NULL). The sequence columns and last_message_time only
    // grow; the preview columns change only together with a last_message_time in the same map
    // that is not older than the stored one. Fires when the map holds unread_count. An empty map
    // or an unknown column is refused (std::invalid_argument) before the database is touched.
    QCoro::Task<> updateConversation(QString conversationId, QVariantMap values);
    // Merges the server's conversation maps into the table (one read and one write, in one
    // transaction, retried when the file is locked); fires once afterwards.
    QCoro::Task<> upsertConversations(QVariantList conversations);
    QCoro::Task<QSet<QString>> getConversationIdsWithMessages(QStringList conversationIds);
    QCoro::Task<> setConversationSyncTimestamp(qint64 value);
    QCoro::Task<qint64> getConversationSyncTimestamp();
    // {id, read_seq_id} of every conversation with a read point above 0.
    QCoro::Task<QList<QVariantMap>> getReadPoints();
    QCoro::Task<> updatePeerReadSeq(QString conversationId, qint64 seqId);
    QCoro::Task<> updateServerMaxSeq(QString conversationId, qint64 seqId);
    QCoro::Task<> updateMyDeviceReadSeq(QString conversationId, qint64 seqId);
    // The row with its member and read-cache rows, in one transaction; messages stay. Fires.
    QCoro::Task<> deleteConversation(QString conversationId);
    QCoro::Task<> savePinnedMessages(QString conversationId, QVariantList pins);
    QCoro::Task<QList<QVariantMap>> getPinnedMessages(QString conversationId);
    QCoro::Task<> removePinnedMessage(QString conversationId, QString messageId);
    QCoro::Task<> clearUnread(QString conversationId);
    // Clears the conversation's stored history for good, in one transaction: the cleared-before
    // point becomes the larger of the stored one and the highest non-deleted seq_id, every message
    // row up to it goes, the preview, its type and time are emptied (past the rule that they only
    // move forward), unread becomes 0 and the mentions "[]". Rows stored above the point stay; the
    // point never goes down. Yields the point (0 for an unknown conversation, which is left alone
    // apart from its messages). Fires.
    QCoro::Task<qint64> clearHistory(QString conversationId);
    QCoro::Task<qint64> getTotalUnread();
    QCoro::Task<qint64> getLatestMessageTime();
    // A text that is blank after trimming (or none) clears the draft; any other is kept as is.
    QCoro::Task<> saveDraft(QString conversationId, std::optional<QString> text);
    QCoro::Task<std::optional<QString>> getDraft(QString conversationId);
    QCoro::Task<qint64> getClearedBeforeSeq(QString conversationId);
    QCoro::Task<std::optional<QString>> getPeerRemark(QString conversationId);
    QCoro::Task<QList<QVariantMap>> getChannelConversations();
    QCoro::Task<QList<QVariantMap>> getSavedGroups();
    QCoro::Task<std::optional<QVariantMap>> getConversationByPeer(QString userId);

    // The column names of the conversations table, in schema order.
    static const QStringList& columns();
    // The SQL of getConversations (parameter 1: the preview text of a recalled message).
    static QByteArray listSql();
    // The SQL of getConversationList.
    static QByteArray listShownSql();

private:
    QCoro::Task<std::shared_ptr<Database>> db() { return _database(); }
    void fireUnreadChanged();

    DatabaseProvider _database;
    std::function<void()> _unreadChanged;
};

}  // namespace vontu

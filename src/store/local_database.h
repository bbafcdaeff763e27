#pragma once

#include "store/conversation_dao.h"
#include "store/database.h"
#include "store/database_helper.h"
#include "store/local_tables_dao.h"
#include "store/message_dao.h"
#include "store/moments_cache_dao.h"

#include "platform/async.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <deque>
#include <memory>
#include <optional>

namespace vontu {

class Database;

struct LocalDatabaseOptions {
    // Folder of the files; empty: the platform's per-user application support folder.
    QString folder;
    // How long a connection waits for another connection's lock.
    int busyTimeoutMs = 5000;
    // Journal pages after which the file is checkpointed (DatabaseOptions::checkpointFrames).
    int checkpointFrames = DatabaseOptions{}.checkpointFrames;
};

// The single entry to the signed-in user's SQLite file: chooses and opens the file of the
// current user ("vontu_<user id>_v2.db", or "vontu_v2.db" while no user is set) in the
// application support folder, creates or upgrades its schema, hands out the data-access objects
// and publishes the unread-changed and mentions-cleared streams. Most operations forward to the
// data-access operation of the same name. Main thread only.
class LocalDatabase final : public QObject {
    Q_OBJECT
public:
    using Options = LocalDatabaseOptions;

    // The process-wide facade; creating it opens nothing.
    static LocalDatabase& instance();

    explicit LocalDatabase(Options options = {}, QObject* parent = nullptr);
    ~LocalDatabase() override;

    // The open database; opens the current user's file first when none is open. Concurrent
    // callers share one open. Throws StoreError when opening fails (nothing is kept then, and
    // the next call tries again).
    QCoro::Task<std::shared_ptr<Database>> database();
    // Makes userId the current user and opens that user's file, closing another user's file
    // first; nothing happens when that user's file is open already. An id with anything but
    // letters, digits, "_" and "-" is refused (StoreError) before anything changes.
    QCoro::Task<> openForUser(QString userId);
    // Logout: empties the friends table of the open file, closes it and forgets the user.
    QCoro::Task<> closeForLogout();
    // Sets mentioned_seq_ids to "[]" and emits the id on mentionsClearedStream; "" does nothing.
    QCoro::Task<> clearMentions(QString conversationId);

    std::optional<QString> currentUserId() const { return _currentUserId; }
    bool hasOpenDatabase() const { return _db != nullptr; }
    QString folder() const;
    QString filePathFor(const std::optional<QString>& userId) const;
    // What the last successful open found and did.
    std::optional<SchemaReport> lastSchemaReport() const { return _lastReport; }
    static bool isValidUserId(const QString& userId);

    // The data-access objects, created on first use.
    ConversationDao& conversationDao();
    MessageDao& messageDao();
    LocalTablesDao& localTablesDao();
    MomentsCacheDao& momentsCache();

    // ---- Conversations
    QCoro::Task<QList<QVariantMap>> getConversations() { return conversationDao().getConversations(); }
    QCoro::Task<SqlTable> getConversationList() { return conversationDao().getConversationList(); }
    QCoro::Task<std::optional<QVariantMap>> getConversation(QString id) { return conversationDao().getConversation(std::move(id)); }
    // Writes the columns and then tells conversationColumnsStoredStream.
    QCoro::Task<> updateConversation(QString id, QVariantMap values);
    QCoro::Task<> upsertConversations(QVariantList conversations) { return conversationDao().upsertConversations(std::move(conversations)); }
    QCoro::Task<QSet<QString>> getConversationIdsWithMessages(QStringList ids) { return conversationDao().getConversationIdsWithMessages(std::move(ids)); }
    QCoro::Task<> setConversationSyncTimestamp(qint64 value) { return conversationDao().setConversationSyncTimestamp(value); }
    QCoro::Task<qint64> getConversationSyncTimestamp() { return conversationDao().getConversationSyncTimestamp(); }
    QCoro::Task<QList<QVariantMap>> getReadPoints() { return conversationDao().getReadPoints(); }
    QCoro::Task<> updatePeerReadSeq(QString id, qint64 seq) { return conversationDao().updatePeerReadSeq(std::move(id), seq); }
    QCoro::Task<> updateServerMaxSeq(QString id, qint64 seq) { return conversationDao().updateServerMaxSeq(std::move(id), seq); }
    QCoro::Task<> updateMyDeviceReadSeq(QString id, qint64 seq) { return conversationDao().updateMyDeviceReadSeq(std::move(id), seq); }
    QCoro::Task<> deleteConversation(QString id) { return conversationDao().deleteConversation(std::move(id)); }
    QCoro::Task<> clearUnread(QString id) { return conversationDao().clearUnread(std::move(id)); }
    QCoro::Task<qint64> clearHistory(QString id) { return conversationDao().clearHistory(std::move(id)); }
    QCoro::Task<qint64> getTotalUnread() { return conversationDao().getTotalUnread(); }
    QCoro::Task<qint64> getLatestMessageTime() { return conversationDao().getLatestMessageTime(); }
    QCoro::Task<> savePinnedMessages(QString id, QVariantList pins) { return conversationDao().savePinnedMessages(std::move(id), std::move(pins)); }
    QCoro::Task<QList<QVariantMap>> getPinnedMessages(QString id) { return conversationDao().getPinnedMessages(std::move(id)); }
    QCoro::Task<> removePinnedMessage(QString id, QString messageId) { return conversationDao().removePinnedMessage(std::move(id), std::move(messageId)); }
    // Stores the draft and then tells draftSavedStream.
    QCoro::Task<> saveDraft(QString id, std::optional<QString> text);
    QCoro::Task<std::optional<QString>> getDraft(QString id) { return conversationDao().getDraft(std::move(id)); }
    QCoro::Task<qint64> getClearedBeforeSeq(QString id) { return conversationDao().getClearedBeforeSeq(std::move(id)); }
    QCoro::Task<std::optional<QString>> getPeerRemark(QString id) { return conversationDao().getPeerRemark(std::move(id)); }
    QCoro::Task<QList<QVariantMap>> getChannelConversations() { return conversationDao().getChannelConversations(); }
    QCoro::Task<QList<QVariantMap>> getSavedGroups() { return conversationDao().getSavedGroups(); }
    QCoro::Task<std::optional<QVariantMap>> getConversationByPeer(QString userId) { return conversationDao().getConversationByPeer(std::move(userId)); }

    // ---- Messages
    QCoro::Task<> upsertMessage(QVariantMap message) { return messageDao().upsertMessage(std::move(message)); }
    QCoro::Task<> upsertMessages(QVariantList messages) { return messageDao().upsertMessages(std::move(messages)); }
    QCoro::Task<> upsertConversationPage(QVariantList messages, ConversationPageUpdate update) {
        return messageDao().upsertConversationPage(std::move(messages), std::move(update));
    }
    QCoro::Task<std::vector<std::exception_ptr>> upsertConversationPages(std::vector<ConversationPage> pages) {
        return messageDao().upsertConversationPages(std::move(pages));
    }
    QCoro::Task<QHash<QString, qint64>> getMaxSeqIds() { return messageDao().getMaxSeqIds(); }
    QCoro::Task<qint64> getMaxSeqId(QString id) { return messageDao().getMaxSeqId(std::move(id)); }
    QCoro::Task<QHash<QString, qint64>> getSeqHoleStarts() { return messageDao().getSeqHoleStarts(); }
    QCoro::Task<qint64> countMessages() { return messageDao().countMessages(); }
    QCoro::Task<> markRecalled(QString messageId) { return messageDao().markRecalled(std::move(messageId)); }
    QCoro::Task<> markDeleted(QString messageId) { return messageDao().markDeleted(std::move(messageId)); }
    QCoro::Task<> deleteMessagesOfConversation(QString id) { return messageDao().deleteMessagesOfConversation(std::move(id)); }
    QCoro::Task<QList<QVariantMap>> getMessagesPage(QString id, int limit, std::optional<qint64> beforeSeqId = std::nullopt,
                                                    qint64 afterSeqId = 0, std::optional<qint64> minSeqId = std::nullopt) {
        return messageDao().getMessagesPage(std::move(id), limit, beforeSeqId, afterSeqId, minSeqId);
    }
    QCoro::Task<QList<QVariantMap>> getMessagesAround(QString id, qint64 centerSeqId, qint64 clearedBeforeSeqId) {
        return messageDao().getMessagesAround(std::move(id), centerSeqId, clearedBeforeSeqId);
    }
    QCoro::Task<QList<QVariantMap>> getMessagesAfter(QString id, qint64 afterSeqId, qint64 clearedBeforeSeqId) {
        return messageDao().getMessagesAfter(std::move(id), afterSeqId, clearedBeforeSeqId);
    }
    QCoro::Task<QList<QVariantMap>> getMediaMessages(QString id, std::optional<qint64> beforeSeqId = std::nullopt) {
        return messageDao().getMediaMessages(std::move(id), beforeSeqId);
    }
    QCoro::Task<QList<MessageSearchResult>> searchMessages(QString keyword) { return messageDao().searchMessages(std::move(keyword)); }
    QCoro::Task<QList<MessageSearchResult>> searchMessagesInConversation(QString id, QString keyword) {
        return messageDao().searchMessagesInConversation(std::move(id), std::move(keyword));
    }
    QCoro::Task<std::optional<qint64>> findMessageSeqId(QString id, QString messageId) { return messageDao().findMessageSeqId(std::move(id), std::move(messageId)); }
    QCoro::Task<std::optional<QVariantMap>> getLatestMessagePreview(QString id) { return messageDao().getLatestMessagePreview(std::move(id)); }
    QCoro::Task<std::optional<QString>> getConversationIdOfMessage(QString messageId) { return messageDao().getConversationIdOfMessage(std::move(messageId)); }

    // ---- Other tables
    QCoro::Task<> savePendingMessage(QString clientMessageId, QString conversationId, QString content, qint64 contentType,
                                     QString payload, std::optional<QString> senderId,
                                     std::optional<QString> replyToJson = std::nullopt) {
        return localTablesDao().savePendingMessage(std::move(clientMessageId), std::move(conversationId), std::move(content),
                                                   contentType, std::move(payload), std::move(senderId), std::move(replyToJson));
    }
    QCoro::Task<> updatePendingSendStatus(QString clientMessageId, int status) { return localTablesDao().updatePendingSendStatus(std::move(clientMessageId), status); }
    QCoro::Task<> deletePendingMessage(QString clientMessageId) { return localTablesDao().deletePendingMessage(std::move(clientMessageId)); }
    QCoro::Task<QList<QVariantMap>> getPendingMessages(std::optional<QString> id = std::nullopt) { return localTablesDao().getPendingMessages(std::move(id)); }
    QCoro::Task<> replaceGroupMembers(QString id, QVariantList members) { return localTablesDao().replaceGroupMembers(std::move(id), std::move(members)); }
    QCoro::Task<> upsertGroupMembers(QString id, QVariantList members) { return localTablesDao().upsertGroupMembers(std::move(id), std::move(members)); }
    QCoro::Task<QList<QVariantMap>> getGroupMembers(QString id) { return localTablesDao().getGroupMembers(std::move(id)); }
    QCoro::Task<> updateMemberNickname(QString id, QString userId, std::optional<QString> nickname) {
        return localTablesDao().updateMemberNickname(std::move(id), std::move(userId), std::move(nickname));
    }
    QCoro::Task<> deleteGroupMember(QString id, QString userId) { return localTablesDao().deleteGroupMember(std::move(id), std::move(userId)); }
    QCoro::Task<> saveGroupReadCache(QString id, QVariantMap readMap) { return localTablesDao().saveGroupReadCache(std::move(id), std::move(readMap)); }
    QCoro::Task<QHash<QString, qint64>> getGroupReadCache(QString id) { return localTablesDao().getGroupReadCache(std::move(id)); }
    QCoro::Task<> upsertJoinRequest(QVariantMap request) { return localTablesDao().upsertJoinRequest(std::move(request)); }
    QCoro::Task<QList<QVariantMap>> getFriends() { return localTablesDao().getFriends(); }
    QCoro::Task<QStringList> getFriendIds() { return localTablesDao().getFriendIds(); }
    QCoro::Task<qint64> getFriendSyncVersion() { return localTablesDao().getFriendSyncVersion(); }
    QCoro::Task<> upsertFriends(QVariantList friends) { return localTablesDao().upsertFriends(std::move(friends)); }
    QCoro::Task<> deleteFriends(QStringList userIds) { return localTablesDao().deleteFriends(std::move(userIds)); }
    QCoro::Task<> upsertSticker(QVariantMap sticker) { return localTablesDao().upsertSticker(std::move(sticker)); }
    QCoro::Task<QList<QVariantMap>> getFavoriteStickers() { return localTablesDao().getFavoriteStickers(); }
    QCoro::Task<> deleteSticker(QString stickerId) { return localTablesDao().deleteSticker(std::move(stickerId)); }

signals:
    // Unread counts may have changed (fired after the write).
    void unreadChangedStream();
    // The mention markers of this conversation were cleared.
    void mentionsClearedStream(const QString& conversationId);
    // The conversation's draft was stored: its text, or a null value for none (a blank text is
    // stored as none).
    void draftSavedStream(const QString& conversationId, const QVariant& draft);
    // Columns of the conversation were written through updateConversation (snake_case names, the
    // values as stored).
    void conversationColumnsStoredStream(const QString& conversationId, const QVariantMap& columns);

private:
    class Guard;
    QCoro::Task<> lock();
    void unlock();
    // Opens the current user's file; the caller holds the lock.
    QCoro::Task<> openCurrent();

    Options _options;
    std::optional<QString> _currentUserId;
    std::shared_ptr<Database> _db;
    std::optional<SchemaReport> _lastReport;

    // Opens, switches and closes run one at a time, in call order.
    bool _locked = false;
    std::deque<Completion<>> _lockWaiters;

    std::unique_ptr<ConversationDao> _conversationDao;
    std::unique_ptr<MessageDao> _messageDao;
    std::unique_ptr<LocalTablesDao> _localTablesDao;
    std::unique_ptr<MomentsCacheDao> _momentsCacheDao;
};

}  // namespace vontu

#pragma once

#include "store/store_access.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace vontu {

// Data access to the tables that hold neither conversations nor messages: pending outgoing
// messages, group members and their read points, join requests, friends with the
// "friend_sync_version" marker, and favourite stickers. Input maps are keyed in camelCase (some
// snake_case fallbacks); rows come back keyed by column name. A value of the wrong kind where
// text is expected fails the whole operation; batches are single transactions.
class LocalTablesDao final {
public:
    explicit LocalTablesDao(DatabaseProvider database);

    // Pending messages. Saving a client message id again starts it over (retry 0, waiting).
    QCoro::Task<> savePendingMessage(QString clientMessageId, QString conversationId, QString content,
                                     qint64 contentType, QString payload, std::optional<QString> senderId,
                                     std::optional<QString> replyToJson = std::nullopt);
    // 0 waiting, 1 failed.
    QCoro::Task<> updatePendingSendStatus(QString clientMessageId, int status);
    QCoro::Task<> deletePendingMessage(QString clientMessageId);
    QCoro::Task<> incrementPendingRetry(QString clientMessageId);
    // Oldest first; only that conversation's rows when an id is given.
    QCoro::Task<QList<QVariantMap>> getPendingMessages(std::optional<QString> conversationId = std::nullopt);

    // Group members. replace: the stored list becomes exactly the given members (an empty list
    // keeps the stored ones); upsert: adds or replaces the given members, others stay.
    QCoro::Task<> replaceGroupMembers(QString conversationId, QVariantList members);
    QCoro::Task<> upsertGroupMembers(QString conversationId, QVariantList members);
    // Highest role first.
    QCoro::Task<QList<QVariantMap>> getGroupMembers(QString conversationId);
    QCoro::Task<> updateMemberNickname(QString conversationId, QString userId, std::optional<QString> nickname);
    QCoro::Task<> deleteGroupMember(QString conversationId, QString userId);
    // readMap: user id → read point.
    QCoro::Task<> saveGroupReadCache(QString conversationId, QVariantMap readMap);
    QCoro::Task<QHash<QString, qint64>> getGroupReadCache(QString conversationId);

    QCoro::Task<> upsertJoinRequest(QVariantMap request);

    // Friends; getFriends gives each friend's map as the server sent it.
    QCoro::Task<> upsertFriends(QVariantList friends);
    QCoro::Task<QList<QVariantMap>> getFriends();
    // The id of each stored friend as its map gives it ("userId", "" when the map has none; the
    // row's user_id when the stored JSON cannot be read), in the order of getFriends. Read in
    // SQL: pruning a large list need not decode every stored map.
    QCoro::Task<QStringList> getFriendIds();
    QCoro::Task<> deleteFriends(QStringList userIds);
    QCoro::Task<qint64> getFriendSyncVersion();
    QCoro::Task<> setFriendSyncVersion(qint64 version);

    // Favourite stickers.
    QCoro::Task<> upsertSticker(QVariantMap sticker);
    QCoro::Task<QList<QVariantMap>> getFavoriteStickers();
    QCoro::Task<> deleteSticker(QString stickerId);

private:
    DatabaseProvider _database;
};

}  // namespace vontu

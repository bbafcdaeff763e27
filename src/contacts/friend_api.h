#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace vontu {

class ApiClient;
class LocalDatabase;

// The one client of the server's friend and user endpoints (/api/friend/..., /api/user/...).
// Every operation is one request through the shared ApiClient and completes with the server's
// JSON body as a result map ({"success", "message", "data", ...}); nothing throws. A failure of
// the HTTP client becomes apiErrorResult's map, anything else (a body that is not a JSON object,
// a store error) {"success": false, "message": "Unknown Error: <text>"}. Nothing is logged here:
// callers log and show what they need.
//
// Only getFriendList writes the local friends table, and only for the user who was signed in when
// it asked: a reply that arrives after the store switched to another user writes nothing.
//
// The object holds no state; instance() is a convenience, any number may exist.
class FriendApi final {
public:
    explicit FriendApi(ApiClient* client = nullptr, LocalDatabase* store = nullptr);
    static FriendApi& instance();

    // "success" counts only when it is the JSON boolean true.
    static bool succeeded(const QVariantMap& result);

    // GET /api/friend/list. On success with a list in "data", upserts the list into the friends
    // table and deletes the stored friends whose "userId" the list no longer holds.
    QCoro::Task<QVariantMap> getFriendList();
    // getFriendList, then whether it succeeded.
    QCoro::Task<bool> refreshFriendList();
    // GET /api/friend/sync?afterVersion=V&limit=50: {friends, allFriendIds, latestVersion, hasMore}.
    QCoro::Task<QVariantMap> syncFriends(qint64 afterVersion);
    // GET /api/friend/requests: the pending requests sent to the user.
    QCoro::Task<QVariantMap> getPendingFriendRequests();
    // GET /api/friend/requests/all: every request sent to the user, whatever became of it.
    QCoro::Task<QVariantMap> getAllFriendRequests();
    QCoro::Task<QVariantMap> acceptFriendRequest(QString requestId);
    QCoro::Task<QVariantMap> rejectFriendRequest(QString requestId, bool permanent);
    // The optional ids go into the body only when given.
    QCoro::Task<QVariantMap> sendFriendRequest(QString toUserId, QString message,
                                               std::optional<QString> fromGroupId = std::nullopt,
                                               std::optional<QString> sourceCardMessageId = std::nullopt);
    QCoro::Task<QVariantMap> blockFriend(QString friendId);
    QCoro::Task<QVariantMap> unblockFriend(QString friendId);
    // DELETE /api/friend/<friend's user id>.
    QCoro::Task<QVariantMap> deleteFriend(QString friendId);
    // GET /api/friend/check/<user id>: {isFriend, conversationId?, blockedAt?}.
    QCoro::Task<QVariantMap> checkFriend(QString peerId);
    // GET /api/user/<user id or invite code>: the user map.
    QCoro::Task<QVariantMap> getUserInfo(QString userId);
    // GET /api/user/search?keyword=K: a list of user maps.
    QCoro::Task<QVariantMap> searchUsers(QString keyword);
    // Every stored friend, ordered by display name. Fails with the store's error.
    QCoro::Task<QList<QVariantMap>> getLocalFriends();

    // The path of a resource named by an id from outside (a QR code, a link, a server record):
    // the id is percent-encoded as one segment, so "/", "?" or "&" inside it cannot reach another
    // endpoint or add parameters. "", "." and ".." name no resource (HTTP removes dot segments
    // from a path, so they would reach the endpoint above): nullopt.
    static std::optional<QString> pathWithId(const QString& prefix, const QString& id);

private:
    QCoro::Task<QVariantMap> request(QString method, QString path, QVariantMap query = {}, QVariant body = {});
    QCoro::Task<QVariantMap> requestById(QString method, QString prefix, QString id);
    ApiClient& client() const;
    LocalDatabase& store() const;

    ApiClient* _client;
    LocalDatabase* _store;
};

// The ids of the stored friends (LocalDatabase::getFriendIds) that are not among keep; empty ids
// are never chosen. Table order.
QStringList friendIdsMissingFrom(const QStringList& stored, const QSet<QString>& keep);

}  // namespace vontu

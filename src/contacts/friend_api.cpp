/*
 * Turns calls into HTTP requests and their answers into result maps. The endpoint methods build a
 * verb and a path, some with a query or a body, and pass them to request(), either directly or
 * through requestById() when an id is part of the path. request() catches what goes wrong on the
 * way, so callers look at the map and need no handler; only the read of the local table passes a
 * store error on as an exception. getFriendList() goes further than the others: it brings the
 * stored friends in line with the answer, comparing the signed-in user before each store step.
 */
#include "contacts/friend_api.h"

#include "net/api_client.h"
#include "net/api_helpers.h"
#include "platform/async.h"
#include "store/local_database.h"

#include <QSet>
#include <QUrl>

#include <stdexcept>

namespace vontu {

namespace {

constexpr int kSyncPageLimit = 50;

const QString kFriend = QStringLiteral("/api/friend");
const QString kUser = QStringLiteral("/api/user");

QVariantMap unknownError(const QString& text) {
    return {{QStringLiteral("success"), false}, {QStringLiteral("message"), QStringLiteral("Unknown Error: ") + text}};
}

// The body of an answer, which must be a JSON object; a failed request becomes its error map.
QVariantMap bodyOf(const ApiResult& result) {
    // The error is dereferenced only for a result that is not ok, and data() is read only after
    // that test.
    if (!result.ok()) return apiErrorResult(*result.error);
    const QVariant data = result.data();
    // toMap() on a list or a string would quietly give an empty map; throwing keeps the reason,
    // which request() puts into the message.
    if (data.typeId() != QMetaType::QVariantMap) throw std::runtime_error("the answer is not a JSON object");
    return data.toMap();
}

}  // namespace

// Stored "a", "", "b" with keep {"b"} gives "a". An empty keep gives every non-empty stored id,
// which is how an empty server list empties the table.
QStringList friendIdsMissingFrom(const QStringList& stored, const QSet<QString>& keep) {
    QStringList gone;
    for (const QString& id : stored)
        if (!id.isEmpty() && !keep.contains(id)) gone.append(id);
    return gone;
}

FriendApi::FriendApi(ApiClient* client, LocalDatabase* store) : _client(client), _store(store) {}

FriendApi& FriendApi::instance() {
    static FriendApi api;
    return api;
}

// A null pointer means the shared instance, looked up at each use and not in the constructor, so
// making a FriendApi touches neither shared object.
ApiClient& FriendApi::client() const {
    return _client ? *_client : ApiClient::instance();
}

LocalDatabase& FriendApi::store() const {
    return _store ? *_store : LocalDatabase::instance();
}

// The type is tested first because toBool() alone would also accept the number 1 or the string
// "true". A missing key gives an invalid variant and so false.
bool FriendApi::succeeded(const QVariantMap& result) {
    const QVariant v = result.value(QStringLiteral("success"));
    return v.typeId() == QMetaType::Bool && v.toBool();
}

// For the prefix "/api/friend" the id "a/b" gives "/api/friend/a%2Fb". The encoded bytes are plain
// ASCII, so fromLatin1() loses nothing.
std::optional<QString> FriendApi::pathWithId(const QString& prefix, const QString& id) {
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String("..")) return std::nullopt;
    return prefix + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(id));
}

// The strings are taken by value because a coroutine outlives the call that started it: references
// to a caller's temporaries would dangle after the first wait. A refused id ends here with an
// error map and no request.
QCoro::Task<QVariantMap> FriendApi::requestById(QString method, QString prefix, QString id) {
    const std::optional<QString> path = pathWithId(prefix, id);
    if (!path) co_return unknownError(QStringLiteral("not a valid id: ") + id);
    QCoro::Task<QVariantMap> asked = request(method, *path);
    co_return co_await std::move(asked);
}

// The try block spans the sending and the reading of the body, so an exception from either becomes
// a map with "success" false.
QCoro::Task<QVariantMap> FriendApi::request(QString method, QString path, QVariantMap query, QVariant body) {
    try {
        ApiRequest r;
        r.method = std::move(method);
        r.path = std::move(path);
        r.query = std::move(query);
        r.body = std::move(body);
        const ApiResult result = co_await client().send(std::move(r));
        co_return bodyOf(result);
    } catch (...) {
        co_return unknownError(currentExceptionText());
    }
}

QCoro::Task<QVariantMap> FriendApi::getFriendList() {
    // The friends table is per user: what the server says about one account must not land in (or
    // prune) the table of the account that is signed in when the answer comes.
    LocalDatabase& db = store();
    // Read before the request starts: read after the wait, it could already be the new account,
    // and the comparisons below would find no difference.
    const std::optional<QString> owner = db.currentUserId();
    QCoro::Task<QVariantMap> asked = request(QStringLiteral("GET"), kFriend + QStringLiteral("/list"));
    QVariantMap body = co_await std::move(asked);
    const QVariant data = body.value(QStringLiteral("data"));
    // An answer without a list goes back untouched. Treated as an empty list, it would delete
    // every stored friend.
    if (!succeeded(body) || data.typeId() != QMetaType::QVariantList) co_return body;
    try {
        const QVariantList friends = data.toList();
        QSet<QString> keep;
        for (const QVariant& f : friends) {
            const QString id = stringOrEmpty(f.toMap().value(QStringLiteral("userId")));
            // A record without a "userId" adds nothing to keep.
            if (!id.isEmpty()) keep.insert(id);
        }
        // The user can change during any wait, so the test is repeated after each one that another
        // store step follows. The caller still gets the body, since the request itself was
        // answered.
        if (db.currentUserId() != owner) co_return body;
        co_await db.upsertFriends(friends);
        if (db.currentUserId() != owner) co_return body;
        const QStringList stored = co_await db.getFriendIds();
        if (db.currentUserId() != owner) co_return body;
        const QStringList gone = friendIdsMissingFrom(stored, keep);
        if (!gone.isEmpty()) co_await db.deleteFriends(gone);
        co_return body;
    } catch (...) {
        // A store error replaces the server's body, so refreshFriendList() is also false when the
        // list arrived but could not be stored.
        co_return unknownError(currentExceptionText());
    }
}

QCoro::Task<bool> FriendApi::refreshFriendList() {
    co_return succeeded(co_await getFriendList());
}

// Not a coroutine itself: it returns request()'s task, whose parameters are copies, so no argument
// has to outlive this call. The other methods that simply return a request work the same way.
QCoro::Task<QVariantMap> FriendApi::syncFriends(qint64 afterVersion) {
    return request(QStringLiteral("GET"), kFriend + QStringLiteral("/sync"),
                   {{QStringLiteral("afterVersion"), afterVersion}, {QStringLiteral("limit"), kSyncPageLimit}});
}

QCoro::Task<QVariantMap> FriendApi::getPendingFriendRequests() {
    return request(QStringLiteral("GET"), kFriend + QStringLiteral("/requests"));
}

QCoro::Task<QVariantMap> FriendApi::getAllFriendRequests() {
    return request(QStringLiteral("GET"), kFriend + QStringLiteral("/requests/all"));
}

QCoro::Task<QVariantMap> FriendApi::acceptFriendRequest(QString requestId) {
    return request(QStringLiteral("POST"), kFriend + QStringLiteral("/accept"), {},
                   QVariantMap{{QStringLiteral("requestId"), requestId}});
}

QCoro::Task<QVariantMap> FriendApi::rejectFriendRequest(QString requestId, bool permanent) {
    return request(QStringLiteral("POST"), kFriend + QStringLiteral("/reject"), {},
                   QVariantMap{{QStringLiteral("requestId"), requestId}, {QStringLiteral("permanent"), permanent}});
}

QCoro::Task<QVariantMap> FriendApi::sendFriendRequest(QString toUserId, QString message, std::optional<QString> fromGroupId,
                                                      std::optional<QString> sourceCardMessageId) {
    QVariantMap body{{QStringLiteral("toUserId"), toUserId}, {QStringLiteral("message"), message}};
    if (fromGroupId) body.insert(QStringLiteral("fromGroupId"), *fromGroupId);
    if (sourceCardMessageId) body.insert(QStringLiteral("sourceCardMessageId"), *sourceCardMessageId);
    return request(QStringLiteral("POST"), kFriend + QStringLiteral("/request"), {}, body);
}

QCoro::Task<QVariantMap> FriendApi::blockFriend(QString friendId) {
    return request(QStringLiteral("POST"), kFriend + QStringLiteral("/block"), {},
                   QVariantMap{{QStringLiteral("friendId"), friendId}});
}

QCoro::Task<QVariantMap> FriendApi::unblockFriend(QString friendId) {
    return request(QStringLiteral("POST"), kFriend + QStringLiteral("/unblock"), {},
                   QVariantMap{{QStringLiteral("friendId"), friendId}});
}

QCoro::Task<QVariantMap> FriendApi::deleteFriend(QString friendId) {
    return requestById(QStringLiteral("DELETE"), kFriend, friendId);
}

QCoro::Task<QVariantMap> FriendApi::checkFriend(QString peerId) {
    return requestById(QStringLiteral("GET"), kFriend + QStringLiteral("/check"), peerId);
}

QCoro::Task<QVariantMap> FriendApi::getUserInfo(QString userId) {
    return requestById(QStringLiteral("GET"), kUser, userId);
}

// The keyword "C++ & Qt" is sent as "C%2B%2B%20%26%20Qt". It travels inside the path argument, and
// the query map stays empty.
QCoro::Task<QVariantMap> FriendApi::searchUsers(QString keyword) {
    // Encoded here rather than as a query item: a "+" must reach the server as itself, not as a
    // space, and "&", "=" or "#" must stay inside the value.
    return request(QStringLiteral("GET"),
                   kUser + QStringLiteral("/search?keyword=") + QString::fromLatin1(QUrl::toPercentEncoding(keyword)));
}

QCoro::Task<QList<QVariantMap>> FriendApi::getLocalFriends() {
    co_return co_await store().getFriends();
}

}  // namespace vontu

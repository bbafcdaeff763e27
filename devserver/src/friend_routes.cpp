/*
 * Answers the friend endpoints from the database and turns joined rows into the JSON maps the
 * client keeps. A friendship is two rows, one for each direction, and each row carries the version
 * its owner reached when the row last changed. befriend, setBlocked and deleteFriend raise the
 * owner's version, and friendSync relies on it to find what changed. Sending, accepting and
 * deleting also push a frame to the other user through the hub. Helpers that can refuse return an
 * empty optional and set a reply or a flag, which the handler must check before it uses the value.
 */
#include "friend_routes.h"

#include "api_router.h"
#include "channel_routes.h"
#include "dev_db.h"
#include "http_types.h"
#include "link_hub.h"
#include "message_routes.h"
#include "server_context.h"

#include <QDateTime>
#include <QJsonArray>

#include <algorithm>
#include <optional>

namespace devserver {

namespace {

constexpr int kSyncPageLimit = 50;
// Compared with QString::size(), which counts UTF-16 units: 200 pass and 201 are refused, and an
// emoji outside the basic plane counts as two.
constexpr int kMaxRequestMessage = 200;
constexpr qint64 kFirstBulkUserId = 900000;

// These numbers are stored in friend_requests.status and sent to the client unchanged. Several SQL
// texts here write 0, 1 and 3 out as literals, so a changed value must be changed there and in
// stored rows too.
enum RequestStatus { kPending = 0, kAccepted = 1, kRejected = 2, kRejectedForGood = 3 };

qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

// The common start of the friend queries. Callers append their own WHERE, so the text ends in a
// space and the aliases f and u must stay. The inner join leaves out a friend who has no users
// row.
const char* kFriendColumns =
    "SELECT f.rowid AS fid, f.friend_id, f.remark, f.created_at, f.version, f.blocked_at, u.username, u.nickname, u.avatar "
    "FROM friendships f JOIN users u ON u.id = f.friend_id ";

// A friend as the client keeps it: {id (the friendship, as text), userId, username, displayName,
// avatarUrl, remark, conversationId, createdAt, version, blockedAt (only while blocked)}.
QJsonObject friendMap(const QString& userId, const QVariantMap& row) {
    // The friend's user id, not the friendship's: the map's "id" comes from the rowid, while
    // "userId" and the conversation id are built from this one.
    const QString id = row.value(QStringLiteral("friend_id")).toString();
    QJsonObject f{{"id", QString::number(row.value(QStringLiteral("fid")).toLongLong())},
                  {"userId", id},
                  {"username", row.value(QStringLiteral("username")).toString()},
                  {"displayName", row.value(QStringLiteral("nickname")).toString()},
                  {"avatarUrl", row.value(QStringLiteral("avatar")).toString()},
                  {"remark", row.value(QStringLiteral("remark")).toString()},
                  {"conversationId", MessagePeer::directConversationId(userId, id)},
                  {"createdAt", row.value(QStringLiteral("created_at")).toLongLong()},
                  {"version", row.value(QStringLiteral("version")).toLongLong()}};
    // A NULL column arrives as a null variant, and toLongLong would turn that into 0. Leaving the
    // key out keeps "not blocked" apart from a time.
    const QVariant blocked = row.value(QStringLiteral("blocked_at"));
    if (blocked.isValid() && !blocked.isNull()) f.insert(QStringLiteral("blockedAt"), blocked.toLongLong());
    return f;
}

// Joined on the sender, so the username, nickname and avatar are those of the user who asked,
// whoever reads the request. As with kFriendColumns, callers append the WHERE.
const char* kRequestColumns =
    "SELECT r.id, r.from_user_id, r.to_user_id, r.message, r.status, r.created_at, r.from_group_id, r.source_card_message_id, "
    "u.username, u.nickname, u.avatar FROM friend_requests r JOIN users u ON u.id = r.from_user_id ";

// {id, fromUserId, fromUserDisplayName, fromUserUsername, fromUserAvatarUrl, toUserId, message,
// status, createdAt, fromGroupId?, sourceCardMessageId?}.
QJsonObject requestMap(const QVariantMap& row) {
    QJsonObject r{{"id", QString::number(row.value(QStringLiteral("id")).toLongLong())},
                  {"fromUserId", row.value(QStringLiteral("from_user_id")).toString()},
                  {"fromUserDisplayName", row.value(QStringLiteral("nickname")).toString()},
                  {"fromUserUsername", row.value(QStringLiteral("username")).toString()},
                  {"fromUserAvatarUrl", row.value(QStringLiteral("avatar")).toString()},
                  {"toUserId", row.value(QStringLiteral("to_user_id")).toString()},
                  {"message", row.value(QStringLiteral("message")).toString()},
                  {"status", row.value(QStringLiteral("status")).toLongLong()},
                  {"createdAt", row.value(QStringLiteral("created_at")).toLongLong()}};
    // Both columns are optional. NULL and an empty text look the same after toString, and either
    // one leaves the key out of the map.
    for (const auto& [column, key] : {std::pair{"from_group_id", "fromGroupId"}, std::pair{"source_card_message_id", "sourceCardMessageId"}}) {
        const QString value = row.value(QLatin1String(column)).toString();
        if (!value.isEmpty()) r.insert(QLatin1String(key), value);
    }
    return r;
}

// Tests one direction only: a's row for b. befriend and deleteFriend therefore ask once for each
// side.
bool areFriends(DevDb& db, const QString& a, const QString& b) {
    return !db.query(QStringLiteral("SELECT 1 FROM friendships WHERE user_id = ? AND friend_id = ?"), {a, b}).isEmpty();
}

bool userExists(DevDb& db, const QString& id) {
    return !db.query(QStringLiteral("SELECT 1 FROM users WHERE id = ?"), {id}).isEmpty();
}

// A text field of the body: absent gives fallback; present but not text is refused.
std::optional<QString> textField(const QJsonObject& body, const char* key, bool* bad, const QString& fallback = QString()) {
    const QJsonValue v = body.value(QLatin1String(key));
    // Only an absent key gets the fallback. An explicit JSON null is neither undefined nor a
    // string, so it is refused like a number would be.
    if (v.isUndefined()) return fallback;
    if (!v.isString()) {
        *bad = true;
        return std::nullopt;
    }
    return v.toString();
}

// The request id of accept and reject: the request map's "id" (text), or the number itself.
std::optional<qint64> requestIdOf(const QJsonObject& body) {
    const QJsonValue v = body.value(QStringLiteral("requestId"));
    bool ok = false;
    qint64 id = 0;
    if (v.isString()) id = v.toString().toLongLong(&ok);
    if (v.isDouble()) {
        // toInteger gives the default -1 for a number that is not whole, so 3.5 fails the test
        // below just as a negative id does; 7 and "7" both give 7.
        id = v.toInteger(-1);
        ok = id >= 0;
    }
    if (!ok) return std::nullopt;
    return id;
}

HttpReply friendList(ServerContext& ctx, HttpRequest& request) {
    QJsonArray friends;
    for (const QVariantMap& row :
         ctx.db->query(QString::fromLatin1(kFriendColumns) + QStringLiteral("WHERE f.user_id = ? ORDER BY u.id"), {request.userId}))
        friends.append(friendMap(request.userId, row));
    return HttpReply::ok(friends);
}

// ?afterVersion=V&limit=N (at most 50): the friends changed after V, oldest change first, with
// the ids of every current friend. latestVersion is the version the client may store: that of
// the page's last friend while more follow, else the user's current version (which also covers
// removals, which leave no row behind).
HttpReply friendSync(ServerContext& ctx, HttpRequest& request) {
    bool ok = false;
    const QString afterText = request.query.queryItemValue(QStringLiteral("afterVersion"));
    // ok is set only when there is a text to parse, which is why the check below looks at it only
    // for a non-empty parameter. Without afterVersion the sync starts at 0.
    const qint64 after = afterText.isEmpty() ? 0 : afterText.toLongLong(&ok);
    if ((!afterText.isEmpty() && !ok) || after < 0) return HttpReply::error(400, QStringLiteral("afterVersion 无效"), "bad_version");
    const QString limitText = request.query.queryItemValue(QStringLiteral("limit"));
    qint64 limit = limitText.isEmpty() ? kSyncPageLimit : limitText.toLongLong(&ok);
    if ((!limitText.isEmpty() && !ok) || limit < 1) return HttpReply::error(400, QStringLiteral("limit 无效"), "bad_limit");
    // A larger limit is lowered to the page size, not refused: limit=500 gives pages of 50.
    limit = std::min<qint64>(limit, kSyncPageLimit);

    // One row more than the page is fetched to learn whether anything follows. With limit 50, a
    // result of 51 rows means hasMore, and the 51st is not sent but starts the next page. The
    // order by version is what lets the last friend's version serve as the next afterVersion.
    const auto rows = ctx.db->query(QString::fromLatin1(kFriendColumns) +
                                        QStringLiteral("WHERE f.user_id = ? AND f.version > ? ORDER BY f.version, u.id LIMIT ?"),
                                    {request.userId, after, limit + 1});
    const bool hasMore = rows.size() > limit;
    QJsonArray friends;
    for (qsizetype i = 0; i < std::min<qsizetype>(rows.size(), limit); ++i) friends.append(friendMap(request.userId, rows.at(i)));
    // Read in full on each page, whatever the limit. A deleted friendship has no row that could
    // show up as changed, so the client can notice it only by an id missing here.
    QJsonArray all;
    for (const auto& row : ctx.db->query(QStringLiteral("SELECT friend_id FROM friendships WHERE user_id = ? ORDER BY friend_id"),
                                         {request.userId}))
        all.append(row.value(QStringLiteral("friend_id")).toString());
    // While more pages follow, the user's current version would make the client skip the friends
    // not sent yet. Example: a page ends at version 60 and the user is at 75; answering 75 would
    // lose the changes from 61 on. On the last page, max keeps the answer from falling below what
    // the client sent. friends.last() exists in the first case because limit is at least 1.
    const qint64 latest = hasMore ? friends.last().toObject().value("version").toInteger()
                                  : std::max(after, ctx.db->friendVersion(request.userId));
    return HttpReply::ok(QJsonObject{{"friends", friends}, {"allFriendIds", all}, {"latestVersion", latest}, {"hasMore", hasMore}});
}

HttpReply requestList(ServerContext& ctx, HttpRequest& request, bool pendingOnly) {
    QJsonArray requests;
    // Status 0 is kPending. The other form also lists requests already accepted or rejected, but
    // still only those addressed to the user, not those the user sent.
    const QString where = pendingOnly ? QStringLiteral("WHERE r.to_user_id = ? AND r.status = 0 ") : QStringLiteral("WHERE r.to_user_id = ? ");
    for (const QVariantMap& row : ctx.db->query(QString::fromLatin1(kRequestColumns) + where +
                                                    QStringLiteral("ORDER BY r.created_at DESC, r.id DESC"),
                                                {request.userId}))
        requests.append(requestMap(row));
    return HttpReply::ok(requests);
}

// {toUserId, message, fromGroupId?, sourceCardMessageId?}: a pending request to another user who
// is not a friend yet, unless one is pending already or the receiver rejected the sender for good.
HttpReply sendRequest(ServerContext& ctx, HttpRequest& request) {
    if (!request.bodyIsJsonObject()) return HttpReply::error(400, QStringLiteral("请求格式错误"), "bad_request");
    const QJsonObject body = request.json();
    bool bad = false;
    const auto to = textField(body, "toUserId", &bad);
    const auto message = textField(body, "message", &bad);
    const auto group = textField(body, "fromGroupId", &bad);
    const auto card = textField(body, "sourceCardMessageId", &bad);
    // Must come before the first dereference below: a field of the wrong type left its optional
    // empty. One flag serves all four fields, so any of them is enough to refuse the body.
    if (bad) return HttpReply::error(400, QStringLiteral("参数类型错误"), "bad_request");
    DevDb& db = *ctx.db;
    const QString& me = request.userId;
    if (to->isEmpty()) return HttpReply::error(400, QStringLiteral("toUserId 不能为空"), "bad_request");
    if (message->size() > kMaxRequestMessage) return HttpReply::error(400, QStringLiteral("验证消息过长"), "message_too_long");
    if (*to == me) return HttpReply::error(400, QStringLiteral("不能添加自己为好友"), "self_request");
    if (!userExists(db, *to)) return HttpReply::error(404, QStringLiteral("用户不存在"), "user_not_found");
    if (areFriends(db, me, *to)) return HttpReply::error(409, QStringLiteral("你们已经是好友了"), "already_friends");
    // Only a pending request (0) or a permanent rejection (3) from this sender stands in the way.
    // A request accepted earlier (1) or rejected once (2) does not, so a user can ask again after
    // either, for example once the friendship has been deleted. The query looks one way: a request
    // pending from the other user does not block this one.
    const auto earlier = db.query(QStringLiteral("SELECT status FROM friend_requests WHERE from_user_id = ? AND to_user_id = ? "
                                                 "AND status IN (0, 3)"),
                                  {me, *to});
    // The permanent rejection is looked for in all the rows before the pending answer is given, so
    // it wins whatever order they come in.
    for (const auto& row : earlier) {
        if (row.value(QStringLiteral("status")).toInt() == kRejectedForGood)
            return HttpReply::error(403, QStringLiteral("对方已拒绝接收你的好友请求"), "rejected_permanently");
    }
    if (!earlier.isEmpty()) return HttpReply::error(409, QStringLiteral("已发送过好友请求，请等待对方处理"), "request_pending");
    if (!db.exec(QStringLiteral("INSERT INTO friend_requests (from_user_id, to_user_id, message, status, created_at, from_group_id, "
                                "source_card_message_id) VALUES (?, ?, ?, 0, ?, ?, ?)"),
                 {me, *to, *message, nowMs(), *group, *card}))
        return HttpReply::error(500, QStringLiteral("发送失败"), "store_failed");
    // Read back through the join so that the map carries the new id and the sender's profile. The
    // receiver's push and the sender's reply use the same map.
    const auto rows = db.query(QString::fromLatin1(kRequestColumns) + QStringLiteral("WHERE r.id = ?"), {db.lastInsertId()});
    const QJsonObject sent = rows.isEmpty() ? QJsonObject() : requestMap(rows.first());
    ctx.hub->sendToUser(*to, {{"type", "friend_request_notification"}, {"data", sent}});
    return HttpReply::ok(sent, QStringLiteral("好友请求已发送"));
}

// The pending request to the signed-in user named by the body; a reply when there is none.
std::optional<QVariantMap> pendingRequestTo(DevDb& db, HttpRequest& request, HttpReply* refusal) {
    if (!request.bodyIsJsonObject()) {
        *refusal = HttpReply::error(400, QStringLiteral("请求格式错误"), "bad_request");
        return std::nullopt;
    }
    // The checks run from the form of the body to the state of the row, and each fills in its own
    // refusal. The caller may use that reply only when the result is empty.
    const auto id = requestIdOf(request.json());
    if (!id) {
        *refusal = HttpReply::error(400, QStringLiteral("requestId 无效"), "bad_request");
        return std::nullopt;
    }
    const auto rows = db.query(QStringLiteral("SELECT id, from_user_id, to_user_id, status FROM friend_requests WHERE id = ?"), {*id});
    // Someone else's request is answered as if it did not exist.
    if (rows.isEmpty() || rows.first().value(QStringLiteral("to_user_id")).toString() != request.userId) {
        *refusal = HttpReply::error(404, QStringLiteral("好友请求不存在"), "request_not_found");
        return std::nullopt;
    }
    // A request can be answered once. A second accept or reject finds status 1, 2 or 3 and gets
    // 409, which keeps an accepted request from being turned into a rejected one.
    if (rows.first().value(QStringLiteral("status")).toInt() != kPending) {
        *refusal = HttpReply::error(409, QStringLiteral("该好友请求已处理"), "request_handled");
        return std::nullopt;
    }
    return rows.first();
}

// Adds the friendship in both directions, each as a new change of its owner's friend version.
void befriend(DevDb& db, const QString& a, const QString& b) {
    const qint64 now = nowMs();
    for (const auto& [x, y] : {std::pair{a, b}, std::pair{b, a}}) {
        // Each direction is checked alone, so a row that already exists keeps its creation time,
        // version and block, while a missing half is still added.
        if (areFriends(db, x, y)) continue;
        // Raised before the insert because the new row must carry the new version. A row with the
        // old number would fail the "version > ?" test of a client that has already stored it.
        const qint64 version = db.bumpFriendVersion(x);
        db.exec(QStringLiteral("INSERT INTO friendships (user_id, friend_id, created_at, version) VALUES (?, ?, ?, ?)"),
                {x, y, now, version});
    }
}

HttpReply acceptRequest(ServerContext& ctx, HttpRequest& request) {
    DevDb& db = *ctx.db;
    HttpReply refusal;
    // Settles that the request exists, is addressed to this user and is still pending, so the code
    // below does not check it again.
    const auto row = pendingRequestTo(db, request, &refusal);
    if (!row) return refusal;
    const QString me = request.userId;
    const QString from = row->value(QStringLiteral("from_user_id")).toString();
    // IMMEDIATE takes SQLite's write lock at the start and not at the first write. The two
    // friendship rows, their versions and the request's new status are committed together.
    db.execScript(QStringLiteral("BEGIN IMMEDIATE"));
    befriend(db, me, from);
    // Whatever else was pending between the two is settled by the friendship.
    db.exec(QStringLiteral("UPDATE friend_requests SET status = 1 WHERE status = 0 AND ((from_user_id = ?1 AND to_user_id = ?2) "
                           "OR (from_user_id = ?2 AND to_user_id = ?1))"),
            {from, me});
    // Conversations and the push come after the commit, so the other user hears of the friendship
    // only once it is stored.
    db.execScript(QStringLiteral("COMMIT"));
    ctx.messages->ensureConversations(me);
    ctx.messages->ensureConversations(from);
    const QString conversationId = MessagePeer::directConversationId(me, from);
    const auto u = db.query(QStringLiteral("SELECT username, nickname, avatar FROM users WHERE id = ?"), {me});
    // Written from the receiver's side: the push goes to the user who asked, so friendId and
    // userId both name the one who accepted. The HTTP reply further down names the asker instead.
    // If A asked B, A is sent B's id and B is answered with A's.
    QJsonObject data{{"requestId", QString::number(row->value(QStringLiteral("id")).toLongLong())},
                     {"friendId", me},
                     {"userId", me},
                     {"conversationId", conversationId}};
    if (!u.isEmpty()) {
        data.insert(QStringLiteral("username"), u.first().value(QStringLiteral("username")).toString());
        data.insert(QStringLiteral("displayName"), u.first().value(QStringLiteral("nickname")).toString());
        data.insert(QStringLiteral("avatarUrl"), u.first().value(QStringLiteral("avatar")).toString());
    }
    ctx.hub->sendToUser(from, {{"type", "friend_accepted_notification"}, {"data", data}});
    return HttpReply::ok(QJsonObject{{"friendId", from}, {"conversationId", conversationId}}, QStringLiteral("已添加好友"));
}

// {requestId, permanent (boolean)}: rejected once (2) or for good (3).
HttpReply rejectRequest(ServerContext& ctx, HttpRequest& request) {
    // The flag must be given. A missing value or the text "true" is refused, since a default would
    // have to choose between a rejection that can be repeated and one that cannot.
    if (!request.json().value(QStringLiteral("permanent")).isBool())
        return HttpReply::error(400, QStringLiteral("permanent 必须是布尔值"), "bad_request");
    HttpReply refusal;
    const auto row = pendingRequestTo(*ctx.db, request, &refusal);
    if (!row) return refusal;
    const bool permanent = request.json().value(QStringLiteral("permanent")).toBool();
    // Status 3 is what sendRequest looks up to refuse further requests from this sender. Nothing
    // is pushed here, so the sender is not told of the rejection.
    ctx.db->exec(QStringLiteral("UPDATE friend_requests SET status = ? WHERE id = ?"),
                 {permanent ? kRejectedForGood : kRejected, row->value(QStringLiteral("id"))});
    return HttpReply::ok(QJsonValue(), QStringLiteral("已拒绝"));
}

// The friend named by the body's "friendId"; a reply when the user has no such friend.
std::optional<QString> friendOf(DevDb& db, HttpRequest& request, const QString& friendId, HttpReply* refusal) {
    if (friendId.isEmpty()) {
        *refusal = HttpReply::error(400, QStringLiteral("friendId 不能为空"), "bad_request");
        return std::nullopt;
    }
    // Looks at the user's own row. An unknown user and a known one who is not a friend get the
    // same 404.
    if (!areFriends(db, request.userId, friendId)) {
        *refusal = HttpReply::error(404, QStringLiteral("好友不存在"), "friend_not_found");
        return std::nullopt;
    }
    return friendId;
}

HttpReply setBlocked(ServerContext& ctx, HttpRequest& request, bool blocked) {
    const QJsonValue id = request.json().value(QStringLiteral("friendId"));
    if (!id.isString()) return HttpReply::error(400, QStringLiteral("friendId 不能为空"), "bad_request");
    HttpReply refusal;
    const auto friendId = friendOf(*ctx.db, request, id.toString(), &refusal);
    if (!friendId) return refusal;
    DevDb& db = *ctx.db;
    const bool was = !db.query(QStringLiteral("SELECT 1 FROM friendships WHERE user_id = ? AND friend_id = ? AND blocked_at IS NOT NULL"),
                               {request.userId, *friendId})
                          .isEmpty();
    // Repeating a block or unblock changes nothing: the first blocked_at is kept and the version
    // does not rise, so clients have nothing new to sync. A real change touches only the caller's
    // row and version; the friend's row stays as it was and no frame is pushed. An empty QVariant
    // stores NULL, which is how an unblocked friend looks.
    if (was != blocked) {
        const qint64 version = db.bumpFriendVersion(request.userId);
        db.exec(QStringLiteral("UPDATE friendships SET blocked_at = ?, version = ? WHERE user_id = ? AND friend_id = ?"),
                {blocked ? QVariant(nowMs()) : QVariant(), version, request.userId, *friendId});
    }
    return HttpReply::ok(QJsonValue(), blocked ? QStringLiteral("已拉黑") : QStringLiteral("已取消拉黑"));
}

HttpReply deleteFriend(ServerContext& ctx, HttpRequest& request) {
    HttpReply refusal;
    const auto friendId = friendOf(*ctx.db, request, request.params.value(QStringLiteral("id")), &refusal);
    if (!friendId) return refusal;
    DevDb& db = *ctx.db;
    const QString me = request.userId;
    db.execScript(QStringLiteral("BEGIN IMMEDIATE"));
    for (const auto& [x, y] : {std::pair{me, *friendId}, std::pair{*friendId, me}}) {
        // A direction that is already gone is skipped, so its owner's version does not rise for
        // nothing.
        if (!areFriends(db, x, y)) continue;
        // The row is about to vanish, so the owner's version is the only trace of the change. A
        // later friendSync finds no changed friend but reports the higher latestVersion, and its
        // allFriendIds no longer holds the id.
        db.bumpFriendVersion(x);
        db.exec(QStringLiteral("DELETE FROM friendships WHERE user_id = ? AND friend_id = ?"), {x, y});
    }
    db.execScript(QStringLiteral("COMMIT"));
    const QString conversationId = MessagePeer::directConversationId(me, *friendId);
    // The ids are given from the receiver's view: the friend they lost is the user who deleted.
    ctx.hub->sendToUser(*friendId, {{"type", "friend_deleted_notification"},
                                    {"data", QJsonObject{{"friendId", me}, {"userId", me}, {"conversationId", conversationId}}}});
    return HttpReply::ok(QJsonValue(), QStringLiteral("已删除好友"));
}

// {isFriend, conversationId (friends, and the channel of an official account the user follows),
// blockedAt (only while the user blocks the peer)}.
HttpReply checkFriend(ServerContext& ctx, HttpRequest& request) {
    const QString peer = request.params.value(QStringLiteral("id"));
    if (!userExists(*ctx.db, peer)) return HttpReply::error(404, QStringLiteral("用户不存在"), "user_not_found");
    // Only the user's own row is read, so a block set by the peer does not show in the answer.
    const auto rows = ctx.db->query(QStringLiteral("SELECT blocked_at FROM friendships WHERE user_id = ? AND friend_id = ?"),
                                    {request.userId, peer});
    QJsonObject data{{"isFriend", !rows.isEmpty()}};
    // An official account's conversation with a follower is its channel.
    if (const auto channel = followedChannelOf(*ctx.db, request.userId, peer)) data.insert(QStringLiteral("conversationId"), *channel);
    if (!rows.isEmpty()) {
        // insert replaces an existing key, so for a peer who is both a friend and a followed
        // account the direct conversation wins over the channel. Swapping the two steps would
        // reverse that.
        data.insert(QStringLiteral("conversationId"), MessagePeer::directConversationId(request.userId, peer));
        const QVariant blocked = rows.first().value(QStringLiteral("blocked_at"));
        if (blocked.isValid() && !blocked.isNull()) data.insert(QStringLiteral("blockedAt"), blocked.toLongLong());
    }
    return HttpReply::ok(data);
}

}  // namespace

// The lambdas hold ctx by reference, so it must outlive the router. ctx.router is used at once and
// has to be set before this call, while the handlers read the database, hub and messages only when
// a request comes in. The listing pair and the blocking pair each share one handler and differ in
// the flag passed.
void registerFriendRoutes(ServerContext& ctx) {
    ApiRouter& r = *ctx.router;
    r.add(QStringLiteral("GET"), QStringLiteral("/api/friend/list"), [&ctx](HttpRequest& q) { return friendList(ctx, q); });
    r.add(QStringLiteral("GET"), QStringLiteral("/api/friend/sync"), [&ctx](HttpRequest& q) { return friendSync(ctx, q); });
    r.add(QStringLiteral("GET"), QStringLiteral("/api/friend/requests"), [&ctx](HttpRequest& q) { return requestList(ctx, q, true); });
    r.add(QStringLiteral("GET"), QStringLiteral("/api/friend/requests/all"),
          [&ctx](HttpRequest& q) { return requestList(ctx, q, false); });
    r.add(QStringLiteral("POST"), QStringLiteral("/api/friend/request"), [&ctx](HttpRequest& q) { return sendRequest(ctx, q); });
    r.add(QStringLiteral("POST"), QStringLiteral("/api/friend/accept"), [&ctx](HttpRequest& q) { return acceptRequest(ctx, q); });
    r.add(QStringLiteral("POST"), QStringLiteral("/api/friend/reject"), [&ctx](HttpRequest& q) { return rejectRequest(ctx, q); });
    r.add(QStringLiteral("POST"), QStringLiteral("/api/friend/block"), [&ctx](HttpRequest& q) { return setBlocked(ctx, q, true); });
    r.add(QStringLiteral("POST"), QStringLiteral("/api/friend/unblock"), [&ctx](HttpRequest& q) { return setBlocked(ctx, q, false); });
    r.add(QStringLiteral("GET"), QStringLiteral("/api/friend/check/:id"), [&ctx](HttpRequest& q) { return checkFriend(ctx, q); });
    r.add(QStringLiteral("DELETE"), QStringLiteral("/api/friend/:id"), [&ctx](HttpRequest& q) { return deleteFriend(ctx, q); });
}

HttpReply friendTestControl(ServerContext& ctx, HttpRequest& request) {
    if (request.path == QLatin1String("/__test/friends/bulk") && request.method == QLatin1String("POST")) {
        const QJsonObject body = request.json();
        const QString owner = body.value(QStringLiteral("userId")).toString();
        const int count = body.value(QStringLiteral("count")).toInt();
        const QString prefix = body.value(QStringLiteral("prefix")).toString(QStringLiteral("friend"));
        DevDb& db = *ctx.db;
        if (!userExists(db, owner) || count < 0) return HttpReply::error(400, QStringLiteral("unknown user or bad count"), "bad_bulk");
        const auto top = db.query(QStringLiteral("SELECT MAX(CAST(id AS INTEGER)) AS top FROM users"));
        // Starts at 900000, or after the highest id if that is larger. With a highest id of 1042
        // the first batch of 3 takes 900000 to 900002, and the next begins at 900003. MAX over an
        // empty table is NULL, which counts as 0.
        const qint64 first = std::max(kFirstBulkUserId, (top.isEmpty() ? 0 : top.first().value(QStringLiteral("top")).toLongLong()) + 1);
        const qint64 now = nowMs();
        // One transaction for the whole batch; without it SQLite would commit each insert
        // separately.
        db.execScript(QStringLiteral("BEGIN IMMEDIATE"));
        for (int i = 0; i < count; ++i) {
            const QString id = QString::number(first + i);
            // No password hash matches anything: these users cannot sign in.
            db.exec(QStringLiteral("INSERT INTO users (id, username, nickname, password_hash, created_at) VALUES (?, ?, ?, '!', ?)"),
                    {id, QStringLiteral("%1%2").arg(prefix).arg(first + i), QStringLiteral("%1 %2").arg(prefix).arg(i), now});
            // Each new friend raises the owner's version separately, so friendSync can page
            // through the batch. For an owner without other friends, 120 new ones arrive as pages
            // of 50, 50 and 20.
            befriend(db, owner, id);
        }
        db.execScript(QStringLiteral("COMMIT"));
        return HttpReply::ok(QJsonObject{{"firstId", QString::number(first)}, {"count", count}});
    }
    return HttpReply::error(404, QStringLiteral("not found: ") + request.path, "not_found");
}

}  // namespace devserver

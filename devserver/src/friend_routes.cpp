#include "friend_routes.h"

#include "api_router.h"
#include "dev_db.h"
#include "server_context.h"

#include <QJsonArray>

namespace devserver {

namespace {

// Each friend as the client keeps it: {id (the friendship, as text), userId, username, displayName,
// avatarUrl, remark, conversationId, createdAt}.
HttpReply friendList(ServerContext& ctx, HttpRequest& request) {
    const auto rows = ctx.db->query(
        QStringLiteral("SELECT f.rowid AS fid, f.remark, f.created_at, u.id, u.username, u.nickname, u.avatar "
                       "FROM friendships f JOIN users u ON u.id = f.friend_id WHERE f.user_id = ? ORDER BY u.id"),
        {request.userId});
    QJsonArray friends;
    for (const QVariantMap& row : rows) {
        const QString id = row.value(QStringLiteral("id")).toString();
        friends.append(QJsonObject{{"id", QString::number(row.value(QStringLiteral("fid")).toLongLong())},
                                   {"userId", id},
                                   {"username", row.value(QStringLiteral("username")).toString()},
                                   {"displayName", row.value(QStringLiteral("nickname")).toString()},
                                   {"avatarUrl", row.value(QStringLiteral("avatar")).toString()},
                                   {"remark", row.value(QStringLiteral("remark")).toString()},
                                   {"conversationId", privateConversationId(request.userId, id)},
                                   {"createdAt", row.value(QStringLiteral("created_at")).toLongLong()}});
    }
    return HttpReply::ok(friends);
}

// Pending requests to the user, newest first: {id, fromUserId, fromUsername, fromDisplayName,
// fromAvatarUrl, message, status, createdAt}.
HttpReply pendingRequests(ServerContext& ctx, HttpRequest& request) {
    const auto rows = ctx.db->query(
        QStringLiteral("SELECT r.id, r.from_user_id, r.message, r.status, r.created_at, u.username, u.nickname, u.avatar "
                       "FROM friend_requests r JOIN users u ON u.id = r.from_user_id "
                       "WHERE r.to_user_id = ? AND r.status = 0 ORDER BY r.created_at DESC, r.id DESC"),
        {request.userId});
    QJsonArray requests;
    for (const QVariantMap& row : rows) {
        requests.append(QJsonObject{{"id", QString::number(row.value(QStringLiteral("id")).toLongLong())},
                                    {"fromUserId", row.value(QStringLiteral("from_user_id")).toString()},
                                    {"fromUsername", row.value(QStringLiteral("username")).toString()},
                                    {"fromDisplayName", row.value(QStringLiteral("nickname")).toString()},
                                    {"fromAvatarUrl", row.value(QStringLiteral("avatar")).toString()},
                                    {"message", row.value(QStringLiteral("message")).toString()},
                                    {"status", row.value(QStringLiteral("status")).toLongLong()},
                                    {"createdAt", row.value(QStringLiteral("created_at")).toLongLong()}});
    }
    return HttpReply::ok(requests);
}

}  // namespace

QString privateConversationId(const QString& a, const QString& b) {
    const bool ordered = a.size() != b.size() ? a.size() < b.size() : a < b;
    return QStringLiteral("p_") + (ordered ? a : b) + QLatin1Char('_') + (ordered ? b : a);
}

void registerFriendRoutes(ServerContext& ctx) {
    ctx.router->add(QStringLiteral("GET"), QStringLiteral("/api/friend/list"),
                    [&ctx](HttpRequest& request) { return friendList(ctx, request); });
    ctx.router->add(QStringLiteral("GET"), QStringLiteral("/api/friend/requests"),
                    [&ctx](HttpRequest& request) { return pendingRequests(ctx, request); });
}

}  // namespace devserver

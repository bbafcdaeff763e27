#include "user_routes.h"

#include "api_router.h"
#include "dev_db.h"
#include "http_types.h"
#include "message_routes.h"
#include "peer_remark_routes.h"
#include "server_context.h"

#include <QJsonArray>

namespace devserver {

namespace {

constexpr int kMaxSearchResults = 20;

const char* kUserColumns = "SELECT id, username, nickname, avatar, bio, gender, invite_code, moments_cover, is_operator FROM users ";

// {id, username, displayName, avatarUrl, bio, gender, momentsBgUrl}; the user's own invite code
// ("myInviteCode") only to the user, the viewer's remark for the user ("peerRemark") only to the viewer.
QJsonObject userMap(ServerContext& ctx, const QVariantMap& row, const QString& viewer) {
    QString cover = row.value(QStringLiteral("moments_cover")).toString();
    // Covers kept as paths of this server are handed out as full addresses.
    if (cover.startsWith(QLatin1Char('/'))) cover = ctx.httpBase() + cover;
    const QString id = row.value(QStringLiteral("id")).toString();
    QJsonObject u{{"id", id},
                  {"username", row.value(QStringLiteral("username")).toString()},
                  {"displayName", row.value(QStringLiteral("nickname")).toString()},
                  {"avatarUrl", row.value(QStringLiteral("avatar")).toString()},
                  {"bio", row.value(QStringLiteral("bio")).toString()},
                  {"gender", row.value(QStringLiteral("gender")).toInt()},
                  {"momentsBgUrl", cover}};
    if (id == viewer) u.insert(QStringLiteral("myInviteCode"), row.value(QStringLiteral("invite_code")).toString());
    // Only the account itself learns that it is an operator.
    if (id == viewer && row.value(QStringLiteral("is_operator")).toInt() != 0) u.insert(QStringLiteral("isOperator"), true);
    // The name under which the viewer keeps this user, when it has one.
    if (id != viewer) {
        const QString remark = peerRemarkOf(*ctx.db, viewer, MessagePeer::directConversationId(viewer, id));
        if (!remark.isEmpty()) u.insert(QStringLiteral("peerRemark"), remark);
    }
    return u;
}

HttpReply search(ServerContext& ctx, HttpRequest& request) {
    const QString keyword = request.query.queryItemValue(QStringLiteral("keyword"), QUrl::FullyDecoded).trimmed();
    if (keyword.isEmpty()) return HttpReply::error(400, QStringLiteral("请输入搜索关键词"), "bad_keyword");
    const QString wanted = keyword.toCaseFolded();
    QJsonArray found;
    for (const QVariantMap& row : ctx.db->query(QString::fromLatin1(kUserColumns) + QStringLiteral("ORDER BY CAST(id AS INTEGER), id"))) {
        if (found.size() >= kMaxSearchResults) break;
        const bool hit = row.value(QStringLiteral("username")).toString().toCaseFolded().contains(wanted) ||
                         row.value(QStringLiteral("nickname")).toString().toCaseFolded().contains(wanted);
        if (hit) found.append(userMap(ctx, row, request.userId));
    }
    return HttpReply::ok(found);
}

HttpReply lookUp(ServerContext& ctx, HttpRequest& request) {
    const QString key = request.params.value(QStringLiteral("id"));
    auto rows = ctx.db->query(QString::fromLatin1(kUserColumns) + QStringLiteral("WHERE id = ?"), {key});
    if (rows.isEmpty())
        rows = ctx.db->query(QString::fromLatin1(kUserColumns) + QStringLiteral("WHERE invite_code IS NOT NULL AND upper(invite_code) = upper(?)"),
                             {key});
    if (rows.isEmpty()) return HttpReply::error(404, QStringLiteral("用户不存在"), "user_not_found");
    return HttpReply::ok(userMap(ctx, rows.first(), request.userId));
}

}  // namespace

std::optional<QJsonObject> userJsonOf(ServerContext& ctx, const QString& userId, const QString& viewer) {
    const auto rows = ctx.db->query(QString::fromLatin1(kUserColumns) + QStringLiteral("WHERE id = ?"), {userId});
    if (rows.isEmpty()) return std::nullopt;
    return userMap(ctx, rows.first(), viewer);
}

void registerUserRoutes(ServerContext& ctx) {
    ApiRouter& r = *ctx.router;
    // Before the lookup: "search" would otherwise be taken for an id.
    r.add(QStringLiteral("GET"), QStringLiteral("/api/user/search"), [&ctx](HttpRequest& q) { return search(ctx, q); });
    r.add(QStringLiteral("GET"), QStringLiteral("/api/user/:id"), [&ctx](HttpRequest& q) { return lookUp(ctx, q); });
}

}  // namespace devserver

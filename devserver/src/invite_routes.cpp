/*
 * Serves the request by which a group member obtains an invitation id. The handler checks the
 * body, then the group, then the membership, and only then stores a row in group_invites and
 * returns its id and expiry. Registration creates the table before it adds the route, so the
 * handler can rely on it.
 */
#include "invite_routes.h"

#include "api_router.h"
#include "dev_db.h"
#include "password_hash.h"
#include "server_context.h"

#include <QDateTime>

namespace devserver {

namespace {

// 604,800,000 ms, the unit of the clock it is added to.
constexpr qint64 kInviteValidityMs = 7LL * 24 * 60 * 60 * 1000;

// One row per invitation id handed out; an id leads to its group until expires_at (Unix ms).
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS group_invites (
  id TEXT PRIMARY KEY NOT NULL,
  group_id TEXT NOT NULL,
  created_by TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL);
)sql";

HttpReply generateGroupQr(ServerContext& ctx, HttpRequest& request) {
    if (!request.bodyIsJsonObject()) return HttpReply::error(400, QStringLiteral("请求格式错误"), "bad_request");
    const QJsonValue value = request.json().value(QStringLiteral("conversationId"));
    if (!value.isString() || value.toString().isEmpty())
        return HttpReply::error(400, QStringLiteral("conversationId 不能为空"), "missing_conversation");
    const QString conversationId = value.toString();
    if (!conversationId.startsWith(QLatin1String("g_")))
        return HttpReply::error(400, QStringLiteral("不是群聊"), "not_a_group");
    // "g_42" becomes "42", the form in which the tables store group ids.
    const QString groupId = conversationId.mid(2);
    // Looked up before the membership, so that an unknown group answers 404 and a known one 403 to
    // outsiders.
    if (ctx.db->query(QStringLiteral("SELECT id FROM groups WHERE id = ?"), {groupId}).isEmpty())
        return HttpReply::error(404, QStringLiteral("群聊不存在"), "no_group");
    if (ctx.db->query(QStringLiteral("SELECT user_id FROM group_members WHERE group_id = ? AND user_id = ?"),
                      {groupId, request.userId})
            .isEmpty())
        return HttpReply::error(403, QStringLiteral("你不是该群成员"), "not_a_member");
    // One clock reading serves created_at, expires_at and the reply, so the client is told exactly
    // the expiry that was stored.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QString id = randomHex(16);
    if (!ctx.db->exec(QStringLiteral("INSERT INTO group_invites (id, group_id, created_by, created_at, expires_at) "
                                     "VALUES (?, ?, ?, ?, ?)"),
                      {id, groupId, request.userId, now, now + kInviteValidityMs}))
        return HttpReply::error(500, QStringLiteral("生成失败"), "store_failed");
    // Despite its key, "encryptedGroupId" is the random row id: nothing about the group can be
    // worked out from it without the table.
    return HttpReply::ok(QJsonObject{{"encryptedGroupId", id}, {"expiresAt", now + kInviteValidityMs}});
}

}  // namespace

void registerInviteRoutes(ServerContext& ctx) {
    ctx.db->execScript(QString::fromUtf8(kSchema));
    // The handler keeps a reference to ctx, which must therefore outlive the route.
    ctx.router->add(QStringLiteral("POST"), QStringLiteral("/api/invite/generate-group-qr"),
                    [&ctx](HttpRequest& request) { return generateGroupQr(ctx, request); });
}

}  // namespace devserver

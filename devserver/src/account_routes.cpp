/*
 * Serves sign-up, account deletion and the clearing or binding of push tokens.
 * registerAccountRoutes gives the router one lambda per endpoint, which passes the shared
 * ServerContext and the request to a handler; the handler works on the database and returns the
 * reply. Except for sign-up, the handlers take the account from request.userId, which the router
 * fills from the bearer token before it calls them. Deletion also goes through the link hub to
 * close the account's open sockets.
 */
#include "account_routes.h"

#include "api_router.h"
#include "dev_db.h"
#include "link_hub.h"
#include "password_hash.h"
#include "server_context.h"

#include <QDateTime>
#include <QRegularExpression>

namespace devserver {

namespace {

constexpr int kMinUsername = 3;
constexpr int kMaxUsername = 30;
constexpr int kMinPassword = 6;
constexpr int kMaxPassword = 64;
constexpr int kMaxDisplayName = 30;
constexpr qint64 kFirstUserId = 10001;

// Ids are inserted as strings, so the cast makes MAX compare numbers: as text "9999" would beat
// "10010". An empty table yields NULL, read as 0, and max(1, 10001) gives the first user 10001;
// with 10007 as the highest id the next is 10008.
QString nextUserId(DevDb& db) {
    const auto rows = db.query(QStringLiteral("SELECT MAX(CAST(id AS INTEGER)) AS top FROM users"));
    const qint64 top = rows.isEmpty() ? 0 : rows.first().value(QStringLiteral("top")).toLongLong();
    return QString::number(std::max(top + 1, kFirstUserId));
}

// {username, password, inviteCode?, displayName?, gender} -> {success, message, data: {userId, username}}.
HttpReply registerUser(ServerContext& ctx, HttpRequest& request) {
    if (!request.bodyIsJsonObject()) return HttpReply::error(400, QStringLiteral("请求格式错误"), "bad_request");
    const QJsonObject body = request.json();
    const QString username = body.value(QStringLiteral("username")).toString().trimmed();
    // Unlike the username, the password is not trimmed: spaces at its ends count towards the
    // length and go into the hash.
    const QString password = body.value(QStringLiteral("password")).toString();
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_]+$"));
    if (username.size() < kMinUsername || username.size() > kMaxUsername)
        return HttpReply::error(400, QStringLiteral("用户名长度应为 %1-%2 个字符").arg(kMinUsername).arg(kMaxUsername), "bad_username");
    if (!allowed.match(username).hasMatch())
        return HttpReply::error(400, QStringLiteral("用户名仅允许英文字母、数字和下划线"), "bad_username");
    if (password.size() < kMinPassword || password.size() > kMaxPassword)
        return HttpReply::error(400, QStringLiteral("密码长度应为 %1-%2 位").arg(kMinPassword).arg(kMaxPassword), "bad_password");
    // Gender may be left out, but an explicit null is refused because it is not a number.
    // toInt(-1) returns -1 for a fraction such as 1.5, so just 0, 1 and 2 pass.
    const QJsonValue gender = body.value(QStringLiteral("gender"));
    if (!gender.isUndefined() && (!gender.isDouble() || gender.toInt(-1) < 0 || gender.toInt(-1) > 2))
        return HttpReply::error(400, QStringLiteral("性别取值无效"), "bad_gender");
    // An invite code, when one is given, must be a user's own.
    const QJsonValue invite = body.value(QStringLiteral("inviteCode"));
    // Here null counts as no code given. The type test comes before the query, so the database is
    // asked just for strings.
    if (!invite.isUndefined() && !invite.isNull() &&
        (!invite.isString() ||
         ctx.db->query(QStringLiteral("SELECT id FROM users WHERE invite_code = ?"), {invite.toString().trimmed()}).isEmpty()))
        return HttpReply::error(400, QStringLiteral("邀请码无效"), "bad_invite_code");
    if (!ctx.db->query(QStringLiteral("SELECT id FROM users WHERE username = ?"), {username}).isEmpty())
        return HttpReply::error(409, QStringLiteral("用户名已存在"), "username_taken");
    // A long display name is cut, not refused: 40 characters become the first 30. A blank one
    // falls back to the username, so the nickname is not stored empty.
    QString displayName = body.value(QStringLiteral("displayName")).toString().trimmed().left(kMaxDisplayName);
    if (displayName.isEmpty()) displayName = username;
    const QString id = nextUserId(*ctx.db);
    if (!ctx.db->exec(QStringLiteral("INSERT INTO users (id, username, nickname, avatar, password_hash, created_at) "
                                     "VALUES (?, ?, ?, '', ?, ?)"),
                      {id, username, displayName, hashPassword(password), QDateTime::currentMSecsSinceEpoch()}))
        return HttpReply::error(500, QStringLiteral("注册失败"), "store_failed");
    return HttpReply::ok(QJsonObject{{"userId", id}, {"username", username}}, QStringLiteral("注册成功"));
}

// {password} of the signed-in user -> the account and everything of it are gone.
HttpReply deleteAccount(ServerContext& ctx, HttpRequest& request) {
    const QString password = request.json().value(QStringLiteral("password")).toString();
    if (password.isEmpty()) return HttpReply::error(400, QStringLiteral("请输入密码"), "missing_password");
    const auto rows = ctx.db->query(QStringLiteral("SELECT password_hash FROM users WHERE id = ?"), {request.userId});
    if (rows.isEmpty()) return HttpReply::error(404, QStringLiteral("账号不存在"), "no_user");
    // A wrong password is refused without ending the session (not 401).
    if (!verifyPassword(password, rows.first().value(QStringLiteral("password_hash")).toString()))
        return HttpReply::error(403, QStringLiteral("密码错误"), "wrong_password");
    ctx.db->deleteUser(request.userId);
    // Its sockets were authenticated before: left open they would go on sending as the account.
    for (LinkSession* session : ctx.hub->sessionsOf(request.userId))
        session->socket->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("account deleted"));
    return HttpReply::ok(QJsonValue(), QStringLiteral("账号已注销"));
}

// The routes below pass "voip" or "apns" as kind. With no row to delete the reply is the same, so
// a client may repeat the call.
HttpReply clearPushToken(ServerContext& ctx, HttpRequest& request, const QString& kind) {
    ctx.db->exec(QStringLiteral("DELETE FROM push_tokens WHERE user_id = ? AND kind = ?"), {request.userId, kind});
    return HttpReply::ok(QJsonValue(), QStringLiteral("已清除"));
}

HttpReply activateBinding(ServerContext& ctx, HttpRequest& request) {
    const QString binding = request.json().value(QStringLiteral("bindingUid")).toString().trimmed();
    if (binding.isEmpty()) return HttpReply::error(400, QStringLiteral("bindingUid 不能为空"), "missing_binding");
    // OR REPLACE drops a row that clashes on a unique key before inserting, so the new user and
    // time take its place.
    ctx.db->exec(QStringLiteral("INSERT OR REPLACE INTO push_bindings (binding_uid, user_id, activated_at) VALUES (?, ?, ?)"),
                 {binding, request.userId, QDateTime::currentMSecsSinceEpoch()});
    return HttpReply::ok(QJsonObject{{"bindingUid", binding}});
}

}  // namespace

void registerAccountRoutes(ServerContext& ctx) {
    ApiRouter& r = *ctx.router;
    r.add(QStringLiteral("POST"), QStringLiteral("/api/auth/register"),
          [&ctx](HttpRequest& request) { return registerUser(ctx, request); }, ApiRouter::Access::Public);
    r.add(QStringLiteral("DELETE"), QStringLiteral("/api/auth/delete-account"),
          [&ctx](HttpRequest& request) { return deleteAccount(ctx, request); });
    r.add(QStringLiteral("POST"), QStringLiteral("/api/push/voip-token/clear"),
          [&ctx](HttpRequest& request) { return clearPushToken(ctx, request, QStringLiteral("voip")); });
    r.add(QStringLiteral("POST"), QStringLiteral("/api/push/apns-token/clear"),
          [&ctx](HttpRequest& request) { return clearPushToken(ctx, request, QStringLiteral("apns")); });
    r.add(QStringLiteral("POST"), QStringLiteral("/api/push/pushda/active"),
          [&ctx](HttpRequest& request) { return activateBinding(ctx, request); });
}

}  // namespace devserver

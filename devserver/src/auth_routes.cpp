#include "auth_routes.h"

#include "api_router.h"
#include "dev_db.h"
#include "password_hash.h"
#include "server_context.h"

namespace devserver {

namespace {

// {username, password, deviceName, platform, deviceId, clientVersion} ->
// {success, message, token, user: {id, username, displayName, avatarUrl}}. The token is random and
// only its hash is kept (DevDb::createSession).
HttpReply login(ServerContext& ctx, HttpRequest& request) {
    if (!request.bodyIsJsonObject()) return HttpReply::error(400, QStringLiteral("请求格式错误"), "bad_request");
    const QJsonObject body = request.json();
    const QString username = body.value(QStringLiteral("username")).toString().trimmed();
    const QString password = body.value(QStringLiteral("password")).toString();
    if (username.isEmpty() || password.isEmpty())
        return HttpReply::error(400, QStringLiteral("用户名和密码不能为空"), "missing_credentials");
    const auto rows = ctx.db->query(
        QStringLiteral("SELECT id, username, nickname, avatar, password_hash FROM users WHERE username = ?"), {username});
    if (rows.isEmpty() || !verifyPassword(password, rows.first().value(QStringLiteral("password_hash")).toString()))
        return HttpReply::error(401, QStringLiteral("用户名或密码错误"), "invalid_credentials");
    const QVariantMap& user = rows.first();
    const QString userId = user.value(QStringLiteral("id")).toString();
    const QString token = ctx.db->createSession(userId, body.value(QStringLiteral("deviceId")).toString());
    return HttpReply::json(200, QJsonObject{{"success", true},
                                            {"message", QStringLiteral("登录成功")},
                                            {"token", token},
                                            {"user", QJsonObject{{"id", userId},
                                                                 {"username", user.value("username").toString()},
                                                                 {"displayName", user.value("nickname").toString()},
                                                                 {"avatarUrl", user.value("avatar").toString()}}}});
}

}  // namespace

void registerAuthRoutes(ServerContext& ctx) {
    ctx.router->add(QStringLiteral("POST"), QStringLiteral("/api/auth/login"),
                    [&ctx](HttpRequest& request) { return login(ctx, request); }, ApiRouter::Access::Public);
}

}  // namespace devserver

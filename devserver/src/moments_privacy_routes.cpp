/*
 * Stores two hide flags for an ordered pair of users and reads them back, with the signed-in user
 * always the first of the pair. What A sets about B is a different row from what B sets about A.
 * The flags are only kept and reported here; no moments are filtered by them. Registration creates
 * the table that both handlers query. The test control is separate and writes a cover to the users
 * table instead.
 */
#include "moments_privacy_routes.h"

#include "api_router.h"
#include "dev_db.h"
#include "server_context.h"

#include <QDateTime>

namespace devserver {

namespace {

// moments_relations: one row per user and other user once either flag was set.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS moments_relations (
  user_id TEXT NOT NULL,
  target_id TEXT NOT NULL,
  hide_my INTEGER NOT NULL DEFAULT 0,  -- the target does not see the user's moments
  hide_his INTEGER NOT NULL DEFAULT 0, -- the user does not see the target's moments
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (user_id, target_id));
)sql";

bool userExists(DevDb& db, const QString& id) {
    return !db.query(QStringLiteral("SELECT 1 FROM users WHERE id = ?"), {id}).isEmpty();
}

HttpReply relation(ServerContext& ctx, HttpRequest& request) {
    const QString target = request.params.value(QStringLiteral("userId"));
    if (!userExists(*ctx.db, target)) return HttpReply::error(404, QStringLiteral("用户不存在"), "no_user");
    const auto rows = ctx.db->query(QStringLiteral("SELECT hide_my, hide_his FROM moments_relations WHERE user_id = ? AND target_id = ?"),
                                    {request.userId, target});
    // The isEmpty test has to come first, since first() must not be called on an empty list. A
    // pair without a row reads as both flags false.
    const bool hideMy = !rows.isEmpty() && rows.first().value(QStringLiteral("hide_my")).toInt() != 0;
    const bool hideHis = !rows.isEmpty() && rows.first().value(QStringLiteral("hide_his")).toInt() != 0;
    return HttpReply::ok(QJsonObject{{"hideMyMoments", hideMy}, {"hideHisMoments", hideHis}});
}

HttpReply updateRelation(ServerContext& ctx, HttpRequest& request) {
    const QJsonObject body = request.json();
    const QString target = body.value(QStringLiteral("targetUserId")).toString();
    const QJsonValue hideMy = body.value(QStringLiteral("hideMyMoments"));
    const QJsonValue hideHis = body.value(QStringLiteral("hideHisMoments"));
    // An absent member is an undefined value and fails isBool, as do 1 and "true". Both flags are
    // required because the write below replaces the whole row, so there is no partial update.
    if (target.isEmpty() || !hideMy.isBool() || !hideHis.isBool())
        return HttpReply::error(400, QStringLiteral("参数错误"), "bad_request");
    if (target == request.userId) return HttpReply::error(400, QStringLiteral("不能对自己设置"), "bad_request");
    if (!userExists(*ctx.db, target)) return HttpReply::error(404, QStringLiteral("用户不存在"), "no_user");
    // The primary key is the pair, so a repeated POST replaces its row: true/false followed by
    // false/true leaves one row holding 0 and 1. Clearing both flags keeps a row of zeros, which
    // reads the same as no row.
    if (!ctx.db->exec(QStringLiteral("INSERT OR REPLACE INTO moments_relations (user_id, target_id, hide_my, hide_his, updated_at) "
                                     "VALUES (?, ?, ?, ?, ?)"),
                      {request.userId, target, hideMy.toBool() ? 1 : 0, hideHis.toBool() ? 1 : 0,
                       QDateTime::currentMSecsSinceEpoch()}))
        return HttpReply::error(500, QStringLiteral("保存失败"), "store_failed");
    return HttpReply::ok(QJsonObject{{"hideMyMoments", hideMy.toBool()}, {"hideHisMoments", hideHis.toBool()}},
                         QStringLiteral("设置成功"));
}

}  // namespace

void registerMomentsPrivacyRoutes(ServerContext& ctx) {
    ctx.db->execScript(QString::fromUtf8(kSchema));
    ctx.router->add(QStringLiteral("GET"), QStringLiteral("/api/moments/privacy/relation/:userId"),
                    [&ctx](HttpRequest& request) { return relation(ctx, request); });
    ctx.router->add(QStringLiteral("POST"), QStringLiteral("/api/moments/privacy/relation"),
                    [&ctx](HttpRequest& request) { return updateRelation(ctx, request); });
}

HttpReply momentsTestControl(ServerContext& ctx, HttpRequest& request) {
    // Path and method are tested together, so a GET on the right path gets 404 too.
    if (request.path != QLatin1String("/__test/moments/cover") || request.method != QLatin1String("POST"))
        return HttpReply::error(404, QStringLiteral("not found: ") + request.path, "not_found");
    const QJsonObject body = request.json();
    const QString userId = body.value(QStringLiteral("userId")).toString();
    const QString url = body.value(QStringLiteral("url")).toString();
    // This check has to precede the UPDATE, which succeeds in SQL even when it matches no row and
    // so would not reveal an unknown id.
    if (!userExists(*ctx.db, userId)) return HttpReply::error(404, QStringLiteral("no such user"), "no_user");
    ctx.db->exec(QStringLiteral("UPDATE users SET moments_cover = ? WHERE id = ?"), {url, userId});
    return HttpReply::ok();
}

}  // namespace devserver

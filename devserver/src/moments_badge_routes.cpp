/*
 * Keeps two numbers per user in a database table, answers them to the signed-in user over two GET
 * routes and lets a test-control POST set them. Reads and the partial update share one row lookup,
 * which gives an empty map for a user without a row, so callers supply the 0 themselves.
 * Registration creates the table and has to run before any lookup.
 */
#include "moments_badge_routes.h"

#include "api_router.h"
#include "dev_db.h"
#include "server_context.h"

namespace devserver {

namespace {

// moments_badges: one row per user once a count was set.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS moments_badges (
  user_id TEXT PRIMARY KEY,
  unread_count INTEGER NOT NULL DEFAULT 0,
  latest_timestamp INTEGER NOT NULL DEFAULT 0);
)sql";

QVariantMap badgeOf(ServerContext& ctx, const QString& userId) {
    const auto rows = ctx.db->query(QStringLiteral("SELECT unread_count, latest_timestamp FROM moments_badges WHERE user_id = ?"), {userId});
    return rows.isEmpty() ? QVariantMap() : rows.first();
}

}  // namespace

void registerMomentsBadgeRoutes(ServerContext& ctx) {
    // IF NOT EXISTS lets this run on a database that already has the table, leaving its rows
    // alone.
    ctx.db->execScript(QString::fromUtf8(kSchema));
    ctx.router->add(QStringLiteral("GET"), QStringLiteral("/api/moments/unread-count"), [&ctx](HttpRequest& request) {
        return HttpReply::ok(QJsonObject{{"count", badgeOf(ctx, request.userId).value(QStringLiteral("unread_count"), 0).toLongLong()}});
    });
    ctx.router->add(QStringLiteral("GET"), QStringLiteral("/api/moments/latest-timestamp"), [&ctx](HttpRequest& request) {
        return HttpReply::ok(
            QJsonObject{{"latestTimestamp", badgeOf(ctx, request.userId).value(QStringLiteral("latest_timestamp"), 0).toLongLong()}});
    });
}

HttpReply momentsBadgeTestControl(ServerContext& ctx, HttpRequest& request) {
    if (request.method != QLatin1String("POST")) return HttpReply::error(405, QStringLiteral("POST only"), "bad_method");
    const QJsonObject body = request.json();
    const QString userId = body.value(QStringLiteral("userId")).toString();
    if (ctx.db->query(QStringLiteral("SELECT 1 FROM users WHERE id = ?"), {userId}).isEmpty())
        return HttpReply::error(404, QStringLiteral("no such user"), "no_user");
    // The stored row is read first because INSERT OR REPLACE writes the whole row: a count the
    // body leaves out has to be carried over. With 5 and 1000 stored, {"unreadCount": 7} writes 7
    // and 1000.
    const QVariantMap held = badgeOf(ctx, userId);
    // Presence decides, not type: a null or text value counts as given and becomes 0, and a
    // fraction is cut, 3.9 to 3.
    const qint64 unread = body.contains(QStringLiteral("unreadCount")) ? static_cast<qint64>(body.value(QStringLiteral("unreadCount")).toDouble())
                                                                      : held.value(QStringLiteral("unread_count"), 0).toLongLong();
    const qint64 latest = body.contains(QStringLiteral("latestTimestamp"))
                              ? static_cast<qint64>(body.value(QStringLiteral("latestTimestamp")).toDouble())
                              : held.value(QStringLiteral("latest_timestamp"), 0).toLongLong();
    if (!ctx.db->exec(QStringLiteral("INSERT OR REPLACE INTO moments_badges (user_id, unread_count, latest_timestamp) VALUES (?, ?, ?)"),
                      {userId, unread, latest}))
        return HttpReply::error(500, QStringLiteral("保存失败"), "store_failed");
    return HttpReply::ok();
}

}  // namespace devserver

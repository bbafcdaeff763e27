/*
 * Keeps favourite stickers per user in one table and serves them as a paged list, newest first.
 * The table is created when the routes are registered, before a handler can query it. Both the
 * POST route and the test seeding insert through addSticker, which picks the next sort_order, so
 * seeded rows and a user's own additions share one sequence. The list and delete queries filter by
 * the signed-in user, which keeps one user's rows out of another's reach.
 */
#include "sticker_routes.h"

#include "api_router.h"
#include "dev_db.h"
#include "server_context.h"

#include <QDateTime>
#include <QJsonArray>
#include <QUrl>
#include <QUuid>

namespace devserver {

namespace {

// favorite_stickers: one row per kept picture; sort_order grows with every add, so the newest
// comes first.
constexpr const char* kStickerSchema = R"sql(
CREATE TABLE IF NOT EXISTS favorite_stickers (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  original_url TEXT NOT NULL,
  sort_order INTEGER NOT NULL,
  created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS favorite_stickers_by_user ON favorite_stickers (user_id, sort_order, created_at);
)sql";

constexpr int kDefaultStickerPage = 50;
// A larger limit is refused with 400, not cut down to this value.
constexpr int kMaxStickerPage = 100;

// Has the same four keys as the object addSticker returns, so a client reads new and listed
// stickers alike; change both together.
QJsonObject stickerObject(const QVariantMap& row) {
    return QJsonObject{{"id", row.value(QStringLiteral("id")).toString()},
                       {"originalUrl", row.value(QStringLiteral("original_url")).toString()},
                       {"sortOrder", row.value(QStringLiteral("sort_order")).toLongLong()},
                       {"createdAt", row.value(QStringLiteral("created_at")).toLongLong()}};
}

// Gives the sticker the user's highest sort_order plus one: 1 for an empty list, 8 when the top is
// 7. The url is not compared with existing rows, so adding it twice makes two entries. Returns
// nullopt when the insert fails. The caller passes createdAt so that seeding can spread the times.
std::optional<QJsonObject> addSticker(ServerContext& ctx, const QString& userId, const QString& url, qint64 createdAt) {
    const auto top = ctx.db->query(QStringLiteral("SELECT COALESCE(MAX(sort_order), 0) AS top FROM favorite_stickers WHERE user_id = ?"),
                                   {userId});
    const qint64 sortOrder = (top.isEmpty() ? 0 : top.first().value(QStringLiteral("top")).toLongLong()) + 1;
    // The id is the prefix plus the first 16 of the UUID's 32 hex digits.
    const QString id = QStringLiteral("stk_") + QUuid::createUuid().toString(QUuid::Id128).left(16);
    if (!ctx.db->exec(QStringLiteral("INSERT INTO favorite_stickers (id, user_id, original_url, sort_order, created_at) VALUES (?, ?, ?, ?, ?)"),
                      {id, userId, url, sortOrder, createdAt}))
        return std::nullopt;
    return QJsonObject{{"id", id}, {"originalUrl", url}, {"sortOrder", sortOrder}, {"createdAt", createdAt}};
}

}  // namespace

void registerStickerRoutes(ServerContext& ctx) {
    ctx.db->execScript(QString::fromUtf8(kStickerSchema));
    ctx.router->add(QStringLiteral("GET"), QStringLiteral("/api/v1/stickers"), [&ctx](HttpRequest& request) {
        // These stay true when a parameter is absent, since toInt is then not called and the
        // default applies.
        bool pageOk = true;
        bool limitOk = true;
        const QString pageText = request.query.queryItemValue(QStringLiteral("page"));
        const QString limitText = request.query.queryItemValue(QStringLiteral("limit"));
        const int page = pageText.isEmpty() ? 0 : pageText.toInt(&pageOk);
        const int limit = limitText.isEmpty() ? kDefaultStickerPage : limitText.toInt(&limitOk);
        if (!pageOk || !limitOk || page < 0 || limit < 1 || limit > kMaxStickerPage)
            return HttpReply::error(400, QStringLiteral("page 或 limit 无效"), "bad_page");
        // One row more than the page is asked for, to learn whether another page follows without a
        // COUNT. Pages start at 0: page 2 with limit 50 gives LIMIT 51 OFFSET 100, and a 51st row
        // sets hasMore but is not sent. The product is taken in 64 bits because a large page times
        // limit would overflow an int. The id as last sort key keeps the order fixed between
        // pages.
        const auto rows = ctx.db->query(
            QStringLiteral("SELECT * FROM favorite_stickers WHERE user_id = ? ORDER BY sort_order DESC, created_at DESC, id "
                           "LIMIT ? OFFSET ?"),
            {request.userId, limit + 1, static_cast<qint64>(page) * limit});
        QJsonArray items;
        for (int i = 0; i < std::min<qsizetype>(rows.size(), limit); ++i) items.append(stickerObject(rows.at(i)));
        return HttpReply::ok(QJsonObject{{"items", items}, {"hasMore", rows.size() > limit}});
    });
    ctx.router->add(QStringLiteral("POST"), QStringLiteral("/api/v1/stickers"), [&ctx](HttpRequest& request) {
        // The isString test below is needed because toString turns a non-string value into an
        // empty string. The text is stored as the client sent it, not as QUrl would write it.
        const QJsonValue urlValue = request.json().value(QStringLiteral("url"));
        const QUrl url(urlValue.toString());
        const QString scheme = url.scheme().toLower();
        if (!urlValue.isString() || !url.isValid() || url.host().isEmpty() ||
            (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            return HttpReply::error(400, QStringLiteral("表情地址无效"), "bad_url");
        const auto sticker = addSticker(ctx, request.userId, urlValue.toString(), QDateTime::currentMSecsSinceEpoch());
        if (!sticker) return HttpReply::error(500, QStringLiteral("保存失败"), "store_failed");
        return HttpReply::ok(*sticker);
    });
    ctx.router->add(QStringLiteral("DELETE"), QStringLiteral("/api/v1/stickers/:id"), [&ctx](HttpRequest& request) {
        const QString id = request.params.value(QStringLiteral("id"));
        // A missing sticker and one of another user get the same 404.
        if (ctx.db->query(QStringLiteral("SELECT 1 FROM favorite_stickers WHERE id = ? AND user_id = ?"), {id, request.userId}).isEmpty())
            return HttpReply::error(404, QStringLiteral("表情不存在"), "no_sticker");
        ctx.db->exec(QStringLiteral("DELETE FROM favorite_stickers WHERE id = ? AND user_id = ?"), {id, request.userId});
        return HttpReply::ok();
    });
}

// Adds count stickers to an existing user and answers with them in the order added, so the last
// one is the first in the user's list. If an insert fails, the rows added before it stay.
HttpReply stickerTestControl(ServerContext& ctx, HttpRequest& request) {
    if (request.method != QLatin1String("POST")) return HttpReply::error(405, QStringLiteral("POST only"), "bad_method");
    const QJsonObject body = request.json();
    const QString userId = body.value(QStringLiteral("userId")).toString();
    // A missing or non-integer count becomes -1 and fails the range check below; 0 is valid and
    // yields an empty array.
    const int count = body.value(QStringLiteral("count")).toInt(-1);
    if (ctx.db->query(QStringLiteral("SELECT 1 FROM users WHERE id = ?"), {userId}).isEmpty())
        return HttpReply::error(404, QStringLiteral("no such user"), "no_user");
    if (count < 0 || count > 10000) return HttpReply::error(400, QStringLiteral("count 0 to 10000"), "bad_count");
    // Puts the creation times in the past, one millisecond apart: with count 3 at time 1000 they
    // are 997, 998 and 999, rising along with sort_order.
    const qint64 base = QDateTime::currentMSecsSinceEpoch() - count;
    QJsonArray added;
    for (int i = 0; i < count; ++i) {
        const QString url = ctx.httpBase() + QStringLiteral("/seed/sticker-%1-%2/120").arg(userId).arg(i);
        const auto sticker = addSticker(ctx, userId, url, base + i);
        if (!sticker) return HttpReply::error(500, QStringLiteral("保存失败"), "store_failed");
        added.append(*sticker);
    }
    return HttpReply::ok(added);
}

}  // namespace devserver

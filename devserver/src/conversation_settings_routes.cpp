/*
 * Stores each user's pin and mute choices per conversation, pages the conversation list by time,
 * and lets tests change a user's profile. A changed setting is written first and then sent to the
 * user's other sockets as a fresh conversation object. The paging treats a conversation's time as
 * its cursor, which works together with the creation times handed out here. The profile control
 * writes to the users table and tells friends and fellow group members about it.
 */
#include "conversation_settings_routes.h"

#include "dev_db.h"
#include "frame_fields.h"
#include "http_types.h"
#include "link_hub.h"
#include "message_routes.h"
#include "server_context.h"

#include <QDateTime>

#include <algorithm>

namespace devserver {

namespace {

constexpr qint64 kDefaultPage = 20;
constexpr qint64 kMaxPage = 100;

// One row per user and conversation whose settings the user changed.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS conversation_settings (
  user_id TEXT NOT NULL,
  conversation_id TEXT NOT NULL,
  pinned INTEGER NOT NULL DEFAULT 0,
  muted INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (user_id, conversation_id));
)sql";

// The refusals name neither sessions nor accounts: a client signs out on errors that do.
void refuse(ServerContext& ctx, LinkSession& session, const QString& message, const char* code) {
    ctx.hub->send(session, {{"type", "error"}, {"message", message}, {"code", code}});
}

// Serves both settings: field is the name of the JSON member to read and also picks the column.
// The sender gets an answer here only when the request is refused.
void onSetting(ServerContext& ctx, LinkSession& session, const QJsonObject& m, const char* field) {
    const QString id = idField(m, "conversationId");
    const QJsonValue value = m.value(QLatin1String(field));
    if (!value.isBool()) return refuse(ctx, session, QStringLiteral("%1 must be true or false").arg(QLatin1String(field)), "bad_request");
    if (!ctx.messages->canRead(session.userId, id)) return refuse(ctx, session, QStringLiteral("no access to this conversation"), "forbidden");
    // A column name cannot be bound as a parameter, so it is put into the SQL text from these two
    // constants and never from the request.
    const bool pin = qstrcmp(field, "pinned") == 0;
    const QString column = pin ? QStringLiteral("pinned") : QStringLiteral("muted");
    // The upsert touches one setting and leaves the other: pinning a muted conversation keeps it
    // muted. On a first change the other column takes its default of 0.
    ctx.db->exec(QStringLiteral("INSERT INTO conversation_settings (user_id, conversation_id, %1, updated_at) VALUES (?, ?, ?, ?) "
                                "ON CONFLICT (user_id, conversation_id) DO UPDATE SET %1 = excluded.%1, updated_at = excluded.updated_at")
                     .arg(column),
                 {session.userId, id, value.toBool() ? 1 : 0, QDateTime::currentMSecsSinceEpoch()});
    // Has to come before the SELECT: if that finds no row, the setting stays stored but no other
    // socket hears of it.
    ctx.messages->ensureConversations(session.userId);
    const auto rows = ctx.db->query(QStringLiteral("SELECT * FROM conversations WHERE id = ?"), {id});
    if (rows.isEmpty()) return;
    const QJsonObject frame{{"type", "conversation_updated"}, {"data", ctx.messages->conversationDto(session.userId, rows.first())}};
    // The asking socket is left out because it knows the change already; the user's other devices
    // are brought in line.
    for (LinkSession* other : ctx.hub->sessionsOf(session.userId))
        if (other != &session) ctx.hub->send(*other, frame);
}

}  // namespace

ConversationSettings conversationSettingsOf(DevDb& db, const QString& userId, const QString& conversationId) {
    const auto rows = db.query(QStringLiteral("SELECT pinned, muted FROM conversation_settings WHERE user_id = ? AND conversation_id = ?"),
                               {userId, conversationId});
    // No row means the user never changed a setting here, so the defaults apply.
    if (rows.isEmpty()) return {};
    // Filled by position, so the order must match the members of ConversationSettings: pinned,
    // then muted.
    return {rows.first().value(QStringLiteral("pinned")).toInt() != 0, rows.first().value(QStringLiteral("muted")).toInt() != 0};
}

void registerConversationSettingsRoutes(ServerContext& ctx) {
    ctx.db->execScript(QString::fromUtf8(kSchema));
    ctx.hub->on(QStringLiteral("set_conversation_pin"), [&ctx](LinkSession& s, const QJsonObject& m) { onSetting(ctx, s, m, "pinned"); });
    ctx.hub->on(QStringLiteral("set_conversation_mute"), [&ctx](LinkSession& s, const QJsonObject& m) { onSetting(ctx, s, m, "muted"); });
}

// A conversation without messages takes its place in the list by its creation time; a missing or
// NULL last_message_time reads as 0 and falls through to it.
qint64 conversationListTime(const QVariantMap& row) {
    const qint64 last = row.value(QStringLiteral("last_message_time")).toLongLong();
    return last > 0 ? last : row.value(QStringLiteral("created_at")).toLongLong();
}

// Gives a creation time later than that of every stored conversation. With nowMs 1000 and a latest
// time of 1000 the result is 1001; with a latest of 1005 it is 1006. conversationPage skips rows
// whose time equals the cursor, so two new conversations sharing a time could lose one at a page
// break. On an empty table MAX is NULL, which reads as 0, and nowMs is used.
qint64 distinctCreationTime(DevDb& db, qint64 nowMs) {
    const auto rows = db.query(QStringLiteral("SELECT MAX(created_at) AS t FROM conversations"));
    const qint64 latest = rows.isEmpty() ? 0 : rows.first().value(QStringLiteral("t")).toLongLong();
    return std::max(nowMs, latest + 1);
}

// newestFirst must be sorted by conversationListTime, latest first, as the rows are taken in the
// order given. A limit of 0 becomes 1 and a limit of 500 becomes 100.
QList<QVariantMap> conversationPage(const QList<QVariantMap>& newestFirst, const QJsonObject& request, bool* hasMore) {
    const qint64 limit = std::clamp<qint64>(integerField(request, "limit", kDefaultPage), 1, kMaxPage);
    // A null beforeTimestamp counts as absent and gives the first page.
    const bool paged = request.contains(QStringLiteral("beforeTimestamp")) && !request.value(QStringLiteral("beforeTimestamp")).isNull();
    const qint64 before = paged ? integerField(request, "beforeTimestamp") : 0;
    QList<QVariantMap> page;
    *hasMore = false;
    for (const QVariantMap& row : newestFirst) {
        // The cursor is the time of the last row already received, so that row is skipped. With
        // times 50, 40, 30, 20 and limit 2, the first page is 50 and 40; asking before 40 then
        // gives 30 and 20.
        if (paged && conversationListTime(row) >= before) continue;
        // Tested before the append, so hasMore turns true only when a further matching row exists.
        // A page that is exactly full at the end of the list leaves it false.
        if (page.size() >= limit) {
            *hasMore = true;
            break;
        }
        page.append(row);
    }
    return page;
}

HttpReply profileTestControl(ServerContext& ctx, HttpRequest& request) {
    if (request.method != QLatin1String("POST")) return HttpReply::error(405, QStringLiteral("POST only"), "method");
    const QJsonObject body = request.json();
    const QString userId = body.value(QStringLiteral("userId")).toString();
    const auto user = ctx.db->query(QStringLiteral("SELECT nickname, avatar FROM users WHERE id = ?"), {userId});
    if (user.isEmpty()) return HttpReply::error(404, QStringLiteral("no such user"), "no_user");
    // Only the names in this list reach the SQL text. A field the body leaves out keeps its stored
    // value.
    for (const char* field : {"nickname", "avatar"}) {
        const QJsonValue v = body.value(QLatin1String(field));
        if (v.isUndefined()) continue;
        if (!v.isString()) return HttpReply::error(400, QStringLiteral("%1 must be text").arg(QLatin1String(field)), "bad_request");
        ctx.db->exec(QStringLiteral("UPDATE users SET %1 = ? WHERE id = ?").arg(QLatin1String(field)), {v.toString(), userId});
    }
    // Read again so that the frame carries both fields, also the one that was not changed. first()
    // has a row because the user was found above.
    const auto now = ctx.db->query(QStringLiteral("SELECT nickname, avatar FROM users WHERE id = ?"), {userId}).first();
    const QJsonObject frame{{"type", "profile_updated"},
                            {"data", QJsonObject{{"userId", userId},
                                                 {"displayName", now.value(QStringLiteral("nickname")).toString()},
                                                 {"avatarUrl", now.value(QStringLiteral("avatar")).toString()}}}};
    // The second half joins the user's memberships (a) to the other members of the same groups
    // (b). UNION drops duplicates, so a friend who also shares two groups is sent the frame once.
    const auto others = ctx.db->query(
        QStringLiteral("SELECT friend_id AS id FROM friendships WHERE user_id = ?1 UNION "
                       "SELECT b.user_id FROM group_members a JOIN group_members b ON a.group_id = b.group_id "
                       "WHERE a.user_id = ?1 AND b.user_id <> ?1"),
        {userId});
    int reached = 0;
    // Adds up what sendToUser reports for each person; a test reads the sum as "sockets" in the
    // reply.
    for (const auto& row : others) reached += ctx.hub->sendToUser(row.value(QStringLiteral("id")).toString(), frame);
    return HttpReply::ok(QJsonObject{{"sockets", reached}});
}

}  // namespace devserver

/*
 * Shows one conversation the way a given user's list would, checking method, parameters and read
 * access in turn before the row is loaded and handed to conversationDto with the user's id.
 */
#include "conversation_view_routes.h"

#include "dev_db.h"
#include "http_types.h"
#include "message_routes.h"
#include "server_context.h"

namespace devserver {

HttpReply conversationViewTestControl(ServerContext& ctx, HttpRequest& request) {
    if (request.method != QLatin1String("GET")) return HttpReply::error(405, QStringLiteral("GET only"), "bad_method");
    const QString userId = request.query.queryItemValue(QStringLiteral("userId"));
    const QString id = request.query.queryItemValue(QStringLiteral("conversationId"));
    if (userId.isEmpty() || id.isEmpty()) return HttpReply::error(400, QStringLiteral("userId and conversationId are needed"), "bad_request");
    if (!ctx.messages->canRead(userId, id)) return HttpReply::error(404, QStringLiteral("no such conversation for this user"), "not_found");
    // Stays ahead of the SELECT: the row read there is what conversationDto receives, so anything
    // this call writes to the table must already be in place.
    ctx.messages->ensureConversations(userId);
    const auto rows = ctx.db->query(QStringLiteral("SELECT * FROM conversations WHERE id = ?"), {id});
    if (rows.isEmpty()) return HttpReply::error(404, QStringLiteral("no such conversation"), "not_found");
    return HttpReply::ok(ctx.messages->conversationDto(userId, rows.first()));
}

}  // namespace devserver

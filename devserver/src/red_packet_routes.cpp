/*
 * Answers a client's question about a red packet from a table that test control fills.
 * redPacketTestControl writes a row over HTTP, and the link handler reads it back, checks that the
 * asker can read its conversation and sends the information. The table is the only thing the two
 * share, and registerRedPacketRoutes must run first to create it.
 */
#include "red_packet_routes.h"

#include "dev_db.h"
#include "frame_fields.h"
#include "http_types.h"
#include "link_hub.h"
#include "message_routes.h"
#include "server_context.h"

#include <QJsonDocument>

namespace devserver {

namespace {

// red_packets: one row per packet; info_json is the information object handed out as it was
// placed, without the id (the row's own id is put into it when it is sent).
constexpr const char* kRedPacketSchema = R"sql(
CREATE TABLE IF NOT EXISTS red_packets (
  id TEXT PRIMARY KEY,
  conversation_id TEXT NOT NULL,
  sender_id TEXT NOT NULL,
  info_json TEXT NOT NULL);
)sql";

}  // namespace

void registerRedPacketRoutes(ServerContext& ctx) {
    ctx.db->execScript(QString::fromUtf8(kRedPacketSchema));
    // ctx is captured by reference and has to outlive the handler.
    ctx.hub->on(QStringLiteral("wallet_get_red_packet_info"), [&ctx](LinkSession& s, const QJsonObject& m) {
        const QString id = idField(m, "redPacketId");
        if (id.isEmpty()) {
            ctx.hub->send(s, {{"type", "error"}, {"message", QStringLiteral("redPacketId is required")}, {"code", "bad_request"}});
            return;
        }
        // The packet is loaded before access is checked, because only its row tells which
        // conversation it belongs to.
        const auto rows = ctx.db->query(QStringLiteral("SELECT * FROM red_packets WHERE id = ?"), {id});
        // A packet of a conversation the asker cannot read is answered like one that does not exist.
        if (rows.isEmpty() || !ctx.messages->canRead(s.userId, rows.first().value(QStringLiteral("conversation_id")).toString())) {
            ctx.hub->send(s, {{"type", "error"}, {"message", QStringLiteral("红包不存在")}, {"code", "not_found"}});
            return;
        }
        // Text that does not parse yields an empty object, so the reply then carries just the two
        // fields added below.
        QJsonObject info = QJsonDocument::fromJson(rows.first().value(QStringLiteral("info_json")).toByteArray()).object();
        // Both inserts come after parsing, so the row's columns win over fields of the same name.
        // If packet "p1" was stored with info {"id": "x", "amount": 5}, the client gets id "p1"
        // and amount 5.
        info.insert(QStringLiteral("id"), id);
        info.insert(QStringLiteral("senderId"), rows.first().value(QStringLiteral("sender_id")).toString());
        ctx.hub->send(s, {{"type", "wallet_red_packet_info"}, {"data", info}});
    });
}

HttpReply redPacketTestControl(ServerContext& ctx, HttpRequest& request) {
    if (request.method != QLatin1String("POST")) return HttpReply::error(405, QStringLiteral("POST only"), "bad_method");
    const QJsonObject body = request.json();
    // toString gives empty text for anything that is not a string, so a numeric id is refused
    // below like a missing one. Whether the conversation and sender exist is not looked up here.
    const QString id = body.value(QStringLiteral("id")).toString();
    const QString conversationId = body.value(QStringLiteral("conversationId")).toString();
    const QString senderId = body.value(QStringLiteral("senderId")).toString();
    if (id.isEmpty() || conversationId.isEmpty() || senderId.isEmpty())
        return HttpReply::error(400, QStringLiteral("id, conversationId and senderId are required"), "bad_request");
    // A missing info, or one that is no object, is stored as "{}", which keeps the column filled.
    const QByteArray info = QJsonDocument(body.value(QStringLiteral("info")).toObject()).toJson(QJsonDocument::Compact);
    // Placing an id again replaces the whole row, its conversation and sender included, so who may
    // read the packet can change with it.
    if (!ctx.db->exec(QStringLiteral("INSERT OR REPLACE INTO red_packets (id, conversation_id, sender_id, info_json) VALUES (?, ?, ?, ?)"),
                      {id, conversationId, senderId, QString::fromUtf8(info)}))
        return HttpReply::error(500, QStringLiteral("not stored"), "store_failed");
    return HttpReply::ok(QJsonObject{{"id", id}});
}

}  // namespace devserver

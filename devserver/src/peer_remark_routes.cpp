/*
 * Stores the name a user gives the other side of a one-to-one conversation and passes changes on
 * to that user's other sessions. A link frame reaches onSetRemark, which checks access, writes or
 * deletes the row and sends the refreshed conversation. peerRemarkOf reads the same table, so
 * registerPeerRemarkRoutes has to create it first.
 */
#include "peer_remark_routes.h"

#include "dev_db.h"
#include "link_hub.h"
#include "message_routes.h"
#include "server_context.h"

#include <QDateTime>

namespace devserver {

namespace {

// One row per user and one-to-one conversation that has a remark; clearing deletes the row.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS peer_remarks (
  user_id TEXT NOT NULL,
  conversation_id TEXT NOT NULL,
  remark TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (user_id, conversation_id));
)sql";

// The sending session hears back from this handler only when it is refused; a stored remark brings
// it no frame.
void onSetRemark(ServerContext& ctx, LinkSession& session, const QJsonObject& m) {
    const QString id = m.value(QStringLiteral("conversationId")).toString();
    const QJsonValue remark = m.value(QStringLiteral("remark"));
    auto refuse = [&](const QString& message, const char* code) {
        ctx.hub->send(session, {{"type", "error"}, {"message", message}, {"code", code}});
    };
    // Only the sides of a one-to-one conversation give its other side a name.
    if (!id.startsWith(QLatin1String("d_")) || !ctx.messages->canRead(session.userId, id))
        return refuse(QStringLiteral("no access to this conversation"), "forbidden");
    // A missing remark is let through like null. Both become empty text below and so clear the
    // remark, while a number or an object is refused rather than taken for a clearing.
    if (!remark.isNull() && !remark.isUndefined() && !remark.isString())
        return refuse(QStringLiteral("remark must be text or null"), "bad_request");
    const QString text = remark.toString();
    if (text.isEmpty()) {
        ctx.db->exec(QStringLiteral("DELETE FROM peer_remarks WHERE user_id = ? AND conversation_id = ?"), {session.userId, id});
    } else {
        // The primary key is user plus conversation, so a second remark replaces the first instead
        // of adding a row.
        ctx.db->exec(QStringLiteral("INSERT OR REPLACE INTO peer_remarks (user_id, conversation_id, remark, updated_at) "
                                    "VALUES (?, ?, ?, ?)"),
                     {session.userId, id, text, QDateTime::currentMSecsSinceEpoch()});
    }
    // Built after the write, so that the row sent out carries the remark as it now stands.
    const auto rows = ctx.db->query(QStringLiteral("SELECT * FROM conversations WHERE id = ?"), {id});
    if (rows.isEmpty()) return;
    const QJsonObject frame{{"type", "conversation_updated"}, {"data", ctx.messages->conversationDto(session.userId, rows.first())}};
    // Only the same user's sessions are visited, and the sender is left out by comparing
    // addresses.
    for (LinkSession* other : ctx.hub->sessionsOf(session.userId))
        if (other != &session) ctx.hub->send(*other, frame);
}

}  // namespace

QString peerRemarkOf(DevDb& db, const QString& userId, const QString& conversationId) {
    const auto rows = db.query(QStringLiteral("SELECT remark FROM peer_remarks WHERE user_id = ? AND conversation_id = ?"),
                               {userId, conversationId});
    // The empty string can stand for "no remark" because onSetRemark deletes the row rather than
    // storing empty text.
    return rows.isEmpty() ? QString() : rows.first().value(QStringLiteral("remark")).toString();
}

void registerPeerRemarkRoutes(ServerContext& ctx) {
    ctx.db->execScript(QString::fromUtf8(kSchema));
    // The handler keeps a reference to ctx, which must therefore outlive the hub's use of it.
    ctx.hub->on(QStringLiteral("set_conversation_peer_remark"),
                [&ctx](LinkSession& s, const QJsonObject& m) { onSetRemark(ctx, s, m); });
}

}  // namespace devserver

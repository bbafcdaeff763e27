/*
 * Lists and ends a user's signed-in sessions over the link, and keeps the last-use time and
 * address of sessions in the sessions table. The three link handlers read the user and the current
 * session from the LinkSession that asks, not from the message. The two that end sessions first
 * settle the list of ids and then share endSessions, which deletes the rows before it turns to the
 * sockets. Clients know a session by its public_id, while a token is matched through its hash.
 */
#include "session_routes.h"

#include "dev_db.h"
#include "frame_fields.h"
#include "link_hub.h"
#include "server_context.h"

#include <QDateTime>
#include <QJsonArray>

namespace devserver {

namespace {

// A touch writes again once last_active_at is at least this old, so a busy session does not cost
// one write per request.
constexpr qint64 kTouchIntervalMs = 60 * 1000;
const QString kEndedText = QStringLiteral("您的账号已在其他设备上被下线，请重新登录");

void refuse(ServerContext& ctx, LinkSession& session, const QString& message, const QString& code) {
    ctx.hub->send(session, {{"type", "error"}, {"message", message}, {"code", code}});
}

// The asker's own session id decides isCurrent. Empty text columns leave their key out, so a
// client has to treat deviceName, platform and ip as optional.
QJsonObject sessionObject(const QVariantMap& row, const QString& currentId) {
    const QString id = row.value(QStringLiteral("public_id")).toString();
    QJsonObject o{{"id", id},
                  {"lastActiveAt", row.value(QStringLiteral("last_active_at")).toLongLong()},
                  {"createdAt", row.value(QStringLiteral("created_at")).toLongLong()},
                  {"isCurrent", id == currentId}};
    const auto putText = [&](const char* key, const char* column) {
        const QString value = row.value(QLatin1String(column)).toString();
        if (!value.isEmpty()) o.insert(QLatin1String(key), value);
    };
    putText("deviceName", "device_name");
    putText("platform", "platform");
    putText("ip", "ip");
    return o;
}

// Revokes the sessions (their rows go, so their tokens stop working at once) and sends their
// sockets off. The user's other sockets are told afterwards with done.
void endSessions(ServerContext& ctx, const QString& userId, const QStringList& sessionIds, const QJsonObject& done) {
    // The user id is part of the condition, so an id that belongs to someone else deletes nothing.
    for (const QString& id : sessionIds)
        ctx.db->exec(QStringLiteral("DELETE FROM sessions WHERE user_id = ? AND public_id = ?"), {userId, id});
    std::vector<LinkSession*> remaining;
    // Sockets are matched by session id: a session with several sockets loses them all, and one
    // without a socket just loses its row.
    for (LinkSession* socket : ctx.hub->sessionsOf(userId)) {
        if (!sessionIds.contains(socket->sessionId)) {
            remaining.push_back(socket);
            continue;
        }
        ctx.hub->send(*socket, {{"type", "force_offline"}, {"message", kEndedText}});
        // Nothing more may come in under the revoked session while the close completes.
        socket->userId.clear();
        socket->socket->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("session terminated"));
    }
    for (LinkSession* socket : remaining) ctx.hub->send(*socket, done);
}

}  // namespace

QString addressText(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4) return QHostAddress(v4).toString();
    return address.isNull() ? QString() : address.toString();
}

QString sessionIdForToken(DevDb& db, const QString& token) {
    if (token.isEmpty()) return {};
    const auto rows = db.query(QStringLiteral("SELECT public_id FROM sessions WHERE token_hash = ?"), {DevDb::hashToken(token)});
    return rows.isEmpty() ? QString() : rows.first().value(QStringLiteral("public_id")).toString();
}

// The age test sits in the UPDATE itself, so no read is needed first. With last_active_at 100000,
// a call at 159999 compares against 99999 and changes nothing, while one at 160000 writes. An
// empty ip keeps the stored one; a new ip that arrives within the interval is not written either.
void touchSessionByToken(DevDb& db, const QString& token, const QString& ip) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    db.exec(QStringLiteral("UPDATE sessions SET last_active_at = ?, ip = CASE WHEN ? = '' THEN ip ELSE ? END "
                           "WHERE token_hash = ? AND last_active_at <= ?"),
            {now, ip, ip, DevDb::hashToken(token), now - kTouchIntervalMs});
}

// The same rule as touchSessionByToken, for callers that hold the public id instead of the token.
// The two statements should stay alike.
void touchSession(DevDb& db, const QString& sessionId, const QString& ip) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    db.exec(QStringLiteral("UPDATE sessions SET last_active_at = ?, ip = CASE WHEN ? = '' THEN ip ELSE ? END "
                           "WHERE public_id = ? AND last_active_at <= ?"),
            {now, ip, ip, sessionId, now - kTouchIntervalMs});
}

// The handlers capture ctx by reference, so it must outlive their registration in the hub.
void registerSessionRoutes(ServerContext& ctx) {
    LinkHub& hub = *ctx.hub;
    hub.on(QStringLiteral("get_active_sessions"), [&ctx](LinkSession& s, const QJsonObject&) {
        QJsonArray list;
        for (const auto& row : ctx.db->query(QStringLiteral("SELECT * FROM sessions WHERE user_id = ? "
                                                            "ORDER BY last_active_at DESC, created_at DESC"),
                                             {s.userId}))
            list.append(sessionObject(row, s.sessionId));
        ctx.hub->send(s, {{"type", "active_sessions_response"}, {"data", list}});
    });
    hub.on(QStringLiteral("terminate_session"), [&ctx](LinkSession& s, const QJsonObject& m) {
        const QString target = idField(m, "sessionId");
        if (target.isEmpty()) return refuse(ctx, s, QStringLiteral("sessionId is required"), QStringLiteral("bad_request"));
        // Checked before the lookup, because the asker's own id would pass it and endSessions
        // would then close the very socket that asked.
        if (target == s.sessionId)
            return refuse(ctx, s, QStringLiteral("the current session is ended by logging out"), QStringLiteral("current_session"));
        // Another user's session is answered like one that does not exist: ids are not probed.
        if (ctx.db->query(QStringLiteral("SELECT 1 FROM sessions WHERE user_id = ? AND public_id = ?"), {s.userId, target})
                .isEmpty())
            return refuse(ctx, s, QStringLiteral("no such session"), QStringLiteral("not_found"));
        endSessions(ctx, s.userId, {target},
                    {{"type", "session_terminated"}, {"data", QJsonObject{{"sessionId", target}}}});
    });
    // The count is the number of session rows found, not of sockets closed. With no other session
    // the list is empty, nothing is deleted, and the remaining sockets still get the message with
    // count 0.
    hub.on(QStringLiteral("terminate_all_other_sessions"), [&ctx](LinkSession& s, const QJsonObject&) {
        QStringList others;
        for (const auto& row : ctx.db->query(QStringLiteral("SELECT public_id FROM sessions WHERE user_id = ? AND public_id <> ?"),
                                             {s.userId, s.sessionId}))
            others.append(row.value(QStringLiteral("public_id")).toString());
        endSessions(ctx, s.userId, others,
                    {{"type", "all_other_sessions_terminated"}, {"data", QJsonObject{{"count", static_cast<int>(others.size())}}}});
    });
}

}  // namespace devserver

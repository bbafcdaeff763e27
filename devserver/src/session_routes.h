#pragma once

#include <QHostAddress>
#include <QString>

namespace devserver {

class DevDb;
struct ServerContext;

// The user's signed-in devices over the link:
// - "get_active_sessions" -> "active_sessions_response" {"data": [{"id", "deviceName", "platform",
//   "ip", "lastActiveAt", "createdAt", "isCurrent"}]}, the most recently active first; "isCurrent"
//   marks the asker's own session. Keys a client never told are left out.
// - "terminate_session" {sessionId}: another session of the same user ends. Its token is revoked
//   (HTTP 401, link "auth_failed"), its sockets get "force_offline" with a message and are closed,
//   and the user's remaining sockets get "session_terminated" {"data": {"sessionId"}}. An unknown
//   or foreign id, and the asker's own, get an "error" and change nothing.
// - "terminate_all_other_sessions": the same for every other session of the user, then
//   "all_other_sessions_terminated" {"data": {"count"}}.
void registerSessionRoutes(ServerContext& ctx);

// The public id of the session the token belongs to; "" when none.
QString sessionIdForToken(DevDb& db, const QString& token);
// Notes that the session was used from the address; written at most once a minute.
void touchSessionByToken(DevDb& db, const QString& token, const QString& ip);
void touchSession(DevDb& db, const QString& sessionId, const QString& ip);
// An address as people write it (IPv4 without its IPv6 mapping); "" for none.
QString addressText(const QHostAddress& address);

}  // namespace devserver

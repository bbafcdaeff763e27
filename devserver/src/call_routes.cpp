/*
 * Takes a call invitation from one user's socket to the sockets of another. The invite is checked,
 * stored as a row whose id becomes the room number, acknowledged to the caller and then rung at
 * the target. The checks all come before the insert, so a refused invite takes no room number and
 * rings nobody.
 */
#include "call_routes.h"

#include "dev_db.h"
#include "link_hub.h"
#include "password_hash.h"
#include "server_context.h"

#include <QDateTime>

namespace devserver {

namespace {

// The application id the media cloud would know the rooms by; the test server has none of its own.
constexpr qint64 kSdkAppId = 1400000000;

// One row per invitation; room_id only grows.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS calls (
  room_id INTEGER PRIMARY KEY AUTOINCREMENT,
  caller_id TEXT NOT NULL,
  callee_id TEXT NOT NULL,
  call_type INTEGER NOT NULL DEFAULT 0, -- 0 voice, 1 video
  created_at INTEGER NOT NULL);
)sql";

void onInvite(ServerContext& ctx, LinkSession& session, const QJsonObject& m) {
    DevDb& db = *ctx.db;
    const QString target = m.value(QStringLiteral("targetUserId")).toString();
    // Anything but the number 1, a missing field included, counts as a voice call.
    const int callType = m.value(QStringLiteral("callType")).toInt() == 1 ? 1 : 0;
    auto refuse = [&](const QString& message, const char* code) {
        ctx.hub->send(session, {{"type", "error"}, {"message", message}, {"code", code}});
    };
    if (target.isEmpty() || target == session.userId) return refuse(QStringLiteral("invalid call target"), "bad_request");
    // Looks for the friendship in the caller's direction only: the row must have the caller as
    // user_id.
    if (db.query(QStringLiteral("SELECT 1 FROM friendships WHERE user_id = ? AND friend_id = ?"), {session.userId, target}).isEmpty())
        return refuse(QStringLiteral("只能与好友通话"), "forbidden");
    // Tested before the insert, so calling someone offline leaves no row. The answer is a frame
    // type of its own, not an error.
    if (ctx.hub->sessionsOf(target).empty()) {
        ctx.hub->send(session, {{"type", "call_target_offline"}, {"targetUserId", target}});
        return;
    }
    if (!db.exec(QStringLiteral("INSERT INTO calls (caller_id, callee_id, call_type, created_at) VALUES (?, ?, ?, ?)"),
                 {session.userId, target, callType, QDateTime::currentMSecsSinceEpoch()}))
        return refuse(QStringLiteral("call could not be opened"), "store_failed");
    // Must be read before any other insert on this database, since it reports the latest one.
    const int roomId = static_cast<int>(db.lastInsertId());
    ctx.hub->send(session, {{"type", "call_invite_ack"},
                            {"roomId", roomId},
                            {"userSig", randomHex(16)},
                            {"sdkAppId", kSdkAppId},
                            {"targetUserId", target}});
    // A caller without a user row still rings, with an empty name and avatar.
    const auto caller = db.query(QStringLiteral("SELECT nickname, avatar FROM users WHERE id = ?"), {session.userId});
    const QJsonObject ring{{"type", "incoming_call"},
                           {"roomId", roomId},
                           {"callType", callType},
                           {"callerId", session.userId},
                           {"callerName", caller.isEmpty() ? QString() : caller.first().value("nickname").toString()},
                           {"callerAvatar", caller.isEmpty() ? QString() : caller.first().value("avatar").toString()},
                           {"userSig", randomHex(16)},
                           {"sdkAppId", kSdkAppId}};
    // Each socket of the target gets the same ring, so all of the user's devices show the same
    // room.
    for (LinkSession* s : ctx.hub->sessionsOf(target)) ctx.hub->send(*s, ring);
}

}  // namespace

// The table is created before the handler that writes to it is registered. Rows of an earlier run
// stay, and room numbers go on from there.
void registerCallRoutes(ServerContext& ctx) {
    ctx.db->execScript(QString::fromUtf8(kSchema));
    ctx.hub->on(QStringLiteral("call_invite"), [&ctx](LinkSession& s, const QJsonObject& m) { onInvite(ctx, s, m); });
}

}  // namespace devserver

// The link protocol of the /v3 sockets: what the server reads from a client and answers.

#include "link_hub.h"

#include "dev_db.h"
#include "frame_fields.h"
#include "server_context.h"
#include "session_routes.h"

#include "link.pb.h"

#include <QDateTime>
#include <QJsonDocument>

namespace devserver {

namespace {

// Once the list is full, later messages are still served but no longer recorded, so the oldest
// 2000 remain.
constexpr int kMaxReceivedPerSession = 2000;
const QString kNodeId = QStringLiteral("local-1");

// Gives nullopt for bad JSON and for valid JSON that is not an object, such as "[1]", so that
// callers can tell both from an empty object.
std::optional<QJsonObject> parseObject(const QByteArray& utf8) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

}  // namespace

void LinkHub::onText(LinkSession& session, const QString& text) {
    const auto message = parseObject(text.toUtf8());
    if (!message) {
        sendText(session, {{"type", "error"}, {"message", "malformed JSON frame"}, {"code", "bad_frame"}});
        return;
    }
    // Recorded before dispatch, so messages that end up ignored, held or refused are in the list
    // too.
    if (session.received.size() < kMaxReceivedPerSession)
        session.received.append(QJsonObject{{"type", message->value("type")}, {"binary", false}, {"message", *message}});
    onMessage(session, *message);
}

void LinkHub::onBinary(LinkSession& session, const QByteArray& bytes) {
    pelvaro::WsEnvelope envelope;
    std::optional<QJsonObject> message;
    if (envelope.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size())) &&
        envelope.payload_case() == pelvaro::WsEnvelope::kJsonFallback) {
        const std::string& json = envelope.jsonfallback();
        message = parseObject(QByteArray(json.data(), static_cast<qsizetype>(json.size())));
        // The envelope's type wins over the one in the JSON: type "a" around {"type":"b"} is
        // handled as "a". An empty envelope type leaves the JSON's own.
        if (message && !envelope.type().empty())
            message->insert(QStringLiteral("type"), QString::fromStdString(envelope.type()));
    }
    if (!message) {
        // The server reads envelopes that carry JSON; typed payloads are not served.
        send(session, {{"type", "error"}, {"message", "unsupported binary frame"}, {"code", "bad_frame"}});
        return;
    }
    if (session.received.size() < kMaxReceivedPerSession)
        session.received.append(QJsonObject{{"type", message->value("type")}, {"binary", true}, {"message", *message}});
    onMessage(session, *message);
}

// The order of the checks matters. Ping and auth come first because they must work before sign-in,
// which also means the ignore and hold lists never affect them. All other types need an
// authenticated socket before anything else is looked at.
void LinkHub::onMessage(LinkSession& session, const QJsonObject& message) {
    const QString type = message.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("ping")) {
        if (!session.stalled) send(session, {{"type", "pong"}, {"serverTime", QDateTime::currentMSecsSinceEpoch()}});
        return;
    }
    if (type == QLatin1String("auth")) {
        if (_holdAuth) {
            // Kept by socket, not by session, since the session may be gone when releaseHeldAuth()
            // looks it up again.
            _heldAuth.emplace_back(session.socket.get(), message);
            return;
        }
        authenticate(session, message);
        return;
    }
    if (!session.authenticated()) {
        send(session, {{"type", "error"}, {"message", "login required"}, {"code", "not_signed_in"}});
        return;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Limits the writes to one a minute per socket: after a write, a message 59,999 ms later is
    // skipped and one at 60,000 ms writes again. lastTouchedAt starts at 0, so the first message
    // after sign-in always writes.
    if (now - session.lastTouchedAt >= 60 * 1000) {
        session.lastTouchedAt = now;
        touchSession(*_ctx.db, session.sessionId, addressText(session.socket->peerAddress()));
    }
    // Tested before the hold list, so a type on both is dropped, not queued. A released message
    // passes through onMessage() again and meets all these checks anew.
    if (_ignored.contains(type)) return;
    if (_held.contains(type)) {
        _heldMessages.emplace_back(session.socket.get(), message);
        return;
    }
    const auto handler = _handlers.constFind(type);
    if (handler == _handlers.constEnd()) {
        send(session, {{"type", "error"}, {"message", QStringLiteral("unsupported message type: ") + type}, {"code", "unsupported"}});
        return;
    }
    // Taken before the call, because the handler may destroy the session and the reference must
    // not be touched afterwards.
    QWebSocket* socket = session.socket.get();
    try {
        (*handler)(session, message);
    } catch (const BadField& e) {
        // The handler may have closed sockets meanwhile; answer only a socket still there.
        if (LinkSession* current = sessionOf(socket))
            send(*current, {{"type", "error"}, {"message", QString::fromUtf8(e.what())}, {"code", "bad_request"}});
    }
}

// May run more than once on a socket. A failed attempt signs out a socket that was signed in but
// leaves it open, so the client can try again with another token.
void LinkHub::authenticate(LinkSession& session, const QJsonObject& message) {
    const auto userId = _ctx.db->userForToken(message.value(QStringLiteral("token")).toString());
    if (!userId) {
        session.userId.clear();
        sendText(session, {{"type", "auth_failed"}, {"message", QStringLiteral("登录已过期，请重新登录")}});
        return;
    }
    // Set before the listeners run, so that sendToUser() and sessionsOf() already find this socket
    // when they are called from there.
    session.userId = *userId;
    session.sessionId = sessionIdForToken(*_ctx.db, message.value(QStringLiteral("token")).toString());
    session.deviceId = message.value(QStringLiteral("deviceId")).toString();
    // Any other value, or none, means JSON text, and a later auth decides the framing afresh.
    session.binary = message.value(QStringLiteral("protocol")).toString() == QLatin1String("protobuf");
    // The answer itself is JSON text: the client switches its framing only once it has read it.
    sendText(session, {{"type", "auth_success"},
                       {"userId", *userId},
                       {"negotiatedProtocol", session.binary ? "protobuf" : "json"},
                       {"nodeId", kNodeId},
                       {"serverTime", QDateTime::currentMSecsSinceEpoch()}});
    QWebSocket* socket = session.socket.get();
    for (const auto& listener : _authListeners) {
        // A listener may close sockets; stop when this one is gone.
        LinkSession* current = sessionOf(socket);
        if (!current) break;
        listener(*current);
    }
}

}  // namespace devserver

/*
 * Keeps the list of open sockets with their session state and sends messages in the framing each
 * one agreed. accept() wires a socket's signals to the hub, incoming frames go to onText() or
 * onBinary(), and a disconnect leads to forget(), which drops the session. Callbacks hold the
 * socket pointer and look the session up anew each time, because a session may vanish between two
 * events.
 */
#include "link_hub.h"

#include "server_context.h"

#include "link.pb.h"

#include <QJsonDocument>

namespace devserver {

QByteArray LinkHub::envelopeBytes(const QJsonObject& message) {
    const QByteArray type = message.value(QStringLiteral("type")).toString().toUtf8();
    return envelopeBytes(type.constData(), QJsonDocument(message).toJson(QJsonDocument::Compact));
}

QByteArray LinkHub::envelopeBytes(const char* type, const QByteArray& json) {
    pelvaro::WsEnvelope envelope;
    envelope.set_type(type);
    envelope.set_jsonfallback(json.constData(), static_cast<size_t>(json.size()));
    const std::string bytes = envelope.SerializeAsString();
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

LinkHub::LinkHub(ServerContext& ctx, QObject* parent) : QObject(parent), _ctx(ctx) {}

LinkHub::~LinkHub() {
    // Destroying a socket can still emit disconnected, which would run forget() on a list that is
    // being torn down.
    for (auto& session : _sessions) QObject::disconnect(session->socket.get(), nullptr, this, nullptr);
}

void LinkHub::accept(std::unique_ptr<QWebSocket> socket) {
    QWebSocket* raw = socket.get();
    auto session = std::make_unique<LinkSession>();
    session->socket = std::move(socket);
    session->stalled = _stallAll;
    // Connected before the path check, so that a socket closed for a wrong path also leaves the
    // list once its closing ends.
    connect(raw, &QWebSocket::disconnected, this, [this, raw] { forget(raw); });
    if (raw->requestUrl().path() != QLatin1String("/v3")) {
        raw->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unknown path"));
    } else if (_refuse) {
        raw->abort();
        raw->deleteLater();
        // deleteLater() already owns the socket, so the unique_ptr must let go or it would be
        // deleted twice. This session never enters the list.
        session->socket.release();
        return;
    } else {
        connect(raw, &QWebSocket::textMessageReceived, this, [this, raw](const QString& text) {
            if (auto* s = sessionOf(raw)) onText(*s, text);
        });
        connect(raw, &QWebSocket::binaryMessageReceived, this, [this, raw](const QByteArray& bytes) {
            if (auto* s = sessionOf(raw)) onBinary(*s, bytes);
        });
    }
    _sessions.push_back(std::move(session));
}

void LinkHub::on(const QString& type, Handler handler) {
    // A second handler for the same type replaces the first.
    _handlers.insert(type, std::move(handler));
}

LinkSession* LinkHub::sessionOf(QWebSocket* socket) {
    for (auto& s : _sessions)
        if (s->socket.get() == socket) return s.get();
    return nullptr;
}

// Runs inside the socket's own disconnected signal, so the socket is handed to deleteLater()
// instead of being deleted while it is still emitting. The session itself dies at once, and every
// LinkSession pointer to it dangles from here on.
void LinkHub::forget(QWebSocket* socket) {
    for (auto it = _sessions.begin(); it != _sessions.end(); ++it) {
        if ((*it)->socket.get() == socket) {
            QObject::disconnect(socket, nullptr, this, nullptr);
            (*it)->socket.release()->deleteLater();
            _sessions.erase(it);
            break;
        }
    }
    // Held entries are keyed by address: left behind, they could be answered to a later socket
    // allocated at the same place.
    std::erase_if(_heldAuth, [socket](const auto& held) { return held.first == socket; });
    std::erase_if(_heldMessages, [socket](const auto& held) { return held.first == socket; });
}

void LinkHub::sendText(LinkSession& session, const QJsonObject& message) {
    session.socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void LinkHub::send(LinkSession& session, const QJsonObject& message) {
    if (session.binary) {
        session.socket->sendBinaryMessage(envelopeBytes(message));
    } else {
        sendText(session, message);
    }
}

void LinkHub::sendJson(LinkSession& session, const char* type, const QByteArray& json) {
    if (session.binary) {
        session.socket->sendBinaryMessage(envelopeBytes(type, json));
    } else {
        session.socket->sendTextMessage(QString::fromUtf8(json));
    }
}

int LinkHub::sendToUser(const QString& userId, const QJsonObject& message) {
    int sent = 0;
    for (auto& s : _sessions) {
        if (s->userId != userId) continue;
        send(*s, message);
        ++sent;
    }
    return sent;
}

std::vector<LinkSession*> LinkHub::sessionsOf(const QString& userId) {
    std::vector<LinkSession*> out;
    // The authenticated() test keeps an empty userId from matching sockets that have not signed
    // in. The pointers hold only until a session is forgotten, so they are not for keeping.
    for (auto& s : _sessions)
        if (s->authenticated() && s->userId == userId) out.push_back(s.get());
    return out;
}

}  // namespace devserver

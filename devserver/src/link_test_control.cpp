// The /__test/link/ endpoints through which tests script the link: push any frame to a user's
// sockets, stall pongs or authentication, drop sockets, refuse new ones, read what clients sent.

#include "link_hub.h"

#include "http_types.h"

#include <QJsonDocument>

namespace devserver {

void LinkHub::releaseHeldAuth() {
    const auto held = std::exchange(_heldAuth, {});
    for (const auto& [socket, message] : held)
        if (auto* s = sessionOf(socket)) authenticate(*s, message);
}

void LinkHub::releaseHeldMessages() {
    std::vector<std::pair<QWebSocket*, QJsonObject>> due;
    std::erase_if(_heldMessages, [&](const auto& held) {
        if (_held.contains(held.second.value(QStringLiteral("type")).toString())) return false;
        due.push_back(held);
        return true;
    });
    for (const auto& [socket, message] : due)
        if (auto* s = sessionOf(socket)) onMessage(*s, message);
}

// Sockets a test-control body selects: {"userId": id} for that user's authenticated sockets,
// nothing for every socket.
std::vector<LinkSession*> LinkHub::matching(const QJsonObject& selector) {
    std::vector<LinkSession*> out;
    const QString userId = selector.value(QStringLiteral("userId")).toString();
    for (auto& s : _sessions)
        if (userId.isEmpty() || s->userId == userId) out.push_back(s.get());
    return out;
}

HttpReply LinkHub::testControl(HttpRequest& request) {
    const QString& path = request.path;
    const QJsonObject body = request.json();
    const bool post = request.method == QLatin1String("POST");

    // {"userId"?, "frame": {...}, "as"?: "auto"|"text"|"binary"} or {"userId"?, "rawText": "..."}
    // or {"userId"?, "rawBase64": "..."}: sends one frame to the selected sockets.
    // {"userId"?, "frame": {...}, "padTo": bytes}: the frame as JSON text, with a "pad" member
    // that makes it that long (for frames too large to pass through a request body quickly).
    if (path == QLatin1String("/__test/link/push") && post) {
        const QString as = body.value(QStringLiteral("as")).toString(QStringLiteral("auto"));
        int sent = 0;
        for (LinkSession* s : matching(body)) {
            if (body.contains(QStringLiteral("padTo"))) {
                QJsonObject frame = body.value(QStringLiteral("frame")).toObject();
                frame.insert(QStringLiteral("pad"), QString());
                const QByteArray shell = QJsonDocument(frame).toJson(QJsonDocument::Compact);
                const qsizetype fill = std::max<qsizetype>(0, body.value(QStringLiteral("padTo")).toInteger() - shell.size());
                QByteArray text = shell;
                text.insert(text.indexOf("\"pad\":\"") + 7, QByteArray(fill, 'a'));
                s->socket->sendTextMessage(QString::fromLatin1(text));
            } else if (body.contains(QStringLiteral("rawText"))) {
                s->socket->sendTextMessage(body.value(QStringLiteral("rawText")).toString());
            } else if (body.contains(QStringLiteral("rawBase64"))) {
                s->socket->sendBinaryMessage(
                    QByteArray::fromBase64(body.value(QStringLiteral("rawBase64")).toString().toLatin1()));
            } else {
                const QJsonObject frame = body.value(QStringLiteral("frame")).toObject();
                if (as == QLatin1String("text")) {
                    sendText(*s, frame);
                } else if (as == QLatin1String("binary")) {
                    s->socket->sendBinaryMessage(envelopeBytes(frame));
                } else {
                    send(*s, frame);
                }
            }
            ++sent;
        }
        return HttpReply::ok(QJsonObject{{"sent", sent}});
    }
    // {"userId"?, "pings": bool}: the selected sockets stop (or resume) answering pings; without a
    // userId also every later socket. {"auth": bool}: "auth" is held unanswered; false answers what
    // was held. {"ignore": [types]}: messages of these types go unanswered (a lost answer); an
    // empty list answers everything again. {"hold": [types]}: messages of these types wait
    // unanswered; those of types the next "hold" no longer names are answered then, in order
    // (an empty list answers all). The reply counts what waits: "held" auth, "heldMessages" others.
    if (path == QLatin1String("/__test/link/stall") && post) {
        if (body.contains(QStringLiteral("ignore"))) {
            _ignored.clear();
            for (const QJsonValue& v : body.value(QStringLiteral("ignore")).toArray()) _ignored.insert(v.toString());
        }
        if (body.contains(QStringLiteral("pings"))) {
            const bool stall = body.value(QStringLiteral("pings")).toBool();
            for (LinkSession* s : matching(body)) s->stalled = stall;
            if (!body.contains(QStringLiteral("userId"))) _stallAll = stall;
        }
        if (body.contains(QStringLiteral("auth"))) {
            _holdAuth = body.value(QStringLiteral("auth")).toBool();
            if (!_holdAuth) releaseHeldAuth();
        }
        if (body.contains(QStringLiteral("hold"))) {
            _held.clear();
            for (const QJsonValue& v : body.value(QStringLiteral("hold")).toArray()) _held.insert(v.toString());
            releaseHeldMessages();
        }
        return HttpReply::ok(
            QJsonObject{{"held", static_cast<int>(_heldAuth.size())}, {"heldMessages", static_cast<int>(_heldMessages.size())}});
    }
    // {"userId"?}: drops the selected sockets without a closing handshake.
    if (path == QLatin1String("/__test/link/drop") && post) {
        const auto selected = matching(body);
        for (LinkSession* s : selected) s->socket->abort();
        return HttpReply::ok(QJsonObject{{"dropped", static_cast<int>(selected.size())}});
    }
    // {"refuse": bool}: new sockets are dropped right after the handshake.
    if (path == QLatin1String("/__test/link/refuse") && post) {
        _refuse = body.value(QStringLiteral("refuse")).toBool();
        return HttpReply::ok(QJsonObject{{"refuse", _refuse}});
    }
    if (path == QLatin1String("/__test/link/sessions") && request.method == QLatin1String("GET")) {
        QJsonArray sessions;
        for (auto& s : _sessions) {
            sessions.append(QJsonObject{{"userId", s->userId},
                                        {"deviceId", s->deviceId},
                                        {"binary", s->binary},
                                        {"stalled", s->stalled},
                                        {"received", s->received}});
        }
        return HttpReply::ok(sessions);
    }
    return HttpReply::error(404, QStringLiteral("not found: ") + path, "not_found");
}

}  // namespace devserver

#pragma once

#include <QByteArray>
#include <QString>

namespace vontu {

// The connection state shown to the rest of the program. connected means the socket is open,
// not that the link is authenticated (see WsService::isAuthenticated).
enum class WsStatus { connecting, connected, disconnected };

// Framing of outgoing messages; protobuf only after an "auth_success" that negotiated it.
enum class WsProtocol { json, protobuf };

// "WsStatus.connected", "WsProtocol.protobuf": the text forms that logs and snapshots show.
QString toText(WsStatus status);
QString toText(WsProtocol protocol);

// One received WebSocket frame.
struct WsFrame {
    enum class Kind { text, binary };
    Kind kind = Kind::text;
    QString text;
    QByteArray bytes;

    static WsFrame fromText(QString t) { return {Kind::text, std::move(t), {}}; }
    static WsFrame fromBytes(QByteArray b) { return {Kind::binary, {}, std::move(b)}; }
};

}  // namespace vontu

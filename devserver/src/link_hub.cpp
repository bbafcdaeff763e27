#include "link_hub.h"

#include "server_context.h"

namespace devserver {

void LinkHub::accept(std::unique_ptr<QWebSocket> socket) {
    QWebSocket* raw = socket.get();
    if (raw->requestUrl().path() != QLatin1String("/v3")) {
        raw->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unknown path"));
    } else {
        // The message protocol is not served yet: the handshake succeeds and the link is closed
        // with a reason the client can log.
        raw->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("link protocol not available"));
    }
    connect(raw, &QWebSocket::disconnected, this, [this, raw] { forget(raw); });
    _sockets.push_back(std::move(socket));
}

void LinkHub::forget(QWebSocket* socket) {
    for (auto it = _sockets.begin(); it != _sockets.end(); ++it) {
        if (it->get() == socket) {
            it->release()->deleteLater();
            _sockets.erase(it);
            return;
        }
    }
}

}  // namespace devserver

#pragma once

#include <QObject>
#include <QWebSocket>

#include <memory>
#include <vector>

namespace devserver {

struct ServerContext;

// The WebSocket side of the server, served at /v3 on the HTTP port.
class LinkHub final : public QObject {
    Q_OBJECT
public:
    explicit LinkHub(ServerContext& ctx, QObject* parent = nullptr) : QObject(parent), _ctx(ctx) {}

    void accept(std::unique_ptr<QWebSocket> socket);
    int connectionCount() const { return static_cast<int>(_sockets.size()); }

private:
    void forget(QWebSocket* socket);

    ServerContext& _ctx;
    std::vector<std::unique_ptr<QWebSocket>> _sockets;
};

}  // namespace devserver

#pragma once

#include "server_context.h"

#include <QJsonArray>
#include <QObject>
#include <QPointer>

#include <memory>

class QTcpSocket;

namespace devserver {

class HttpFront;
class MessagePeer;
struct HttpReply;
struct HttpRequest;

// The local stand-in for the IM server: HTTP API, node configuration, latency probe, object
// storage and the WebSocket link, on one loopback port, with its state in SQLite under the data
// folder. Runs in its own process (vontu-devserver) or inside a test.
class DevServer final : public QObject {
    Q_OBJECT
public:
    explicit DevServer(ServerOptions options, QObject* parent = nullptr);
    ~DevServer() override;

    // Opens the data folder, seeds it, and listens. Refuses any address that is not loopback.
    bool start(QString* error);
    quint16 port() const { return _ctx.port; }
    QString httpBase() const { return _ctx.httpBase(); }
    QString wsBase() const { return _ctx.wsBase(); }
    ServerContext& context() { return _ctx; }

    // Requests seen while test control is on, newest last (at most 1000).
    QJsonArray recordedRequests() const;

    static bool isLoopback(const QHostAddress& address);

private:
    friend class HttpFront;
    void handle(HttpRequest request, QPointer<QTcpSocket> socket);
    HttpReply route(HttpRequest& request);
    void registerCoreRoutes();
    HttpReply testControl(HttpRequest& request);
    static void write(QTcpSocket* socket, const HttpReply& reply, bool closeAfter);

    ServerContext _ctx;
    std::unique_ptr<DevDb> _db;
    std::unique_ptr<ApiRouter> _router;
    std::unique_ptr<ObjectStore> _objects;
    std::unique_ptr<FaultTable> _faults;
    std::unique_ptr<LinkHub> _hub;
    std::unique_ptr<MessagePeer> _messages;
    std::unique_ptr<HttpFront> _front;
    QJsonArray _recorded;
};

}  // namespace devserver

#pragma once

#include "http_types.h"
#include "server_context.h"

#include <QJsonArray>
#include <QObject>

#include <optional>

namespace devserver {

// The server's side of remote log pulls: tests push a "pull_log_cmd" to a user's sockets through
// POST /__test/pull-log/push, and the client's "pull_log_ack", "pull_log_done" and
// "pull_log_failed" replies are kept (GET /__test/pull-log/replies, DELETE to forget them). A
// done reply is checked against the object storage. Lives as a child of the DevServer.
class PullLogRoutes final : public QObject {
    Q_OBJECT
public:
    PullLogRoutes(ServerContext& ctx, QObject* parent);

    std::optional<HttpReply> route(HttpRequest& request);
    const QJsonArray& replies() const { return _replies; }

    static PullLogRoutes* of(QObject* server) { return server->findChild<PullLogRoutes*>(); }

private:
    HttpReply push(const HttpRequest& request);

    ServerContext& _ctx;
    QJsonArray _replies;
};

PullLogRoutes* registerPullLogRoutes(ServerContext& ctx, QObject* owner);

}  // namespace devserver

#pragma once

#include "http_types.h"
#include "server_context.h"

#include <QJsonArray>
#include <QObject>

#include <optional>

namespace devserver {

// The parts of the server that the client's start-up talks to: the node configuration (several
// nodes per region and a staging group, all pointing back at this server), the per-node latency
// probes, the crash-report receiver, and (with test control) API routes with chosen answers for
// the HTTP client's tests. Lives as a child of the DevServer.
class ConfigRoutes final : public QObject {
    Q_OBJECT
public:
    ConfigRoutes(ServerContext& ctx, QObject* parent);

    // Answers the paths it owns; nullopt lets the server route the request. A path under
    // "/node/<id>/" is the API of node <id> and is routed without that prefix.
    std::optional<HttpReply> route(HttpRequest& request);

    QJsonObject nodeConfig() const;
    const QJsonArray& crashEvents() const { return _crashEvents; }

    static ConfigRoutes* of(QObject* server) { return server->findChild<ConfigRoutes*>(); }

private:
    // /api/test/echo, /api/test/status/:code and /api/test/cache/:name, only with test control.
    void registerTestApiRoutes();
    HttpReply receiveCrashEvent(HttpRequest& request, const QString& project);
    std::optional<HttpReply> testControl(HttpRequest& request);

    ServerContext& _ctx;
    QJsonArray _crashEvents;
    QHash<QString, int> _served;  // cache route name -> full answers
};

// Creates the routes for the server `owner` (the DevServer) and registers its API routes.
ConfigRoutes* registerConfigRoutes(ServerContext& ctx, QObject* owner);

}  // namespace devserver

#include "config_routes.h"

#include "api_router.h"
#include "fault_table.h"

#include <QJsonDocument>

namespace devserver {

namespace {

constexpr int kMaxCrashEvents = 500;

QJsonObject node(const ServerContext& ctx, const QString& id, const QString& name, bool atRoot) {
    const QString prefix = atRoot ? QString() : QStringLiteral("/node/") + id;
    return {{"id", id},
            {"name", name},
            {"appServerUrl", ctx.httpBase() + prefix},
            {"websocketUrl", ctx.wsBase()},
            {"baseUrl", ctx.httpBase() + prefix},
            {"speedTestUrl", ctx.httpBase() + (atRoot ? QStringLiteral("/speedtest") : QStringLiteral("/speedtest/") + id)},
            {"ossPublicEndpoint", ctx.httpBase() + QStringLiteral("/oss")}};
}

QJsonObject headersJson(const HttpRequest& r) {
    QJsonObject o;
    for (auto it = r.headers.cbegin(); it != r.headers.cend(); ++it)
        o.insert(QString::fromLatin1(it.key()), QString::fromUtf8(it.value()));
    return o;
}

}  // namespace

ConfigRoutes::ConfigRoutes(ServerContext& ctx, QObject* parent) : QObject(parent), _ctx(ctx) {
    // Routes that answer whatever a caller asks for are scripting, not API: a real server has none.
    if (_ctx.options.testControl) registerTestApiRoutes();
}

ConfigRoutes* registerConfigRoutes(ServerContext& ctx, QObject* owner) {
    auto* routes = new ConfigRoutes(ctx, owner);
    routes->setObjectName(QStringLiteral("configRoutes"));
    return routes;
}

// The first node of each region answers at the server's root; the others answer their API under
// "/node/<id>", so a test can tell which node a client applied. Every node's link is the one at
// the root, so whichever node wins, the link connects. Staging API addresses contain "test";
// production ones never do.
QJsonObject ConfigRoutes::nodeConfig() const {
    return {{"international", QJsonArray{node(_ctx, "local-1", "Local", true), node(_ctx, "intl-2", "Intl 2", false),
                                         node(_ctx, "intl-3", "Intl 3", false)}},
            {"china", QJsonArray{node(_ctx, "local-1", "Local", true), node(_ctx, "cn-2", "China 2", false)}},
            {"staging", QJsonArray{node(_ctx, "test-stage-1", "Staging 1", false)}}};
}

std::optional<HttpReply> ConfigRoutes::route(HttpRequest& request) {
    QString& path = request.path;
    if (path.startsWith(QLatin1String("/node/"))) {
        const qsizetype next = path.indexOf(QLatin1Char('/'), 6);
        path = next < 0 ? QStringLiteral("/") : path.mid(next);
        // The encoded path loses the same prefix (node ids need no encoding).
        const qsizetype rawNext = request.rawPath.indexOf(QLatin1Char('/'), 6);
        if (!request.rawPath.isEmpty()) request.rawPath = rawNext < 0 ? QStringLiteral("/") : request.rawPath.mid(rawNext);
        return std::nullopt;
    }
    if (path == QLatin1String("/config/cdn.json") && request.method == QLatin1String("GET"))
        return HttpReply::json(200, nodeConfig());
    if (path == QLatin1String("/speedtest") || path.startsWith(QLatin1String("/speedtest/")))
        return HttpReply::raw(200, "text/plain", "ok");
    if (path.startsWith(QLatin1String("/crash/api/")) && request.method == QLatin1String("POST")) {
        const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);  // crash api P store
        if (parts.size() == 4 && parts[3] == QLatin1String("store")) return receiveCrashEvent(request, parts[2]);
        return HttpReply::error(404, QStringLiteral("not found: ") + path, "not_found");
    }
    if (_ctx.options.testControl && path.startsWith(QLatin1String("/__test/"))) return testControl(request);
    return std::nullopt;
}

// The crash-report receiver keeps what it gets for the tests; the public key must be sent.
HttpReply ConfigRoutes::receiveCrashEvent(HttpRequest& request, const QString& project) {
    const QString auth = QString::fromUtf8(request.header("x-vcrash-auth"));
    if (!auth.contains(QLatin1String("vcrash_key="))) return HttpReply::error(401, QStringLiteral("missing key"), "no_key");
    if (!request.bodyIsJsonObject()) return HttpReply::error(400, QStringLiteral("event is not a JSON object"), "bad_event");
    QString key = auth.section(QLatin1String("vcrash_key="), 1).section(QLatin1Char(','), 0, 0).trimmed();
    _crashEvents.append(QJsonObject{{"project", project}, {"key", key}, {"event", request.json()}});
    while (_crashEvents.size() > kMaxCrashEvents) _crashEvents.removeFirst();
    return HttpReply::json(200, QJsonObject{{"id", request.json().value("event_id")}});
}

std::optional<HttpReply> ConfigRoutes::testControl(HttpRequest& request) {
    const QString& path = request.path;
    if (path == QLatin1String("/__test/crash-events") && request.method == QLatin1String("GET"))
        return HttpReply::ok(_crashEvents);
    if (path == QLatin1String("/__test/crash-events") && request.method == QLatin1String("DELETE")) {
        _crashEvents = QJsonArray();
        return HttpReply::ok();
    }
    // {"node": id, "mode": "slow"|"fail"|"hang", "delayMs": n}: how that node's probe answers.
    if (path == QLatin1String("/__test/speedtest") && request.method == QLatin1String("POST")) {
        const QJsonObject o = request.json();
        const QString nodeId = o.value("node").toString();
        const QString mode = o.value("mode").toString();
        if (nodeId.isEmpty()) return HttpReply::error(400, QStringLiteral("\"node\" is required"), "bad_speedtest");
        HttpFault fault;
        fault.pathPrefix = nodeId == QLatin1String("local-1") ? QStringLiteral("/speedtest") : QStringLiteral("/speedtest/") + nodeId;
        if (mode == QLatin1String("slow")) {
            fault.delayMs = o.value("delayMs").toInt(2000);
        } else if (mode == QLatin1String("fail")) {
            fault.drop = true;
        } else if (mode == QLatin1String("hang")) {
            fault.hang = true;
        } else {
            return HttpReply::error(400, QStringLiteral("mode is slow, fail or hang"), "bad_speedtest");
        }
        return HttpReply::ok(QJsonObject{{"id", _ctx.faults->add(fault)}});
    }
    return std::nullopt;
}

void ConfigRoutes::registerTestApiRoutes() {
    ApiRouter& router = *_ctx.router;
    // What the server saw of a request: method, headers, query and body.
    for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
        router.add(QString::fromLatin1(method), QStringLiteral("/api/test/echo"), [](HttpRequest& r) {
            return HttpReply::ok(QJsonObject{{"method", r.method},
                                            {"headers", headersJson(r)},
                                            {"query", r.query.toString(QUrl::FullyDecoded)},
                                            {"body", QString::fromUtf8(r.body)}});
        }, ApiRouter::Access::Public);
    }
    // A chosen status: ?body=json (default; with ?message= and ?code=), nomessage or text.
    router.add(QStringLiteral("GET"), QStringLiteral("/api/test/status/:code"), [](HttpRequest& r) {
        const int status = r.params.value("code").toInt();
        const QString body = r.query.queryItemValue("body");
        if (body == QLatin1String("text")) return HttpReply::raw(status, "text/plain", "plain text failure");
        QJsonObject o{{"success", status >= 200 && status < 300}};
        if (body != QLatin1String("nomessage")) {
            o.insert("message", r.query.hasQueryItem("message") ? r.query.queryItemValue("message", QUrl::FullyDecoded)
                                                                : QStringLiteral("status %1").arg(status));
        }
        if (r.query.hasQueryItem("code")) {
            bool isNumber = false;
            const int n = r.query.queryItemValue("code").toInt(&isNumber);
            o.insert("code", isNumber ? QJsonValue(n) : QJsonValue(r.query.queryItemValue("code")));
        }
        return HttpReply::json(status, o);
    }, ApiRouter::Access::Public);
    // A cacheable answer with an ETag and ?maxAge= seconds (default 60); a matching
    // If-None-Match gets 304. "served" counts the full answers of this name.
    router.add(QStringLiteral("GET"), QStringLiteral("/api/test/cache/:name"), [this](HttpRequest& r) {
        const QString name = r.params.value("name");
        const QByteArray etag = "\"" + name.toUtf8() + "-v1\"";
        const QByteArray maxAge = r.query.hasQueryItem("maxAge") ? r.query.queryItemValue("maxAge").toUtf8() : "60";
        HttpReply reply;
        if (r.header("if-none-match") == etag) {
            reply = HttpReply::raw(304, QByteArray(), QByteArray());
        } else {
            const int served = ++_served[name];
            reply = HttpReply::ok(QJsonObject{{"name", name}, {"served", served}});
        }
        reply.extraHeaders.append({"ETag", etag});
        reply.extraHeaders.append({"Cache-Control", "max-age=" + maxAge});
        return reply;
    }, ApiRouter::Access::Public);
}

}  // namespace devserver

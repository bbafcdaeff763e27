/*
 * Lets tests send log-pull commands to a user's sockets and look at what the clients answer. push
 * builds or forwards a command, the hub handlers set up in the constructor record the replies in
 * _replies, and route exposes both over HTTP. Commands and replies are not matched here; a test
 * ties them together by requestId.
 */
#include "pull_log_routes.h"

#include "link_hub.h"
#include "object_store.h"
#include "password_hash.h"

#include <QDateTime>

namespace devserver {

namespace {
// When reply 501 arrives, the oldest one is dropped.
constexpr int kMaxReplies = 500;
constexpr qint64 kCommandLifetimeMs = 10LL * 60 * 1000;
}  // namespace

// The handlers capture this object and reach ctx through it, so both must live as long as the hub
// can deliver frames.
PullLogRoutes::PullLogRoutes(ServerContext& ctx, QObject* parent) : QObject(parent), _ctx(ctx) {
    for (const char* type : {"pull_log_ack", "pull_log_done", "pull_log_failed"}) {
        _ctx.hub->on(QString::fromLatin1(type), [this](LinkSession& session, const QJsonObject& message) {
            // User and device are taken from the session, not from the message, so an entry shows
            // which connection really answered. The full message is kept beside them.
            QJsonObject entry{{"userId", session.userId},
                              {"deviceId", session.deviceId},
                              {"type", message.value(QStringLiteral("type"))},
                              {"requestId", message.value(QStringLiteral("requestId"))},
                              {"message", message},
                              {"time", QDateTime::currentMSecsSinceEpoch()}};
            if (message.value(QStringLiteral("type")).toString() == QLatin1String("pull_log_done")) {
                // The client names the object by the path of its address, which here starts
                // with the storage's own "oss/".
                QString key = message.value(QStringLiteral("logObjectKey")).toString();
                // Store keys lack the prefix: "oss/logs/a.zip" is looked up as "logs/a.zip", and a
                // key without the prefix is used as it is.
                if (key.startsWith(QLatin1String("oss/"))) key = key.mid(4);
                // Looked up when the reply arrives, so an object stored later does not change the
                // entry. A missing key is empty, which the store refuses, and gives false.
                entry.insert(QStringLiteral("objectExists"), _ctx.objects->exists(key));
            }
            _replies.append(entry);
            while (_replies.size() > kMaxReplies) _replies.removeFirst();
        });
    }
}

// The owner becomes the QObject parent and deletes the routes; callers must not delete the
// returned pointer themselves.
PullLogRoutes* registerPullLogRoutes(ServerContext& ctx, QObject* owner) {
    auto* routes = new PullLogRoutes(ctx, owner);
    routes->setObjectName(QStringLiteral("pullLogRoutes"));
    return routes;
}

// {"userId", "requestId"?, "v"?, "targetDeviceId"?, "expireAt"?, "timeRangeDays"?, "wrap"?} or
// {"userId", "command": {...}} for a command sent exactly as given. Without a target the device
// of the user's first socket is asked; without expireAt the command lives 10 minutes; "wrap"
// false sends the command's fields at the top of the message instead of under "data".
HttpReply PullLogRoutes::push(const HttpRequest& request) {
    const QJsonObject body = request.json();
    const QString userId = body.value(QStringLiteral("userId")).toString();
    if (userId.isEmpty()) return HttpReply::error(400, QStringLiteral("\"userId\" is required"), "bad_push");
    // Fetched once, so the default target below and the sending loop work on the same list.
    const auto sessions = _ctx.hub->sessionsOf(userId);
    QJsonObject command;
    if (body.value(QStringLiteral("command")).isObject()) {
        command = body.value(QStringLiteral("command")).toObject();
    } else {
        // The test is for presence, not for type, so a caller can send a null or wrongly typed
        // value to the client on purpose. A generated id is "pl_" and 12 hex digits.
        command.insert(QStringLiteral("requestId"), body.contains(QStringLiteral("requestId"))
                                                        ? body.value(QStringLiteral("requestId"))
                                                        : QJsonValue(QStringLiteral("pl_") + randomHex(6)));
        command.insert(QStringLiteral("v"), body.contains(QStringLiteral("v")) ? body.value(QStringLiteral("v")) : QJsonValue(1));
        QJsonValue target = body.value(QStringLiteral("targetDeviceId"));
        // Only a missing target gets the default; an explicit null is passed on. With no socket
        // connected the target becomes empty text.
        if (target.isUndefined()) target = sessions.empty() ? QString() : sessions.front()->deviceId;
        command.insert(QStringLiteral("targetDeviceId"), target);
        command.insert(QStringLiteral("expireAt"), body.contains(QStringLiteral("expireAt"))
                                                       ? body.value(QStringLiteral("expireAt"))
                                                       : QJsonValue(QDateTime::currentMSecsSinceEpoch() + kCommandLifetimeMs));
        if (body.contains(QStringLiteral("timeRangeDays")))
            command.insert(QStringLiteral("timeRangeDays"), body.value(QStringLiteral("timeRangeDays")));
    }
    QJsonObject message;
    // Anything but a real false counts as true, including a missing field.
    if (body.value(QStringLiteral("wrap")).toBool(true)) {
        message = {{"type", "pull_log_cmd"}, {"data", command}};
    } else {
        message = command;
        // Inserted last, so it overrides a "type" that the command itself may carry.
        message.insert(QStringLiteral("type"), QStringLiteral("pull_log_cmd"));
    }
    // Every socket of the user gets the command, not just the target's, so a test can see how the
    // other devices treat it.
    for (LinkSession* s : sessions) _ctx.hub->send(*s, message);
    // The command is returned so that the caller learns a generated requestId. With no sockets the
    // answer is still a success, with "sent" 0.
    return HttpReply::ok(QJsonObject{{"sent", static_cast<int>(sessions.size())}, {"command", command}});
}

std::optional<HttpReply> PullLogRoutes::route(HttpRequest& request) {
    // Without test control these paths are left to the caller as if unknown. With it, the whole
    // prefix is handled here, and a wrong path or method ends in the 404 below.
    if (!_ctx.options.testControl || !request.path.startsWith(QLatin1String("/__test/pull-log/"))) return std::nullopt;
    const QString& path = request.path;
    if (path == QLatin1String("/__test/pull-log/push") && request.method == QLatin1String("POST")) return push(request);
    if (path == QLatin1String("/__test/pull-log/replies") && request.method == QLatin1String("GET")) {
        const QString requestId = request.query.queryItemValue(QStringLiteral("requestId"), QUrl::FullyDecoded);
        if (requestId.isEmpty()) return HttpReply::ok(_replies);
        QJsonArray matching;
        for (const auto& r : _replies)
            if (r.toObject().value(QStringLiteral("requestId")).toVariant().toString() == requestId) matching.append(r);
        return HttpReply::ok(matching);
    }
    if (path == QLatin1String("/__test/pull-log/replies") && request.method == QLatin1String("DELETE")) {
        _replies = QJsonArray();
        return HttpReply::ok();
    }
    return HttpReply::error(404, QStringLiteral("not found: ") + path, "not_found");
}

}  // namespace devserver

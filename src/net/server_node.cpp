/*
 * Converts a server node to and from JSON and classifies it by its addresses. Reading passes each
 * key through one helper that tells absent from mistyped, so a single wrong type abandons the
 * whole node by exception. Writing emits every key, and reading that object back gives an equal
 * node.
 */
#include "net/server_node.h"

#include "net/api_helpers.h"

#include <QUrl>

namespace vontu {

namespace {

// Keeps "absent" apart from "empty": missing or null gives nullopt, while "" comes back as a
// present empty string. Callers choose the fallback with value_or().
std::optional<QString> readField(const QJsonObject& json, const char* key) {
    const QJsonValue v = json.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isString()) throw NodeConfigError(std::string("node field \"") + key + "\" is not a string");
    return v.toString();
}

bool plainRemote(const QString& address) {
    return isRemoteCleartext(QUrl(address));
}

}  // namespace

ServerNode ServerNode::fromJson(const QJsonObject& json) {
    ServerNode n;
    n.id = readField(json, "id").value_or(QString());
    n.name = readField(json, "name").value_or(QString());
    n.appServerUrl = readField(json, "appServerUrl").value_or(QString());
    n.websocketUrl = readField(json, "websocketUrl").value_or(QString());
    n.baseUrl = readField(json, "baseUrl").value_or(QString());
    n.speedTestUrl = readField(json, "speedTestUrl").value_or(QString());
    n.ossPublicEndpoint = readField(json, "ossPublicEndpoint");
    return n;
}

QJsonObject ServerNode::toJson() const {
    return {{"id", id},
            {"name", name},
            {"appServerUrl", appServerUrl},
            {"websocketUrl", websocketUrl},
            {"baseUrl", baseUrl},
            {"speedTestUrl", speedTestUrl},
            {"ossPublicEndpoint", ossPublicEndpoint ? QJsonValue(*ossPublicEndpoint) : QJsonValue(QJsonValue::Null)}};
}

bool ServerNode::isStaging() const {
    // A plain substring match; speedTestUrl takes no part in it.
    const auto has = [](const QString& s) { return s.contains(QLatin1String("test"), Qt::CaseInsensitive); };
    return has(appServerUrl) || has(websocketUrl) || has(baseUrl);
}

bool ServerNode::hasPlainRemoteAddress() const {
    return plainRemote(appServerUrl) || plainRemote(websocketUrl) || plainRemote(speedTestUrl);
}

}  // namespace vontu

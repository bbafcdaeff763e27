/*
 * Reads request bodies as JSON and builds the replies that handlers return. ok() and error() both
 * go through api(), which wraps the result in one common object, and json() writes that object as
 * compact text. raw() skips the wrapping for other content types.
 */
#include "http_types.h"

#include <QJsonDocument>

namespace devserver {

QJsonObject HttpRequest::json() const {
    // An array or a bare value also gives an empty object, so a caller that must tell "{}" from
    // garbage asks bodyIsJsonObject() first. Each call parses the body again.
    return QJsonDocument::fromJson(body).object();
}

bool HttpRequest::bodyIsJsonObject() const {
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(body, &error);
    return error.error == QJsonParseError::NoError && doc.isObject();
}

HttpReply HttpReply::api(int status, bool success, const QString& message, const QJsonValue& data,
                         const QString& code) {
    QJsonObject o{{"success", success}, {"message", message}, {"data", data}};
    // "code" is a number or a string: error(404, m) sends 404, while error(404, m, "no_group")
    // sends "no_group".
    o.insert("code", code.isEmpty() ? QJsonValue(status) : QJsonValue(code));
    return json(status, o);
}

HttpReply HttpReply::ok(const QJsonValue& data, const QString& message) {
    return api(200, true, message, data);
}

HttpReply HttpReply::error(int status, const QString& message, const QString& code) {
    return api(status, false, message, QJsonValue(), code);
}

HttpReply HttpReply::json(int status, const QJsonObject& object) {
    HttpReply r;
    r.status = status;
    // contentType keeps its default, application/json.
    r.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return r;
}

HttpReply HttpReply::raw(int status, const QByteArray& contentType, const QByteArray& body) {
    HttpReply r;
    r.status = status;
    r.contentType = contentType;
    r.body = body;
    return r;
}

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

}  // namespace devserver

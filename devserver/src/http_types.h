#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrlQuery>

namespace devserver {

// One HTTP request, copied out of the server library's own request object so that handlers may
// keep it. Header names are lower case.
struct HttpRequest {
    QString method;  // "GET", "POST" ...
    QString path;    // decoded path, no query
    // The path as it came, percent-encoding kept: routes split it into segments before decoding,
    // so that an encoded "/" stays inside its segment. Empty: path is used.
    QString rawPath;
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers;
    QByteArray body;
    QHostAddress remote;
    // Filled by the router for authenticated routes and by path captures ("/api/user/:id").
    QString userId;
    QHash<QString, QString> params;

    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    // The body as a JSON object; an empty or unparsable body gives an empty object.
    QJsonObject json() const;
    bool bodyIsJsonObject() const;
};

struct HttpReply {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> extraHeaders;
    // Set: the body is fileLength bytes of this file from fileOffset, streamed instead of body.
    QString bodyFile;
    qint64 fileOffset = 0;
    qint64 fileLength = 0;
    // >= 0: the head promises the whole body, but only this many of its bytes are sent and the
    // connection then stays open (a transfer that stalls part way).
    qint64 stallAfterBytes = -1;

    // {success, message, code, data} with the given status.
    static HttpReply api(int status, bool success, const QString& message, const QJsonValue& data = QJsonValue(),
                         const QString& code = QString());
    static HttpReply ok(const QJsonValue& data = QJsonValue(), const QString& message = QStringLiteral("ok"));
    static HttpReply error(int status, const QString& message, const QString& code = QString());
    static HttpReply json(int status, const QJsonObject& object);
    static HttpReply raw(int status, const QByteArray& contentType, const QByteArray& body);
};

QByteArray reasonPhrase(int status);

}  // namespace devserver

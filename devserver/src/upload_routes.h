#pragma once

#include "http_types.h"
#include "server_context.h"

#include <QByteArray>
#include <QJsonArray>
#include <QObject>

#include <optional>

namespace devserver {

// Direct uploads into the object storage: POST /api/upload/direct/presign hands a signed user a
// PUT address for one new object (valid 15 minutes, bound to its key and content type), and
// PUT /upload/put/<key>?expires=&ct=&sig= stores the body there when the signature holds. The
// object is then readable at /oss/<key>. With test control, POST /__test/objects/generate places a
// large object without an upload. Lives as a child of the DevServer.
class UploadRoutes final : public QObject {
    Q_OBJECT
public:
    UploadRoutes(ServerContext& ctx, QObject* parent);

    std::optional<HttpReply> route(HttpRequest& request);
    // What was signed and stored, oldest first: {"kind": "presign"|"put", ...}.
    const QJsonArray& uploads() const { return _uploads; }

    static UploadRoutes* of(QObject* server) { return server->findChild<UploadRoutes*>(); }

    // A PUT address for the object key, signed for the content type (other upload routes hand
    // these out too), and an entry of the upload list.
    QString signedPutUrl(const QString& key, const QString& contentType) const;
    void record(QJsonObject entry);

private:
    HttpReply presign(HttpRequest& request);
    HttpReply put(HttpRequest& request, const QString& key);
    HttpReply generate(HttpRequest& request);
    QByteArray signature(const QString& key, qint64 expiresMs, const QString& contentType) const;

    ServerContext& _ctx;
    QByteArray _secret;  // new at every start: an address signed before a restart is refused
    QJsonArray _uploads;
};

UploadRoutes* registerUploadRoutes(ServerContext& ctx, QObject* owner);

}  // namespace devserver

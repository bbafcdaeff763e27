#pragma once

#include "http_types.h"
#include "server_context.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>

#include <optional>

namespace devserver {

// Encrypted media uploads. POST /api/upload/encrypted/presign {extension, category ("images" or
// "videos"), mime, hasThumb} assigns a media id and object keys under the user and hands out PUT
// addresses signed for "application/octet-stream" with the current media key id; POST
// /api/upload/encrypted/finalize {mediaId, ossKey, mime, ext, plainSize, cipherSize, category,
// thumbOssKey?, thumbPlainSize?, conversationId?} accepts only the caller's own media id with its
// keys, once its blobs are stored and cipherSize is the stored size, and answers {cipherUrl,
// cipherThumbUrl}. Every step goes into the upload list (/__test/uploads), finalize with whether
// each blob opens with the server's own coder and its plaintext in its own decoder.
//
// Test control: POST /__test/uploads/omit-cipher-url drops cipherUrl from the next finalize answer.
// Lives as a child of the DevServer.
class EncryptedUploadRoutes final : public QObject {
    Q_OBJECT
public:
    EncryptedUploadRoutes(ServerContext& ctx, QObject* parent);

    std::optional<HttpReply> route(HttpRequest& request);

    static EncryptedUploadRoutes* of(QObject* server) { return server->findChild<EncryptedUploadRoutes*>(); }

private:
    struct Presigned {
        QString userId;
        QString category;
        QString extension;
        QString mime;
        QString ossKey;
        QString thumbOssKey;
        bool finalized = false;
    };

    HttpReply presign(HttpRequest& request);
    HttpReply finalize(HttpRequest& request);
    // Whether the stored blob opens under its key and the plaintext is what its type says.
    QJsonObject inspectBlob(const QString& key, const QString& mediaId, const QString& kind, qint64 plainSize) const;

    ServerContext& _ctx;
    QObject* _server;
    QHash<QString, Presigned> _media;  // by media id
    bool _omitNextCipherUrl = false;
};

EncryptedUploadRoutes* registerEncryptedUploadRoutes(ServerContext& ctx, QObject* owner);

}  // namespace devserver

/*
 * Makes pictures of one colour, puts them into the test server's object store and counts the
 * requests the server recorded, so that a test can tell a fetch from a cache hit.
 */
#include "support/picture_objects.h"

#include <QBuffer>
#include <QImage>
#include <QUrl>

#include "dev_server.h"
#include "object_store.h"
#include "server_context.h"

namespace vontu::test {

QByteArray encodedPicture(QSize size, QColor color, const char* format) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    // The buffer writes straight into bytes, which holds the encoded picture once save() is done.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QString putObject(DevServerFixture& server, const QString& key, const QByteArray& bytes, const QByteArray& contentType) {
    // The storage takes no unsigned writes over HTTP, so the object goes in beside the server.
    if (!server.server().context().objects->put(key, bytes, contentType))
        qWarning("object %s not stored", qPrintable(key));
    // A failed put only leaves a warning; the address is returned all the same.
    return server.url(QStringLiteral("/oss/") + key);
}

int requestCount(DevServerFixture& server, const QString& path, const QString& method) {
    int count = 0;
    for (const auto& entry : server.recordedRequests()) {
        const QJsonObject o = entry.toObject();
        if (o.value("path").toString() == path && o.value("method").toString() == method) ++count;
    }
    return count;
}

}  // namespace vontu::test

#include "support/picture_objects.h"

#include <QBuffer>
#include <QImage>
#include <QUrl>

namespace vontu::test {

QByteArray encodedPicture(QSize size, QColor color, const char* format) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QString putObject(DevServerFixture& server, const QString& key, const QByteArray& bytes, const QByteArray& contentType) {
    const QString address = server.url(QStringLiteral("/oss/") + key);
    const HttpResponse stored = httpRequest(QStringLiteral("PUT"), QUrl(address), bytes, {{"Content-Type", contentType}});
    if (stored.status != 200) qWarning("object %s not stored: HTTP %d", qPrintable(key), stored.status);
    return address;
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

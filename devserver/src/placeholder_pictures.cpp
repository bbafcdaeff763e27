/*
 * Draws a simple head-and-shoulders PNG whose colours come from a hash of the seed, and serves it
 * over HTTP. The route checks the path, method and size and then calls placeholderPicture, which
 * keeps no state, so equal arguments give equal pixels.
 */
#include "placeholder_pictures.h"

#include <QBuffer>
#include <QColor>
#include <QCryptographicHash>
#include <QImage>
#include <QStringList>

namespace devserver {

namespace {

// Limits the work of one request: at 1024 the image takes 4 MiB at four bytes per pixel. The route
// enforces it; placeholderPicture does not check its size.
constexpr int kMaxSize = 1024;
const QString kPrefix = QStringLiteral("/seed/");

}  // namespace

QByteArray placeholderPicture(const QString& seed, int size) {
    const QByteArray digest = QCryptographicHash::hash(seed.toUtf8(), QCryptographicHash::Sha256);
    // The cast matters because char may be signed, and a negative value would fall outside the
    // colour ranges.
    const auto byte = [&digest](int i) { return static_cast<quint8>(digest.at(i)); };
    // Hue comes out as 0 to 358, saturation as 90 to 169 and value as 170 to 229; a first byte of
    // 128 gives hue 180.
    const QColor background = QColor::fromHsv(byte(0) * 360 / 256, 90 + byte(1) % 80, 170 + byte(2) % 60);
    const QColor figure = background.lighter(150);
    // A head and shoulders, drawn pixel by pixel: no painter (and so no GUI application) needed.
    QImage image(size, size, QImage::Format_RGB32);
    const double s = size;
    for (int y = 0; y < size; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size; ++x) {
            // Pixel centres are mapped to fractions of the side, so the figure has the same
            // proportions at any size. At size 1 the only pixel sits at 0.5, 0.5, which is inside
            // the head.
            const double px = (x + 0.5) / s;
            const double py = (y + 0.5) / s;
            const double hx = px - 0.5;
            const double hy = py - 0.38;
            // Dividing by the radius turns the test into a comparison with 1. The shoulders are a
            // circle centred near the lower edge: its top is at 0.64, below the head's end at
            // 0.55, and the picture cuts off the rest.
            const double bx = (px - 0.5) / 0.34;
            const double by = (py - 0.98) / 0.34;
            const bool head = hx * hx + hy * hy < 0.17 * 0.17;
            const bool body = bx * bx + by * by < 1.0;
            line[x] = (head || body) ? figure.rgb() : background.rgb();
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

std::optional<HttpReply> placeholderPictureRoute(const HttpRequest& request) {
    if (!request.path.startsWith(kPrefix)) return std::nullopt;
    if (request.method != QLatin1String("GET"))
        return HttpReply::error(405, QStringLiteral("method not allowed"), "method_not_allowed");
    // "/seed/abc/64" leaves "abc" and "64". A seed containing a slash, or a slash at the end,
    // gives more parts and is answered 404.
    const QStringList parts = request.path.mid(kPrefix.size()).split(QLatin1Char('/'));
    if (parts.size() != 2 || parts[0].isEmpty() || parts[0].size() > 128)
        return HttpReply::error(404, QStringLiteral("not found: ") + request.path, "not_found");
    bool ok = false;
    const int size = parts[1].toInt(&ok);
    if (!ok || size < 1 || size > kMaxSize)
        return HttpReply::error(400, QStringLiteral("size must be from 1 to %1").arg(kMaxSize), "bad_size");
    HttpReply reply = HttpReply::raw(200, "image/png", placeholderPicture(parts[0], size));
    reply.extraHeaders.append(qMakePair(QByteArray("Cache-Control"), QByteArray("public, max-age=86400")));
    return reply;
}

}  // namespace devserver

/*
 * Answers a picture request by parsing the resize instruction from the query, loading the object,
 * decoding it and encoding a scaled copy into the reply body. The instruction is checked before
 * the store is read, so a malformed one costs no disk access. Nothing is kept between requests,
 * and each one decodes the stored object again.
 */
#include "object_resize.h"

#include "object_store.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>

namespace devserver {

namespace {

constexpr int kMaxResizeEdge = 4096;
constexpr int kResizeDecodeLimitMiB = 256;

// Compares leading signatures; data shorter than a signature simply fails to match, and an empty
// result means unsupported. RIFF also wraps other media such as WAV, so bytes 8 to 11 must say
// WEBP.
QByteArray resizablePictureFormat(const QByteArray& b) {
    if (b.startsWith("\xFF\xD8\xFF")) return "jpeg";
    if (b.startsWith("\x89PNG\r\n\x1a\n")) return "png";
    if (b.startsWith("GIF8")) return "gif";
    if (b.size() >= 12 && b.startsWith("RIFF") && b.mid(8, 4) == "WEBP") return "webp";
    if (b.startsWith("BM")) return "bmp";
    return {};
}

}  // namespace

std::optional<HttpReply> resizedObjectReply(const ObjectStore& objects, const HttpRequest& request, const QString& key) {
    // Decoded first, so commas and slashes sent as %2C and %2F still match the pattern below.
    const QString query = request.query.toString(QUrl::FullyDecoded);
    const qsizetype at = query.indexOf(QLatin1String("x-oss-process="));
    if (at < 0) return std::nullopt;
    QString process = query.mid(at + 14);
    if (const qsizetype amp = process.indexOf(QLatin1Char('&')); amp >= 0) process.truncate(amp);
    static const QRegularExpression pattern(
        QStringLiteral("^image/resize,m_(fill|lfit),w_(\\d{1,5}),h_(\\d{1,5})(?:/quality,q_(\\d{1,3}))?$"));
    const QRegularExpressionMatch m = pattern.match(process);
    if (!m.hasMatch()) return HttpReply::error(400, QStringLiteral("unsupported x-oss-process"), "bad_process");
    const int w = m.captured(2).toInt();
    const int h = m.captured(3).toInt();
    // An omitted quality captures as empty and becomes 90, while an explicit q_0 stays 0 and is
    // refused below.
    const int quality = m.captured(4).isEmpty() ? 90 : m.captured(4).toInt();
    if (w < 1 || h < 1 || w > kMaxResizeEdge || h > kMaxResizeEdge || quality < 1 || quality > 100)
        return HttpReply::error(400, QStringLiteral("resize out of range"), "bad_process");
    QByteArray type;
    const std::optional<QByteArray> bytes = objects.get(key, &type);
    if (!bytes) return HttpReply::error(404, QStringLiteral("no such object"), "not_found");
    QBuffer buffer;
    buffer.setData(*bytes);
    buffer.open(QIODevice::ReadOnly);
    // The picture's kind comes from its first bytes: only the kinds the service resizes are decoded,
    // and nothing else is offered to every image plugin there is.
    const QByteArray format = resizablePictureFormat(*bytes);
    if (format.isEmpty()) return HttpReply::error(400, QStringLiteral("object is not a picture"), "not_image");
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    // A picture needing more memory than this decodes to a null image and gets the 400 below.
    reader.setAllocationLimit(kResizeDecodeLimitMiB);
    const QImage source = reader.read();
    if (source.isNull()) return HttpReply::error(400, QStringLiteral("object is not a picture"), "not_image");
    QImage out;
    if (m.captured(1) == QLatin1String("fill")) {
        // For example, 400 × 200 filled into 100 × 100 scales to 200 × 100, then the copy starts
        // at x = 50, y = 0.
        const QImage covered = source.scaled(w, h, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        out = covered.copy((covered.width() - w) / 2, (covered.height() - h) / 2, w, h);
    } else {
        out = (source.width() <= w && source.height() <= h) ? source
                                                            : source.scaled(w, h, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    const bool png = format == "png";
    QByteArray encoded;
    QBuffer sink(&encoded);
    sink.open(QIODevice::WriteOnly);
    // PNG is lossless, so the requested quality goes to JPEG only; -1 selects the default.
    out.save(&sink, png ? "PNG" : "JPEG", png ? -1 : quality);
    HttpReply reply;
    reply.contentType = png ? "image/png" : "image/jpeg";
    reply.body = encoded;
    return reply;
}

}  // namespace devserver

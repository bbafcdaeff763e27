#include "contacts/qr_image_decoder.h"

#include "diagnostics/app_log.h"
#include "platform/async.h"

#include <QCoro/QCoroFuture>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

namespace vontu {

namespace {

QrImageDecoder::FileFetcher& fileFetcher() {
    static QrImageDecoder::FileFetcher fetcher;
    return fetcher;
}

// The picture in a form the decoder reads without another copy: 8-bit grey stays grey, anything
// else becomes 32-bit RGB.
std::optional<ZXing::ImageView> viewOf(QImage& image) {
    if (image.hasAlphaChannel()) {
        // A transparent background reads as black: put the picture on white first.
        QImage opaque(image.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        QPainter painter(&opaque);
        painter.drawImage(0, 0, image);
        painter.end();
        image = std::move(opaque);
    }
    switch (image.format()) {
    case QImage::Format_Grayscale8:
        return ZXing::ImageView(image.constBits(), image.width(), image.height(), ZXing::ImageFormat::Lum,
                                static_cast<int>(image.bytesPerLine()));
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        break;
    default:
        image.convertTo(QImage::Format_RGB32);
        if (image.isNull()) return std::nullopt;
    }
    // 0xAARRGGBB words lie in memory as B, G, R, A on this little-endian machine.
    return ZXing::ImageView(image.constBits(), image.width(), image.height(), ZXing::ImageFormat::BGRX,
                            static_cast<int>(image.bytesPerLine()));
}

}  // namespace

std::optional<QString> QrImageDecoder::decodeFileNow(const QString& path) {
    try {
        QImageReader reader(path);
        reader.setAllocationLimit(kAllocationLimitMb);
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        if (size.isValid() && qint64(size.width()) * size.height() > kMaxPixels) {
            const double factor = std::sqrt(double(kMaxPixels) / (double(size.width()) * size.height()));
            reader.setScaledSize(QSize(std::max(1, int(size.width() * factor)), std::max(1, int(size.height() * factor))));
        }
        QImage image = reader.read();
        if (image.isNull()) return std::nullopt;
        const std::optional<ZXing::ImageView> view = viewOf(image);
        if (!view) return std::nullopt;
        ZXing::DecodeHints hints;
        hints.setFormats(ZXing::BarcodeFormat::Any);
        const ZXing::Results results = ZXing::ReadBarcodes(*view, hints);
        if (results.empty()) return std::nullopt;
        return QString::fromStdString(results.front().text());
    } catch (...) {
        return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> QrImageDecoder::decodeFile(QString path) {
    co_return co_await QtConcurrent::run(&QrImageDecoder::decodeFileNow, path);
}

QCoro::Task<std::optional<QString>> QrImageDecoder::decodeUrl(QString url) {
    const FileFetcher fetcher = fileFetcher();
    if (!fetcher) {
        appLog(QStringLiteral("[QrImageDecoder] no network-file cache to fetch a picture"));
        co_return std::nullopt;
    }
    std::optional<QString> file;
    try {
        QCoro::Task<std::optional<QString>> fetching = fetcher(url);
        file = co_await std::move(fetching);
    } catch (...) {
        appLog(QStringLiteral("[QrImageDecoder] picture download failed: ") + currentExceptionText());
    }
    if (!file) co_return std::nullopt;
    co_return co_await decodeFile(*file);
}

void QrImageDecoder::setFileFetcher(FileFetcher fetcher) {
    fileFetcher() = std::move(fetcher);
}

}  // namespace vontu

/*
 * Reads the text of a barcode out of a picture, given as a local file or as an address. An address
 * first goes to the installed fetcher, which yields a local path; both ways then meet in
 * decodeFile, which hands the path to a worker and logs a missing reader once the worker is done.
 * A fetcher has to be set before an address can be decoded.
 */
#include "contacts/qr_image_decoder.h"

#include "contacts/qr_codes_module.h"
#include "diagnostics/app_log.h"
#include "platform/program_module.h"
#include "platform/async.h"

#include <QCoro/QCoroFuture>
#include <QImage>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace vontu {

namespace {

QrImageDecoder::FileFetcher& fileFetcher() {
    static QrImageDecoder::FileFetcher fetcher;
    return fetcher;
}

// The reader's module is opened on the worker, where its libraries load; why it is missing is
// logged on the main loop.
struct Decoded {
    std::optional<QString> text;
    QString readerMissing;
};

Decoded decodeOnWorker(QString path) {
    Decoded decoded;
    // This call fills in the reason when the module cannot be opened; the text then stays empty
    // and the file is not touched.
    if (programModule<QrCodesModule>(&decoded.readerMissing)) decoded.text = QrImageDecoder::decodeFileNow(path);
    return decoded;
}

}  // namespace

std::optional<QString> QrImageDecoder::decodeFileNow(const QString& path) {
    try {
        QImageReader reader(path);
        reader.setAllocationLimit(kAllocationLimitMb);
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        // Multiplied in 64 bits, as 50000 by 50000 already overflows an int. A 16000 by 10000
        // picture has 160 million pixels, so the factor is sqrt(40/160) = 0.5 and it is read at
        // 8000 by 5000.
        if (size.isValid() && qint64(size.width()) * size.height() > kMaxPixels) {
            const double factor = std::sqrt(double(kMaxPixels) / (double(size.width()) * size.height()));
            reader.setScaledSize(QSize(std::max(1, int(size.width() * factor)), std::max(1, int(size.height() * factor))));
        }
        const QrCodesModule* codes = programModule<QrCodesModule>();
        if (!codes) return std::nullopt;
        QImage image = reader.read();
        if (image.isNull()) return std::nullopt;
        return codes->readFirstCode(image);
    } catch (...) {
        return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> QrImageDecoder::decodeFile(QString path) {
    QFuture<Decoded> decoding = QtConcurrent::run(&decodeOnWorker, path);
    const Decoded decoded = co_await decoding;
    if (!decoded.readerMissing.isEmpty()) appLog(QStringLiteral("[QrImageDecoder] no QR reader: ") + decoded.readerMissing);
    co_return decoded.text;
}

QCoro::Task<std::optional<QString>> QrImageDecoder::decodeUrl(QString url) {
    // A copy, so that the callable outlives the wait even if setFileFetcher replaces it meanwhile.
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

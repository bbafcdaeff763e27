/*
 * Turns clipboard or drag data into local file paths, image bytes or text. The system reader asks
 * the application's clipboard afresh on each call and hands the data to localFilesOf and imageOf,
 * which accept any QMimeData and so serve drags too. Nothing is cached, so two calls can see
 * different contents.
 */
#include "chat/clipboard_reader.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

namespace vontu {

namespace {

// The formats sent as they are; anything else offered as an image is encoded as PNG.
const char* const kImageFormats[] = {"image/png", "image/jpeg", "image/gif", "image/webp", "image/bmp"};

class SystemClipboardReader final : public ClipboardReader {
public:
    QStringList files() const override {
        const QMimeData* data = mimeData();
        return data ? localFilesOf(*data) : QStringList();
    }
    std::optional<ClipboardImage> image() const override {
        const QMimeData* data = mimeData();
        return data ? imageOf(*data) : std::nullopt;
    }
    QString text() const override {
        const QMimeData* data = mimeData();
        return data && data->hasText() ? data->text() : QString();
    }

private:
    static const QMimeData* mimeData() {
        QClipboard* clipboard = QGuiApplication::clipboard();
        // The clipboard owns this object and may replace it when its contents change, so callers
        // use it at once and do not keep it.
        return clipboard ? clipboard->mimeData() : nullptr;
    }
};

}  // namespace

QStringList localFilesOf(const QMimeData& data) {
    QStringList out;
    auto take = [&out](const QUrl& url) {
        // One file can be listed in both formats; the first mention fixes its place and repeats
        // are dropped.
        if (url.isLocalFile() && !url.toLocalFile().isEmpty() && !out.contains(url.toLocalFile())) out << url.toLocalFile();
    };
    if (data.hasUrls())
        for (const QUrl& url : data.urls()) take(url);
    const QString gnome = QStringLiteral("x-special/gnome-copied-files");
    if (data.hasFormat(gnome)) {
        // "copy" or "cut" on the first line, one address on each further line.
        const QStringList lines = QString::fromUtf8(data.data(gnome)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (qsizetype i = 1; i < lines.size(); ++i) take(QUrl(lines.at(i).trimmed()));
    }
    return out;
}

std::optional<ClipboardImage> imageOf(const QMimeData& data) {
    // The array's order is the preference: PNG wins over JPEG when both are offered. An offered
    // format with empty bytes falls through to the next.
    for (const char* format : kImageFormats) {
        const QString type = QString::fromLatin1(format);
        if (!data.hasFormat(type)) continue;
        const QByteArray bytes = data.data(type);
        if (!bytes.isEmpty()) return ClipboardImage{bytes, type};
    }
    if (!data.hasImage()) return std::nullopt;
    const QImage image = qvariant_cast<QImage>(data.imageData());
    if (image.isNull()) return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return std::nullopt;
    return ClipboardImage{png, QStringLiteral("image/png")};
}

const ClipboardReader& ClipboardReader::system() {
    // Built on the first call and shared from then on; it holds no state.
    static const SystemClipboardReader reader;
    return reader;
}

}  // namespace vontu

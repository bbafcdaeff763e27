#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

class QMimeData;

namespace vontu {

// Image bytes as the clipboard holds them, with their MIME type.
struct ClipboardImage {
    QByteArray bytes;
    QString mimeType;
};

// The local files on the clipboard or in a drag ("text/uri-list" and the file managers'
// "x-special/gnome-copied-files"), in their order; other addresses are left out.
QStringList localFilesOf(const QMimeData& data);
// The image on the clipboard: bytes in a format offered as such (PNG, JPEG, GIF, WebP, BMP), else
// the offered image encoded as PNG; none without an image.
std::optional<ClipboardImage> imageOf(const QMimeData& data);

// What a paste reads from the clipboard. The system one reads the application's clipboard; tests
// hand their own.
class ClipboardReader {
public:
    virtual ~ClipboardReader() = default;
    virtual QStringList files() const = 0;
    virtual std::optional<ClipboardImage> image() const = 0;
    virtual QString text() const = 0;

    static const ClipboardReader& system();
};

}  // namespace vontu

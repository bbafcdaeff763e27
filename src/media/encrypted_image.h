#pragma once

#include "media/decoded_picture_cache.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <functional>

namespace vontu {

class PictureCache;

// The extension of the decrypted file of a payload: the encrypted map's "ext" (or "thumbExt" for
// the thumbnail) when it is a valid media extension, else the suffix of the address ("thumbnailUrl"
// falling back to "url" for the thumbnail) before any "?" when it is at most 5 characters without
// "/", else "jpg"; lower case.
QString encryptedImageExtension(const QVariantMap& payload, bool thumbnail);

// Whether the thumbnail of a payload comes from its thumbnail blob. An encrypted picture sent
// without one (its map names no thumbnail blob, and its "mime" or "ext" a picture) shows its full
// blob instead of a placeholder; anything else keeps to the thumbnail blob, so the large blob of a
// video is never fetched for a tile.
bool decryptsThumbnailBlob(const QVariantMap& payload, bool thumbnail);

// The one view of message pictures: a payload map ("url", optional "thumbnailUrl", optional
// "encrypted") drawn from its decrypted file, from the shared picture cache for plain addresses,
// or, where the creator allows it, from a local file that passes the address gate. The file is
// decoded on a worker at the size the view needs, and the old picture stays until the new one is
// in. Every failure reaches the error builder with its text ("no url", "media proxy disabled",
// "decrypt failed" or the underlying error).
class EncryptedImage final : public QWidget {
    Q_OBJECT
public:
    using ViewBuilder = std::function<QWidget*(QWidget* parent)>;
    using ErrorBuilder = std::function<QWidget*(QWidget* parent, const QString& address, const QString& error)>;

    struct Settings {
        QVariantMap payload;
        bool thumbnail = false;
        PictureFit fit = PictureFit::cover;
        QSize size;                  // the box; empty: the view's own size
        ViewBuilder placeholder;     // default: a small progress ring
        ErrorBuilder errorBuilder;   // default: a grey box
        PictureCache* cache = nullptr;  // plain addresses; default desktopImageCacheManager()
        bool localFileAllowed = false;  // the user's own pending row names a local file
        double radius = 0;
    };

    explicit EncryptedImage(Settings settings, QWidget* parent = nullptr);

    // A new payload or variant starts again when the media changed (another "mediaId", encrypted
    // on one side only, another address, or the other variant); otherwise everything stays.
    void setPayload(const QVariantMap& payload, bool thumbnail);

    enum class Showing { placeholder, image, error };
    Showing showing() const { return _showing; }
    QString error() const { return _error; }
    QString file() const { return _file; }  // the decoded file, once known
    QImage image() const { return _image; }

    QSize sizeHint() const override;

signals:
    void showingChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void _start();
    static QCoro::Task<> _load(QPointer<EncryptedImage> self, quint64 generation);
    void _showError(const QString& address, const QString& error);
    void _showImage(const QImage& image);
    void _setChild(QWidget* child);
    void _placeChild();
    QSize _box() const;

    Settings _s;
    Showing _showing = Showing::placeholder;
    QString _error;
    QString _file;
    QImage _image;
    QPixmap _scaled;
    QPointer<QWidget> _child;
    quint64 _generation = 0;
    QSize _requestedBox;         // of the decode in flight or shown; empty before it starts
    bool _awaitingSize = false;  // the file is known, the view has not been given its size yet
};

}  // namespace vontu

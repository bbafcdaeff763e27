/*
 * Turns a payload map into a picture on screen in three steps: find or fetch a file, decode it at
 * the view's size, paint it. _start raises _generation and launches _load, a coroutine that
 * compares its own number with the current one after each wait and gives up when it is stale.
 * _load ends in _showError or _showImage, which swap the child widget and emit showingChanged, or
 * it parks with _awaitingSize set until resizeEvent or showEvent starts it again. Painting uses
 * _image and a scaled copy of it, _scaled, that is rebuilt on demand.
 */
#include "media/encrypted_image.h"

#include "media/media_download_service.h"
#include "media/media_source_gate.h"
#include "media/message_content.h"
#include "media/picture_cache.h"
#include "shell/activity_indicator.h"
#include "shell/app_colors.h"

#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

namespace vontu {

namespace {

QString plainAddressOf(const QVariantMap& payload, bool thumbnail) {
    const QString url = payload.value(QStringLiteral("url")).toString();
    if (!thumbnail) return url;
    // A thumbnail without an address of its own falls back to the full picture; the result is
    // empty only when "url" is empty too.
    const QString thumb = payload.value(QStringLiteral("thumbnailUrl")).toString();
    return thumb.isEmpty() ? url : thumb;
}

// What decides whether a new payload is another picture.
QString identityOf(const QVariantMap& payload, bool thumbnail) {
    // The prefix keeps a media id from ever equalling a plain address, and the suffix separates
    // the variants: media id "m1" as a thumbnail gives "e:m1|t", in full "e:m1|f". Other changes
    // in the map do not count as another picture.
    const auto encrypted = encryptedPayloadOf(payload);
    const QString media = encrypted ? QStringLiteral("e:") + encrypted->value(QStringLiteral("mediaId")).toString()
                                    : QStringLiteral("p:") + plainAddressOf(payload, thumbnail);
    return media + (thumbnail ? QStringLiteral("|t") : QStringLiteral("|f"));
}

QWidget* defaultErrorBox(QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setAutoFillBackground(true);
    QPalette p = box->palette();
    p.setColor(QPalette::Window, AppColors::imagePlaceholder());
    box->setPalette(p);
    return box;
}

}  // namespace

QString encryptedImageExtension(const QVariantMap& payload, bool thumbnail) {
    if (const auto encrypted = encryptedPayloadOf(payload)) {
        // An extension that fails the check is not an error: the code goes on to the address, then
        // to "jpg".
        const QString ext = encrypted->value(thumbnail ? QStringLiteral("thumbExt") : QStringLiteral("ext")).toString();
        if (isValidMediaExtension(ext)) return ext.toLower();
    }
    QString address = plainAddressOf(payload, thumbnail);
    // The query goes first, because a dot in it would be taken for the suffix: "a.PNG?v=1.2" is
    // cut to "a.PNG" and gives "png".
    address = address.left(address.indexOf(QLatin1Char('?')) < 0 ? address.size() : address.indexOf(QLatin1Char('?')));
    const qsizetype dot = address.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0 && dot < address.size() - 1) {
        const QString suffix = address.mid(dot + 1);
        // The slash test catches a dot in a folder name: for "a.b/pic" the text after the last dot
        // is "b/pic", short enough but no suffix, so the answer is "jpg".
        if (suffix.size() <= 5 && !suffix.contains(QLatin1Char('/'))) return suffix.toLower();
    }
    return QStringLiteral("jpg");
}

bool decryptsThumbnailBlob(const QVariantMap& payload, bool thumbnail) {
    if (!thumbnail) return false;
    const auto encrypted = encryptedPayloadOf(payload);
    // _load does not come this way, as it asks only once it holds an encrypted map.
    if (!encrypted) return true;
    const QString thumbUrl = encrypted->value(QStringLiteral("cipherThumbUrl")).toString();
    if (!thumbUrl.isEmpty() || MediaDownloadService::objectStorageUrl(*encrypted, true)) return true;
    const QString mime = encrypted->value(QStringLiteral("mime")).toString();
    const QByteArray ext = encrypted->value(QStringLiteral("ext")).toString().toLower().toLatin1();
    // Qt lists its formats in lower case, so the extension is lowered before the lookup. With
    // neither "mime" nor "ext" the media does not count as a picture, and the thumbnail blob is
    // kept.
    const bool picture = mime.startsWith(QLatin1String("image/")) ||
                         (!ext.isEmpty() && QImageReader::supportedImageFormats().contains(ext));
    return !picture;
}

EncryptedImage::EncryptedImage(Settings settings, QWidget* parent) : QWidget(parent), _s(std::move(settings)) {
    // Must be set before _start, since _load uses the cache pointer without a check.
    if (!_s.cache) _s.cache = &PictureCache::desktopImageCacheManager();
    if (!_s.size.isEmpty()) resize(_s.size);
    // Loading begins inside the constructor, so the first showingChanged goes out before a caller
    // can connect. A payload without an address is already in the error state on return; read
    // showing() after construction.
    _start();
}

QSize EncryptedImage::sizeHint() const {
    return _s.size.isEmpty() ? QSize(120, 120) : _s.size;
}

void EncryptedImage::setPayload(const QVariantMap& payload, bool thumbnail) {
    // Compared before the new payload is stored, or it would be compared with itself.
    const bool changed = identityOf(payload, thumbnail) != identityOf(_s.payload, _s.thumbnail);
    // Stored even when the media is the same, so a later restart from resizeEvent works from the
    // newest map.
    _s.payload = payload;
    _s.thumbnail = thumbnail;
    if (!changed) return;
    _file.clear();
    _error.clear();
    _start();
}

QSize EncryptedImage::_box() const {
    const QSize logical = _s.size.isEmpty() ? size() : _s.size;
    // Device pixels, the unit the decoder is asked in: 120 by 120 at a ratio of 1.5 gives 180 by
    // 180.
    return logical * devicePixelRatioF();
}

void EncryptedImage::_start() {
    // Makes every _load still waiting stale; it ends at its next check without touching the view.
    ++_generation;
    _awaitingSize = false;
    // An empty box keeps resizeEvent from restarting while the file is still being fetched and no
    // decode size has been chosen.
    _requestedBox = QSize();
    // The old picture stays until the new one is in; only a view without one shows the ring.
    if (_image.isNull()) {
        _showing = Showing::placeholder;
        _setChild(_s.placeholder ? _s.placeholder(this) : new ActivityIndicator(24, QColor(), this));
        emit showingChanged();
    }
    _load(QPointer<EncryptedImage>(this), _generation);
}

// Static, with a QPointer instead of this, because the view can be deleted while the coroutine
// waits. After each co_await, self must be tested before anything is read through it.
QCoro::Task<> EncryptedImage::_load(QPointer<EncryptedImage> self, quint64 generation) {
    const QVariantMap payload = self->_s.payload;
    const bool thumbnail = self->_s.thumbnail;
    QString path;
    if (const auto encrypted = encryptedPayloadOf(payload)) {
        std::optional<QString> file;
        QString failure;
        try {
            // The same answer picks both blob and extension, so a thumbnail served from the full
            // blob also takes the full picture's "ext".
            const bool thumbnailBlob = decryptsThumbnailBlob(payload, thumbnail);
            file = co_await MediaDownloadService::instance().downloadDecrypted(
                *encrypted, encryptedImageExtension(payload, thumbnailBlob), thumbnailBlob);
        } catch (const std::exception& e) {
            // Only kept here; it is shown after the check below, as the view may be gone or on
            // another payload by now.
            failure = QString::fromUtf8(e.what());
        }
        if (!self || self->_generation != generation) co_return;
        if (!file) {
            self->_showError(QString(), failure.isEmpty() ? QStringLiteral("decrypt failed") : failure);
            co_return;
        }
        path = *file;
    } else {
        const QString address = plainAddressOf(payload, thumbnail);
        if (address.isEmpty()) {
            self->_showError(QString(), QStringLiteral("no url"));
            co_return;
        }
        if (isMediaProxyUrl(address)) {
            self->_showError(address, kMediaProxyDisabled);
            co_return;
        }
        const auto source = checkedMediaSource(address, self->_s.localFileAllowed);
        if (!source) {
            self->_showError(address, QStringLiteral("unsupported address"));
            co_return;
        }
        if (source->isNetwork()) {
            const auto file = co_await self->_s.cache->files().getFile(address);
            if (!self || self->_generation != generation) co_return;
            if (!file) {
                self->_showError(address, QStringLiteral("download failed"));
                co_return;
            }
            path = *file;
        } else {
            path = source->location;
        }
    }
    // Set before decoding, so file() names the file even when the decode fails.
    self->_file = path;
    if (self->_s.size.isEmpty() && !self->testAttribute(Qt::WA_Resized) && !self->isVisible()) {
        // Not laid out yet: a decode at the default size would be thrown away, or shown blurred
        // when the real size came while it ran.
        self->_awaitingSize = true;
        // resizeEvent or showEvent calls _start later, which runs the whole path again, file
        // lookup included.
        co_return;
    }
    const QSize box = self->_box();
    // Recorded before the wait so that resizeEvent can compare against a decode still running.
    self->_requestedBox = box;
    const DecodedPictureCache::Result decoded = co_await DecodedPictureCache::shared().picture(path, box, self->_s.fit);
    if (!self || self->_generation != generation) co_return;
    if (decoded.image.isNull()) {
        self->_showError(QString(), decoded.error);
        co_return;
    }
    self->_showImage(decoded.image);
}

void EncryptedImage::_showError(const QString& address, const QString& error) {
    _error = error;
    // Dropping the picture makes the next _start show the placeholder instead of leaving the error
    // box up.
    _image = QImage();
    _scaled = QPixmap();
    _showing = Showing::error;
    _setChild(_s.errorBuilder ? _s.errorBuilder(this, address, error) : defaultErrorBox(this));
    update();
    emit showingChanged();
}

void EncryptedImage::_showImage(const QImage& image) {
    _image = image;
    // The scaled copy belongs to the previous picture; paintEvent makes a new one.
    _scaled = QPixmap();
    _showing = Showing::image;
    _setChild(nullptr);
    update();
    emit showingChanged();
}

void EncryptedImage::_setChild(QWidget* child) {
    // Hidden at once: until the deferred deletion runs, a ring left shown would spin over the
    // picture that replaced it.
    if (_child && _child != child) {
        _child->hide();
        _child->deleteLater();
    }
    _child = child;
    if (child) {
        _placeChild();
        child->show();
    }
}

void EncryptedImage::_placeChild() {
    if (!_child) return;
    _child->setGeometry(rect());
    // Any other child fills the view, but the ring keeps its own size in the middle: a hint of 24
    // by 24 in a 120 by 120 view goes to (48, 48).
    if (auto* ring = qobject_cast<ActivityIndicator*>(_child.data())) {
        const QSize hint = ring->sizeHint();
        ring->setGeometry(QRect(QPoint((width() - hint.width()) / 2, (height() - hint.height()) / 2), hint));
    }
}

void EncryptedImage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _scaled = QPixmap();
    _placeChild();
    if (_awaitingSize) {
        _start();
        // The load just started reads the new size itself, so the growth test below has nothing to
        // add.
        return;
    }
    // A view grown well beyond what is decoded or being decoded (a zoom, a larger window) decodes
    // again.
    if (_showing != Showing::error && !_requestedBox.isEmpty() &&
        (_box().width() > _requestedBox.width() * 1.5 || _box().height() > _requestedBox.height() * 1.5)) {
        // After a decode for 200 by 100, a box 300 wide is still served by scaling and 301 starts
        // again. Shrinking never does.
        _start();
    }
}

void EncryptedImage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shown without ever being sized: its size is what it has.
    if (_awaitingSize) _start();
}

void EncryptedImage::paintEvent(QPaintEvent*) {
    if (_image.isNull()) return;
    QPainter painter(this);
    const QSizeF area = size();
    // A 400 by 200 picture in a 100 by 100 view becomes 200 by 100 for cover, starting at x = -50
    // with the sides clipped; otherwise it becomes 100 by 50, starting at y = 25.
    QSizeF drawn = QSizeF(_image.size()).scaled(area, _s.fit == PictureFit::cover ? Qt::KeepAspectRatioByExpanding
                                                                                   : Qt::KeepAspectRatio);
    const QRectF target(QPointF((area.width() - drawn.width()) / 2, (area.height() - drawn.height()) / 2), drawn);
    if (_s.radius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(rect(), _s.radius, _s.radius);
        painter.setClipPath(clip);
    } else {
        painter.setClipRect(rect());
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const qreal dpr = devicePixelRatioF();
    const QSize device = (drawn * dpr).toSize();
    // Sizes are compared in device pixels, so moving to a screen with another ratio rebuilds the
    // copy even when the view keeps its size.
    if (_scaled.isNull() || _scaled.size() != device) {
        _scaled = QPixmap::fromImage(_image.scaled(device, Qt::IgnoreAspectRatio, Qt::FastTransformation));
        // Without the ratio, drawPixmap would take device pixels for logical ones and paint the
        // picture too large on a scaled screen.
        _scaled.setDevicePixelRatio(dpr);
    }
    painter.drawPixmap(target.topLeft(), _scaled);
}

}  // namespace vontu

/*
 * Loads contact pictures and paints them, with a placeholder box while there is no image.
 * ContactPicture is a widget for one address that can change, and uses a generation counter to
 * drop late results. ContactPictureStore serves many addresses to painting code, which gets a null
 * image at first and asks again after changed(). Both start their loads through loadContactPicture
 * and hold themselves by QPointer, since the object may be gone when the load finishes.
 */
#include "contacts/contact_picture.h"

#include "contacts/contact_avatar_url.h"

#include "net/api_helpers.h"
#include "platform/async.h"
#include "contacts/contact_index.h"
#include "media/network_file_cache.h"
#include "media/oss_image_url.h"
#include "media/picture_cache.h"
#include "shell/app_icons.h"
#include "shell/app_spacing.h"

#include <QPainter>
#include <QPainterPath>

namespace vontu {

QCoro::Task<std::optional<QImage>> loadContactPicture(QString address) {
    if (!isHttpUrl(address)) co_return std::nullopt;
    co_return co_await PictureCache::desktopImageCacheManager().image(address);
}

QString contactAvatarAddress(const QVariantMap& contact) {
    QString address = contact.value(QStringLiteral("avatar")).toString();
    // The placeholder is derived from the id before the resize step, so both kinds of address go
    // through ossResizedImageUrl.
    if (address.isEmpty()) address = contactPlaceholderAvatarUrl(contact.value(QStringLiteral("id")).toString());
    return ossResizedImageUrl(address);
}

void forgetCachedPicture(const QString& address) {
    if (!address.isEmpty()) NetworkFileCache::defaultCache().removeFile(address);
}

namespace {

QPainterPath roundedPath(const QRectF& rect, double radius) {
    QPainterPath path;
    if (radius < 0) {
        path.addEllipse(rect);
    } else {
        path.addRoundedRect(rect, radius, radius);
    }
    return path;
}

}  // namespace

void paintCropped(QPainter& painter, const QRectF& rect, const QImage& image, double radius) {
    // The clip path and render hints are set on the caller's painter. Without the save and
    // restore, whatever it draws next would be cut to this rounded shape.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipPath(roundedPath(rect, radius));
    // Scales the image until it covers the rectangle, then centres it so the excess is cut equally
    // on both sides. A 200x100 image in a 50x50 rectangle at the origin becomes 100x50 with its
    // left edge at 25 - 50 = -25, and the clip hides 25 units on each side.
    const QSizeF scaled = QSizeF(image.size()).scaled(rect.size(), Qt::KeepAspectRatioByExpanding);
    const QRectF target(rect.center().x() - scaled.width() / 2, rect.center().y() - scaled.height() / 2, scaled.width(),
                        scaled.height());
    painter.drawImage(target, image);
    painter.restore();
}

void paintPlaceholder(QPainter& painter, const QRectF& rect, double radius, ContactPicture::Glyph glyph, const QColor& box,
                      const QColor& glyphColor, double glyphScale, qreal dpr) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedPath(rect, radius), box);
    if (glyph != ContactPicture::Glyph::none) {
        // The shorter side sets the glyph size: a 40x60 box at scale 0.5 gives a 20x20 glyph,
        // centred.
        const double side = std::min(rect.width(), rect.height()) * glyphScale;
        QPixmap icon;
        switch (glyph) {
        case ContactPicture::Glyph::person: icon = AppIcons::pixmap(AppIcon::person, side, glyphColor, dpr); break;
        case ContactPicture::Glyph::group: icon = contactIcon(ContactIcon::group, side, glyphColor, dpr); break;
        case ContactPicture::Glyph::channel: icon = contactIcon(ContactIcon::channel, side, glyphColor, dpr); break;
        case ContactPicture::Glyph::none: break;
        }
        // The source rectangle is in the pixmap's own pixels and the target in logical units, so
        // the whole icon fills the square at any device pixel ratio.
        painter.drawPixmap(QRectF(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side), icon, icon.rect());
    }
    painter.restore();
}

void paintRowAvatar(QPainter& painter, const QRectF& rect, const QImage& image) {
    if (!image.isNull()) {
        paintCropped(painter, rect, image, AppRadius::sm());
    } else {
        paintPlaceholder(painter, rect, AppRadius::sm(), ContactPicture::Glyph::person, ContactColors::placeholder(),
                         AppColors::textSecondary(), 0.5, painter.device()->devicePixelRatioF());
    }
}

ContactPicture::ContactPicture(double size, double radius, Glyph glyph, QWidget* parent)
    : QWidget(parent), _size(size), _radius(radius), _glyph(glyph) {
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TranslucentBackground);
}

QSize ContactPicture::sizeHint() const {
    // Rounds to whole pixels and keeps at least 1, so a tiny size still gives a visible widget.
    const int side = std::max(1, static_cast<int>(std::lround(_size)));
    return {side, side};
}

void ContactPicture::setPlaceholderColors(const QColor& box, const QColor& glyph) {
    _box = box;
    _glyphColor = glyph;
    update();
}

void ContactPicture::setAddress(const QString& address) {
    // Setting the same address again is ignored only when its image is shown or the address is
    // empty. After a failure, or while the load is still running, the same address starts a new
    // load.
    if (address == _address && (!_image.isNull() || address.isEmpty())) return;
    _address = address;
    _image = QImage();
    // Outdates every load still running. This happens before the empty-address return, so clearing
    // the address also keeps an earlier picture from coming back.
    ++_generation;
    update();
    if (address.isEmpty()) return;
    fireAndForget(load(QPointer<ContactPicture>(this), _generation, address), QStringLiteral("ContactPicture.load"));
}

// Static, with its arguments by value: the coroutine keeps its own copies across the wait and
// touches the widget only through the QPointer.
QCoro::Task<> ContactPicture::load(QPointer<ContactPicture> self, quint64 generation, QString address) {
    std::optional<QImage> image = co_await loadContactPicture(address);
    // The widget is checked before its generation is read. If address A started generation 1 and B
    // then started 2, A's result finds 1 != 2 and is dropped without a signal.
    if (!self || self->_generation != generation) co_return;
    if (!image || image->isNull()) {
        emit self->loadFailed(address);
        co_return;
    }
    self->_image = std::move(*image);
    self->update();
    emit self->imageShown();
}

void ContactPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF box(0, 0, width(), height());
    if (!_image.isNull()) {
        paintCropped(painter, box, _image, _radius);
    } else {
        paintPlaceholder(painter, box, _radius, _glyph, _box, _glyphColor, _glyphScale, devicePixelRatioF());
    }
}

ContactPictureStore::ContactPictureStore(QObject* parent) : QObject(parent) {}

QImage ContactPictureStore::picture(const QString& address) {
    if (address.isEmpty()) return {};
    const auto it = _images.constFind(address);
    if (it != _images.constEnd()) return *it;
    // The null entry marks the address as requested before the load begins. Repaints during the
    // load find it and return the null image instead of starting another load, and a failed
    // address keeps it, so it is not requested again.
    _images.insert(address, QImage());
    fireAndForget(load(QPointer<ContactPictureStore>(this), address), QStringLiteral("ContactPictureStore.load"));
    return {};
}

QCoro::Task<> ContactPictureStore::load(QPointer<ContactPictureStore> self, QString address) {
    std::optional<QImage> image = co_await loadContactPicture(address);
    if (!self || !image || image->isNull()) co_return;
    // The image replaces the null entry before the signal goes out, so a slot that calls picture()
    // at once already gets it.
    self->_images.insert(address, std::move(*image));
    emit self->changed(address);
}

}  // namespace vontu

/*
 * Shows a picture loaded by address, moving between placeholder, image and error. startLoad resets
 * the picture and starts load, which waits for the cache and reports through setShowing; that
 * swaps the child view and asks for a repaint. The placeholder and error views are child widgets
 * made by the builders, while the picture and the default grey box are painted here. Each start
 * raises the generation, so a late answer for an earlier address is dropped.
 */
#include "media/network_image.h"

#include "media/picture_cache.h"
#include "platform/async.h"
#include "shell/app_colors.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace vontu {

NetworkImage::NetworkImage(const QString& address, QSize size, double radius, ErrorBuilder errorBuilder, QWidget* parent)
    : QWidget(parent), _address(address), _size(size), _radius(radius), _errorBuilder(std::move(errorBuilder)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    resize(size);
    // An address that fails at once changes the state before anyone can connect to showingChanged,
    // so a creator has to read showing() after construction.
    startLoad();
}

NetworkImage::~NetworkImage() = default;

void NetworkImage::setAddress(const QString& address) {
    if (address == _address) return;
    _address = address;
    startLoad();
}

void NetworkImage::setPlaceholderBuilder(PlaceholderBuilder builder) {
    _placeholderBuilder = std::move(builder);
    if (_showing == Showing::placeholder) replaceChild(_placeholderBuilder ? _placeholderBuilder(this) : nullptr);
}

void NetworkImage::startLoad() {
    // Raised before the address is examined, so a load still running is outdated even when the new
    // address goes straight to the error view.
    ++_generation;
    _image = QImage();
    _scaled = QPixmap();
    const bool web = _address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
                     _address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    if (!web) {
        setShowing(Showing::error);
        return;
    }
    setShowing(Showing::placeholder);
    fireAndForget(load(this, _generation, _address), QStringLiteral("NetworkImage.load"));
}

// Static, with a guarded pointer, because the widget may be deleted during the wait.
QCoro::Task<> NetworkImage::load(QPointer<NetworkImage> self, quint64 generation, QString address) {
    const std::optional<QImage> image = co_await PictureCache::desktopImageCacheManager().image(address);
    // The view may have closed or moved on to another address meanwhile.
    if (!self || self->_generation != generation) co_return;
    if (image && !image->isNull()) {
        self->_image = *image;
        self->setShowing(Showing::image);
    } else {
        self->setShowing(Showing::error);
    }
}

void NetworkImage::setShowing(Showing showing) {
    const bool changed = showing != _showing;
    _showing = showing;
    switch (showing) {
        // The view is rebuilt even when the state stays the same, as when one loading address
        // replaces another; only the signal depends on a change.
        case Showing::placeholder: replaceChild(_placeholderBuilder ? _placeholderBuilder(this) : nullptr); break;
        case Showing::error: replaceChild(_errorBuilder ? _errorBuilder(this) : nullptr); break;
        case Showing::image: replaceChild(nullptr); break;
    }
    update();
    if (changed) emit showingChanged();
}

void NetworkImage::replaceChild(QWidget* child) {
    if (_child) {
        // Hidden at once because deleteLater waits for the event loop. The delay also lets a view
        // whose own handler led here finish.
        _child->hide();
        _child->deleteLater();
    }
    _child = child;
    if (!child) return;
    child->setParent(this);
    child->setGeometry(rect());
    child->show();
}

void NetworkImage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _scaled = QPixmap();
    if (_child) _child->setGeometry(rect());
}

double NetworkImage::cornerRadius() const {
    const double half = std::min(width(), height()) / 2.0;
    // Limited to half the shorter side: an 80 × 40 box with radius 30 gets 20, as it does with a
    // negative radius.
    return _radius < 0 ? half : std::min(_radius, half);
}

void NetworkImage::paintEvent(QPaintEvent*) {
    if (_showing == Showing::error) return;  // the error view draws itself
    if (_showing == Showing::placeholder && _child) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    QPainterPath clip;
    clip.addRoundedRect(box, cornerRadius(), cornerRadius());
    if (_showing == Showing::placeholder) {
        painter.fillPath(clip, AppColors::imagePlaceholder());
        return;
    }
    const qreal ratio = devicePixelRatioF();
    // The size in device pixels, at least 1 × 1: a 100 × 60 widget at ratio 1.5 needs 150 × 90.
    const QSize target(std::max(1, static_cast<int>(std::lround(width() * ratio))),
                       std::max(1, static_cast<int>(std::lround(height() * ratio))));
    if (_scaled.isNull() || _scaled.size() != target) {
        // Cover: fill the box, cropping the longer side around the centre.
        const QImage grown = _image.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        // For that target a 300 × 300 picture is scaled to 150 × 150, and the crop starts 30
        // pixels down.
        const QRect crop(QPoint((grown.width() - target.width()) / 2, (grown.height() - target.height()) / 2), target);
        _scaled = QPixmap::fromImage(grown.copy(crop));
        // Makes the 150 × 90 pixmap draw as 100 × 60 in widget coordinates.
        _scaled.setDevicePixelRatio(ratio);
    }
    painter.setClipPath(clip);
    painter.drawPixmap(QPointF(0, 0), _scaled);
}

}  // namespace vontu

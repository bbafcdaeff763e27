#include "shell/app_avatar.h"

#include "platform/async.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_text_styles.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace vontu {

namespace {
constexpr double kInitialScale = 0.42;  // of the avatar's size
const QColor kLoadingFill(0xE5, 0xE5, 0xE5);

// Shared by all avatars. An empty loader is allowed: startLoad then goes straight to the initials.
AppAvatar::ImageLoader& loaderSlot() {
    static AppAvatar::ImageLoader loader;
    return loader;
}
}  // namespace

void AppAvatar::setImageLoader(ImageLoader loader) {
    loaderSlot() = std::move(loader);
}

const AppAvatar::ImageLoader& AppAvatar::imageLoader() {
    return loaderSlot();
}

AppAvatar::AppAvatar(const QString& name, const QString& imageAddress, double size, double radius, QWidget* parent)
    : QWidget(parent), _name(name), _address(imageAddress), _size(size), _radius(radius) {
    // The widget takes whole pixels, while _size keeps its fraction for painting: 40.6 makes a
    // widget of 41 with a box of 40.6.
    const int px = static_cast<int>(std::lround(size));
    setFixedSize(px, px);
    setAccessibleName(name);
    startLoad();
}

AppAvatar::~AppAvatar() = default;

void AppAvatar::setName(const QString& name) {
    if (name == _name) return;
    _name = name;
    setAccessibleName(name);
    update();
}

// Takes the place of the initials only; while an image is loading or shown it has no visible
// effect.
void AppAvatar::setPlaceholder(std::optional<Placeholder> placeholder) {
    _placeholder = placeholder;
    update();
}

void AppAvatar::setGradient(std::optional<std::pair<QColor, QColor>> gradient) {
    _gradient = std::move(gradient);
    update();
}

void AppAvatar::setImageAddress(const QString& address) {
    // The same address does not load again, even after a failed attempt.
    if (address == _address) return;
    _address = address;
    startLoad();
}

QSize AppAvatar::sizeHint() const {
    const int px = static_cast<int>(std::lround(_size));
    return {px, px};
}

double AppAvatar::radius() const {
    // A negative radius asks for a circle, and larger ones are capped there: at size 40, -1 and 30
    // both give 20, while 8 stays 8.
    return _radius < 0 ? _size / 2 : std::min(_radius, _size / 2);
}

void AppAvatar::startLoad() {
    // Raised even when no load follows, so that a load still running for the previous address
    // finds its number outdated and is ignored.
    ++_generation;
    _image = QImage();
    // Local paths and other schemes are never loaded: they show the initials.
    if (!_address.startsWith(QLatin1String("http")) || !loaderSlot()) {
        _showing = Showing::initials;
        update();
        return;
    }
    _showing = Showing::loading;
    update();
    fireAndForget(load(this, _generation, _address, static_cast<int>(std::lround(_size))), QStringLiteral("AppAvatar.load"));
}

// Static, with a weak pointer and its arguments by value, because the avatar may be destroyed
// while the loader is awaited; self must be tested before any use after that.
QCoro::Task<> AppAvatar::load(QPointer<AppAvatar> self, quint64 generation, QString address, int size) {
    // A copy, so that setImageLoader may replace the shared loader while this call is still
    // running.
    const ImageLoader loader = loaderSlot();
    std::optional<QImage> image;
    try {
        image = co_await loader(address, size);
    } catch (...) {
        // A throwing loader counts as one that found nothing, and the avatar shows its initials.
        image.reset();
    }
    // The avatar may have closed or moved on to another address meanwhile.
    if (!self || self->_generation != generation) co_return;
    if (image && !image->isNull()) {
        self->_image = *image;
        self->_showing = Showing::image;
    } else {
        self->_showing = Showing::initials;
    }
    self->update();
}

void AppAvatar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(0, 0, _size, _size);
    QPainterPath clip;
    clip.addRoundedRect(box, radius(), radius());

    if (_showing == Showing::loading) {
        painter.fillPath(clip, kLoadingFill);
        return;
    }
    if (_showing == Showing::image) {
        painter.setClipPath(clip);
        // Cover: fill the square, cropping the longer side around the centre.
        const QSizeF scaled = QSizeF(_image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        QRectF target(QPointF(0, 0), scaled);
        target.moveCenter(box.center());
        painter.drawImage(target, _image);
        return;
    }
    if (_placeholder) {
        painter.fillPath(clip, _placeholder->fill);
        const double side = _placeholder->iconSize;
        painter.drawPixmap(QPointF((_size - side) / 2, (_size - side) / 2),
                           AppIcons::pixmap(_placeholder->icon, side, _placeholder->iconColor, devicePixelRatioF()));
        return;
    }
    // A gradient that was set wins; otherwise the colours are derived from the name, so setName
    // can change them too.
    const auto [start, end] = _gradient.value_or(AvatarStyle::gradientFor(_name));
    QLinearGradient gradient(box.topLeft(), box.bottomRight());
    gradient.setColorAt(0, start);
    gradient.setColorAt(1, end);
    painter.fillPath(clip, gradient);

    QFont font = AppTextStyles::make(1, 600, 1.0).font;
    // At size 40 this is 16.8, rounded to 17. The lower bound matters for tiny avatars, as a pixel
    // size of 0 is not valid for QFont.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(_size * kInitialScale))));
    painter.setFont(font);
    painter.setPen(AppColors::white());
    painter.drawText(box, Qt::AlignCenter, AvatarStyle::initialOf(_name));
}

}  // namespace vontu

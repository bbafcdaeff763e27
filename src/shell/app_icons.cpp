/*
 * Turns the bundled SVG shapes and the PNG logo into pixmaps. An AppIcon value is mapped to a
 * resource path, the SVG is rasterised at device resolution, and its pixels are then recoloured to
 * the tint the caller wants. Finished icons and the logo go into the application-wide
 * QPixmapCache, which Qt allows only on the main thread. iconTile builds on the same path and
 * paints a tinted icon over a filled shape inside a new label.
 */
#include "shell/app_icons.h"

#include <QImageReader>
#include <QLabel>

#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <cmath>

namespace vontu {

// The switch has no default, so a compiler that checks enum switches can point out an enumerator
// added without a path. A value that matches no case ends in an empty string.
QString AppIcons::resourcePath(AppIcon icon) {
    switch (icon) {
        case AppIcon::info: return QStringLiteral(":/assets/icons/info.svg");
        case AppIcon::search: return QStringLiteral(":/assets/icons/search.svg");
        case AppIcon::add: return QStringLiteral(":/assets/icons/add.svg");
        case AppIcon::pin: return QStringLiteral(":/assets/icons/pin.svg");
        case AppIcon::unpin: return QStringLiteral(":/assets/icons/unpin.svg");
        case AppIcon::mute: return QStringLiteral(":/assets/icons/mute.svg");
        case AppIcon::bell: return QStringLiteral(":/assets/icons/bell.svg");
        case AppIcon::trash: return QStringLiteral(":/assets/icons/trash.svg");
        case AppIcon::chat: return QStringLiteral(":/assets/icons/chat.svg");
        case AppIcon::contacts: return QStringLiteral(":/assets/icons/contacts.svg");
        case AppIcon::discover: return QStringLiteral(":/assets/icons/discover.svg");
        case AppIcon::me: return QStringLiteral(":/assets/icons/me.svg");
        case AppIcon::multiInstance: return QStringLiteral(":/assets/icons/multi_instance.svg");
        case AppIcon::logout: return QStringLiteral(":/assets/icons/logout.svg");
        case AppIcon::group: return QStringLiteral(":/assets/icons/group.svg");
        case AppIcon::sidebarCollapse: return QStringLiteral(":/assets/icons/sidebar_collapse.svg");
        case AppIcon::sidebarExpand: return QStringLiteral(":/assets/icons/sidebar_expand.svg");
        case AppIcon::disconnected: return QStringLiteral(":/assets/icons/disconnected.svg");
        case AppIcon::channel: return QStringLiteral(":/assets/icons/channel.svg");
        case AppIcon::refresh: return QStringLiteral(":/assets/icons/refresh.svg");
        case AppIcon::moments: return QStringLiteral(":/assets/icons/moments.svg");
        case AppIcon::meeting: return QStringLiteral(":/assets/icons/meeting.svg");
        case AppIcon::folder: return QStringLiteral(":/assets/icons/folder.svg");
        case AppIcon::success: return QStringLiteral(":/assets/icons/success.svg");
        case AppIcon::warning: return QStringLiteral(":/assets/icons/warning.svg");
        case AppIcon::error: return QStringLiteral(":/assets/icons/error.svg");
        case AppIcon::back: return QStringLiteral(":/assets/icons/back.svg");
        case AppIcon::photo: return QStringLiteral(":/assets/icons/photo.svg");
        case AppIcon::minimize: return QStringLiteral(":/assets/icons/minimize.svg");
        case AppIcon::maximize: return QStringLiteral(":/assets/icons/maximize.svg");
        case AppIcon::restore: return QStringLiteral(":/assets/icons/restore.svg");
        case AppIcon::close: return QStringLiteral(":/assets/icons/close.svg");
        case AppIcon::person: return QStringLiteral(":/assets/icons/person.svg");
        case AppIcon::chevronRight: return QStringLiteral(":/assets/icons/chevron_right.svg");
        case AppIcon::eye: return QStringLiteral(":/assets/icons/eye.svg");
        case AppIcon::eyeOff: return QStringLiteral(":/assets/icons/eye_off.svg");
        case AppIcon::check: return QStringLiteral(":/assets/icons/check.svg");
        case AppIcon::copy: return QStringLiteral(":/assets/icons/copy.svg");
        case AppIcon::download: return QStringLiteral(":/assets/icons/download.svg");
    }
    return {};
}

QPixmap AppIcons::pixmap(AppIcon icon, double size, const QColor& color, qreal devicePixelRatio) {
    return pixmapOf(resourcePath(icon), size, color, devicePixelRatio);
}

QPixmap AppIcons::pixmapOf(const QString& svgResource, double size, const QColor& color, qreal devicePixelRatio) {
    // Logical size times the ratio gives the raster side: 24 at 1.5 makes 36 pixels. The floor of
    // 1 keeps a tiny or zero size from producing a null image, on which a painter cannot start.
    const int px = std::max(1, static_cast<int>(std::lround(size * devicePixelRatio)));
    const QString key = QStringLiteral("vontu-icon:%1:%2:%3").arg(svgResource).arg(px).arg(color.rgba());
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) return cached;

    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter has its own block so that it has finished with the image before the pixmap
        // is made from it.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QSvgRenderer renderer(svgResource);
        renderer.render(&painter, QRectF(0, 0, px, px));
        // Keep the shape, take the colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // SourceIn multiplies the colour by the alpha already in the image, so the fill covers the
        // whole square but shows only where the SVG drew: an edge pixel at half coverage ends up
        // with half the colour's alpha. It has to come after the render, which supplies that
        // alpha.
        painter.fillRect(image.rect(), color);
    }
    QPixmap result = QPixmap::fromImage(image);
    result.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, result);
    return result;
}

QPixmap AppIcons::logoPixmap() {
    // Decoded once: the window's icon and the login page both show it at start.
    static const QString key = QStringLiteral("vontu_logo");
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) return cached;
    QImageReader reader(logoResourcePath(), "png");
    reader.setAutoDetectImageFormat(false);
    QPixmap logo = QPixmap::fromImage(reader.read());
    // A failed read is returned as a null pixmap but not stored, so the next call tries the
    // resource again.
    if (!logo.isNull()) QPixmapCache::insert(key, logo);
    return logo;
}

QIcon AppIcons::logo() {
    return QIcon(logoPixmap());
}

QLabel* iconTile(AppIcon icon, double side, double radius, const QColor& fill, double iconSize, const QColor& iconColour, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Without a parent there is no widget to ask for its ratio, so the tile is drawn at 2; the
    // caller then also owns the label.
    const qreal ratio = parent ? parent->devicePixelRatioF() : 2.0;
    const int px = std::max(1, static_cast<int>(std::lround(side)));
    // The side is rounded to whole logical pixels first and scaled after, so the art and the
    // label's fixed size agree: 47.6 becomes 48, which at 1.25 is a 60-pixel pixmap.
    QPixmap art(static_cast<int>(std::lround(px * ratio)), static_cast<int>(std::lround(px * ratio)));
    art.setDevicePixelRatio(ratio);
    art.fill(Qt::transparent);
    {
        QPainter painter(&art);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        if (radius < 0) painter.drawEllipse(QRectF(0, 0, px, px));
        else painter.drawRoundedRect(QRectF(0, 0, px, px), radius, radius);
        // Because the art carries the ratio, the painter works in logical pixels: a 24 icon on a
        // 48 tile starts at 12, 12. An icon larger than the tile gets a negative offset and is
        // cropped evenly.
        painter.drawPixmap(QPointF((px - iconSize) / 2, (px - iconSize) / 2), AppIcons::pixmap(icon, iconSize, iconColour, ratio));
    }
    label->setPixmap(art);
    label->setFixedSize(px, px);
    return label;
}

}  // namespace vontu

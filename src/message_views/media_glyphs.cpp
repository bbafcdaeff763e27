/*
 * Draws the small glyphs of media bubbles and file rows, and keeps each finished one as an image.
 * paintMediaGlyph looks the glyph up by shape, size, colour and pixel ratio; on a miss
 * renderMediaGlyph paints it on a transparent layer, using one of the shape painters or an icon
 * pixmap, and the stored layer is then copied to the target. The store is one static table shared
 * by all callers and has no lock, so painting has to stay on a single thread. MediaGlyphBox puts a
 * fill and such a glyph, or a spinner, into a widget.
 */
#include "message_views/media_glyphs.h"

#include "shell/activity_indicator.h"
#include "shell/app_icons.h"

#include <QHash>
#include <algorithm>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace vontu {

namespace {

// A page with a folded corner, with a short mark of its kind inside.
void paintPage(QPainter& p, const QRectF& r, const QColor& colour, const QString& mark) {
    // The measures follow the box: in a 100 × 100 box the page is 72 wide and 90 high, and its
    // folded corner takes 32 % of the width, about 23.
    const double w = r.width() * 0.72;
    const double h = r.height() * 0.9;
    const QRectF page(r.center().x() - w / 2, r.center().y() - h / 2, w, h);
    const double fold = w * 0.32;
    QPainterPath outline;
    outline.moveTo(page.topLeft());
    outline.lineTo(page.right() - fold, page.top());
    outline.lineTo(page.right(), page.top() + fold);
    outline.lineTo(page.bottomRight());
    outline.lineTo(page.bottomLeft());
    outline.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(outline);
    // The fold and the mark are cut out of the page so they read on any background.
    p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    QPainterPath corner;
    corner.moveTo(page.right() - fold, page.top());
    corner.lineTo(page.right() - fold, page.top() + fold);
    corner.lineTo(page.right(), page.top() + fold);
    corner.closeSubpath();
    // DestinationOut removes colour by the brush's alpha, so 140 of 255 leaves the corner at about
    // 45 % of its strength, while the marks below use 255 and cut right through.
    p.setBrush(QColor(0, 0, 0, 140));
    p.drawPath(corner);
    if (!mark.isEmpty()) {
        QFont font = p.font();
        // Longer marks get smaller letters to fit the page: at a width of 28.8, "PDF" is set in 8
        // pixels and a single "W" in 12. Below 6 pixels the size stops shrinking.
        font.setPixelSize(std::max(6, int(w * (mark.size() > 2 ? 0.3 : 0.42))));
        font.setBold(true);
        p.setFont(font);
        p.setPen(QColor(0, 0, 0, 255));
        p.drawText(QRectF(page.left(), page.top() + fold * 0.8, page.width(), page.height() - fold * 0.8),
                   Qt::AlignCenter, mark);
    } else {
        // Without a mark, three strokes stand for lines of text, at 25, 47 and 69 % of the height
        // below the fold.
        p.setPen(QPen(QColor(0, 0, 0, 255), std::max(1.0, w * 0.07), Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 3; ++i) {
            const double y = page.top() + fold + (page.height() - fold) * (0.25 + 0.22 * i);
            p.drawLine(QPointF(page.left() + w * 0.2, y), QPointF(page.right() - w * 0.2, y));
        }
    }
    // Back to normal drawing, or whatever this painter draws next would erase as well. Pen, brush
    // and font stay changed.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void paintVideo(QPainter& p, const QRectF& r, const QColor& colour) {
    const double s = std::min(r.width(), r.height());
    // Measured from the centre, the body runs from -0.45 s to 0.17 s and the lens from 0.21 s to
    // 0.45 s. The glyph is thus centred as a whole, with a gap of 0.04 s between its parts.
    const QRectF body(r.center().x() - s * 0.45, r.center().y() - s * 0.28, s * 0.62, s * 0.56);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(body, s * 0.08, s * 0.08);
    QPolygonF lens;
    lens << QPointF(body.right() + s * 0.04, r.center().y() - s * 0.06)
         << QPointF(r.center().x() + s * 0.45, r.center().y() - s * 0.24)
         << QPointF(r.center().x() + s * 0.45, r.center().y() + s * 0.24)
         << QPointF(body.right() + s * 0.04, r.center().y() + s * 0.06);
    p.drawPolygon(lens);
}

void paintPlay(QPainter& p, const QRectF& r, const QColor& colour) {
    const double s = std::min(r.width(), r.height());
    QPolygonF triangle;
    // The triangle reaches from -0.28 s to 0.38 s, a little right of centre, because its weight
    // lies on the left edge and exact centring would make it look shifted to the left.
    triangle << QPointF(r.center().x() - s * 0.28, r.center().y() - s * 0.36)
             << QPointF(r.center().x() + s * 0.38, r.center().y())
             << QPointF(r.center().x() - s * 0.28, r.center().y() + s * 0.36);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(triangle);
}

}  // namespace

MediaGlyph glyphOfFile(FileIconKind kind) {
    switch (kind) {
    case FileIconKind::pdf: return MediaGlyph::pdf;
    case FileIconKind::archive: return MediaGlyph::archive;
    case FileIconKind::audio: return MediaGlyph::audio;
    case FileIconKind::picture: return MediaGlyph::picture;
    case FileIconKind::video: return MediaGlyph::video;
    case FileIconKind::text: return MediaGlyph::text;
    case FileIconKind::spreadsheet: return MediaGlyph::spreadsheet;
    case FileIconKind::presentation: return MediaGlyph::presentation;
    case FileIconKind::package: return MediaGlyph::package;
    case FileIconKind::document: break;
    }
    // Reached by the document kind, and by a value outside the enum, so there is a page glyph in
    // any case.
    return MediaGlyph::document;
}

namespace {

QImage renderMediaGlyph(MediaGlyph glyph, double side, const QColor& colour, qreal ratio) {
    // The layer is sized in device pixels: side 24 at ratio 1.5 gives 36 × 36. With the ratio set
    // before the painter opens, the shapes can still be drawn in logical units from 0 to side.
    QImage layer((QSizeF(side, side) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    // A new QImage holds uninitialised memory, so it must be cleared before anything is blended
    // onto it.
    layer.fill(Qt::transparent);
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF local(0, 0, side, side);
    switch (glyph) {
    case MediaGlyph::picture:
        p.drawPixmap(local.toRect(), AppIcons::pixmap(AppIcon::photo, side, colour, ratio));
        break;
    case MediaGlyph::video: paintVideo(p, local, colour); break;
    case MediaGlyph::play: paintPlay(p, local, colour); break;
    case MediaGlyph::document: paintPage(p, local, colour, QString()); break;
    case MediaGlyph::pdf: paintPage(p, local, colour, QStringLiteral("PDF")); break;
    case MediaGlyph::archive: paintPage(p, local, colour, QStringLiteral("ZIP")); break;
    case MediaGlyph::audio: paintPage(p, local, colour, QStringLiteral("♪")); break;
    case MediaGlyph::text: paintPage(p, local, colour, QStringLiteral("W")); break;
    case MediaGlyph::spreadsheet: paintPage(p, local, colour, QStringLiteral("X")); break;
    case MediaGlyph::presentation: paintPage(p, local, colour, QStringLiteral("P")); break;
    case MediaGlyph::package: paintPage(p, local, colour, QStringLiteral("APP")); break;
    }
    return layer;
}

}  // namespace

void paintMediaGlyph(QPainter& painter, const QRectF& box, MediaGlyph glyph, const QColor& colour) {
    const double s = std::min(box.width(), box.height());
    if (s <= 0) return;
    const qreal ratio = painter.device()->devicePixelRatioF();
    // Glyphs cut their marks out of themselves, so each is drawn once on a layer of its own and
    // kept: a page of file rows paints the same few glyphs again and again.
    static QHash<QString, QImage> rendered;
    // Everything that changes the pixels belongs in the key; a new drawing parameter left out of
    // it would bring back a stale image.
    const QString key = QStringLiteral("%1/%2/%3/%4").arg(int(glyph)).arg(s).arg(colour.rgba()).arg(ratio);
    auto it = rendered.find(key);
    if (it == rendered.end()) {
        // The table is emptied as a whole once it holds 257 images, which bounds the memory when
        // sizes or colours keep changing.
        if (rendered.size() > 256) rendered.clear();
        it = rendered.insert(key, renderMediaGlyph(glyph, s, colour, ratio));
    }
    painter.drawImage(QPointF(box.center().x() - s / 2, box.center().y() - s / 2), *it);
}

MediaGlyphBox::MediaGlyphBox(MediaGlyph glyph, double glyphSize, QColor glyphColour, QColor fill, QWidget* parent)
    : QWidget(parent), _glyph(glyph), _glyphSize(glyphSize), _glyphColour(glyphColour), _fill(fill) {
    // Clicks pass through to the widget underneath, so the bubble keeps its taps while a
    // placeholder covers it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MediaGlyphBox::showSpinner(QColor colour) {
    // The spinner is made once; later calls show the same one in its first colour. Its place is
    // set by resizeEvent.
    if (!_spinner) _spinner = new ActivityIndicator(24, colour, this);
    _spinner->show();
    update();
}

void MediaGlyphBox::setFillSide(int side) {
    _fillSide = side;
    update();
}

void MediaGlyphBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (_spinner) {
        const QSize hint = _spinner->sizeHint();
        _spinner->setGeometry(QRect(QPoint((width() - hint.width()) / 2, (height() - hint.height()) / 2), hint));
    }
}

void MediaGlyphBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (_fill.alpha() > 0) {
        // The square is cut down to the view: side 40 in a 100 × 30 view becomes 30. Zero or less
        // fills the whole view.
        const int side = _fillSide > 0 ? std::min({_fillSide, width(), height()}) : 0;
        painter.fillRect(side > 0 ? QRect((width() - side) / 2, (height() - side) / 2, side, side) : rect(), _fill);
    }
    // The spinner's existence alone suppresses the glyph, and a glyph size of 0 gives a plain
    // filled box.
    if (_spinner || _glyphSize <= 0) return;
    const QRectF box(QPointF(width() / 2.0 - _glyphSize / 2, height() / 2.0 - _glyphSize / 2), QSizeF(_glyphSize, _glyphSize));
    paintMediaGlyph(painter, box, _glyph, _glyphColour);
}

}  // namespace vontu

/*
 * Draws the square icon of a file from its name alone. The constructor derives the badge text and
 * the family colour once, and paintEvent builds the tile, the page symbol and the badge from these
 * two and the side length. Nearly all measures are fractions of the side, so the symbol scales
 * with the tile.
 */
#include "media/file_type_tile.h"

#include "shell/app_colors.h"

#include <QPainter>
#include <QPainterPath>

namespace vontu {

// There is no default case, so a compiler can warn when a new family has no colour. The return
// after the switch serves other.
QColor fileFamilyColor(FileFamily family) {
    switch (family) {
    case FileFamily::pdf: return AppColors::Files::pdf();
    case FileFamily::word: return AppColors::Files::word();
    case FileFamily::spreadsheet: return AppColors::Files::spreadsheet();
    case FileFamily::presentation: return AppColors::Files::presentation();
    case FileFamily::image: return AppColors::Files::image();
    case FileFamily::video: return AppColors::Files::video();
    case FileFamily::audio: return AppColors::Files::audio();
    case FileFamily::archive: return AppColors::Files::archive();
    case FileFamily::other: break;
    }
    return AppColors::Files::other();
}

// The name is not kept, so a tile shows one file for its whole life. "a.PDF" gives the badge "PDF"
// and the pdf colour; "readme" gives no badge, the colour of other and the plain accessible name.
FileTypeTile::FileTypeTile(const QString& name, int side, QWidget* parent)
    : QWidget(parent), _badge(fileBadgeText(name)), _color(fileFamilyColor(fileFamilyOf(fileNameExtension(name)))), _side(side) {
    setFixedSize(side, side);
    setAccessibleName(_badge.isEmpty() ? QStringLiteral("文件") : _badge + QStringLiteral(" 文件"));
}

void FileTypeTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor tint = _color;
    // Only the copy becomes translucent; _color stays opaque for the page and the badge.
    tint.setAlphaF(0.10);
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawRoundedRect(box, _side * 0.22, _side * 0.22);

    // The document: a page with a folded corner and three lines.
    const double w = _side * 0.42;
    // At side 40 the page is 16.8 by 20.8 and spans y 6.1 to 26.9, just above the badge, which
    // starts at 27.5.
    const double h = _side * 0.52;
    const QRectF page(box.center().x() - w / 2, box.top() + _side * 0.14, w, h);
    const double fold = w * 0.32;
    QPainterPath outline;
    outline.moveTo(page.topLeft());
    outline.lineTo(page.right() - fold, page.top());
    outline.lineTo(page.right(), page.top() + fold);
    outline.lineTo(page.bottomRight());
    outline.lineTo(page.bottomLeft());
    outline.closeSubpath();
    p.setBrush(_color);
    p.drawPath(outline);
    p.setPen(QPen(AppColors::white(), std::max(1.0, _side / 40.0)));
    for (int i = 0; i < 3; ++i) {
        // The lines sit at 45, 61 and 77 percent of the page height, below the folded corner.
        const double y = page.top() + h * (0.45 + 0.16 * i);
        p.drawLine(QPointF(page.left() + w * 0.2, y), QPointF(page.right() - w * 0.2, y));
    }
    if (_badge.isEmpty()) return;
    QFont font = this->font();
    font.setBold(true);
    // The floor of 8 pixels keeps the text legible: side 40 would give 6, side 60 gives 10.
    font.setPixelSize(std::max(8, _side / 6));
    p.setFont(font);
    const QFontMetrics metrics(font);
    // The badge grows with its text but stays inside the tile; a longer suffix is elided when
    // drawn.
    const double badgeW = std::min(box.width() - 4, metrics.horizontalAdvance(_badge) + _side * 0.16);
    const QRectF badgeBox(box.center().x() - badgeW / 2, box.bottom() - _side * 0.30, badgeW, metrics.height() + 2);
    p.setPen(Qt::NoPen);
    p.setBrush(_color);
    p.drawRoundedRect(badgeBox, 3, 3);
    p.setPen(AppColors::white());
    p.drawText(badgeBox, Qt::AlignCenter, metrics.elidedText(_badge, Qt::ElideRight, static_cast<int>(badgeBox.width()) - 2));
}

}  // namespace vontu

/*
 * Lays out one file row from child widgets and paints the tinted box with its glyph by hand, in
 * the strip the layout's left margin keeps free. The kind is taken from the name once, at
 * construction, and a click on the cross is only passed on to the callback.
 */
#include "message_views/file_type_row.h"

#include "media/file_format.h"
#include "message_views/media_glyphs.h"
#include "shell/app_colors.h"
#include "shell/app_text_styles.h"
#include "shell/elided_text.h"
#include "shell/plain_label.h"

#include <QBoxLayout>
#include <QPainter>
#include <QToolButton>

namespace vontu {

namespace {

constexpr int kTileBox = 36;

// The red cross of the remove button.
QIcon removeCross(qreal ratio) {
    // Allocated in device pixels and then told its ratio, so the drawing below works on a 20-unit
    // square: at ratio 2 the pixmap holds 40 x 40 pixels.
    QPixmap pixmap(QSize(20, 20) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppColors::withOpacity(AppColors::danger(), 0.12));
    p.drawEllipse(QRectF(0, 0, 20, 20));
    p.setPen(QPen(AppColors::danger(), 1.8, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(6.5, 6.5), QPointF(13.5, 13.5));
    p.drawLine(QPointF(13.5, 6.5), QPointF(6.5, 13.5));
    return QIcon(pixmap);
}

}  // namespace

FileTypeTileRow::FileTypeTileRow(const QString& name, std::optional<qint64> size, std::function<void()> onRemove,
                                 QWidget* parent)
    : QWidget(parent), _kind(fileIconFor(name)) {
    auto* row = new QHBoxLayout(this);
    // 36 for the box plus a gap of 12 leaves 48 free on the left; a child placed there would cover
    // what paintEvent draws.
    row->setContentsMargins(kTileBox + 12, 6, 0, 6);
    row->setSpacing(8);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* title = new ElidedText(name, AppTextStyles::make(14, QFont::Medium, 1.3).font, AppColors::textPrimary(), 1, this);
    column->addWidget(title);
    // Only an absent size drops the label; a size of 0 still gets one.
    if (size) {
        column->addWidget(
            plainLabel(formatFileSize(*size), AppTextStyles::make(12, QFont::Normal, 1.3).font, AppColors::textSecondary(), this));
    }
    row->addLayout(column, 1);
    _remove = new QToolButton(this);
    _remove->setAutoRaise(true);
    _remove->setIcon(removeCross(devicePixelRatioF()));
    _remove->setIconSize(QSize(20, 20));
    _remove->setAccessibleName(QStringLiteral("移除 ") + name);
    _remove->setCursor(Qt::PointingHandCursor);
    // An empty callback is allowed and makes the click do nothing.
    connect(_remove, &QToolButton::clicked, this, [onRemove = std::move(onRemove)] {
        if (onRemove) onRemove();
    });
    row->addWidget(_remove, 0, Qt::AlignVCenter);
    setMinimumHeight(kTileBox + 12);
    setAccessibleName(name);
}

void FileTypeTileRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // At the minimum height of 48 the box starts at y = 6.
    const QRectF box(0, (height() - kTileBox) / 2.0, kTileBox, kTileBox);
    p.setPen(Qt::NoPen);
    p.setBrush(AppColors::withOpacity(AppColors::primary(), 0.1));
    p.drawRoundedRect(box, 8, 8);
    paintMediaGlyph(p, box.adjusted(8, 8, -8, -8), glyphOfFile(_kind), AppColors::primary());
}

}  // namespace vontu

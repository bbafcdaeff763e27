/*
 * Paints a translucent veil over the whole widget and a centred card with an icon above one line
 * of text. Everything is computed afresh from the current size on each paint, so no geometry is
 * stored. The order matters: veil, shadow, card body, then icon and text, each covering what came
 * before.
 */
#include "chat/views/drop_overlay.h"

#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_text_styles.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace vontu {

namespace {

constexpr double kVeilOpacity = 0.10;
constexpr double kCardRadius = 14;
constexpr double kCardPadX = 32;
constexpr double kCardPadY = 20;
constexpr double kIconSize = 48;
constexpr double kIconGap = 12;
constexpr double kShadowBlur = 20;
constexpr double kShadowSpread = 2;

}  // namespace

DropOverlay::DropOverlay(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("松开以发送文件"));
    // Without this the overlay would take the mouse events meant for the widgets beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

void DropOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), AppColors::withOpacity(AppColors::primary(), kVeilOpacity));

    QFont font = AppTextStyles::regular16().font;
    // A fixed pixel size, set before measuring, so the card fits the text as drawn.
    font.setPixelSize(16);
    font.setWeight(QFont::Medium);
    const QFontMetricsF metrics(font);
    const QString text = QStringLiteral("松开以发送文件");
    const double contentW = std::max(kIconSize, metrics.horizontalAdvance(text));
    const double contentH = kIconSize + kIconGap + metrics.height();
    // For text 112 wide and 20 high, the content is 112 by 80 and the card 176 by 120.
    const QRectF card(width() / 2.0 - contentW / 2 - kCardPadX, height() / 2.0 - contentH / 2 - kCardPadY, contentW + 2 * kCardPadX,
                      contentH + 2 * kCardPadY);
    // A soft grey shadow around the card.
    for (int i = int(kShadowBlur); i > 0; i -= 2) {
        QPainterPath halo;
        // Ten outlines go from 12 pixels outside the card down to 3. Each is faint, from about
        // 0.001 to 0.018 opacity, but they overlap, so the shadow darkens towards the card.
        const double grow = kShadowSpread + i / 2.0;
        halo.addRoundedRect(card.adjusted(-grow, -grow, grow, grow), kCardRadius + grow, kCardRadius + grow);
        p.fillPath(halo, AppColors::withOpacity(AppColors::textSecondary(), 0.2 / kShadowBlur * 2 * (1.0 - i / (kShadowBlur + 1))));
    }
    QPainterPath body;
    body.addRoundedRect(card, kCardRadius, kCardRadius);
    p.fillPath(body, AppColors::white());
    const QPixmap icon = AppIcons::pixmap(AppIcon::download, kIconSize, AppColors::primary(), devicePixelRatioF());
    p.drawPixmap(QPointF(card.center().x() - kIconSize / 2, card.top() + kCardPadY), icon);
    p.setFont(font);
    p.setPen(AppColors::textPrimary());
    p.drawText(QRectF(card.left(), card.top() + kCardPadY + kIconSize + kIconGap, card.width(), metrics.height()), Qt::AlignCenter, text);
}

}  // namespace vontu

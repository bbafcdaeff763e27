/*
 * Paints the count as a filled pill with a white rim, sized from its own text. sizeHint and
 * paintEvent use the same font() and text(), so what is measured is what is drawn. A new count or
 * a change of scale invalidates the size hint, and the fixed size policy makes a layout take that
 * hint exactly.
 */
#include "shell/unread_badge.h"

#include "shell/app_colors.h"
#include "shell/app_text_styles.h"
#include "shell/scale_service.h"
#include "shell/unread_badge_text.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace vontu {

namespace {
constexpr double kUnreadBadgeFontSize = 10;    // design units
constexpr double kUnreadBadgeHPad = 5;         // design units
constexpr double kUnreadBadgeVPad = 2;         // design units
constexpr double kMinWidth = 18;    // design units
constexpr double kBorderWidth = 1.5;
}  // namespace

UnreadBadge::UnreadBadge(int count, QWidget* parent) : QWidget(parent), _count(count) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text());
    connect(&ScaleService::instance(), &ScaleService::metricsChanged, this, &QWidget::updateGeometry);
}

void UnreadBadge::setCount(int count) {
    // An unchanged count costs neither a new layout nor a repaint.
    if (count == _count) return;
    _count = count;
    setAccessibleName(text());
    updateGeometry();
    update();
}

QString UnreadBadge::text() const {
    return unreadBadgeText(_count);
}

QFont UnreadBadge::font() const {
    return AppTextStyles::regular11().withDesignSize(kUnreadBadgeFontSize).withWeight(600).font;
}

QSize UnreadBadge::sizeHint() const {
    const QFontMetricsF metrics(font());
    // Line height 1.0: the text box is as tall as the font size.
    const double textHeight = font().pixelSize();
    // Unscaled, a text 6 px wide needs 6 + 2 * 5 = 16 and is raised to the minimum of 18; one 19
    // px wide gives 29.
    const double width = std::max(scaledWidth(kMinWidth), metrics.horizontalAdvance(text()) + 2 * scaledWidth(kUnreadBadgeHPad));
    const double height = textHeight + 2 * scaledHeight(kUnreadBadgeVPad);
    // Room for the rim is added before rounding up, so 18 + 1.5 becomes 20 and no fraction is cut
    // off.
    return {static_cast<int>(std::ceil(width + kBorderWidth)), static_cast<int>(std::ceil(height + kBorderWidth))};
}

void UnreadBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the path; moving the path in by half its width, 0.75 on each side,
    // keeps the whole rim inside the widget.
    const QRectF r = QRectF(rect()).adjusted(kBorderWidth / 2, kBorderWidth / 2, -kBorderWidth / 2, -kBorderWidth / 2);
    QPainterPath pill;
    pill.addRoundedRect(r, r.height() / 2, r.height() / 2);
    painter.fillPath(pill, AppColors::danger());
    painter.setPen(QPen(AppColors::white(), kBorderWidth));
    painter.drawPath(pill);
    painter.setFont(font());
    painter.drawText(r, Qt::AlignCenter, text());
}

}  // namespace vontu

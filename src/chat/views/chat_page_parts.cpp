/*
 * Draws two pieces of a chat page: a strip for a group announcement and a placeholder shown while
 * messages load. The strip keeps no state beyond its text and two callbacks; its owner pushes text
 * and visibility in through setValues, and taps go back out through the callbacks. The placeholder
 * is driven by one animation that its show and hide events start and stop, and every step of that
 * animation repaints the widget.
 */
#include "chat/views/chat_page_parts.h"

#include "chat/chat_controller.h"
#include "chat/chat_rules.h"
#include "chat/chat_scroll_position.h"
#include "message_views/message_text_view.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_text_styles.h"
#include "shell/clock_animation.h"
#include "shell/elided_text.h"
#include "shell/scale_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace vontu {

namespace {

constexpr int kShimmerPeriodMs = 1500;
// The paint loop in ChatLoadingSkeleton reads one width per row, so the number of entries must
// match its limit of 6.
constexpr double kSkeletonWidths[] = {140, 200, 100, 180, 120, 160};
constexpr double kSkeletonBubbleHeight = 40;
constexpr double kSkeletonAvatar = 40;

}  // namespace

// Both steps are needed: auto fill makes Qt paint the Window role before paintEvent, and the
// palette copy changes that role alone, so the other colours stay as they were.
void fillChatBackground(QWidget* w, const QColor& colour) {
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, colour);
    w->setPalette(p);
}

// ---- Announcement banner ------------------------------------------------------------------------------

GroupAnnouncementBanner::GroupAnnouncementBanner(std::function<void()> onTap, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), _onTap(std::move(onTap)), _onClose(std::move(onClose)) {
    setAccessibleName(QStringLiteral("群公告"));
    fillChatBackground(this, AppColors::ChatFrame::announcementFill());
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 6, 8);
    row->setSpacing(8);
    auto* icon = new QLabel(this);
    icon->setPixmap(AppIcons::pixmap(AppIcon::bell, 16, AppColors::ChatFrame::announcementText(), devicePixelRatioF()));
    row->addWidget(icon, 0, Qt::AlignTop);
    _text = new ElidedText(QString(), AppTextStyles::regular13().font, AppColors::ChatFrame::announcementText(), 2, this);
    row->addWidget(_text, 1);
    auto* open = new QLabel(this);
    open->setPixmap(AppIcons::pixmap(AppIcon::chevronRight, 14, AppColors::ChatFrame::announcementText(), devicePixelRatioF()));
    row->addWidget(open, 0, Qt::AlignVCenter);
    auto* close = new QToolButton(this);
    close->setAutoRaise(true);
    close->setAccessibleName(QStringLiteral("关闭公告"));
    close->setToolTip(QStringLiteral("关闭公告"));
    close->setIcon(QIcon(AppIcons::pixmap(AppIcon::close, 14, AppColors::ChatFrame::announcementText(), devicePixelRatioF())));
    // The click only reports to the owner; the strip goes away when the owner calls setValues with
    // visible false.
    connect(close, &QToolButton::clicked, this, [this] {
        if (_onClose) _onClose();
    });
    row->addWidget(close, 0, Qt::AlignVCenter);
    // Starts hidden, so an empty strip does not flash before the first setValues.
    hide();
}

void GroupAnnouncementBanner::setValues(bool visible, const QString& text) {
    _text->setText(text);
    // Screen readers get the full text even where the label shows it shortened.
    setAccessibleDescription(text);
    setVisible(visible);
}

QString GroupAnnouncementBanner::text() const {
    return _text->text();
}

void GroupAnnouncementBanner::mouseReleaseEvent(QMouseEvent* event) {
    // A release outside the strip cancels the tap. Clicks on the close button do not arrive here,
    // because the button accepts its own mouse events.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap) _onTap();
}

// ---- Loading skeleton ---------------------------------------------------------------------------------

ChatLoadingSkeleton::ChatLoadingSkeleton(QWidget* parent) : QWidget(parent), _shimmer(new ClockAnimation(kShimmerPeriodMs, this)) {
    setObjectName(QStringLiteral("loading_shimmer"));
    setAccessibleName(QStringLiteral("加载中"));
    // The empty qOverload picks the update() without arguments; the animation's value is read
    // again in paintEvent.
    connect(_shimmer, &ClockAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void ChatLoadingSkeleton::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Runs only while visible, so a hidden skeleton causes no repaints.
    _shimmer->repeat();
}

void ChatLoadingSkeleton::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    _shimmer->stop();
}

void ChatLoadingSkeleton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double margin = 16;
    const double gap = 10;
    double y = 16;
    QPainterPath shapes;
    for (int i = 0; i < 6; ++i) {
        const bool own = i % 3 == 0;
        const double w = scaledWidth(kSkeletonWidths[i]);
        if (own) {
            shapes.addPath(textBubblePath(QRectF(width() - margin - w, y, w, kSkeletonBubbleHeight), true));
        } else {
            shapes.addEllipse(QRectF(margin, y, kSkeletonAvatar, kSkeletonAvatar));
            shapes.addPath(textBubblePath(QRectF(margin + kSkeletonAvatar + gap, y, w, kSkeletonBubbleHeight), false));
        }
        // Row i starts at 16 + 60 * i, so the tops are 16, 76, 136 and on to 316 for the last row.
        y += kSkeletonBubbleHeight + 20;
    }
    p.fillPath(shapes, AppColors::ChatFrame::skeleton());
    // A lighter band sweeps from left to right over the shapes.
    const double band = width() * 0.3;
    // The band starts just outside the left edge and ends just past the right one. With a width of
    // 400 it is 120 wide and x = -120 + 520 * value: at value 0.5 it covers 140 to 260, brightest
    // at 200.
    const double x = -band + (width() + band) * _shimmer->value();
    QLinearGradient gradient(x, 0, x + band, 0);
    gradient.setColorAt(0, AppColors::withOpacity(AppColors::white(), 0));
    gradient.setColorAt(0.5, AppColors::withOpacity(AppColors::white(), 0.6));
    gradient.setColorAt(1, AppColors::withOpacity(AppColors::white(), 0));
    // Filling the same path again keeps the light on the bubbles and avatars and off the gaps
    // between them.
    p.fillPath(shapes, gradient);
}

// ---- Empty state and notices ----------------------------------------------------------------------------

}  // namespace vontu

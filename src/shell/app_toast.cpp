/*
 * Shows one short message at a time at the top of an overlay. AppToast takes down the old toast,
 * inserts a new view and starts a timer that removes it after two seconds. The view breaks its
 * text into lines once at construction, then grows and fades in by repainting on each animation
 * step. A fast upward swipe plays the animation backwards and removes the toast at its end. The
 * current view, overlay and timer sit in one static state that hide() empties, so repeated calls
 * do no harm.
 */
#include "shell/app_toast.h"

#include "platform/clock.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_spacing.h"
#include "shell/app_text_styles.h"
#include "shell/clock_animation.h"
#include "shell/scale_service.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace vontu {

namespace {
constexpr int kHideAfterMs = 2000;
constexpr int kAnimationMs = 300;
constexpr double kScaleFrom = 0.85;
constexpr double kDismissVelocity = -200.0;  // px/s; upward is negative
constexpr double kMaxBoxWidth = 320;         // design units
constexpr double kTopGap = 16;               // design units, below the top inset
constexpr double kIconSize = 18;             // design units
constexpr double kAppToastFontSize = 14;             // design units
constexpr int kMaxLines = 2;
constexpr double kBackgroundOpacity = 0.92;
// If the curve peaks near 1.09, the scale is 0.85 + 0.15 * 1.09, about 1.014. A box 320 wide then
// grows by about 2 pixels on each side, which fits in this margin.
constexpr int kOvershootMargin = 6;  // room for the grow-in overshoot beyond the box

// Guarded pointers, so each turns null by itself when its object is destroyed elsewhere, for
// example together with the window.
struct ToastState {
    QPointer<AppToastView> current;
    QPointer<Overlay> overlay;
    QPointer<Timer> hideTimer;
};

ToastState& toastState() {
    static ToastState s;
    return s;
}

AppIcon iconFor(AppToastType type) {
    switch (type) {
        case AppToastType::info: return AppIcon::info;
        case AppToastType::success: return AppIcon::success;
        case AppToastType::warning: return AppIcon::warning;
        case AppToastType::error: return AppIcon::error;
    }
    return AppIcon::info;
}

QColor iconColorFor(AppToastType type) {
    switch (type) {
        case AppToastType::info: return AppColors::white();
        case AppToastType::success: return AppColors::success();
        case AppToastType::warning: return AppColors::warning();
        case AppToastType::error: return AppColors::danger();
    }
    return AppColors::white();
}

QFont messageFont() {
    return AppTextStyles::regular14().withDesignSize(kAppToastFontSize).withWeight(500).withFamily(QStringLiteral("PingFang SC")).font;
}
}  // namespace

AppToastView::AppToastView(const QString& message, AppToastType type, QWidget* parent)
    : OverlayEntry(parent), _message(message), _type(type), _animation(new ClockAnimation(kAnimationMs, this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAccessibleName(message);
    setAccessibleDescription(toString(type));
    _animation->setCurve(cubicCurve(0.175, 0.885, 0.32, 1.275));
    connect(_animation, &ClockAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    connect(_animation, &ClockAnimation::dismissed, this, [this] {
        // Only a swipe sets _dismissing, so the signal removes the toast in that case alone.
        if (_dismissing) AppToast::hide();
    });
    // The lines and the box size must exist before the animation starts, because sizeHint() and
    // paintEvent() read them.
    relayoutText();
    _animation->forward();
}

// Wraps the message to at most kMaxLines lines and derives the box size from the widest one. At
// scale 1, with an hPad of 20 and a gap of 8, the text may take 320 - 40 - 18 - 8 = 254. Short
// messages get a narrower box. paintEvent() repeats the same paddings and icon size, so change
// both places together.
void AppToastView::relayoutText() {
    const double hPad = AppSpacing::xl();
    const double vPad = AppSpacing::md();
    const double icon = scaledWidth(kIconSize);
    const double gap = AppSpacing::sm();
    const double maxText = std::max(1.0, scaledWidth(kMaxBoxWidth) - 2 * hPad - icon - gap);

    const QFont font = messageFont();
    const QFontMetricsF metrics(font);
    QTextLayout layout(_message, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    _lines.clear();
    double widest = 0;
    for (int i = 0;; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(maxText);
        if (i == kMaxLines - 1) {
            // The last line takes the rest of the message, cut with an ellipsis.
            const QString rest = _message.mid(line.textStart()).simplified();
            const QString shown = metrics.elidedText(rest, Qt::ElideRight, maxText);
            _lines.append(shown);
            widest = std::max(widest, metrics.horizontalAdvance(shown));
            break;
        }
        const QString text = _message.mid(line.textStart(), line.textLength());
        // A wrapped line still holds the space it was broken at.
        _lines.append(text.trimmed());
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    // Keeps room for one line of text even if the layout yields none.
    if (_lines.isEmpty()) _lines.append(QString());
    _textWidth = std::min(maxText, std::ceil(widest));
    const double lineHeight = metrics.height();
    const double contentHeight = std::max(icon, lineHeight * _lines.size());
    const double width = 2 * hPad + icon + gap + _textWidth;
    _boxSize = QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(contentHeight + 2 * vPad)));
    updateGeometry();
}

QRect AppToastView::boxRect() const {
    return QRect(QPoint(kOvershootMargin, kOvershootMargin), _boxSize);
}

QSize AppToastView::sizeHint() const {
    return _boxSize + QSize(2 * kOvershootMargin, 2 * kOvershootMargin);
}

// Centres the widget and lifts it by the overshoot margin, so the visible box and not the widget
// sits at the gap. At scale 1 the widget starts at 16 - 6 = 10 and the box at 16. In bounds 800
// wide, a widget of 272 starts at 264.
void AppToastView::layoutInOverlay(const QRect& bounds) {
    const QSize size = sizeHint();
    // The window has no top safe-area inset on the desktop.
    const int top = static_cast<int>(std::lround(scaledHeight(kTopGap))) - kOvershootMargin;
    const int left = bounds.left() + (bounds.width() - size.width()) / 2;
    setGeometry(QRect(QPoint(left, bounds.top() + top), size));
}

void AppToastView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const double scale = kScaleFrom + (1.0 - kScaleFrom) * _animation->curvedValue();
    // The fade takes the plain progress through a curve of its own, since the scale's curve runs
    // past 1 and is not fit for an opacity.
    const double opacity = cubicCurve(0.0, 0.0, 0.58, 1.0).valueForProgress(_animation->value());
    painter.setOpacity(std::clamp(opacity, 0.0, 1.0));
    const QRectF box = boxRect();
    // Moves the origin to the centre of the box and back, so it grows from its middle and not from
    // the top left corner.
    painter.translate(box.center());
    painter.scale(scale, scale);
    painter.translate(-box.center());

    QColor background(0x3C, 0x3C, 0x3C);
    background.setAlphaF(static_cast<float>(kBackgroundOpacity));
    QPainterPath pill;
    // Half the height is the largest radius that makes sense: a box 40 high gets 20 and so has
    // round ends.
    const double radius = std::min(AppRadius::full(), box.height() / 2);
    pill.addRoundedRect(box, radius, radius);
    painter.fillPath(pill, background);

    const double hPad = AppSpacing::xl();
    const double icon = scaledWidth(kIconSize);
    const double gap = AppSpacing::sm();
    const QPixmap glyph = AppIcons::pixmap(iconFor(_type), icon, iconColorFor(_type), devicePixelRatioF());
    painter.drawPixmap(QPointF(box.left() + hPad, box.center().y() - icon / 2), glyph);

    const QFont font = messageFont();
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.setPen(AppColors::white());
    const double textLeft = box.left() + hPad + icon + gap;
    double y = box.center().y() - metrics.height() * _lines.size() / 2;
    for (const QString& line : _lines) {
        // The spare pixel keeps rounding in the text width from clipping the last glyph.
        painter.drawText(QRectF(textLeft, y, _textWidth + 1, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += metrics.height();
    }
}

void AppToastView::mousePressEvent(QMouseEvent* event) {
    _dragging = true;
    _lastY = event->globalPosition().y();
    _lastMs = Clock::instance().monotonicMs();
    _velocityY = 0;
    event->accept();
}

void AppToastView::mouseMoveEvent(QMouseEvent* event) {
    if (!_dragging) return;
    const qint64 now = Clock::instance().monotonicMs();
    const double y = event->globalPosition().y();
    const qint64 dt = now - _lastMs;
    // Speed comes from the last two samples: 6 pixels up in 20 ms gives -300. An event within the
    // same millisecond is not stored, which avoids a division by zero and leaves its movement to
    // be counted by the next one.
    if (dt > 0) {
        _velocityY = (y - _lastY) * 1000.0 / static_cast<double>(dt);
        _lastY = y;
        _lastMs = now;
    }
    event->accept();
}

void AppToastView::mouseReleaseEvent(QMouseEvent* event) {
    if (!_dragging) return;
    _dragging = false;
    // A pointer that rested before letting go has no speed left.
    const qint64 idle = Clock::instance().monotonicMs() - _lastMs;
    endDrag(idle > 100 ? 0.0 : _velocityY);
    event->accept();
}

void AppToastView::endDrag(double velocityY) {
    // Upward speeds are negative, so -300 dismisses, while -200, a click or a downward drag does
    // not. A toast already leaving is not reversed again.
    if (_dismissing || velocityY >= kDismissVelocity) return;
    // Set before reverse(), because the handler of the dismissed signal checks it. The hide timer
    // keeps running and may remove the toast before the animation ends.
    _dismissing = true;
    _animation->reverse();
}

void AppToast::show(const QWidget* context, const QString& message, AppToastType type) {
    // Runs before the overlay is looked up, so the old toast goes even when no new one can be
    // shown.
    hide();
    Overlay* overlay = Overlay::of(context);
    if (!overlay) return;
    showOnOverlay(overlay, message, type);
}

void AppToast::showOnOverlay(Overlay* overlay, const QString& message, AppToastType type) {
    // Needed for callers that come here directly; after show() the state is already empty and this
    // does nothing.
    hide();
    if (!overlay) return;
    auto& s = toastState();
    auto* view = new AppToastView(message, type);
    overlay->insert(view);
    s.current = view;
    s.overlay = overlay;
    s.hideTimer = Timer::singleShot(kHideAfterMs, view, [] { AppToast::hide(); });
}

void AppToast::hide() {
    auto& s = toastState();
    if (s.hideTimer) {
        // A timer left running would later call hide() and take down the toast that came after
        // this one.
        s.hideTimer->stop();
        s.hideTimer->deleteLater();
    }
    s.hideTimer = nullptr;
    if (s.current) {
        if (s.overlay) s.overlay->remove(s.current);
        else {
            s.current->hide();
            // Deletion is deferred because hide() can be running inside a signal of the view's own
            // animation.
            s.current->deleteLater();
        }
    }
    s.current = nullptr;
    s.overlay = nullptr;
}

AppToastView* AppToast::current() {
    return toastState().current;
}

bool AppToast::hideTimerActive() {
    return toastState().hideTimer && toastState().hideTimer->isActive();
}

}  // namespace vontu

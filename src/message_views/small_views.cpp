/*
 * Paints three small widgets of the message views and drives their motion. The upload veil has no
 * clock: setProgress stores the value, renames the widget for screen readers and repaints. The
 * jump button and the typing dots each own a ClockAnimation whose ticks ask for a repaint, and
 * paintEvent reads the animation's value at that moment. The button stays a visible widget until
 * its fade-out has ended, while the dots run their cycle between showEvent and hideEvent.
 */
#include "message_views/small_views.h"

#include "message_views/status_mark.h"
#include "message_views/swipe_maths.h"
#include "shell/app_colors.h"
#include "shell/app_spacing.h"
#include "shell/app_text_styles.h"
#include "shell/clock_animation.h"
#include "shell/scale_service.h"

#include <QPainter>
#include <QPainterPath>

namespace vontu {

namespace {

constexpr int kJumpMs = 200;
constexpr int kTypingCycleMs = 1400;

}  // namespace

UploadProgressOverlay::UploadProgressOverlay(double progress, QWidget* parent) : QWidget(parent), _progress(progress) {
    // Clicks pass through the veil to whatever lies under it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(percentText());
}

void UploadProgressOverlay::setProgress(double progress) {
    _progress = progress;
    setAccessibleName(percentText());
    update();
}

// Shares its clamping with the ring, so text and arc agree: 0.456 gives "45%", and a value above 1
// gives "100%".
QString UploadProgressOverlay::percentText() const { return QString::number(uploadPercent(_progress)) + QLatin1Char('%'); }

void UploadProgressOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath veil;
    veil.addRoundedRect(QRectF(rect()), AppRadius::md(), AppRadius::md());
    painter.fillPath(veil, AppColors::withOpacity(AppColors::black(), 0.5));
    const double side = scaledWidth(56);
    const QRectF circle(QPointF(width() / 2.0 - side / 2.0, height() / 2.0 - side / 2.0), QSizeF(side, side));
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppColors::withOpacity(AppColors::black(), 0.45));
    painter.drawEllipse(circle);
    const double stroke = scaledWidth(3);
    // The ring is inset by two strokes on each side: at scale 1 a 56 circle and a stroke of 3
    // leave a ring 44 wide.
    const QRectF ring = circle.adjusted(stroke * 2, stroke * 2, -stroke * 2, -stroke * 2);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(AppColors::withOpacity(AppColors::white(), 0.25), stroke));
    painter.drawEllipse(ring);
    painter.setPen(QPen(AppColors::primary(), stroke, Qt::SolidLine, Qt::RoundCap));
    // drawArc counts in sixteenths of a degree: 90 * 16 starts at twelve o'clock and a negative
    // span runs clockwise. A progress of 0.25 gives -1440, a quarter turn.
    painter.drawArc(ring, 90 * 16, -int(std::lround(uploadRingValue(_progress) * 360 * 16)));
    painter.setPen(AppColors::white());
    painter.setFont(AppTextStyles::make(13, QFont::DemiBold, 1.4).font);
    painter.drawText(circle, Qt::AlignCenter, percentText());
}

JumpToLatestButton::JumpToLatestButton(std::function<void()> onPressed, QWidget* parent) : QAbstractButton(parent) {
    setAccessibleName(QStringLiteral("回到最新消息"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    _animation = new ClockAnimation(kJumpMs, this);
    connect(_animation, &ClockAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    connect(_animation, &ClockAnimation::dismissed, this, [this] {
        // The button may have been shown again in the meantime, so the end of a fade hides it only
        // if it is still meant to be hidden.
        if (!_shown) hide();
    });
    connect(this, &QAbstractButton::clicked, this, [onPressed = std::move(onPressed)] {
        if (onPressed) onPressed();
    });
    hide();
}

// A repeated value returns early and leaves a running animation alone. Showing makes the widget
// visible before the animation starts; hiding just plays it backwards, and the dismissed handler
// hides the widget at the end.
void JumpToLatestButton::setShown(bool shown) {
    if (shown == _shown) return;
    _shown = shown;
    if (shown) {
        show();
        raise();
        _animation->forward();
    } else {
        _animation->reverse();
    }
}

QSize JumpToLatestButton::sizeHint() const {
    const int side = int(std::ceil(scaledWidth(40)));
    // The extra 8 leaves 4 on each side for the shadow, which reaches 2.5 below the circle.
    return {side + 8, side + 8};
}

void JumpToLatestButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double t = _animation->value();
    // Opacity follows the controller linearly, the size an ease-out cubic.
    const double scale = cubicCurve(0.215, 0.61, 0.355, 1.0).valueForProgress(t);
    painter.setOpacity(t * (isDown() ? 0.4 : 1.0));
    painter.translate(width() / 2.0, height() / 2.0);
    painter.scale(scale, scale);
    const double side = scaledWidth(40);
    const QRectF circle(-side / 2.0, -side / 2.0, side, side);
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppColors::withOpacity(AppColors::black(), 0.08));
    painter.drawEllipse(circle.translated(0, 1.5).adjusted(-1, -1, 1, 1));
    painter.setBrush(AppColors::white());
    painter.drawEllipse(circle);
    painter.setPen(QPen(AppColors::primary(), side / 16.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // At a side of 40 the arrow reaches 7.2 from the centre; all three strokes end in its tip at
    // (0, a).
    const double a = side * 0.18;
    painter.drawLine(QPointF(0, -a), QPointF(0, a));
    painter.drawLine(QPointF(-a, 0), QPointF(0, a));
    painter.drawLine(QPointF(a, 0), QPointF(0, a));
}

TypingDots::TypingDots(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("输入中"));
    _animation = new ClockAnimation(kTypingCycleMs, this);
    connect(_animation, &ClockAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

QSize TypingDots::sizeHint() const {
    const double dot = scaledWidth(6);
    const double gap = scaledWidth(1.5);
    // At scale 1 this is 3 * (6 + 3) = 27 wide and 6 high, the same cells paintEvent divides the
    // row into.
    return {int(std::ceil(3 * (dot + 2 * gap))), int(std::ceil(dot))};
}

void TypingDots::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppColors::primary());
    const double dot = scaledWidth(6);
    const double gap = scaledWidth(1.5);
    for (int i = 0; i < 3; ++i) {
        const TypingDotLook look = typingDotLook(i, _animation->value());
        // With a dot of 6 and a gap of 1.5 the centres lie at 4.5, 13.5 and 22.5. The radius
        // shrinks around them, so the dots do not shift as they pulse.
        const double centreX = gap + dot / 2.0 + i * (dot + 2 * gap);
        const double radius = dot / 2.0 * look.scale;
        painter.setOpacity(look.opacity);
        painter.drawEllipse(QPointF(centreX, height() / 2.0), radius, radius);
    }
}

// The cycle runs only between show and hide, so hidden dots cause no repaints.
void TypingDots::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _animation->repeat();
}

void TypingDots::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    _animation->stop();
}

}  // namespace vontu

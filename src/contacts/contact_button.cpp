/*
 * Draws a button from a Look and swaps its content for a turning arc while it is busy. The busy
 * flag decides what is painted, and visibility decides whether the animation runs, so a hidden
 * busy button costs no repaints. Size hints and painting measure the label with the same widget
 * font, which comes from the Look.
 */
#include "contacts/contact_button.h"

#include "shell/clock_animation.h"

#include <QPainter>
#include <QPainterPath>

namespace vontu {

namespace {
constexpr int kTurnMs = 900;
}

ContactButton::ContactButton(const QString& label, Look look, QWidget* parent)
    : QAbstractButton(parent), _look(std::move(look)), _turn(new ClockAnimation(kTurnMs, this)) {
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFont(_look.style.font);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Each animation step only schedules a repaint; paintEvent reads the current value itself.
    connect(_turn, &ClockAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void ContactButton::setLabel(const QString& label) {
    setText(label);
    setAccessibleName(label);
    update();
}

// Repeated calls with the same value return early, so they neither restart the arc nor touch the
// enabled state. Disabling the button is what blocks clicks while it is busy.
void ContactButton::setBusy(bool busy) {
    if (busy == _busy) return;
    _busy = busy;
    setEnabled(!busy);
    // A button made busy before it is shown does not start the animation here; showEvent starts it
    // later.
    if (busy && isVisible()) {
        _turn->repeat();
    } else {
        _turn->stop();
    }
    update();
}

void ContactButton::showEvent(QShowEvent* event) {
    QAbstractButton::showEvent(event);
    if (_busy) _turn->repeat();
}

void ContactButton::hideEvent(QHideEvent* event) {
    QAbstractButton::hideEvent(event);
    // Only the animation stops. _busy stays set, so the arc resumes on the next show.
    _turn->stop();
}

QSize ContactButton::sizeHint() const {
    const QFontMetrics fm(font());
    const int glyph = _look.glyph ? static_cast<int>(_look.glyphSize + _look.gap) : 0;
    // The width is glyph, gap and text plus a 24-unit pad on both sides; the glyph and its gap
    // count only when the Look has a glyph.
    return {glyph + fm.horizontalAdvance(text()) + 2 * pw(24), static_cast<int>(std::lround(_look.height))};
}

QSize ContactButton::minimumSizeHint() const {
    return {pw(120), static_cast<int>(std::lround(_look.height))};
}

void ContactButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen stroke is centred on its path, so half of it would fall outside the widget. A border
    // of 2 therefore moves the box in by 1 on each side.
    const double inset = _look.border.isValid() ? _look.borderWidth / 2 : 0;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath path;
    path.addRoundedRect(box, _look.radius, _look.radius);
    if (_look.fill.isValid()) {
        QColor fill = _look.fill;
        if (!isEnabled()) fill = AppColors::withOpacity(fill, 0.5);
        if (isDown()) fill = fill.darker(115);
        painter.fillPath(path, fill);
    } else if (isDown()) {
        painter.fillPath(path, QColor(0, 0, 0, 12));
    }
    if (_look.border.isValid()) {
        painter.setPen(QPen(_look.border, _look.borderWidth));
        painter.drawPath(path);
    }
    if (hasFocus()) {
        painter.setPen(QPen(AppColors::withOpacity(AppColors::primary(), 0.6), 2));
        painter.drawPath(path);
    }
    if (_busy) {
        const double d = std::min(height() * 0.4, dw(40));
        const QRectF arc(width() / 2.0 - d / 2, height() / 2.0 - d / 2, d, d);
        painter.setPen(QPen(_look.textColor, std::max(2.0, d / 10), Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock. The
        // negative start turns the arc clockwise: a value of 0.25 gives -1440, a quarter turn. The
        // span stays at three quarters of a circle.
        painter.drawArc(arc, static_cast<int>(-_turn->value() * 360 * 16), 270 * 16);
        return;
    }
    const QFontMetrics fm(font());
    const double textWidth = fm.horizontalAdvance(text());
    const double glyph = _look.glyph ? _look.glyphSize + _look.gap : 0;
    // Glyph, gap and text are centred as one block. With width 300, a glyph of 40, a gap of 16 and
    // text of 100, the block starts at 72 and the text at 128.
    double x = (width() - glyph - textWidth) / 2;
    if (_look.glyph) {
        const QPixmap icon = contactIcon(*_look.glyph, _look.glyphSize, _look.textColor, devicePixelRatioF());
        painter.drawPixmap(QRectF(x, (height() - _look.glyphSize) / 2, _look.glyphSize, _look.glyphSize), icon, icon.rect());
        x += glyph;
    }
    painter.setPen(_look.textColor);
    painter.setFont(font());
    // drawText clips to its rectangle, so the extra pixel leaves some slack at the end of the
    // label.
    painter.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

}  // namespace vontu

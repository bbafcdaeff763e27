/*
 * Provides the custom-painted rows of the contact pages: a tappable setting row, an on/off switch
 * row and a thin divider. Both row classes build on QAbstractButton, which handles clicks,
 * keyboard use and the pressed and checked states, while paintEvent draws everything from that
 * state. The title is kept as the button's text, and changes to a row's own fields need an
 * update() to become visible.
 */
#include "contacts/contact_rows.h"

#include "shell/app_icons.h"
#include "shell/app_spacing.h"

#include <QPainter>
#include <QPainterPath>

namespace vontu {

namespace {
constexpr double kRowHeight = 120;  // design units
constexpr double kContactRowsIconBox = 72;
constexpr double kContactRowsIcon = 40;
}  // namespace

// The title goes into the base class's text, which paintEvent reads back through text(). The
// subtitle has no counterpart there, so it is a field and is also given to screen readers as the
// description.
ContactSettingRow::ContactSettingRow(ContactIcon icon, const QColor& tint, const QString& title, const QString& subtitle,
                                     QWidget* parent)
    : QAbstractButton(parent), _icon(icon), _tint(tint), _subtitle(subtitle) {
    setText(title);
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ContactSettingRow::setSubtitle(const QString& subtitle) {
    _subtitle = subtitle;
    setAccessibleDescription(subtitle);
    update();
}

QSize ContactSettingRow::sizeHint() const {
    return {pw(560), ph(kRowHeight)};
}

void ContactSettingRow::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    // Hover is tracked by hand and each change asks for a repaint, because paintEvent picks the
    // background from _hovered.
    _hovered = true;
    update();
}

void ContactSettingRow::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    _hovered = false;
    update();
}

void ContactSettingRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // One overlay serves three states, and pressing wins: alpha 14 while down, 6 for hover or
    // keyboard focus alone.
    if (isDown() || _hovered || hasFocus()) painter.fillRect(rect(), QColor(0, 0, 0, isDown() ? 14 : 6));
    const double pad = AppSpacing::lg();
    const double box = dw(kContactRowsIconBox);
    // The box starts at the side padding and is centred vertically: with a box of 36 in a row 60
    // high, its top lies at 12.
    const QRectF iconBox(pad, (height() - box) / 2, box, box);
    QPainterPath square;
    square.addRoundedRect(iconBox, AppRadius::sm(), AppRadius::sm());
    painter.fillPath(square, AppColors::withOpacity(_tint, 0.12));
    const double glyph = dw(kContactRowsIcon);
    const QPixmap icon = contactIcon(_icon, glyph, _tint, devicePixelRatioF());
    painter.drawPixmap(QRectF(iconBox.center().x() - glyph / 2, iconBox.center().y() - glyph / 2, glyph, glyph), icon, icon.rect());

    const double textLeft = iconBox.right() + AppSpacing::md();
    // The text width is what remains after the text's left edge, the right padding, a 32-unit
    // strip for the chevron and a small gap. Changing the chevron's size means changing this strip
    // too.
    paintTitleOverSubtitle(painter, textLeft, width() - textLeft - pad - dw(32) - AppSpacing::sm(), height(), text(),
                           ContactText::regular30().font, _subtitle, ContactText::regular26().font);
    paintRowChevron(painter, size(), devicePixelRatioF());
}

ContactSwitch::ContactSwitch(const QString& title, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    setAccessibleName(title);
    // Being checkable makes the base class flip isChecked() on each click and emit toggled(), so
    // no state is kept here.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize ContactSwitch::sizeHint() const {
    return {pw(560), ph(104)};
}

void ContactSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hasFocus()) painter.fillRect(rect(), QColor(0, 0, 0, 6));
    const double pad = AppSpacing::lg();
    const QFont font = ContactText::regular30().font;
    painter.setFont(font);
    painter.setPen(AppColors::textPrimary());
    const double trackW = 44;
    const double trackH = 26;
    // Three paddings are taken off the width: left of the title, between title and track, and
    // right of the track. The title therefore ends one padding before the track.
    painter.drawText(QRectF(pad, 0, width() - 3 * pad - trackW, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    const QRectF track(width() - pad - trackW, (height() - trackH) / 2, trackW, trackH);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? AppColors::success() : QColor(0xE5, 0xE7, 0xEB));
    painter.drawRoundedRect(track, trackH / 2, trackH / 2);
    // The knob is 26 - 4 = 22 across, with a margin of 2 on every side. In the 44-wide track its
    // left edge sits at 2 when off and at 44 - 2 - 22 = 20 when on.
    const double knob = trackH - 4;
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

namespace {
class DividerLine final : public QWidget {
public:
    DividerLine(int indent, QWidget* parent) : QWidget(parent), _indent(indent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The clamp keeps the width from going negative when the widget is narrower than the
        // indent; nothing is drawn then.
        painter.fillRect(QRect(_indent, 0, std::max(0, width() - _indent), 1), ContactColors::divider());
    }

private:
    int _indent;
};
}  // namespace

// The divider is returned as a plain QWidget because its class is local to this source; a non-null
// parent owns it.
QWidget* contactDivider(int indent, QWidget* parent) {
    return new DividerLine(indent, parent);
}

}  // namespace vontu

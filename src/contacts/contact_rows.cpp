#include "contacts/contact_rows.h"

#include "shell/app_icons.h"
#include "shell/app_spacing.h"

#include <QPainter>
#include <QPainterPath>

namespace vontu {

namespace {
constexpr double kRowHeight = 120;  // design units
constexpr double kIconBox = 72;
constexpr double kIcon = 40;
}  // namespace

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
    if (isDown() || _hovered || hasFocus()) painter.fillRect(rect(), QColor(0, 0, 0, isDown() ? 14 : 6));
    const double pad = AppSpacing::lg();
    const double box = dw(kIconBox);
    const QRectF iconBox(pad, (height() - box) / 2, box, box);
    QPainterPath square;
    square.addRoundedRect(iconBox, AppRadius::sm(), AppRadius::sm());
    painter.fillPath(square, AppColors::withOpacity(_tint, 0.12));
    const double glyph = dw(kIcon);
    const QPixmap icon = contactIcon(_icon, glyph, _tint, devicePixelRatioF());
    painter.drawPixmap(QRectF(iconBox.center().x() - glyph / 2, iconBox.center().y() - glyph / 2, glyph, glyph), icon, icon.rect());

    const double chevron = dw(32);
    const double textLeft = iconBox.right() + AppSpacing::md();
    const double textWidth = width() - textLeft - pad - chevron - AppSpacing::sm();
    const QFont titleFont = ContactText::regular30().font;
    const QFont subFont = ContactText::regular26().font;
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics subMetrics(subFont);
    const double block = titleMetrics.height() + dh(4) + subMetrics.height();
    const double top = (height() - block) / 2;
    painter.setFont(titleFont);
    painter.setPen(AppColors::textPrimary());
    painter.drawText(QRectF(textLeft, top, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(text(), Qt::ElideRight, static_cast<int>(textWidth)));
    painter.setFont(subFont);
    painter.setPen(AppColors::textSecondary());
    painter.drawText(QRectF(textLeft, top + titleMetrics.height() + dh(4), textWidth, subMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, subMetrics.elidedText(_subtitle, Qt::ElideRight, static_cast<int>(textWidth)));
    const QPixmap arrow = AppIcons::pixmap(AppIcon::chevronRight, chevron, ContactColors::chevron(), devicePixelRatioF());
    painter.drawPixmap(QRectF(width() - pad - chevron, (height() - chevron) / 2, chevron, chevron), arrow, arrow.rect());
}

ContactSwitch::ContactSwitch(const QString& title, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    setAccessibleName(title);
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
    painter.drawText(QRectF(pad, 0, width() - 3 * pad - trackW, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    const QRectF track(width() - pad - trackW, (height() - trackH) / 2, trackW, trackH);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? AppColors::success() : QColor(0xE5, 0xE7, 0xEB));
    painter.drawRoundedRect(track, trackH / 2, trackH / 2);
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
        painter.fillRect(QRect(_indent, 0, std::max(0, width() - _indent), 1), ContactColors::divider());
    }

private:
    int _indent;
};
}  // namespace

QWidget* contactDivider(int indent, QWidget* parent) {
    return new DividerLine(indent, parent);
}

}  // namespace vontu

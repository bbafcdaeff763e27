/*
 * Builds the rows and switches of a settings page out of scaled sizes, child labels and a little
 * custom painting. A row keeps its options for its whole life: the constructor turns them into a
 * horizontal layout and mouse and focus behaviour, and painting reads them again for the
 * background and divider. Text and chevron are child widgets, so the row itself paints only what
 * lies behind them. The switch draws itself entirely from its checked and focus state.
 */
#include "chat/views/chat_setting_rows.h"

#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_text_styles.h"
#include "shell/plain_label.h"
#include "shell/scale_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace vontu {

namespace {

using chatpages::sh;
using chatpages::sw;

}  // namespace

namespace chatpages {
// The fraction is cut off, not rounded: a scaled 15.9 gives 15.
int sw(double n) {
    return static_cast<int>(scaledWidth(n));
}
int sh(double n) {
    return static_cast<int>(scaledHeight(n));
}
}  // namespace chatpages

ChatSettingSwitch::ChatSettingSwitch(const QString& accessibleName, QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setAccessibleName(accessibleName);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Fixed once from the scale in force at construction.
    setFixedSize(sizeHint());
}

QSize ChatSettingSwitch::sizeHint() const {
    return {sw(46), sh(28)};
}

void ChatSettingSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The one-pixel inset keeps the focus outline inside the widget. Unscaled, 46 by 28 leaves a
    // track of 44 by 26 and a knob of 22, whose left edge is at 3 when off and at 45 - 2 - 22 = 21
    // when on.
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.setPen(hasFocus() ? QPen(AppColors::withOpacity(AppColors::ChatPages::accent(), 0.5), 1) : Qt::NoPen);
    painter.setBrush(isChecked() ? AppColors::ChatPages::accent() : AppColors::ChatPages::switchOff());
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const double knob = track.height() - 4;
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppColors::white());
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

QLabel* chatChevron(double size, QWidget* parent) {
    auto* chevron = new QLabel(parent);
    // The forward chevron is the back icon mirrored horizontally.
    chevron->setPixmap(AppIcons::pixmap(AppIcon::back, size, AppColors::ChatPages::chevron(), chevron->devicePixelRatioF())
                           .transformed(QTransform().scale(-1, 1)));
    chevron->setFixedSize(static_cast<int>(size), static_cast<int>(size));
    chevron->setAccessibleName(QString());
    return chevron;
}

ChatSettingRow::ChatSettingRow(Options options, QWidget* parent) : QAbstractButton(parent), _options(std::move(options)) {
    setText(_options.label);
    setAccessibleName(_options.label);
    setAccessibleDescription(_options.value);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (_options.tappable) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    } else {
        setFocusPolicy(Qt::NoFocus);
    }
    auto* row = new QHBoxLayout(this);
    // A divider adds one pixel at the bottom, so its line doesn't eat into the padding.
    row->setContentsMargins(sw(16), sh(14), sw(16), sh(14) + (_options.divider ? 1 : 0));
    row->setSpacing(0);
    auto* label = plainLabel(_options.label, AppTextStyles::regular15().font, AppColors::textPrimary(), this);
    // The labels and chevron cover much of the row, so they let presses through to the button
    // beneath.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(label, 1);
    _value = plainLabel(_options.value, AppTextStyles::regular14().font, AppColors::ChatPages::hint(), this);
    _value->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A hidden label takes no room in the layout; setValue shows it once there is text.
    _value->setVisible(!_options.value.isEmpty());
    row->addWidget(_value);
    row->addSpacing(sw(4));
    if (_options.trailing) {
        // The row becomes the control's parent and deletes it along with itself.
        _options.trailing->setParent(this);
        row->addWidget(_options.trailing);
    }
    if (_options.chevron) {
        QLabel* chevron = chatChevron(scaledWidth(16), this);
        chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(chevron);
    }
    // The attribute also cuts off child widgets, so a row that isn't tappable gets it only when it
    // holds no control; otherwise the control would receive no clicks.
    if (!_options.tappable) setAttribute(Qt::WA_TransparentForMouseEvents, !_options.trailing);
}

ChatSettingRow* ChatSettingRow::link(const QString& label, bool divider) {
    Options options;
    options.label = label;
    options.divider = divider;
    return new ChatSettingRow(std::move(options));
}

ChatSettingRow* ChatSettingRow::holding(const QString& label, QWidget* control, bool divider) {
    Options options;
    options.label = label;
    options.trailing = control;
    options.chevron = false;
    options.divider = divider;
    options.tappable = false;
    return new ChatSettingRow(std::move(options));
}

// Stored option, visible label and accessible description change together, since value() reads
// only the option.
void ChatSettingRow::setValue(const QString& value) {
    _options.value = value;
    _value->setText(value);
    _value->setVisible(!value.isEmpty());
    setAccessibleDescription(value);
}

QString ChatSettingRow::value() const {
    return _options.value;
}

QSize ChatSettingRow::sizeHint() const {
    // With the fixed vertical policy this height is the row's actual height, while the width is
    // only a preference.
    return {sw(320), layout()->sizeHint().height()};
}

void ChatSettingRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Pressed takes precedence over focused, and a row that isn't tappable shows neither.
    if (_options.tappable && isDown()) painter.fillRect(rect(), AppColors::pressedFill());
    else if (_options.tappable && hasFocus()) painter.fillRect(rect(), AppColors::focusFill());
    // The line starts at the left text inset and runs to the right edge.
    if (_options.divider)
        painter.fillRect(QRectF(scaledWidth(16), height() - 0.5, width() - scaledWidth(16), 0.5),
                         AppColors::ChatPages::rowDivider());
}

}  // namespace vontu

#include "contacts/contact_action_sheet.h"

#include "contacts/contact_picture.h"
#include "contacts/contact_rows.h"
#include "contacts/contact_style.h"
#include "shell/app_navigator.h"
#include "shell/app_spacing.h"
#include "shell/clock_animation.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace vontu {

namespace {

constexpr int kMaxWidth = 560;  // logical pixels: the sheet keeps a phone's width on wide windows
constexpr int kRiseMs = 220;

// A borderless full-width row: the glyph, a gap and the label.
class ActionRow final : public QAbstractButton {
public:
    ActionRow(ContactIcon icon, const QString& label, const QColor& color, QWidget* parent)
        : QAbstractButton(parent), _icon(icon), _color(color) {
        setText(label);
        setAccessibleName(label);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setFixedHeight(ph(100));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (isDown() || hasFocus() || underMouse()) painter.fillRect(rect(), QColor(0, 0, 0, isDown() ? 14 : 6));
        const double glyph = dw(44);
        const double left = AppSpacing::xl();
        const QPixmap icon = contactIcon(_icon, glyph, _color, devicePixelRatioF());
        painter.drawPixmap(QRectF(left, (height() - glyph) / 2, glyph, glyph), icon, icon.rect());
        painter.setFont(ContactText::regular30().font);
        painter.setPen(_color);
        const double textLeft = left + glyph + AppSpacing::lg();
        painter.drawText(QRectF(textLeft, 0, width() - textLeft, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    ContactIcon _icon;
    QColor _color;
};

// White with rounded top corners and the handle.
class SheetPanel final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double r = AppRadius::r30();
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, r), r, r);
        painter.fillPath(path, Qt::white);
        const QRectF handle(width() / 2.0 - dw(36), dh(16), dw(72), dh(8));
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xD9, 0xDC, 0xE3));
        painter.drawRoundedRect(handle, handle.height() / 2, handle.height() / 2);
    }
};

}  // namespace

ContactActionSheet::ContactActionSheet(const QVariantMap& contact, QWidget* parent)
    : QWidget(parent), _panel(new SheetPanel(this)), _rise(new ClockAnimation(kRiseMs, this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    const QVariant nameValue = contact.value(QStringLiteral("name"));
    const QString name = nameValue.isNull() ? QStringLiteral("未知用户") : nameValue.toString();
    setAccessibleName(name);
    setFocusPolicy(Qt::StrongFocus);

    auto* column = new QVBoxLayout(_panel);
    column->setContentsMargins(0, ph(48), 0, ph(24));
    column->setSpacing(0);
    auto* avatar = new ContactPicture(dw(56), AppRadius::md(), ContactPicture::Glyph::person, _panel);
    avatar->setPlaceholderColors(ContactColors::placeholder(), AppColors::textSecondary());
    avatar->setAddress(contactAvatarAddress(contact));
    column->addWidget(avatar, 0, Qt::AlignHCenter);
    column->addSpacing(ph(16));
    auto* title = plainLabel(name, ContactText::semibold34(), AppColors::textPrimary(), _panel);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    column->addSpacing(ph(24));
    column->addWidget(contactDivider(0, _panel));
    const struct {
        ContactIcon icon;
        const char* label;
        QColor color;
    } rows[] = {
        {ContactIcon::chat, "发消息", AppColors::textPrimary()},
        {ContactIcon::phone, "拨打电话", AppColors::textPrimary()},
        {ContactIcon::desktop, "添加到桌面", AppColors::textPrimary()},
        {ContactIcon::report, "投诉", AppColors::danger()},
    };
    for (int i = 0; i < 4; ++i) {
        auto* row = new ActionRow(rows[i].icon, QString::fromUtf8(rows[i].label), rows[i].color, _panel);
        connect(row, &QAbstractButton::clicked, this, [this, i] { choose(i); });
        column->addWidget(row);
        _rows.append(row);
    }
    connect(_rise, &ClockAnimation::valueChanged, this, &ContactActionSheet::placePanel);
}

QSize ContactActionSheet::sizeHint() const {
    // As large as the window allows: the sheet covers it and places its panel at the bottom.
    return {1 << 14, 1 << 14};
}

void ContactActionSheet::choose(std::optional<int> action) {
    if (_closing) return;
    _closing = true;
    closeAppDialog(this, action ? QVariant(*action) : QVariant());
}

void ContactActionSheet::placePanel() {
    const int width = std::min(kMaxWidth, std::max(1, this->width()));
    const int height = _panel->sizeHint().height();
    const double rise = std::clamp(_rise->curvedValue(), 0.0, 1.0);
    const int top = this->height() - height + static_cast<int>(std::lround((1.0 - rise) * height));
    _panel->setGeometry((this->width() - width) / 2, top, width, height);
}

void ContactActionSheet::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placePanel();
}

void ContactActionSheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_rise->value() < 1.0 && !_rise->isRunning()) {
        _rise->setCurve(QEasingCurve::OutCubic);
        _rise->forward();
    }
    placePanel();
    _rows.first()->setFocus(Qt::OtherFocusReason);
}

void ContactActionSheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        choose(std::nullopt);
        return;
    }
    QWidget::keyPressEvent(event);
}

void ContactActionSheet::mousePressEvent(QMouseEvent* event) {
    if (!_panel->geometry().contains(event->position().toPoint())) {
        choose(std::nullopt);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

QCoro::Task<std::optional<int>> showContactSheet(const QWidget* context, const QVariantMap& contact) {
    DialogBuilder builder = [contact] { return new ContactActionSheet(contact); };
    QCoro::Task<QVariant> shown = showAppDialog(context, std::move(builder), true);
    const QVariant result = co_await shown;
    if (!result.isValid()) co_return std::nullopt;
    co_return result.toInt();
}

}  // namespace vontu

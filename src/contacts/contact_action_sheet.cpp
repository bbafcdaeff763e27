/*
 * Builds a contact's bottom sheet and offers it as an awaitable choice. The constructor lays out
 * the header and then the action rows, and each row reports its position in the list through the
 * base class's choose(). The caller awaits that position, so the order of the row table and the
 * header's Action values form one contract. The rows paint themselves, while opening and finishing
 * the sheet is left to SheetFrame and showSheet.
 */
#include "contacts/contact_action_sheet.h"

#include "contacts/contact_picture.h"
#include "contacts/contact_rows.h"
#include "contacts/contact_style.h"
#include "shell/app_navigator.h"
#include "shell/app_spacing.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace vontu {

namespace {

// A borderless full-width row: the glyph, a gap and the label.
class ActionRow final : public QAbstractButton {
public:
    // The label is stored as the button's text, which paintEvent reads back, so the drawn text and
    // the accessible name start out the same.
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
        // A pressed row is tinted with alpha 14 and a merely focused or hovered one with 6. Focus
        // shares the hover tint because the row draws no other focus mark.
        if (isDown() || hasFocus() || underMouse()) painter.fillRect(rect(), QColor(0, 0, 0, isDown() ? 14 : 6));
        const double glyph = dw(44);
        const double left = AppSpacing::xl();
        const QPixmap icon = contactIcon(_icon, glyph, _color, devicePixelRatioF());
        // The target rectangle is in logical pixels and the source is the pixmap's own full area,
        // so an icon made for a denser screen still fills exactly one glyph box.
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

}  // namespace

ContactActionSheet::ContactActionSheet(const QVariantMap& contact, QWidget* parent)
    : SheetFrame(Placement::edgeToEdge, parent) {
    auto* body = new RoundedTopPanel(true, panel());
    auto* outer = new QVBoxLayout(panel());
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(body);
    const QVariant nameValue = contact.value(QStringLiteral("name"));
    // A missing or null name gets the fallback, but a name that is present and empty is kept as it
    // is.
    const QString name = nameValue.isNull() ? QStringLiteral("未知用户") : nameValue.toString();
    setAccessibleName(name);

    auto* column = new QVBoxLayout(body);
    // The side margins are zero so that the divider and the rows reach both edges; each row adds
    // its own left inset when it paints.
    column->setContentsMargins(0, ph(48), 0, ph(24));
    column->setSpacing(0);
    auto* avatar = new ContactPicture(dw(56), AppRadius::md(), ContactPicture::Glyph::person, body);
    avatar->setPlaceholderColors(ContactColors::placeholder(), AppColors::textSecondary());
    avatar->setAddress(contactAvatarAddress(contact));
    column->addWidget(avatar, 0, Qt::AlignHCenter);
    column->addSpacing(ph(16));
    auto* title = plainLabel(name, ContactText::semibold34(), AppColors::textPrimary(), body);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    column->addSpacing(ph(24));
    column->addWidget(contactDivider(0, body));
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
    // The index is the result the caller receives, so the table must keep the order of
    // ContactActionSheet::Action. The row at i = 2, for example, calls choose(2), which is
    // addToDesktop. The bound 4 has to follow the table's length.
    for (int i = 0; i < 4; ++i) {
        auto* row = new ActionRow(rows[i].icon, QString::fromUtf8(rows[i].label), rows[i].color, body);
        connect(row, &QAbstractButton::clicked, this, [this, i] { choose(i); });
        column->addWidget(row);
        _rows.append(row);
    }
}

// first() needs a non-empty list, which holds because the constructor has appended the rows before
// it returns.
QWidget* ContactActionSheet::firstFocus() const {
    return _rows.first();
}

// The lambda holds its own copy of the contact, so building the sheet does not depend on the
// caller's reference still being valid.
QCoro::Task<std::optional<int>> showContactSheet(const QWidget* context, const QVariantMap& contact) {
    return showSheet(context, [contact] { return new ContactActionSheet(contact); });
}

}  // namespace vontu

/*
 * Paints the clickable entries above the contact list and shows the pending-request count on the
 * first of them. setPendingCount turns the count into an optional through pendingBadge, and the
 * entry stores it until paintEvent asks badgeText for the words to draw. Hover and badge changes
 * only store state and request a repaint, so the whole look of an entry is decided in paintEvent.
 * Clicks come from QAbstractButton; the owner of the header connects to them through its
 * accessors.
 */
#include "contacts/contacts_header.h"

#include "contacts/contact_rows.h"
#include "shell/app_icons.h"
#include "shell/app_spacing.h"
#include "shell/unread_badge_text.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace vontu {

namespace {
// Design units.
constexpr double kContactsHeaderIconBox = 64;
constexpr double kContactsHeaderIcon = 36;
constexpr double kPadding = 26;
constexpr double kContactsHeaderDividerIndent = 128;
}  // namespace

// Zero and negative counts give no badge, while 3 gives 3. The number is passed on uncapped;
// shortening it is left to badgeText.
std::optional<int> pendingBadge(int count) {
    return count >= 1 ? std::optional<int>(count) : std::nullopt;
}

ContactsHeaderEntry::ContactsHeaderEntry(ContactIcon icon, QColor top, QColor bottom, const QString& label, QWidget* parent)
    : QAbstractButton(parent), _icon(icon), _top(top), _bottom(bottom) {
    // The label lives in the base class; paintEvent reads it back with text().
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The badge is painted, not a child widget, so assistive tools learn of it only through the
// description set here.
void ContactsHeaderEntry::setBadge(std::optional<int> count) {
    _badge = count;
    setAccessibleDescription(badgeText());
    update();
}

QString ContactsHeaderEntry::badgeText() const {
    return _badge ? unreadBadgeText(*_badge) : QString();
}

QSize ContactsHeaderEntry::sizeHint() const {
    return {pw(600), pw(kContactsHeaderIconBox) + 2 * ph(kPadding)};
}

void ContactsHeaderEntry::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    _hovered = true;
    update();
}

void ContactsHeaderEntry::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    _hovered = false;
    update();
}

void ContactsHeaderEntry::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), Qt::white);
    // One overlay at most: pressed (alpha 14) wins over hovered or focused (alpha 6), so the two
    // never add up.
    if (isDown() || _hovered || hasFocus()) painter.fillRect(rect(), QColor(0, 0, 0, isDown() ? 14 : 6));
    const double box = dw(kContactsHeaderIconBox);
    const QRectF iconBox(AppSpacing::lg(), (height() - box) / 2, box, box);
    QLinearGradient gradient(iconBox.topLeft(), iconBox.bottomRight());
    gradient.setColorAt(0, _top);
    gradient.setColorAt(1, _bottom);
    QPainterPath square;
    square.addRoundedRect(iconBox, scaledRadius(10), scaledRadius(10));
    painter.fillPath(square, gradient);
    const double glyph = dw(kContactsHeaderIcon);
    const QPixmap icon = contactIcon(_icon, glyph, Qt::white, devicePixelRatioF());
    // The target is in logical pixels and the source is the whole pixmap in device pixels, which
    // keeps the glyph the same size at any scale factor.
    painter.drawPixmap(QRectF(iconBox.center().x() - glyph / 2, iconBox.center().y() - glyph / 2, glyph, glyph), icon, icon.rect());

    // The right limit of the label. It starts left of the room kept for the chevron, and a badge
    // pushes it further left by its own width and a gap, so the label's rectangle ends before the
    // pill.
    double right = width() - AppSpacing::lg() - dw(32);
    paintRowChevron(painter, size(), devicePixelRatioF());
    const QString badge = badgeText();
    if (!badge.isEmpty()) {
        const QFont font = ContactText::sized(20, 600).font;
        const QSizeF size = countPillSize(badge, font);
        right -= AppSpacing::sm() + size.width();
        paintCountPill(painter, QRectF(QPointF(right, (height() - size.height()) / 2), size), badge, font);
    }
    const double left = iconBox.right() + AppSpacing::md();
    painter.setFont(ContactText::regular32().font);
    painter.setPen(AppColors::textPrimary());
    painter.drawText(QRectF(left, 0, right - left - AppSpacing::sm(), height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

ContactsHeader::ContactsHeader(QWidget* parent)
    : QWidget(parent),
      _newFriends(new ContactsHeaderEntry(ContactIcon::personAdd, QColor(0xFF, 0xB0, 0x4D), QColor(0xFF, 0x7A, 0x2F),
                                          QStringLiteral("新的朋友"), this)),
      _groups(new ContactsHeaderEntry(ContactIcon::group, QColor(0x5A, 0xA9, 0xFF), QColor(0x1F, 0x6F, 0xF2),
                                      QStringLiteral("群聊"), this)),
      _channels(new ContactsHeaderEntry(ContactIcon::channel, QColor(0x5A, 0xA9, 0xFF), QColor(0x1F, 0x6F, 0xF2),
                                        QStringLiteral("频道"), this)) {
    fillBackground(this, Qt::white);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_newFriends);
    column->addWidget(contactDivider(pw(kContactsHeaderDividerIndent), this));
    column->addWidget(_groups);
    column->addWidget(contactDivider(pw(kContactsHeaderDividerIndent), this));
    column->addWidget(_channels);
    // The last divider has no indent and closes the block across its full width.
    column->addWidget(contactDivider(0, this));
}

void ContactsHeader::setPendingCount(int count) {
    _newFriends->setBadge(pendingBadge(count));
}

QSize ContactsHeader::sizeHint() const {
    return {pw(600), layout()->sizeHint().height()};
}

}  // namespace vontu

/*
 * Draws two kinds of message card, one for a shared contact or group and one for a group chain
 * list, and opens their target on a click. Each constructor reads the message into fields and
 * fixes the widget's size from sizeHint(); paintEvent then lays out the same paddings and font
 * heights again, so a change to one has to be made in the other. What opening means is set from
 * outside through setOpener(), with one handler per card type shared by all its bubbles.
 */
#include "message_views/card_bubbles.h"

#include "media/network_image.h"
#include "media/oss_image_url.h"
#include "message_views/media_glyphs.h"
#include "platform/pixels.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_text_styles.h"
#include "shell/scale_service.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace vontu {

namespace {

constexpr double kContactCardWidth = 220;
constexpr double kCardAvatar = 40;

// Returned by reference so that setOpener() can replace it; as a function-local static it is
// created on first use, whatever the order of static initialisation. Empty until a handler is set.
CardMessageBubble::Opener& cardOpener() {
    static CardMessageBubble::Opener opener;
    return opener;
}

ChainCardBubble::Opener& chainOpener() {
    static ChainCardBubble::Opener opener;
    return opener;
}

// The room around a card that its soft shadow is painted into.
int cardShadowMargin() { return std::max(2, px(scaledWidth(4))); }

// Used by both the size calculation and the painting, so the two stay in step.
int cardPadding() { return px(scaledWidth(12)); }

// The one source of card fonts, for measuring as well as drawing; text measured with another font
// would not fit its row.
QFont cardFont(double units, int weight) { return AppTextStyles::make(units, weight, 1.3).font; }

void paintSoftShadow(QPainter& p, const QRectF& card, double radius) {
    // A few widening translucent outlines stand in for a blurred shadow without an effect per row.
    p.setBrush(Qt::NoBrush);
    // The alpha falls from 10 through 6 to 2, and one more round would make it negative. Each
    // outline is also shifted down by 1, so the widest reaches 4 below the card but only 2 above
    // it, as if lit from above.
    for (int i = 1; i <= 3; ++i) {
        p.setPen(QPen(QColor(0, 0, 0, 14 - 4 * i), 1.0));
        p.drawRoundedRect(card.adjusted(-i, -i + 1, i, i + 1), radius + i, radius + i);
    }
}

// The fallback avatar: a light grey box with the white person or group glyph.
class CardFallbackAvatar final : public QWidget {
public:
    CardFallbackAvatar(bool group, QWidget* parent) : QWidget(parent), _group(group) {
        // Clicks on the avatar go through to the card beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAccessibleName(group ? QStringLiteral("群聊头像") : QStringLiteral("头像"));
    }
    bool group() const { return _group; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(MediaBubbleColors::cardFallback());
        p.drawRoundedRect(QRectF(rect()), scaledRadius(8), scaledRadius(8));
        // The glyph takes 55 % of the box and is centred: in a box 40 wide it is 22, with 9 left
        // on each side.
        const double icon = width() * 0.55;
        p.drawPixmap(QPointF((width() - icon) / 2, (height() - icon) / 2),
                     AppIcons::pixmap(_group ? AppIcon::group : AppIcon::person, icon, AppColors::white(),
                                      devicePixelRatioF()));
    }

private:
    bool _group;
};

}  // namespace

// The content choice is not needed here, as the card reads all it shows from the message itself.
QWidget* makeCardBubble(const QVariantMap& message, const ContentChoice&, const MessageContentContext& context,
                        QWidget* parent) {
    return new CardMessageBubble(message, context, parent);
}

QWidget* makeChainBubble(const QVariantMap& message, const ContentChoice&, const MessageContentContext& context,
                         QWidget* parent) {
    return new ChainCardBubble(message, context, parent);
}

void CardMessageBubble::setOpener(Opener opener) { cardOpener() = std::move(opener); }

// Creates either the network image or the plain fallback, and places whichever exists at the
// card's inner corner. The image also receives the fallback factory, which captures the group flag
// by value and so does not depend on this constructor's locals.
CardMessageBubble::CardMessageBubble(const QVariantMap& message, const MessageContentContext& context, QWidget* parent)
    : QWidget(parent), _message(message), _fields(readCardFields(message)), _onLongPress(context.onLongPress) {
    // Reachable with the Tab key, so that keyPressEvent() can open the card without a mouse.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(_fields.footer + QLatin1Char(' ') + _fields.name);
    setAccessibleDescription(_fields.subtitle);
    const int side = px(scaledWidth(kCardAvatar));
    const bool group = _fields.isGroup;
    const auto fallback = [group](QWidget* p) -> QWidget* { return new CardFallbackAvatar(group, p); };
    if (_fields.avatarUrl.isEmpty()) {
        _fallback = fallback(this);
        _fallback->resize(side, side);
    } else {
        _avatar = new NetworkImage(ossResizedImageUrl(_fields.avatarUrl), QSize(side, side), scaledRadius(8), fallback, this);
        _avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    const int m = cardShadowMargin();
    const int pad = cardPadding();
    (_avatar ? static_cast<QWidget*>(_avatar) : _fallback)->move(m + pad, m + pad);
    setFixedSize(sizeHint());
}

// Adds up avatar row, divider and footer, then the shadow margin on all sides. Where the scaling
// helpers leave numbers unchanged, the card is 12 + 40 + 12 + 1 + 16 = 81 plus the footer's text
// height, and the widget is 220 + 2 * 4 = 228 wide.
QSize CardMessageBubble::sizeHint() const {
    const int m = cardShadowMargin();
    const int pad = cardPadding();
    const QFontMetrics footer(cardFont(11, QFont::Normal));
    const int height = pad + px(scaledWidth(kCardAvatar)) + pad + 1 + px(scaledHeight(8)) * 2 + footer.height();
    return {px(scaledWidth(kContactCardWidth)) + 2 * m, height + 2 * m};
}

void CardMessageBubble::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int m = cardShadowMargin();
    const int pad = cardPadding();
    // The white card is smaller than the widget by the shadow margin; everything below is placed
    // relative to it.
    const QRectF card = QRectF(rect()).adjusted(m, m, -m, -m);
    const double radius = scaledRadius(12);
    paintSoftShadow(p, card, radius);
    p.setPen(Qt::NoPen);
    p.setBrush(AppColors::white());
    p.drawRoundedRect(card, radius, radius);

    const int side = px(scaledWidth(kCardAvatar));
    const double left = card.left() + pad + side + px(scaledWidth(10));
    const double textWidth = card.right() - pad - left;
    const QFont nameFont = cardFont(15, QFont::DemiBold);
    const QFont subFont = cardFont(12, QFont::Normal);
    const QFontMetrics nm(nameFont);
    const QFontMetrics sm(subFont);
    // Name and subtitle are centred as one block against the avatar. With an avatar of 40, a name
    // of 20 and a subtitle of 16, the block is 38 and starts 1 below the avatar's top; without a
    // subtitle the name starts 10 below.
    const double blockHeight = nm.height() + (_fields.subtitle.isEmpty() ? 0 : sm.height() + 2);
    double y = card.top() + pad + (side - blockHeight) / 2;
    p.setFont(nameFont);
    p.setPen(AppColors::textPrimary());
    p.drawText(QRectF(left, y, textWidth, nm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               nm.elidedText(_fields.name, Qt::ElideRight, int(textWidth)));
    if (!_fields.subtitle.isEmpty()) {
        y += nm.height() + 2;
        p.setFont(subFont);
        p.setPen(AppColors::textSecondary());
        p.drawText(QRectF(left, y, textWidth, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   sm.elidedText(_fields.subtitle, Qt::ElideRight, int(textWidth)));
    }
    // The same sum as in sizeHint(), so what remains below the line is the footer's text height
    // plus its two paddings, and the text is centred in that.
    const double dividerY = card.top() + pad + side + pad;
    p.fillRect(QRectF(card.left() + pad, dividerY, card.width() - 2 * pad, 1), AppColors::divider());
    const QFont footerFont = cardFont(11, QFont::Normal);
    p.setFont(footerFont);
    p.setPen(AppColors::textSecondary());
    p.drawText(QRectF(card.left() + pad, dividerY + 1, card.width() - 2 * pad, card.bottom() - dividerY - 1),
               Qt::AlignLeft | Qt::AlignVCenter, _fields.footer);
}

void CardMessageBubble::mouseReleaseEvent(QMouseEvent* event) {
    // Letting go outside the widget cancels the click. A handled release does not reach the base
    // class, which would pass it on to the parent.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        _open();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void CardMessageBubble::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        _open();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CardMessageBubble::contextMenuEvent(QContextMenuEvent* event) {
    // Without a handler the base class ignores the event, so a parent can still show its own menu.
    if (!_onLongPress) return QWidget::contextMenuEvent(event);
    _onLongPress();
    event->accept();
}

void CardMessageBubble::_open() {
    // Until setOpener() has been called a click does nothing; calling an empty std::function would
    // throw.
    if (const auto& opener = cardOpener()) opener(this, _message);
}

void ChainCardBubble::setOpener(Opener opener) { chainOpener() = std::move(opener); }

// An unreadable chain shows only a short placeholder, and this constructor, sizeHint() and
// paintEvent() each branch on that. A readable one has its title, entries, count and closed mark
// joined into one accessible name, because the text is painted and no child widgets carry it.
ChainCardBubble::ChainCardBubble(const QVariantMap& message, const MessageContentContext& context, QWidget* parent)
    : QWidget(parent), _fields(readChainFields(message)), _own(context.own), _onLongPress(context.onLongPress) {
    if (!_fields.readable) {
        setAccessibleName(QStringLiteral("[接龙]"));
    } else {
        QStringList parts{_fields.title};
        parts << _fields.entryLines << _fields.countText();
        if (!_fields.active) parts << QStringLiteral("已结束");
        setAccessibleName(parts.join(QLatin1Char(' ')));
    }
    setFixedSize(sizeHint());
}

// The height of the entries box plus the gap beneath it. Where scaling changes nothing, three
// lines of 18 give 16 + 54 + 10 = 80. Zero without entries, so the footer follows the title
// directly, just as paintEvent() leaves out the box.
int ChainCardBubble::_entriesHeight() const {
    if (_fields.entryLines.isEmpty()) return 0;
    const QFontMetrics em(cardFont(13, QFont::Normal));
    return px(scaledHeight(8)) * 2 + int(_fields.entryLines.size()) * em.height() + px(scaledHeight(10));
}

QSize ChainCardBubble::sizeHint() const {
    if (!_fields.readable) {
        const QFontMetrics fm(cardFont(14, QFont::Normal));
        // The 2 extra pixels give the placeholder some slack beyond its measured width.
        return {fm.horizontalAdvance(QStringLiteral("[接龙]")) + 2, fm.height()};
    }
    const int pad = cardPadding();
    const QFontMetrics tm(cardFont(15, QFont::DemiBold));
    const QFontMetrics fm(cardFont(12, QFont::Normal));
    const int height = pad + tm.height() + px(scaledHeight(10)) + _entriesHeight() + fm.height() + pad;
    return {px(scaledWidth(kContactCardWidth)), height};
}

void ChainCardBubble::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!_fields.readable) {
        p.setFont(cardFont(14, QFont::Normal));
        p.setPen(AppColors::textPrimary());
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("[接龙]"));
        return;
    }
    // Half a pixel inwards, so the 1-pixel border falls on whole pixels and is not cut off at the
    // widget's edge.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The bubble radii: 20, and 6 at the tail corner (bottom-right on own messages).
    const double big = scaledRadius(20);
    const double tail = scaledRadius(6);
    const double bl = _own ? big : tail;
    const double br = _own ? tail : big;
    QPainterPath path;
    // Runs clockwise from the end of the top-left corner. Angles count anticlockwise from three
    // o'clock, so each corner sweeps -90 degrees, and arcTo() draws the straight edge from the
    // previous corner by itself. Only the two lower radii depend on whose message it is.
    path.moveTo(card.left() + big, card.top());
    path.arcTo(QRectF(card.right() - 2 * big, card.top(), 2 * big, 2 * big), 90, -90);
    path.arcTo(QRectF(card.right() - 2 * br, card.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
    path.arcTo(QRectF(card.left(), card.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    path.arcTo(QRectF(card.left(), card.top(), 2 * big, 2 * big), 180, -90);
    path.closeSubpath();
    p.setPen(QPen(MediaBubbleColors::fileCardBorder(), 1));
    p.setBrush(_own ? MediaBubbleColors::chainOwnTint() : AppColors::white());
    p.drawPath(path);

    const int pad = cardPadding();
    const QFont titleFont = cardFont(15, QFont::DemiBold);
    const QFontMetrics tm(titleFont);
    // From here y is the top of the next row: title, then the entries box if there is one, then
    // the footer.
    double y = card.top() + pad;
    const double icon = px(scaledWidth(18));
    paintMediaGlyph(p, QRectF(card.left() + pad, y + (tm.height() - icon) / 2, icon, icon), MediaGlyph::document,
                    AppColors::primary());
    const double titleLeft = card.left() + pad + icon + px(scaledWidth(6));
    // What remains after the icon and its gap; a longer title is cut with an ellipsis.
    const double titleWidth = card.right() - pad - titleLeft;
    p.setFont(titleFont);
    p.setPen(AppColors::textPrimary());
    p.drawText(QRectF(titleLeft, y, titleWidth, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               tm.elidedText(_fields.title, Qt::ElideRight, int(titleWidth)));
    y += tm.height() + px(scaledHeight(10));

    if (!_fields.entryLines.isEmpty()) {
        const QFont entryFont = cardFont(13, QFont::Normal);
        const QFontMetrics em(entryFont);
        const int inner = px(scaledHeight(8));
        // Has to match _entriesHeight() without its bottom gap, otherwise the footer would drift
        // out of the fixed widget height.
        const QRectF box(card.left() + pad, y, card.width() - 2 * pad, inner * 2 + _fields.entryLines.size() * em.height());
        p.setPen(Qt::NoPen);
        p.setBrush(MediaBubbleColors::chainEntries());
        p.drawRoundedRect(box, scaledRadius(8), scaledRadius(8));
        p.setFont(entryFont);
        p.setPen(AppColors::textPrimary());
        double ly = box.top() + inner;
        // The side padding is taken off twice, once for each edge of the box.
        const double lineWidth = box.width() - 2 * px(scaledWidth(8));
        for (const QString& line : _fields.entryLines) {
            p.drawText(QRectF(box.left() + px(scaledWidth(8)), ly, lineWidth, em.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       em.elidedText(line, Qt::ElideRight, int(lineWidth)));
            ly += em.height();
        }
        y = box.bottom() + px(scaledHeight(10));
    }

    const QFont footerFont = cardFont(12, QFont::Normal);
    const QFontMetrics fm(footerFont);
    p.setFont(footerFont);
    p.setPen(AppColors::textSecondary());
    const QString count = _fields.countText();
    const double left = card.left() + pad;
    p.drawText(QRectF(left, y, card.width(), fm.height()), Qt::AlignLeft | Qt::AlignVCenter, count);
    if (!_fields.active) {
        const QString tag = QStringLiteral("已结束");
        const QFont tagFont = cardFont(10, QFont::Normal);
        const QFontMetrics gm(tagFont);
        // The tag follows the count: if that is 60 wide and the gap is 6, it starts 66 from the
        // left. Its extra width of 8 leaves 4 on each side of the text, and the smaller font is
        // centred on the footer line, 1.5 lower when the heights are 16 and 13.
        const QRectF tagBox(left + fm.horizontalAdvance(count) + px(scaledWidth(6)), y + (fm.height() - gm.height()) / 2.0,
                            gm.horizontalAdvance(tag) + px(scaledWidth(8)), gm.height());
        p.setPen(Qt::NoPen);
        p.setBrush(MediaBubbleColors::closedTag());
        p.drawRoundedRect(tagBox, scaledRadius(4), scaledRadius(4));
        p.setFont(tagFont);
        p.setPen(AppColors::textSecondary());
        p.drawText(tagBox, Qt::AlignCenter, tag);
        // Back to the footer font, which the link text below expects.
        p.setFont(footerFont);
    }
    p.setPen(AppColors::primary());
    p.drawText(QRectF(left, y, card.width() - 2 * pad, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("查看详情 >"));
}

void ChainCardBubble::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        // A chain that is unreadable or has no id cannot be opened, but the click is still
        // consumed here and does not go to the parent.
        if (_fields.readable && !_fields.chainId.isEmpty()) {
            if (const auto& opener = chainOpener()) opener(this, _fields.chainId);
        }
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ChainCardBubble::contextMenuEvent(QContextMenuEvent* event) {
    // Same rule as on the contact card: without a handler the event is left to the parent.
    if (!_onLongPress) return QWidget::contextMenuEvent(event);
    _onLongPress();
    event->accept();
}

}  // namespace vontu

/*
 * Draws the rows of the chats list and fetches the avatars they show. For each row, paint reads
 * the map and id through the model's roles, asks the avatar cache for the state of its address and
 * lays out the texts around fixed measures passed through the scaling functions. The first request
 * for an address starts a coroutine that files the picture, or the failure, and then emits loaded;
 * until then the row shows a grey circle. Paint never waits for a picture, so a row has to be
 * painted again after that signal to show the result.
 */
#include "chat_list/conversation_tile_delegate.h"

#include "chat_list/conversation_list_model.h"
#include "chat_list/conversation_tile_text.h"
#include "media/oss_image_url.h"
#include "platform/async.h"
#include "shell/app_avatar.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_text_styles.h"
#include "shell/scale_service.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace vontu {

namespace {

// Measures before scaling. The side, avatar and gap add up to 16 + 44 + 12 = 72, the left edge of
// the texts, which the divider in paint repeats as a plain 72: change them together.
constexpr double kContentHeight = 56.5;
constexpr double kSide = 16;
constexpr double kAvatar = 44;
constexpr double kGap = 12;

// A mark without a case of its own ends in the tertiary colour, like plain text.
QColor colourOf(tiletext::Span::Mark mark) {
    switch (mark) {
    case tiletext::Span::Mark::primary: return AppColors::primary();
    case tiletext::Span::Mark::danger: return AppColors::danger();
    case tiletext::Span::Mark::plain: break;
    }
    return AppColors::textTertiary();
}

// A value that is not a text, such as null, gives an empty address, which stateOf answers with
// none, so the row shows initials.
QString avatarAddressOf(const QVariantMap& map) {
    const QString key = tiletext::isGroup(map) ? QStringLiteral("groupAvatar") : QStringLiteral("peerUserAvatar");
    const QVariant v = map.value(key);
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

}  // namespace

// Called from paint, so it only looks up sets and starts at most one load per address. Pictures
// are keyed by address alone: size matters only to the call that starts the load. A failed address
// stays failed for the life of the cache.
AvatarPixmapCache::State AvatarPixmapCache::stateOf(const QString& address, int size) {
    if (address.isEmpty()) return State::none;
    if (_images.contains(address)) return State::loaded;
    if (_failed.contains(address)) return State::failed;
    if (_loading.contains(address)) return State::loading;
    // The missing loader is not recorded in _failed, so the address can still load once a loader
    // is there.
    if (!AppAvatar::imageLoader()) return State::failed;
    // Entered before the load starts, because load removes the address again when it ends, and so
    // that further paints meanwhile do not start a second one.
    _loading.insert(address);
    fireAndForget(load(this, address, size), QStringLiteral("[ChatList] avatar"));
    return State::loading;
}

// Static, with the cache held by a QPointer and the address by value, because the cache and the
// caller's string may be gone when the coroutine resumes. An exception counts as no picture, so
// the address leaves _loading on that path too.
QCoro::Task<> AvatarPixmapCache::load(QPointer<AvatarPixmapCache> self, QString address, int size) {
    std::optional<QImage> image;
    try {
        const QString resized = ossResizedImageUrl(address, 100);
        QCoro::Task<std::optional<QImage>> loading = AppAvatar::imageLoader()(resized, size);
        image = co_await std::move(loading);
    } catch (...) {
        image.reset();
    }
    if (!self) co_return;
    // Both sets are settled before the signal goes out, so a slot that asks stateOf gets the final
    // state.
    self->_loading.remove(address);
    if (image && !image->isNull()) self->_images.insert(address, *image);
    else self->_failed.insert(address);
    emit self->loaded(address);
}

ConversationTileDelegate::ConversationTileDelegate(AvatarPixmapCache* avatars, QObject* parent)
    : QStyledItemDelegate(parent), _avatars(avatars) {}

int ConversationTileDelegate::rowHeight() {
    return static_cast<int>(std::lround(scaledHeight(kContentHeight) + 0.5));
}

QSize ConversationTileDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The loading row has a height of its own: two scaled paddings of 16 and the unscaled 20 of
    // the ring that paintLoading draws with radius 10.
    if (index.data(ConversationListModel::LoadingRowRole).toBool())
        return {option.rect.width(), static_cast<int>(std::lround(scaledHeight(16) * 2 + 20))};
    return {option.rect.width(), rowHeight()};
}

void ConversationTileDelegate::paintLoading(QPainter* painter, const QRect& rect) const {
    const double r = 10;
    const QRectF box(rect.center().x() - r, rect.center().y() - r, 2 * r, 2 * r);
    painter->setPen(QPen(AppColors::withOpacity(AppColors::textSecondary(), 0.25), 2.5));
    painter->drawEllipse(box);
    painter->setPen(QPen(AppColors::textSecondary(), 2.5, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock: this
    // starts at twelve and runs 100 degrees clockwise.
    painter->drawArc(box, 90 * 16, -100 * 16);
}

void ConversationTileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect rect = option.rect;
    // Handled before any map is read, with its own restore to match the save above.
    if (index.data(ConversationListModel::LoadingRowRole).toBool()) {
        painter->fillRect(rect, Qt::white);
        paintLoading(painter, rect);
        painter->restore();
        return;
    }
    const QVariantMap map = index.data(ConversationListModel::MapRole).toMap();
    const QString id = index.data(ConversationListModel::IdRole).toString();
    const bool hovered = option.state & QStyle::State_MouseOver;
    const bool pressed = index.row() == _pressedRow;

    QColor background = Qt::white;
    // The selection goes by id, so it stays with the conversation when rows move, while the
    // pressed row is a position. The empty check keeps a row without an id from looking selected
    // when nothing is. Selection wins over hover, press and pin.
    if (!_selectedId.isEmpty() && id == _selectedId) background = QColor(0xED, 0xF5, 0xFF);
    else if (hovered || pressed || tiletext::looksPinned(map)) background = QColor(0xF6, 0xF8, 0xFA);
    painter->fillRect(rect, background);

    const double side = scaledWidth(kSide);
    const double avatar = scaledWidth(kAvatar);
    const double contentHeight = scaledHeight(kContentHeight);
    // Centred in the content height, not in the row's rect, as the text block is below.
    const QRectF avatarBox(rect.left() + side, rect.top() + (contentHeight - avatar) / 2, avatar, avatar);

    // Avatar: the picture, a grey circle while it loads, the initials otherwise.
    const QString address = avatarAddressOf(map);
    const QString avatarName = tiletext::isGroup(map) ? tiletext::titleOf(map) : tiletext::peerAvatarNameOf(map);
    // Asks for twice the drawn size, 88 for an avatar of 44. The cache is a QPointer and may be
    // null; the state is then none, so the loaded branch can use _avatars unchecked.
    const AvatarPixmapCache::State state =
        _avatars ? _avatars->stateOf(address, static_cast<int>(std::lround(avatar * 2))) : AvatarPixmapCache::State::none;
    QPainterPath circle;
    circle.addEllipse(avatarBox);
    if (state == AvatarPixmapCache::State::loaded) {
        // The inner save and restore confine the clip to the picture; otherwise the rest of the
        // row would be cut to the circle.
        painter->save();
        painter->setClipPath(circle);
        painter->drawImage(avatarBox, _avatars->imageOf(address));
        painter->restore();
    } else if (state == AvatarPixmapCache::State::loading) {
        painter->fillPath(circle, QColor(0xF6, 0xF8, 0xFA));
    } else {
        painter->fillPath(circle, QColor::fromRgba(tiletext::initialsColour(avatarName)));
        QFont font = AppTextStyles::regular16().withWeight(600).font;
        // A pixel size must be above 0, hence the floor of 1.
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(scaledFontSize(18)))));
        painter->setFont(font);
        painter->setPen(Qt::white);
        painter->drawText(avatarBox, Qt::AlignCenter, tiletext::initialOf(avatarName));
    }
    if (tiletext::isChannel(map)) {
        const double badge = scaledWidth(16);
        const QRectF box(avatarBox.right() - badge + 1, avatarBox.bottom() - badge + 1, badge, badge);
        painter->setPen(QPen(Qt::white, scaledWidth(1.5)));
        painter->setBrush(QColor(0x4C, 0xAF, 0x50));
        painter->drawEllipse(box);
        // Half of the icon's 9 is 4.5, which centres it in the badge.
        painter->drawPixmap(box.center() - QPointF(scaledWidth(4.5), scaledWidth(4.5)),
                            AppIcons::pixmap(AppIcon::channel, scaledWidth(9), Qt::white, painter->device()->devicePixelRatioF()));
    }

    // Title line.
    const double textLeft = avatarBox.right() + scaledWidth(kGap);
    const double textRight = rect.right() - side;
    const QFont titleFont = AppTextStyles::regular16().withWeight(600).font;
    const QFont timeFont = AppTextStyles::regular11().font;
    const QFont previewFont = AppTextStyles::regular13().font;
    const QFontMetricsF titleMetrics(titleFont);
    const QFontMetricsF previewMetrics(previewFont);
    const double lineGap = scaledHeight(2);
    const double block = titleMetrics.height() + lineGap + previewMetrics.height();
    const double top = rect.top() + (contentHeight - block) / 2;

    // The cast is unchecked: the view must use a ConversationListModel directly, with no proxy
    // model between.
    const QString time = tiletext::timeText(map.value(QStringLiteral("lastMessageTime")), static_cast<const ConversationListModel*>(index.model())->now());
    painter->setFont(timeFont);
    const double timeWidth = QFontMetricsF(timeFont).horizontalAdvance(time);
    painter->setPen(AppColors::textTertiary());
    painter->drawText(QRectF(textRight - timeWidth, top, timeWidth, titleMetrics.height()), Qt::AlignRight | Qt::AlignVCenter, time);

    const bool pinned = tiletext::looksPinned(map);
    const double pinSize = scaledWidth(12);
    // The title gets what the time and pin leave. Unscaled, in a row 300 wide starting at 0,
    // textRight is 299 - 16 = 283; with a time 30 wide and a pin, 283 - 30 - 8 - 72 - 16 = 157
    // remain. A very narrow row gives 0, not a negative width.
    const double titleRoom = std::max(0.0, textRight - timeWidth - scaledWidth(8) - textLeft - (pinned ? pinSize + scaledWidth(4) : 0));
    const QString title = titleMetrics.elidedText(tiletext::titleOf(map), Qt::ElideRight, titleRoom);
    painter->setFont(titleFont);
    painter->setPen(QColor(0x0F, 0x15, 0x19));
    // Measured after eliding, so the pin follows the visible text.
    const double titleWidth = titleMetrics.horizontalAdvance(title);
    painter->drawText(QRectF(textLeft, top, titleWidth + 1, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, title);
    if (pinned)
        painter->drawPixmap(QPointF(textLeft + titleWidth + scaledWidth(4), top + (titleMetrics.height() - pinSize) / 2),
                            AppIcons::pixmap(AppIcon::pin, pinSize, AppColors::textSecondary(), painter->device()->devicePixelRatioF()));

    // Preview line with its trailing marks.
    const double previewTop = top + titleMetrics.height() + lineGap;
    const double previewHeight = previewMetrics.height();
    const tiletext::Trailing trailing = tiletext::trailingOf(map);
    // The marks are placed from the right edge inwards, and right is the left edge of the last one
    // placed. With textRight 283, a muted mark and a dot take it to 283 - 14 - 6 - 8 = 255.
    double right = textRight;
    if (trailing.mutedMark) {
        const double size = scaledWidth(14);
        right -= size;
        painter->drawPixmap(QPointF(right, previewTop + (previewHeight - size) / 2),
                            AppIcons::pixmap(AppIcon::mute, size, AppColors::textSecondary(), painter->device()->devicePixelRatioF()));
    }
    if (trailing.dot) {
        if (trailing.mutedMark) right -= scaledWidth(6);
        const double d = scaledWidth(8);
        right -= d;
        painter->setPen(Qt::NoPen);
        painter->setBrush(AppColors::textSecondary());
        painter->drawEllipse(QRectF(right, previewTop + (previewHeight - d) / 2, d, d));
    }
    if (!trailing.pill.isEmpty()) {
        QFont pillFont = AppTextStyles::regular11().withWeight(600).font;
        const QFontMetricsF pm(pillFont);
        const double h = pm.height() + scaledHeight(3);
        // At least as wide as high, so a short count gives a circle rather than a narrow upright
        // shape.
        const double w = std::max(h, pm.horizontalAdvance(trailing.pill) + scaledWidth(10));
        right -= w;
        const QRectF pill(right, previewTop + (previewHeight - h) / 2, w, h);
        QLinearGradient gradient(pill.topLeft(), pill.topRight());
        gradient.setColorAt(0, QColor(0x71, 0x70, 0xFD));
        gradient.setColorAt(1, QColor(0xA5, 0x67, 0xFD));
        painter->setPen(Qt::NoPen);
        painter->setBrush(gradient);
        painter->drawRoundedRect(pill, h / 2, h / 2);
        painter->setFont(pillFont);
        painter->setPen(Qt::white);
        painter->drawText(pill, Qt::AlignCenter, trailing.pill);
    }
    // Only a row with a mark gives up a gap before the preview: 255 becomes 249 in the example
    // above.
    if (right < textRight) right -= scaledWidth(6);

    double x = textLeft;
    const double limit = right;
    const double ellipsis = previewMetrics.horizontalAdvance(QStringLiteral("…"));
    // Spans are drawn one after another, each measured in its own weight, since marked ones are
    // bolder. Line breaks become spaces to keep the preview on one line.
    for (const tiletext::Span& span : tiletext::previewSpans(map)) {
        QString text = span.text;
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        QFont font = previewFont;
        if (span.mark != tiletext::Span::Mark::plain) font.setWeight(QFont::DemiBold);
        const QFontMetricsF metrics(font);
        double width = metrics.horizontalAdvance(text);
        bool last = false;
        if (x + width > limit) {
            // A span that starts at or near the limit still gets the width of an ellipsis: with
            // limit 249, x 245 and an ellipsis of 8, the room is 8 and not 4. Whatever follows a
            // cut span is dropped.
            text = metrics.elidedText(text, Qt::ElideRight, std::max(ellipsis, limit - x));
            width = metrics.horizontalAdvance(text);
            last = true;
        }
        painter->setFont(font);
        painter->setPen(colourOf(span.mark));
        painter->drawText(QRectF(x, previewTop, width + 1, previewHeight), Qt::AlignLeft | Qt::AlignVCenter, text);
        x += width;
        if (last) break;
    }

    // QRect::bottom() is the top of the last pixel row, so + 1 reaches the real edge and the line
    // fills the lowest half pixel.
    painter->fillRect(QRectF(rect.left() + scaledWidth(72), rect.bottom() + 1 - 0.5, rect.width(), 0.5), QColor(0xD9, 0xD9, 0xD9));
    // The current row while the list has the keyboard focus (Enter opens it, Left its actions).
    if (option.state & QStyle::State_HasFocus) {
        painter->setPen(QPen(AppColors::primary(), 2));
        // The badge, dot or pill may have left a brush set, which would fill the frame and cover
        // the row. The inset of 1 keeps the 2 wide pen inside the row.
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(rect).adjusted(1, 1, -1, -1), 4, 4);
    }
    painter->restore();
}

}  // namespace vontu

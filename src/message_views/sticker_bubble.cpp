/*
 * Builds the widget for a sticker message: a fixed square holding either an EncryptedImage or, for
 * an empty address, a grey fallback box. The constructor decides which of the two exists, and
 * resizeEvent stretches that one over the whole square. A failed load ends in the same fallback,
 * built by the picture's error builder. The bubble handles just the context menu itself and hands
 * it to the long-press callback.
 */
#include "message_views/sticker_bubble.h"

#include "media/encrypted_image.h"
#include "message_views/media_glyphs.h"
#include "platform/pixels.h"
#include "shell/app_colors.h"
#include "shell/scale_service.h"

#include <QContextMenuEvent>

namespace vontu {

namespace {

constexpr double kStickerSide = 160;
constexpr double kStickerFallbackBox = 120;

// The grey picture box of an empty, failed or refused sticker, centred in the bound.
QWidget* stickerFallback(QWidget* parent) {
    auto* box = new MediaGlyphBox(MediaGlyph::picture, px(scaledWidth(40)), MediaBubbleColors::errorGlyph(),
                                  AppColors::imagePlaceholder(), parent);
    // The grey area is 120 units wide while the widget fills the larger bound, so a failure does
    // not change the row's size.
    box->setFillSide(px(scaledWidth(kStickerFallbackBox)));
    box->setAccessibleName(QStringLiteral("表情加载失败"));
    return box;
}

}  // namespace

QWidget* makeStickerBubble(const QVariantMap& message, const ContentChoice& choice, const MessageContentContext& context,
                           QWidget* parent) {
    return new StickerMessageBubble(message, choice, context, parent);
}

StickerMessageBubble::StickerMessageBubble(const QVariantMap& message, const ContentChoice& choice,
                                           const MessageContentContext& context, QWidget* parent)
    : QWidget(parent),
      _side(px(sticker::boundSide(scaledWidth(kStickerSide), ScaleService::instance().textScale()))),
      _onLongPress(context.onLongPress) {
    setAccessibleName(QStringLiteral("表情"));
    const QString url = choice.url;
    if (url.isEmpty()) {
        _empty = stickerFallback(this);
    } else {
        // Network addresses are made absolute first; other addresses, such as a local path, are
        // used as they stand. loadedAddress returns the result.
        _address = sticker::isNetworkUrl(url) ? sticker::absoluteUrl(url) : url;
        EncryptedImage::Settings settings;
        // Stickers are plain pictures: never a descriptor, whatever the content holds.
        settings.payload = {{QStringLiteral("url"), _address}};
        settings.thumbnail = false;
        settings.fit = PictureFit::contain;
        settings.size = QSize(_side, _side);
        settings.localFileAllowed = mayReadLocalMedia(message, context.own);
        settings.placeholder = [](QWidget* p) {
            // While loading, the box is transparent and has a glyph size of 0, leaving just the
            // spinner to be seen.
            auto* box = new MediaGlyphBox(MediaGlyph::picture, 0, QColor(), QColor(Qt::transparent), p);
            box->showSpinner();
            return box;
        };
        settings.errorBuilder = [](QWidget* p, const QString&, const QString&) { return stickerFallback(p); };
        _picture = new EncryptedImage(settings, this);
        // Mouse events over the picture go to the bubble instead.
        _picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    setFixedSize(_side, _side);
}

void StickerMessageBubble::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The constructor creates either _picture or _empty, so one of these two is null.
    if (_picture) _picture->setGeometry(rect());
    if (_empty) _empty->setGeometry(rect());
}

void StickerMessageBubble::contextMenuEvent(QContextMenuEvent* event) {
    // Without a callback the base class gets the event. With one, accepting it keeps the menu
    // request from travelling on to the parent widgets.
    if (!_onLongPress) return QWidget::contextMenuEvent(event);
    _onLongPress();
    event->accept();
}

}  // namespace vontu

/*
 * Shows image and video messages as boxes of a computed size that open the media gallery on a
 * click or an activation key. Each constructor settles what the message allows and builds the
 * children: a picture or a glyph, and an overlay while an upload is in progress. _box() is the one
 * source of the size for the hint, the height and the resize, and resizeEvent then fits the
 * children to it. Clicks and keys both end in _open(), which refuses uploads and foreign paths
 * before it hands the gallery its items.
 */
#include "message_views/image_video_bubbles.h"

#include "media/encrypted_image.h"
#include "media/media_gallery_viewer.h"
#include "message_views/media_glyphs.h"
#include "message_views/small_views.h"
#include "platform/build_settings.h"
#include "platform/pixels.h"
#include "shell/app_colors.h"
#include "shell/scale_service.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace vontu {

namespace {

constexpr double kImageSquare = 150;
constexpr double kVideoSquare = 160;
constexpr double kMaxHeightUnits = 200;
constexpr double kVideoGlyphSize = 48;

// Only ever shrinks, keeping the proportions: a 300 x 200 box at width 150 becomes 150 x 100. A
// width of 0 or less, or one the box already fits, leaves it as it is.
QSize scaledBox(QSize box, int width) {
    if (width <= 0 || box.width() <= width) return box;
    return {width, int(std::lround(double(box.height()) * width / box.width()))};
}

bool isActivationKey(const QKeyEvent* event) {
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space;
}

// At the message's item of the list as it is now.
void openGalleryAt(QWidget* from, std::vector<GalleryMediaItem> items, const QVariantMap& message, bool ownPending) {
    // Without items there is nothing to show, so no viewer opens.
    if (items.empty()) return;
    GalleryViewerRequest request;
    // The index must be looked up before the items are moved into the request; afterwards the
    // vector can no longer be searched.
    request.initialIndex = galleryIndexOf(items, messageIdOf(message));
    request.items = std::move(items);
    request.source = from;
    // Only an own pending message enters its id here; the other items of the gallery get no such
    // mark.
    if (ownPending) request.ownFileIds.insert(messageIdOf(message));
    MediaGalleryViewer::open(from, std::move(request));
}

void paintMediaFrame(QWidget* widget, const QColor& fill) {
    QPainter painter(widget);
    // An invalid colour means no fill.
    if (fill.isValid()) painter.fillRect(widget->rect(), fill);
}

void paintMediaBorder(QWidget* widget) {
    QPainter painter(widget);
    painter.setPen(QPen(MediaBubbleColors::frameBorder(), 1));
    painter.setBrush(Qt::NoBrush);
    // The half-pixel inset puts the 1 wide line wholly inside the widget; on the bare edge half of
    // it would be cut off.
    painter.drawRect(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

// The play mark of a video: a white triangle on a dark translucent square.
class VideoPlayMark final : public QWidget {
public:
    explicit VideoPlayMark(QWidget* parent) : QWidget(parent) {
        // The mark covers the middle of the bubble, so it has to let clicks through to it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(px(scaledWidth(44)), px(scaledWidth(44)));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(MediaBubbleColors::playMarkFill());
        painter.drawRoundedRect(QRectF(rect()), scaledRadius(8), scaledRadius(8));
        // A quarter is taken off each side, so a mark 44 wide holds a glyph of 22.
        paintMediaGlyph(painter, QRectF(rect()).adjusted(width() * 0.25, height() * 0.25, -width() * 0.25, -height() * 0.25),
                        MediaGlyph::play, AppColors::white());
    }
};

}  // namespace

// Half the window's width by 200 scaled units of height. Read from the window at each call, so a
// box computed later follows a changed window size.
QSizeF mediaBubbleBounds() {
    return {ScaleService::instance().windowSize().width() / 2.0, scaledHeight(kMaxHeightUnits)};
}

QWidget* makeImageBubble(const QVariantMap& message, const ContentChoice& choice, const MessageContentContext& context,
                         QWidget* parent) {
    return new ImageMessageBubble(message, choice, context, parent);
}

QWidget* makeVideoBubble(const QVariantMap& message, const ContentChoice& choice, const MessageContentContext& context,
                         QWidget* parent) {
    return new VideoMessageBubble(message, choice, context, parent);
}

// _foreignPath marks an address that is neither empty nor a network address in a message that is
// not the user's own pending one. It is computed from _ownPending, and members are initialised in
// the order of their declaration, so _ownPending must be declared first.
ImageMessageBubble::ImageMessageBubble(const QVariantMap& message, const ContentChoice& choice,
                                       const MessageContentContext& context, QWidget* parent)
    : QWidget(parent),
      _message(message),
      _items(context.galleryItems),
      _itemsNow(context.galleryItemsNow),
      _ownPending(mayReadLocalMedia(message, context.own)),
      _foreignPath(!_ownPending && !choice.url.isEmpty() && !sticker::isNetworkUrl(choice.url)),
      _media(mediaSizeOf(choice.content)),
      _onLongPress(context.onLongPress) {
    setAccessibleName(QStringLiteral("图片"));
    setFocusPolicy(Qt::TabFocus);
    // The box is the bubble's size: a row never squeezes or stretches the picture.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _galleryIndex = galleryIndexOf(_items, messageIdOf(message));
    _payload = imageThumbnailPayload(choice.url, choice.content, build::ossPublicDomain());

    EncryptedImage::Settings settings;
    settings.payload = _payload;
    settings.thumbnail = true;
    // With a declared size the picture fills the box, cropped if need be; without one it is shown
    // whole.
    settings.fit = _media ? PictureFit::cover : PictureFit::contain;
    // Without a size the picture is decoded to fit the bounds and then takes its own size.
    if (!_media) settings.size = mediaBubbleBounds().toSize();
    // Reading a local file is allowed for the user's own pending message alone; a path in any
    // other message does not get this permission.
    settings.localFileAllowed = _ownPending;
    settings.placeholder = [](QWidget* p) {
        auto* box = new MediaGlyphBox(MediaGlyph::picture, 0, QColor(), AppColors::imagePlaceholder(), p);
        box->showSpinner();
        return box;
    };
    settings.errorBuilder = [](QWidget* p, const QString&, const QString&) {
        auto* box = new MediaGlyphBox(MediaGlyph::picture, px(scaledWidth(40)), MediaBubbleColors::errorGlyph(),
                                      AppColors::imagePlaceholder(), p);
        box->setAccessibleName(QStringLiteral("图片加载失败"));
        return box;
    };
    _picture = new EncryptedImage(settings, this);
    // Clicks go through the picture to the bubble, which handles them in mouseReleaseEvent.
    _picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (!_media) {
        connect(_picture, &EncryptedImage::showingChanged, this, [this] {
            if (_picture->showing() == EncryptedImage::Showing::image) {
                // Pixels are turned into layout units: a 600 x 400 picture on a screen of ratio 2
                // counts as 300 x 200.
                _loaded = QSizeF(_picture->image().size()) / devicePixelRatioF();
            } else {
                // Once the picture is no longer shown, its size must not count either; the box
                // goes back to what it was before loading.
                _loaded.reset();
            }
            // The size policy is fixed, so the layout has to be told that the hint has changed;
            // the resize gives the bubble its new size without waiting for it.
            updateGeometry();
            resize(_box());
        });
    }
    // Created after the picture and therefore stacked above it.
    if (const auto progress = mediaUploadProgress(message)) _overlay = new UploadProgressOverlay(*progress, this);
    // Comes last because resizeEvent places the picture and the overlay, which must exist by then.
    resize(_box());
}

QSize ImageMessageBubble::_box() const {
    const QSizeF box = mediaBubbleBox(_media, mediaBubbleBounds(), scaledWidth(kImageSquare), _loaded);
    // At least 1 x 1, so that scaledBox never divides by a width of 0.
    return {std::max(1, px(box.width())), std::max(1, px(box.height()))};
}

QSize ImageMessageBubble::sizeHint() const { return _box(); }

// A row narrower than the box gets the height in proportion; a wider one gets the box's own
// height.
int ImageMessageBubble::heightForWidth(int width) const { return scaledBox(_box(), width).height(); }

void ImageMessageBubble::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _picture->setGeometry(rect());
    if (_overlay) _overlay->setGeometry(rect());
}

void ImageMessageBubble::paintEvent(QPaintEvent*) { paintMediaBorder(this); }

void ImageMessageBubble::mouseReleaseEvent(QMouseEvent* event) {
    // Acts on the release and only inside the bubble, so a press that is dragged off before
    // letting go opens nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        _open();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ImageMessageBubble::keyPressEvent(QKeyEvent* event) {
    if (isActivationKey(event)) return _open();
    QWidget::keyPressEvent(event);
}

void ImageMessageBubble::contextMenuEvent(QContextMenuEvent* event) {
    // Without a handler the event takes Qt's default way, on which a parent can still answer it.
    if (!_onLongPress) return QWidget::contextMenuEvent(event);
    _onLongPress();
    event->accept();
}

void ImageMessageBubble::_open() {
    if (isUploading() || _foreignPath) return;
    // Prefers the list as it is at this moment, since messages may have come or gone after the
    // bubble was built; the list copied at construction is the fallback. The position is looked up
    // again by the message's id, as an index from construction may no longer fit.
    openGalleryAt(this, _itemsNow ? _itemsNow() : _items, _message, _ownPending);
}

// Builds either a cover picture or a glyph, and either an upload overlay or a play mark. The code
// after it therefore tests each of these pointers before use.
VideoMessageBubble::VideoMessageBubble(const QVariantMap& message, const ContentChoice& choice,
                                       const MessageContentContext& context, QWidget* parent)
    : QWidget(parent),
      _message(message),
      _items(context.galleryItems),
      _itemsNow(context.galleryItemsNow),
      _ownPending(mayReadLocalMedia(message, context.own)),
      _foreignPath(!_ownPending && !choice.url.isEmpty() && !sticker::isNetworkUrl(choice.url)),
      _media(mediaSizeOf(choice.content)),
      _onLongPress(context.onLongPress) {
    setAccessibleName(QStringLiteral("视频"));
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _galleryIndex = galleryIndexOf(_items, messageIdOf(message));
    // Used three times: while the cover loads, when it fails, and on its own when there is no
    // cover. It captures nothing, so the copies kept in the settings stay valid after the
    // constructor returns.
    const auto glyphBox = [](QWidget* p) {
        return new MediaGlyphBox(MediaGlyph::video, px(scaledWidth(kVideoGlyphSize)), MediaBubbleColors::videoGlyph(),
                                 QColor(Qt::transparent), p);
    };
    const VideoPicture picture = videoPictureOf(choice.url, choice.content);
    if (picture.source == VideoPicture::Source::picture) {
        EncryptedImage::Settings settings;
        settings.payload = picture.payload;
        settings.thumbnail = true;
        settings.fit = PictureFit::cover;
        settings.localFileAllowed = _ownPending;
        settings.placeholder = glyphBox;
        settings.errorBuilder = [glyphBox](QWidget* p, const QString&, const QString&) {
            QWidget* box = glyphBox(p);
            box->setAccessibleName(QStringLiteral("视频封面加载失败"));
            return box;
        };
        _picture = new EncryptedImage(settings, this);
        _picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    } else {
        _glyph = glyphBox(this);
    }
    if (const auto progress = mediaUploadProgress(message)) {
        _overlay = new UploadProgressOverlay(*progress, this);
    } else {
        // The mark exists only without an upload, matching _open(), which does nothing while one
        // is running.
        _playMark = new VideoPlayMark(this);
        _playMark->setAccessibleName(QStringLiteral("播放"));
    }
    resize(_box());
}

QSize VideoMessageBubble::_box() const {
    // Unlike the image bubble this passes no loaded size, so the box does not change when the
    // cover arrives.
    const QSizeF box = mediaBubbleBox(_media, mediaBubbleBounds(), scaledWidth(kVideoSquare));
    return {std::max(1, px(box.width())), std::max(1, px(box.height()))};
}

QSize VideoMessageBubble::sizeHint() const { return _box(); }

int VideoMessageBubble::heightForWidth(int width) const { return scaledBox(_box(), width).height(); }

void VideoMessageBubble::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (_picture) _picture->setGeometry(rect());
    // With the play mark in the centre, the video glyph sits above it rather than under it.
    if (_glyph) _glyph->setGeometry(_playMark ? QRect(0, 0, width(), height() * 45 / 100) : rect());
    if (_overlay) _overlay->setGeometry(rect());
    if (_playMark) {
        // The mark has a fixed size, so it is moved to the centre rather than stretched like the
        // others.
        _playMark->move((width() - _playMark->width()) / 2, (height() - _playMark->height()) / 2);
        _playMark->raise();
    }
}

void VideoMessageBubble::paintEvent(QPaintEvent*) {
    // The fill must come before the border or it would paint over it. Each helper uses its own
    // painter, which has ended before the next one begins on the same widget.
    paintMediaFrame(this, MediaBubbleColors::videoBox());
    paintMediaBorder(this);
}

void VideoMessageBubble::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        _open();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void VideoMessageBubble::keyPressEvent(QKeyEvent* event) {
    if (isActivationKey(event)) return _open();
    QWidget::keyPressEvent(event);
}

void VideoMessageBubble::contextMenuEvent(QContextMenuEvent* event) {
    if (!_onLongPress) return QWidget::contextMenuEvent(event);
    _onLongPress();
    event->accept();
}

void VideoMessageBubble::_open() {
    // A foreign path is turned down here, before the gallery is involved at all.
    if (isUploading() || _foreignPath) return;
    openGalleryAt(this, _itemsNow ? _itemsNow() : _items, _message, _ownPending);
}

}  // namespace vontu

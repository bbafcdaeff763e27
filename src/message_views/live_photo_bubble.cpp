/*
 * Shows a still picture that gives way to a video in place while it is held down, and opens the
 * gallery on a short press. The press, the _hold timer and the release drive two flags: _pressed
 * means the left button is down, _holding means the timer has fired and playback was started.
 * Playback reports back through its changed signal, and _refresh then shows or hides the video
 * output over the still. A message with an "uploadProgress" key gets the overlay instead of the
 * badge, and both mouse handlers then pass events on to QWidget.
 */
#include "message_views/live_photo_bubble.h"

#include "media/encrypted_image.h"
#include "media/live_photo_playback.h"
#include "media/media_gallery_viewer.h"
#include "media/video_views.h"
#include "message_views/media_bubble_rules.h"
#include "message_views/small_views.h"
#include "platform/build_settings.h"
#include "platform/clock.h"
#include "platform/pixels.h"
#include "shell/activity_indicator.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/scale_service.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace vontu {

namespace {

// Both constants are design units that go through the scale service before use. This one is the
// side of the square used when the content gives no size.
constexpr double kLiveStillBox = 300;
constexpr double kLiveMaxHeight = 400;

// Stands in for a still that failed to load. The parent must not be null, because its pixel ratio
// picks the icon's resolution.
QWidget* liveStillError(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    // Without this the label would not paint the Window colour set below.
    label->setAutoFillBackground(true);
    QPalette p = label->palette();
    p.setColor(QPalette::Window, AppColors::imagePlaceholder());
    label->setPalette(p);
    label->setPixmap(AppIcons::pixmap(AppIcon::photo, 40, AppColors::white(), parent->devicePixelRatioF()));
    label->setAccessibleName(QStringLiteral("图片加载失败"));
    return label;
}

}  // namespace

QWidget* makeLivePhotoBubble(const QVariantMap& message, const ContentChoice& choice, const MessageContentContext& context,
                             QWidget* parent) {
    return new LivePhotoMessageBubble(message, choice, context, parent);
}

QVariantMap LivePhotoMessageBubble::stillPayload(const QString& url, const QVariantMap& content) {
    return imageThumbnailPayload(url, content, build::ossPublicDomain());
}

LivePhotoMessageBubble::LivePhotoMessageBubble(const QVariantMap& message, const ContentChoice& choice,
                                               const MessageContentContext& context, QWidget* parent)
    : QWidget(parent),
      _message(message),
      _content(choice.content),
      _url(choice.url),
      _items(context.galleryItems),
      _itemsNow(context.galleryItemsNow),
      _own(context.own),
      _playback(new LivePhotoPlayback(this)),
      _hold(context.clock ? new Timer(*context.clock, this) : new Timer(this)) {
    setAccessibleName(QStringLiteral("实况照片"));
    _galleryIndex = galleryIndexOf(_items, messageIdOf(message));
    EncryptedImage::Settings settings;
    settings.payload = stillPayload(_url, _content);
    settings.thumbnail = true;
    settings.fit = PictureFit::cover;
    // Only the user's own pending row names the picked file; a received path is refused.
    settings.localFileAllowed = mayReadLocalMedia(message, _own);
    settings.placeholder = [](QWidget* p) { return new ActivityIndicator(24, QColor(), p); };
    settings.errorBuilder = [](QWidget* p, const QString&, const QString&) { return liveStillError(p); };
    _still = new EncryptedImage(settings, this);
    // Presses on the picture must reach the bubble, which tells a tap from a hold.
    _still->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Created after the still, so it stacks above it and covers it once shown.
    _output = new VideoOutputView(this);
    _output->hide();
    if (message.contains(QStringLiteral("uploadProgress"))) {
        _overlay = new UploadProgressOverlay(message.value(QStringLiteral("uploadProgress")).toDouble(), this);
    } else {
        _badge = new LiveBadge(this);
    }
    _hold->setSingleShot(true);
    _hold->setInterval(kLongPressMs);
    connect(_hold, &Timer::timeout, this, [this] {
        if (!_pressed) return;
        _holding = true;
        // Stays empty unless the content holds a map here, so playback can tell a plain video from
        // one with encryption details.
        const QVariant encrypted = _content.value(QStringLiteral("videoEncrypted"));
        std::optional<QVariantMap> videoEncrypted;
        if (encrypted.typeId() == QMetaType::QVariantMap) videoEncrypted = encrypted.toMap();
        _playback->start(_content.value(QStringLiteral("videoUrl")).toString(), videoEncrypted,
                         mayReadLocalMedia(_message, _own));
    });
    connect(_playback, &LivePhotoPlayback::changed, this, &LivePhotoMessageBubble::_refresh);
}

LivePhotoMessageBubble::~LivePhotoMessageBubble() = default;

bool LivePhotoMessageBubble::videoShown() const {
    // Asks about the output's own show flag, so the answer does not depend on the bubble being on
    // screen.
    return _output->isVisibleTo(this);
}

// Fits the content's size into maxWidth and the height limit, keeping its ratio and never
// enlarging it. With a scale of 1, a 4000x3000 photo and maxWidth 300 give a 300x400 box and a
// result of 300x225; a 100x80 photo stays 100x80.
QSize LivePhotoMessageBubble::_boundedSize(int maxWidth) const {
    const int maxHeight = px(scaledHeight(kLiveMaxHeight));
    const double w = _content.value(QStringLiteral("width")).toDouble();
    const double h = _content.value(QStringLiteral("height")).toDouble();
    QSize natural(px(scaledWidth(kLiveStillBox)), px(scaledWidth(kLiveStillBox)));
    // A missing width or height reads as 0 and keeps the square.
    if (w > 0 && h > 0) natural = QSize(int(w), int(h));
    return natural.scaled(QSize(std::min(maxWidth, natural.width()), std::min(maxHeight, natural.height())),
                          Qt::KeepAspectRatio);
}

QSize LivePhotoMessageBubble::sizeHint() const {
    const QWidget* top = window();
    // window() returns the bubble itself while it has no parent window; half of its own width
    // would then feed back into its hint, so the fixed box is used.
    const int maxWidth = top && top != this ? std::max(120, top->width() / 2) : px(scaledWidth(kLiveStillBox));
    return _boundedSize(maxWidth);
}

int LivePhotoMessageBubble::heightForWidth(int width) const {
    return _boundedSize(width).height();
}

void LivePhotoMessageBubble::_refresh() {
    // Active but not yet ready keeps the still visible, so the user sees no empty frame while the
    // video loads. The badge below follows the active state alone and lights up earlier.
    const bool show = _playback->isActive() && _playback->isReady();
    _output->setPlayer(show ? _playback->player() : nullptr);
    _output->setVisible(show);
    if (_badge) {
        _badge->setActive(_playback->isActive());
        _badge->raise();
    }
}

void LivePhotoMessageBubble::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _still->setGeometry(rect());
    _output->setGeometry(rect());
    if (_overlay) _overlay->setGeometry(rect());
    if (_badge) _badge->move(px(scaledWidth(6)), px(scaledWidth(6)));
}

void LivePhotoMessageBubble::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), AppColors::imagePlaceholder());
}

void LivePhotoMessageBubble::mousePressEvent(QMouseEvent* event) {
    if (_overlay || event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    _pressed = true;
    _holding = false;
    _hold->start();
}

void LivePhotoMessageBubble::mouseReleaseEvent(QMouseEvent* event) {
    // Requiring _pressed drops a release whose press was not taken here or was cancelled by
    // hideEvent.
    if (_overlay || event->button() != Qt::LeftButton || !_pressed) return QWidget::mouseReleaseEvent(event);
    _pressed = false;
    _hold->stop();
    // Released after 200 ms, the timer is stopped before it fires and the gallery opens. Released
    // after 700 ms, playback stops and no gallery opens.
    if (_holding) {
        _holding = false;
        _playback->stop();
        return;
    }
    _openGallery();
}

void LivePhotoMessageBubble::hideEvent(QHideEvent* event) {
    // Scrolled away or closed during a press: no release will come.
    _pressed = false;
    // With both flags cleared, the row is idle when it is shown again.
    _holding = false;
    _hold->stop();
    _playback->stop();
    QWidget::hideEvent(event);
}

void LivePhotoMessageBubble::_openGallery() {
    // The list as it is now: pages loaded since the row was built move the indexes.
    std::vector<GalleryMediaItem> items = _itemsNow ? _itemsNow() : _items;
    if (items.empty()) return;
    GalleryViewerRequest request;
    // Computed from the list being handed over, not taken from _galleryIndex, and before the list
    // is moved away on the next line.
    request.initialIndex = galleryIndexOf(items, messageIdOf(_message));
    request.items = std::move(items);
    request.source = this;
    MediaGalleryViewer::open(this, std::move(request));
}

}  // namespace vontu

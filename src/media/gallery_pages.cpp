/*
 * Builds the picture and live-photo pages of the gallery. GalleryImagePage puts an EncryptedImage
 * into a ZoomPanView and passes the view's gestures on as its own signals. LivePhotoPage stacks a
 * video output and a badge over such a page: a long press on the still starts the playback, the
 * release stops it, and each change reported by the playback runs _refresh, which alone decides
 * whether the video covers the still.
 */
#include "media/gallery_pages.h"

#include "media/encrypted_image.h"
#include "media/live_photo_playback.h"
#include "media/video_views.h"
#include "media/zoom_pan_view.h"
#include "shell/activity_indicator.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"

#include <QLabel>
#include <QMouseEvent>

namespace vontu {

namespace {

constexpr double kGalleryMaxScale = 5.0;

// Takes its pixel ratio from the parent so the symbol is sharp on high-density screens.
QWidget* galleryErrorSymbol(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(AppIcons::pixmap(AppIcon::photo, 48, AppColors::white(), parent->devicePixelRatioF()));
    label->setAccessibleName(QStringLiteral("图片加载失败"));
    return label;
}

}  // namespace

QVariantMap galleryItemPayload(const GalleryMediaItem& item) {
    QVariantMap payload{{QStringLiteral("url"), item.url}};
    if (item.thumbnailUrl) payload.insert(QStringLiteral("thumbnailUrl"), *item.thumbnailUrl);
    if (item.encrypted) payload.insert(QStringLiteral("encrypted"), *item.encrypted);
    return payload;
}

GalleryImagePage::GalleryImagePage(const GalleryMediaItem& item, bool localFileAllowed, QWidget* parent)
    : QWidget(parent) {
    setAccessibleName(QStringLiteral("图片"));
    EncryptedImage::Settings settings;
    settings.payload = galleryItemPayload(item);
    // The page asks for the full picture, not the thumbnail, since it can be enlarged up to
    // kGalleryMaxScale.
    settings.thumbnail = false;
    settings.fit = PictureFit::contain;
    settings.localFileAllowed = localFileAllowed;
    settings.placeholder = [](QWidget* p) { return new ActivityIndicator(64, AppColors::white(), p); };
    settings.errorBuilder = [](QWidget* p, const QString&, const QString&) { return galleryErrorSymbol(p); };
    _picture = new EncryptedImage(settings);
    // The size passed here is from before any layout; resizeEvent gives the view its real base
    // size.
    _zoom = new ZoomPanView(_picture, size(), 1.0, kGalleryMaxScale, this);
    connect(_zoom, &ZoomPanView::tapped, this, &GalleryImagePage::tapped);
    connect(_zoom, &ZoomPanView::longPressed, this, [this] { emit longPressed(); });
    connect(_zoom, &ZoomPanView::contextRequested, this, [this] { emit contextRequested(); });
    // The filter is how the page learns of mouse releases, which pressReleased reports.
    _zoom->installEventFilter(this);
}

bool GalleryImagePage::eventFilter(QObject* watched, QEvent* event) {
    // The release is only observed and still reaches the view, which needs it for its own
    // gestures. The signal follows every mouse release, also after a plain tap, so a receiver must
    // accept one without a long press before it.
    if (watched == _zoom && event->type() == QEvent::MouseButtonRelease) emit pressReleased();
    return QWidget::eventFilter(watched, event);
}

void GalleryImagePage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _zoom->setGeometry(rect());
    // The base size has to follow the page along with the geometry, or the picture would still be
    // fitted to the old size.
    _zoom->setBaseSize(size());
}

// The item is copied because the video address and its encryption data are read only when a long
// press comes, long after construction.
LivePhotoPage::LivePhotoPage(const GalleryMediaItem& item, bool localFileAllowed, QWidget* parent)
    : QWidget(parent), _item(item), _localAllowed(localFileAllowed) {
    setAccessibleName(QStringLiteral("实况照片"));
    _still = new GalleryImagePage(item, localFileAllowed, this);
    // Created after the still, the output lies above it and covers it when shown, so it starts
    // hidden.
    _output = new VideoOutputView(this);
    _output->hide();
    _badge = new LiveBadge(this);
    _playback = new LivePhotoPlayback(this);
    connect(_still, &GalleryImagePage::tapped, this, &LivePhotoPage::tapped);
    connect(_still, &GalleryImagePage::longPressed, this,
            [this] { _playback->start(_item.videoUrl.value_or(QString()), _item.videoEncrypted, _localAllowed); });
    connect(_still, &GalleryImagePage::pressReleased, _playback, &LivePhotoPlayback::stop);
    connect(_playback, &LivePhotoPlayback::changed, this, &LivePhotoPage::_refresh);
}

LivePhotoPage::~LivePhotoPage() = default;

// Asks about visibility relative to this page, so the answer holds even while the page itself is
// not on screen.
bool LivePhotoPage::videoShown() const {
    return _output->isVisibleTo(this);
}

// Until the playback is both active and ready the output stays hidden without a player, so the
// still remains visible instead of an empty surface. The badge already turns active when the
// playback does, and is raised to stay above the video.
void LivePhotoPage::_refresh() {
    const bool show = _playback->isActive() && _playback->isReady();
    _output->setPlayer(show ? _playback->player() : nullptr);
    _output->setVisible(show);
    _badge->setActive(_playback->isActive());
    _badge->raise();
}

void LivePhotoPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Still and video share the full page area, so one takes the other's place without a shift.
    _still->setGeometry(rect());
    _output->setGeometry(rect());
    _badge->move(16, 64);
}

void LivePhotoPage::hideEvent(QHideEvent* event) {
    // Paged away during a press: no release will come.
    _playback->stop();
    QWidget::hideEvent(event);
}

}  // namespace vontu

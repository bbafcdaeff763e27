/*
 * Shows a list of pictures, live photos and videos one page at a time, with a top bar and a bottom
 * panel that a tap hides or shows. GalleryPlayers holds the current index and the video players,
 * and the viewer reads both from it. A page change goes through goToPage, which moves the players
 * first and then updates pages, overlays and thumbnail strip. Saving, code recognition and the
 * sheets are coroutines that may outlive the viewer, so they check a QPointer before touching it
 * again. The first show can start a short flight of the source picture.
 */
#include "media/media_gallery_viewer.h"

#include "contacts/qr_recognition.h"
#include "media/gallery_pages.h"
#include "media/gallery_players.h"
#include "media/gallery_thumbnails.h"
#include "media/media_album_saver.h"
#include "media/video_views.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/pixels.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_navigator.h"
#include "shell/app_text_styles.h"
#include "shell/app_toast.h"
#include "shell/bottom_sheet.h"
#include "shell/navigator.h"
#include "shell/route.h"
#include "shell/scale_service.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

#include <algorithm>

namespace vontu {

namespace {

constexpr int kThumbEdge = 96;
constexpr int kThumbGap = 12;
constexpr int kTopBarHeight = 56;

// The white panel swallows taps on its background so they never reach the page below.
class GalleryPanel final : public QWidget {
public:
    explicit GalleryPanel(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("galleryPanel"));
        // A plain QWidget subclass paints no style sheet background without this attribute.
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet(QStringLiteral("#galleryPanel{background:white;border-top-left-radius:16px;"
                                     "border-top-right-radius:16px;}"));
    }

protected:
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
};

// The top bar's darkening gradient.
class GalleryTopBar final : public QWidget {
public:
    explicit GalleryTopBar(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient g(0, 0, 0, height());
        QColor top = AppColors::black();
        top.setAlphaF(0.6);
        QColor bottom = AppColors::black();
        bottom.setAlphaF(0.0);
        g.setColorAt(0, top);
        g.setColorAt(1, bottom);
        p.fillRect(rect(), g);
    }
};

}  // namespace

MediaGalleryViewer::MediaGalleryViewer(GalleryViewerRequest request, QWidget* parent)
    : QWidget(parent), _items(request.items), _onLocate(std::move(request.onLocate)), _ownFileIds(request.ownFileIds) {
    setAccessibleName(QStringLiteral("图片与视频"));
    setFocusPolicy(Qt::StrongFocus);
    const int start = std::clamp(request.initialIndex, 0, std::max(0, itemCount() - 1));
    _players = new GalleryPlayers(_items, start, _ownFileIds, this);
    connect(_players, &GalleryPlayers::indexChanged, this, &MediaGalleryViewer::_refreshIndex);

    _pageArea = new QWidget(this);

    _topBar = new GalleryTopBar(this);
    auto* top = new QHBoxLayout(_topBar);
    top->setContentsMargins(16, 8, 16, 8);
    _close = new QPushButton(_topBar);
    _close->setAccessibleName(QStringLiteral("关闭"));
    _close->setIcon(QIcon(AppIcons::pixmap(AppIcon::close, 18, AppColors::white())));
    _close->setFixedSize(36, 36);
    _close->setStyleSheet(QStringLiteral("QPushButton{border:none;border-radius:18px;background:rgba(255,255,255,31);}"));
    connect(_close, &QPushButton::clicked, this, [this] { AppNavigator::back(this); });
    _position = new QLabel(_topBar);
    _position->setFont(AppTextStyles::medium16().font);
    _position->setStyleSheet(QStringLiteral("color:white;"));
    top->addWidget(_close);
    top->addSpacing(12);
    top->addWidget(_position);
    top->addStretch(1);
    if (_onLocate) {
        _locate = new QPushButton(QStringLiteral("定位到聊天"), _topBar);
        _locate->setAccessibleName(QStringLiteral("定位到聊天"));
        _locate->setFlat(true);
        _locate->setStyleSheet(QStringLiteral("QPushButton{color:white;border:none;padding:6px;}"));
        connect(_locate, &QPushButton::clicked, this, &MediaGalleryViewer::locateCurrent);
        top->addWidget(_locate);
    }

    _panel = new GalleryPanel(this);
    applyCardShadow(_panel);
    auto* column = new QVBoxLayout(_panel);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(10);
    _seekBar = new VideoSeekBar(VideoSeekBar::Look::gallery, _panel);
    column->addWidget(_seekBar);
    const int edge = px(scaledWidth(kThumbEdge));
    _thumbnails = new GalleryThumbnailModel(_items, _ownFileIds, edge * 2, this);
    _strip = new QListView(_panel);
    _strip->setAccessibleName(QStringLiteral("缩略图"));
    _strip->setModel(_thumbnails);
    _strip->setItemDelegate(new GalleryThumbnailDelegate(edge, px(scaledWidth(kThumbGap)), _strip));
    _strip->setFlow(QListView::LeftToRight);
    _strip->setWrapping(false);
    _strip->setUniformItemSizes(true);
    // _scrollThumbnailTo sets the scroll bar in pixels, which needs this mode; per item, the same
    // value would count items.
    _strip->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    _strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _strip->setFrameShape(QFrame::NoFrame);
    _strip->setFixedHeight(edge + 2);
    _strip->setSelectionMode(QAbstractItemView::NoSelection);
    // Clicks on the strip leave the keyboard focus with the viewer, whose keyPressEvent does the
    // paging.
    _strip->setFocusPolicy(Qt::NoFocus);
    connect(_strip, &QListView::clicked, this, [this](const QModelIndex& index) { goToPage(index.row()); });
    column->addWidget(_strip);
    column->addWidget(makeMediaDivider(QSize(0, 1), _panel));
    auto* actions = new QHBoxLayout;
    _save = mediaActionButton(QStringLiteral("保存"), AppIcon::download, _panel);
    _qr = mediaActionButton(QStringLiteral("识别二维码"), AppIcon::search, _panel);
    _more = mediaActionButton(QStringLiteral("更多"), AppIcon::add, _panel);
    actions->addWidget(_save);
    actions->addWidget(_qr);
    actions->addWidget(_more);
    column->addLayout(actions);
    connect(_save, &QToolButton::clicked, this, [this] { fireAndForget(saveToAlbum(), QStringLiteral("MediaGallery.save")); });
    connect(_qr, &QToolButton::clicked, this, [this] { fireAndForget(recognizeQrCode(), QStringLiteral("MediaGallery.qr")); });
    connect(_more, &QToolButton::clicked, this, &MediaGalleryViewer::showMoreSheet);

    // Pages are built before the players start, so a state change signalled by start() already
    // finds its view. The overlays come last because they read the players' state.
    _thumbnails->setCurrent(start);
    _buildPagesAround(start);
    _players->start();
    _refreshOverlays();

    // Taken now, while the source is still shown: once the viewer is pushed it is covered.
    QWidget* source = request.source;
    // No flight for a video or for a source that is hidden or wholly clipped: _flightPicture then
    // stays null, which showEvent checks.
    if (source && source->isVisible() && !source->visibleRegion().isEmpty() && start < itemCount() &&
        !_items[start].isVideo) {
        _flightPicture = source->grab();
        // Kept in global coordinates, as the viewer has no place on screen yet; _startFlight maps
        // it back.
        _flightFrom = QRect(source->mapToGlobal(QPoint(0, 0)), source->size());
    }
}

MediaGalleryViewer::~MediaGalleryViewer() {
    // The pages go before the players they show.
    for (auto& [index, page] : _pages) delete page;
    _pages.clear();
}

// The viewer is created without a parent, so every way out must hand it on or dispose of it:
// AppNavigator takes it on a wide layout, the nearest navigator otherwise, and with no navigator
// it is deleted.
void MediaGalleryViewer::open(const QWidget* context, GalleryViewerRequest request) {
    auto* viewer = new MediaGalleryViewer(std::move(request));
    if (isWideLayout(context)) {
        AppNavigator::openPage(context, viewer);
        return;
    }
    if (Navigator* navigator = Navigator::of(context)) {
        navigator->push(AppRoutes::page(viewer));
        return;
    }
    viewer->deleteLater();
}

int MediaGalleryViewer::currentIndex() const {
    return _players->currentIndex();
}

int MediaGalleryViewer::itemCount() const {
    return static_cast<int>(_items.size());
}

QString MediaGalleryViewer::positionText() const {
    return QStringLiteral("%1 / %2").arg(currentIndex() + 1).arg(itemCount());
}

QWidget* MediaGalleryViewer::pageView(int index) const {
    const auto it = _pages.find(index);
    return it == _pages.end() ? nullptr : it->second;
}

// An index outside the list does nothing, so arrow keys and swipes stop at both ends without a
// check of their own. The players move first: currentIndex() comes from them, and the layout and
// overlays that follow read it.
void MediaGalleryViewer::goToPage(int index) {
    if (index < 0 || index >= itemCount() || index == currentIndex()) return;
    _players->onPageChanged(index);
    _thumbnails->setCurrent(index);
    _buildPagesAround(index);
    _refreshOverlays();
    _scrollThumbnailTo(index);
}

// Keeps pages just for the index and its direct neighbours, so their number does not grow with the
// list. Going from 3 to 4 deletes page 2, keeps 3 and 4 and builds 5; a jump from 0 to 8 replaces
// them all.
void MediaGalleryViewer::_buildPagesAround(int index) {
    for (auto it = _pages.begin(); it != _pages.end();) {
        if (std::abs(it->first - index) > 1) {
            delete it->second;
            it = _pages.erase(it);
        } else {
            ++it;
        }
    }
    for (int i = index - 1; i <= index + 1; ++i) {
        if (i < 0 || i >= itemCount() || _pages.count(i)) continue;
        _pages[i] = _makePage(i);
    }
    _layoutPages();
    // A new video page knows nothing of a player that is already loaded, so its state is set here
    // and not left to the next signal. _refreshIndex must not add or remove pages while this loop
    // walks them.
    for (auto& [i, page] : _pages) _refreshIndex(i);
}

QWidget* MediaGalleryViewer::_makePage(int index) {
    const GalleryMediaItem& item = _items[index];
    const bool local = _ownFileIds.contains(item.id);
    if (item.isVideo) {
        auto* view = new VideoView([this] { toggleOverlays(); }, [this, index] { _players->retryVideo(index); }, _pageArea);
        return view;
    }
    if (item.isLivePhoto) {
        auto* page = new LivePhotoPage(item, local, _pageArea);
        connect(page, &LivePhotoPage::tapped, this, &MediaGalleryViewer::toggleOverlays);
        return page;
    }
    auto* page = new GalleryImagePage(item, local, _pageArea);
    connect(page, &GalleryImagePage::tapped, this, &MediaGalleryViewer::toggleOverlays);
    connect(page, &GalleryImagePage::longPressed, this, &MediaGalleryViewer::showImageSheet);
    connect(page, &GalleryImagePage::contextRequested, this, &MediaGalleryViewer::showImageSheet);
    return page;
}

// The cast gives null for an index without a page and for a picture page alike, so both are passed
// over.
void MediaGalleryViewer::_refreshIndex(int index) {
    if (auto* video = qobject_cast<VideoView*>(pageView(index)))
        video->setState(_players->playerAt(index), _players->isReady(index), _players->isFailed(index));
    if (index == currentIndex()) _refreshOverlays();
}

void MediaGalleryViewer::_layoutPages() {
    _pageArea->setGeometry(rect());
    for (auto& [i, page] : _pages) {
        page->setGeometry(_pageArea->rect());
        page->setVisible(i == currentIndex());
    }
}

void MediaGalleryViewer::toggleOverlays() {
    _overlaysVisible = !_overlaysVisible;
    _refreshOverlays();
}

void MediaGalleryViewer::_refreshOverlays() {
    _position->setText(positionText());
    _topBar->setVisible(_overlaysVisible);
    _panel->setVisible(_overlaysVisible);
    const int index = currentIndex();
    const GalleryMediaItem& item = _items[index];
    MediaPlayer* player = _players->playerAt(index);
    // The seek bar needs all three: a video, marked ready, with a player still held. Otherwise it
    // is given null, so that it is not left with the player of the page before.
    const bool bar = item.isVideo && _players->isReady(index) && player;
    // The bar follows the player held for the current index now.
    _seekBar->setPlayer(bar ? player : nullptr);
    _seekBar->setVisible(bar);
    _qr->setVisible(!item.isVideo);
    if (_overlaysVisible) {
        _topBar->raise();
        _panel->raise();
    }
    // Showing or hiding the seek bar can change the panel's height hint, so the geometry is worked
    // out again. Null marks a call without a real resize. resizeEvent must not call back into
    // _refreshOverlays, or the two would recurse without end.
    resizeEvent(nullptr);
}

// Centres the thumbnail in the strip, as far as the ends allow. With an edge of 96 and a gap of 12
// a step is 108: index 5 in a strip 600 wide gives 540 - 300 + 54 = 294, while index 0 gives -246
// and is clamped to 0. The step must keep to the edge and gap handed to the delegate.
void MediaGalleryViewer::_scrollThumbnailTo(int index) {
    QScrollBar* bar = _strip->horizontalScrollBar();
    const int step = px(scaledWidth(kThumbEdge)) + px(scaledWidth(kThumbGap));
    const int target = index * step - _strip->viewport()->width() / 2 + step / 2;
    bar->setValue(std::clamp(target, 0, bar->maximum()));
}

void MediaGalleryViewer::resizeEvent(QResizeEvent* event) {
    if (event) QWidget::resizeEvent(event);
    _layoutPages();
    _topBar->setGeometry(0, 0, width(), kTopBarHeight);
    const int panelHeight = _panel->sizeHint().height();
    _panel->setGeometry(0, height() - panelHeight, width(), panelHeight);
}

void MediaGalleryViewer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), AppColors::black());
}

// The strip is scrolled here because its viewport may not have its real width before the first
// show. The flight starts once: _startFlight empties _flightPicture, so a later show finds nothing
// to fly.
void MediaGalleryViewer::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    setFocus(Qt::OtherFocusReason);
    _scrollThumbnailTo(currentIndex());
    if (!_flightPicture.isNull()) _startFlight();
}

namespace {

// The picture in flight, drawn stretched to wherever the flight has got to.
class FlightView final : public QWidget {
public:
    FlightView(QPixmap picture, QWidget* parent) : QWidget(parent), _picture(std::move(picture)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawPixmap(rect(), _picture);
    }

private:
    QPixmap _picture;
};

}  // namespace

// Sets up the flight from the source's place to the centre of the page area, at the largest size
// that keeps the picture's shape. A 200 x 100 picture in an area of 1000 x 800 ends at 1000 x 500,
// 150 below the top.
void MediaGalleryViewer::_startFlight() {
    const QPixmap picture = std::exchange(_flightPicture, QPixmap());
    const QSize size = picture.deviceIndependentSize().toSize().scaled(_pageArea->size(), Qt::KeepAspectRatio);
    _flightTo = QRect(QPoint(0, 0), size);
    _flightTo.moveCenter(_pageArea->geometry().center());
    _flight = new FlightView(picture, this);
    _flight->setGeometry(QRect(mapFromGlobal(_flightFrom.topLeft()), _flightFrom.size()));
    _flight->show();
    _flight->raise();
    _flightStartMs = Clock::instance().monotonicMs();
    _flightTimer = new Timer(this);
    _flightTimer->setInterval(16);
    connect(_flightTimer, &Timer::timeout, this, &MediaGalleryViewer::_stepFlight);
    _flightTimer->start();
}

// Progress comes from the clock, not from counted ticks, so late ticks skip ahead and the flight
// still lasts about kFlightMs.
void MediaGalleryViewer::_stepFlight() {
    if (!_flight) return;
    const double t = std::clamp(double(Clock::instance().monotonicMs() - _flightStartMs) / kFlightMs, 0.0, 1.0);
    if (t >= 1.0) {
        _flightTimer->stop();
        // The timer is in the middle of its own timeout signal, so it is deleted later, not at
        // once.
        _flightTimer->deleteLater();
        _flightTimer = nullptr;
        delete _flight;
        return;
    }
    // Halfway in time, t = 0.5 gives e = 1 - 0.125 = 0.875; an x going from 100 to 500 then stands
    // at 450.
    const double e = 1.0 - std::pow(1.0 - t, 3);  // fast out, settling in
    const QRect from(mapFromGlobal(_flightFrom.topLeft()), _flightFrom.size());
    auto mix = [e](int a, int b) { return int(std::lround(a + (b - a) * e)); };
    _flight->setGeometry(QRect(QPoint(mix(from.x(), _flightTo.x()), mix(from.y(), _flightTo.y())),
                               QSize(mix(from.width(), _flightTo.width()), mix(from.height(), _flightTo.height()))));
}

void MediaGalleryViewer::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape: AppNavigator::back(this); return;
    case Qt::Key_Left: goToPage(currentIndex() - 1); return;
    case Qt::Key_Right: goToPage(currentIndex() + 1); return;
    default: QWidget::keyPressEvent(event);
    }
}

void MediaGalleryViewer::wheelEvent(QWheelEvent* event) {
    // A sideways swipe of the touchpad pages.
    const QPoint delta = event->angleDelta();
    // Needs a mainly horizontal movement of at least 120, one standard wheel notch in Qt's units.
    // A delta of (-120, 30) goes to the next page, (120, 30) to the one before; vertical turns
    // pass to the base class.
    if (std::abs(delta.x()) > std::abs(delta.y()) && std::abs(delta.x()) >= 120) {
        goToPage(currentIndex() + (delta.x() < 0 ? 1 : -1));
        event->accept();
        return;
    }
    QWidget::wheelEvent(event);
}

// The item is copied before the wait, so paging on while the save runs does not change what is
// saved. The viewer may also be closed by then, hence the check before the toast.
QCoro::Task<> MediaGalleryViewer::saveToAlbum() {
    QPointer<MediaGalleryViewer> self(this);
    const GalleryMediaItem item = _items[currentIndex()];
    AlbumSaveItem save;
    save.url = item.url;
    save.isVideo = item.isVideo;
    save.encrypted = item.encrypted;
    save.saveExtension = gallerySaveExtension(item).value_or(QString());
    save.localFileAllowed = _ownFileIds.contains(item.id);
    const AlbumSaveOutcome outcome = co_await saveGalleryItemToAlbum(save);
    if (!self) co_return;
    AppToast::show(this, outcome.toast, outcome.ok ? AppToastType::info : AppToastType::error);
}

QCoro::Task<> MediaGalleryViewer::recognizeQrCode() {
    QPointer<MediaGalleryViewer> self(this);
    const GalleryMediaItem item = _items[currentIndex()];
    const QrRecognition::Result result = co_await QrRecognition::recognizeGalleryItem(
        item.url, item.isVideo, item.encrypted.value_or(QVariantMap()), gallerySaveExtension(item).value_or(QString()));
    if (!self) co_return;
    // Recognised text is handed to handleText with a guarded pointer, as that call can wait too;
    // other outcomes end in a toast, or silently when messageFor has no text for them.
    if (result.outcome == QrRecognition::Outcome::text) {
        co_await QrRecognition::handleText(QPointer<QObject>(self.data()), result.text);
        co_return;
    }
    const QString message = QrRecognition::messageFor(result.outcome);
    if (!message.isEmpty()) AppToast::show(this, message, AppToastType::info);
}

void MediaGalleryViewer::showMoreSheet() {
    fireAndForget(_runSheet(this, false), QStringLiteral("MediaGallery.more"));
}

void MediaGalleryViewer::showImageSheet() {
    if (_items[currentIndex()].isVideo) return;
    fireAndForget(_runSheet(this, true), QStringLiteral("MediaGallery.imageSheet"));
}

// The choice is a row number, so it depends on the rows added: the image sheet has 0 recognise, 1
// save, 2 cancel, the other 0 save, 1 cancel. Cancel matches no branch and simply ends. The viewer
// comes in as a QPointer because it can go while the sheet is open.
QCoro::Task<> MediaGalleryViewer::_runSheet(QPointer<MediaGalleryViewer> self, bool imageSheet) {
    QList<BottomSheetRow> rows;
    if (imageSheet) rows << BottomSheetRow{AppIcon::search, AppColors::textPrimary(), QStringLiteral("识别图中二维码")};
    rows << BottomSheetRow{AppIcon::download, AppColors::textPrimary(), QStringLiteral("保存到电脑")};
    rows << BottomSheetRow{AppIcon::close, AppColors::textSecondary(), QStringLiteral("取消")};
    QCoro::Task<std::optional<int>> sheet = showBottomSheet(self, rows);
    const std::optional<int> choice = co_await sheet;
    if (!self || !choice) co_return;
    const int save = imageSheet ? 1 : 0;
    if (imageSheet && *choice == 0) co_await self->recognizeQrCode();
    else if (*choice == save) co_await self->saveToAlbum();
}

// Id and callback are copied first, since leaving the page can destroy the viewer; after the
// navigation just these copies may be used. The callback runs last, once the viewer has been told
// to leave.
void MediaGalleryViewer::locateCurrent() {
    const QString id = _items[currentIndex()].id;
    auto locate = _onLocate;
    if (Navigator* navigator = Navigator::of(this); navigator && navigator->routeCount() > 1 && !isWideLayout(this)) {
        navigator->pop(QVariant(id));
    } else {
        AppNavigator::back(this);
    }
    if (locate) locate(id);
}

}  // namespace vontu

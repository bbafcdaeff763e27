/*
 * Shows a list of picture addresses over black, one page at a time, and lets the user save a
 * picture or read a QR code from it. The constructor and goToPage() both end in
 * _buildPagesAround(), which drops distant pages, creates missing neighbours and refreshes the
 * counter. Taps and long presses come back from the pages as signals. Saving, recognising and the
 * action sheet are coroutines that can outlive the widget, so they hold a QPointer and test it
 * after waiting, before they touch the viewer.
 */
#include "media/image_viewer.h"

#include "contacts/qr_recognition.h"
#include "diagnostics/app_log.h"
#include "media/encrypted_image.h"
#include "media/plain_download.h"
#include "media/picture_cache.h"
#include "media/zoom_pan_view.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/photo_album.h"
#include "shell/activity_indicator.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_navigator.h"
#include "shell/app_text_styles.h"
#include "shell/app_toast.h"
#include "shell/bottom_sheet.h"
#include "shell/navigator.h"
#include "shell/route.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>

namespace vontu {

namespace {

constexpr double kViewerMinScale = 0.9;
constexpr double kViewerMaxScale = 3.0;

QToolButton* viewerAction(const QString& label, AppIcon icon, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(label);
    button->setAccessibleName(label);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIcon(QIcon(AppIcons::pixmap(icon, 20, AppColors::white())));
    button->setStyleSheet(QStringLiteral("QToolButton{color:white;border:none;padding:10px 18px;}"));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

// The index is clamped into the list: with three images, 7 becomes 2 and -1 becomes 0, and an
// empty list gives 0. _current is computed from _images, so _images must stay declared before it.
// The pages are built last because _buildPagesAround() uses the counter, the close button and the
// bar created here.
ImageViewer::ImageViewer(QStringList images, int initialIndex, QWidget* parent)
    : QWidget(parent), _images(std::move(images)), _current(std::clamp(initialIndex, 0, int(std::max<qsizetype>(0, _images.size() - 1)))) {
    setAccessibleName(QStringLiteral("图片查看"));
    setFocusPolicy(Qt::StrongFocus);
    _pageArea = new QWidget(this);
    _closeButton = new QPushButton(this);
    _closeButton->setAccessibleName(QStringLiteral("关闭"));
    _closeButton->setIcon(QIcon(AppIcons::pixmap(AppIcon::close, 18, AppColors::white())));
    _closeButton->setFixedSize(36, 36);
    _closeButton->setStyleSheet(QStringLiteral("QPushButton{border:none;border-radius:18px;background:rgba(255,255,255,31);}"));
    connect(_closeButton, &QPushButton::clicked, this, &ImageViewer::_close);
    _counter = new QLabel(this);
    _counter->setAlignment(Qt::AlignCenter);
    _counter->setFont(AppTextStyles::medium15().font);
    _counter->setStyleSheet(QStringLiteral("color:white;background:rgba(255,255,255,38);border-radius:12px;padding:2px 12px;"));
    _bottom = new QWidget(this);
    _bottom->setObjectName(QStringLiteral("viewerBar"));
    _bottom->setAttribute(Qt::WA_StyledBackground);
    _bottom->setStyleSheet(QStringLiteral("#viewerBar{background:rgba(255,255,255,38);border:1px solid rgba(255,255,255,51);"
                                          "border-radius:24px;}"));
    auto* row = new QHBoxLayout(_bottom);
    row->setContentsMargins(4, 0, 4, 0);
    _save = viewerAction(QStringLiteral("保存"), AppIcon::download, _bottom);
    auto* divider = new QWidget(_bottom);
    divider->setFixedSize(1, 20);
    divider->setStyleSheet(QStringLiteral("background:rgba(255,255,255,64);"));
    _qr = viewerAction(QStringLiteral("识别"), AppIcon::search, _bottom);
    row->addWidget(_save);
    row->addWidget(divider);
    row->addWidget(_qr);
    // _current is read at the click, so the bar acts on the page shown at that moment; value()
    // gives an empty address instead of failing when the list is empty.
    connect(_save, &QToolButton::clicked, this, [this] {
        fireAndForget(saveImageToAlbum(_images.value(_current)), QStringLiteral("ImageViewer.save"));
    });
    connect(_qr, &QToolButton::clicked, this, [this] {
        fireAndForget(recognizeQrCode(_images.value(_current)), QStringLiteral("ImageViewer.qr"));
    });
    _buildPagesAround(_current);
}

// The viewer is created without a parent: it is handed to the navigator's route or, when the
// context has no navigator, scheduled for deletion. An empty list opens nothing.
void ImageViewer::open(const QWidget* context, QStringList images, int initialIndex) {
    if (images.isEmpty()) return;
    auto* viewer = new ImageViewer(std::move(images), initialIndex);
    if (Navigator* navigator = Navigator::of(context)) {
        navigator->push(AppRoutes::page(viewer));
        return;
    }
    viewer->deleteLater();
}

QString ImageViewer::counterText() const {
    return QStringLiteral("%1 / %2").arg(_current + 1).arg(_images.size());
}

// isVisibleTo() asks whether the counter would show once the viewer does, so the answer holds even
// before the viewer itself is on screen.
bool ImageViewer::counterShown() const {
    return _counter->isVisibleTo(this);
}

QWidget* ImageViewer::pageView(int index) const {
    const auto it = _pages.find(index);
    return it == _pages.end() ? nullptr : it->second;
}

// Indexes outside the list are ignored, so the arrow keys simply stop at either end and do not
// wrap round.
void ImageViewer::goToPage(int index) {
    if (index < 0 || index >= _images.size() || index == _current) return;
    _current = index;
    _buildPagesAround(index);
}

void ImageViewer::_buildPagesAround(int index) {
    // Moving from index 2 to 3 in a list of six deletes the view of 1, keeps 2 and 3 as they are
    // and creates 4 further down. erase() already returns the next entry, so the loop must not
    // advance after it.
    for (auto it = _pages.begin(); it != _pages.end();) {
        if (std::abs(it->first - index) > 1) {
            delete it->second;
            it = _pages.erase(it);
        } else {
            ++it;
        }
    }
    for (int i = index - 1; i <= index + 1; ++i) {
        if (i < 0 || i >= _images.size() || _pages.count(i)) continue;
        EncryptedImage::Settings settings;
        settings.payload = {{QStringLiteral("url"), _images[i]}};
        settings.fit = PictureFit::contain;
        settings.placeholder = [](QWidget* p) { return new ActivityIndicator(48, AppColors::white(), p); };
        settings.errorBuilder = [](QWidget* p, const QString&, const QString&) {
            auto* label = new QLabel(p);
            label->setAlignment(Qt::AlignCenter);
            label->setPixmap(AppIcons::pixmap(AppIcon::photo, 48, AppColors::white(), p->devicePixelRatioF()));
            label->setAccessibleName(QStringLiteral("图片加载失败"));
            return label;
        };
        auto* zoom = new ZoomPanView(new EncryptedImage(settings), size(), kViewerMinScale, kViewerMaxScale, _pageArea);
        zoom->setAccessibleName(QStringLiteral("图片 %1").arg(i + 1));
        connect(zoom, &ZoomPanView::tapped, this, &ImageViewer::_close);
        // i is captured by value, so the sheet concerns the page that was pressed, whatever
        // _current is by then.
        connect(zoom, &ZoomPanView::longPressed, this, [this, i] { showSheet(i); });
        connect(zoom, &ZoomPanView::contextRequested, this, [this, i] { showSheet(i); });
        _pages[i] = zoom;
    }
    // A child added to a parent already on screen stays hidden until it is shown, so new pages
    // need the explicit setVisible() as much as the kept ones. Just the current page ends up
    // visible.
    for (auto& [i, page] : _pages) {
        page->setGeometry(rect());
        page->setBaseSize(size());
        page->setVisible(i == _current);
    }
    _counter->setText(counterText());
    _counter->setVisible(_images.size() >= 2);
    // The label must take the size of its new text before it is centred: "10 / 12" is wider than
    // "9 / 12". The null event then asks resizeEvent() for the placement of the controls alone,
    // since the pages were sized just above.
    _counter->adjustSize();
    resizeEvent(nullptr);
}

void ImageViewer::resizeEvent(QResizeEvent* event) {
    if (event) {
        QWidget::resizeEvent(event);
        for (auto& [i, page] : _pages) {
            page->setGeometry(rect());
            page->setBaseSize(size());
        }
    }
    _pageArea->setGeometry(rect());
    _closeButton->move(16, 12);
    _counter->move((width() - _counter->width()) / 2, 18);
    _bottom->adjustSize();
    _bottom->move((width() - _bottom->width()) / 2, height() - _bottom->height() - 32);
    // The page area spans the whole window, so the controls are raised above it to stay visible
    // and receive clicks.
    _closeButton->raise();
    _counter->raise();
    _bottom->raise();
}

void ImageViewer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), AppColors::black());
}

void ImageViewer::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Without the focus, the arrow keys and Escape would not reach keyPressEvent() until the user
    // clicked into the viewer.
    setFocus(Qt::OtherFocusReason);
}

void ImageViewer::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape: _close(); return;
    case Qt::Key_Left: goToPage(_current - 1); return;
    case Qt::Key_Right: goToPage(_current + 1); return;
    default: QWidget::keyPressEvent(event);
    }
}

void ImageViewer::_close() {
    AppNavigator::back(this);
}

// The address is a by-value parameter, so it lives in the coroutine frame while the download and
// the save are awaited. Nothing here stops the save when the viewer closes in the meantime; just
// the toast is dropped.
QCoro::Task<> ImageViewer::saveImageToAlbum(QString url) {
    QPointer<ImageViewer> self(this);
    const PlainDownload fetched = co_await plainDownload(plainDownloadClient(), QUrl(url), PictureCache::kMaxFileBytes);
    bool ok = fetched.ok();
    if (ok) {
        const PhotoAlbumResult saved =
            co_await PhotoAlbum::saveImageBytes(fetched.bytes, QStringLiteral("image_%1").arg(Clock::instance().nowMs()));
        ok = saved.ok();
        if (!ok) appLog(QStringLiteral("[ImageViewer] save failed: ") + saved.error->message);
    } else {
        appLog(QStringLiteral("[ImageViewer] download failed: ") + fetched.error);
    }
    if (!self) co_return;
    if (ok) {
        AppToast::show(this, QStringLiteral("已保存到相册"), AppToastType::success);
    } else {
        AppToast::show(this, QStringLiteral("保存失败，请检查相册权限"), AppToastType::error);
    }
}

QCoro::Task<> ImageViewer::recognizeQrCode(QString url) {
    QPointer<ImageViewer> self(this);
    const QrRecognition::Result result = co_await QrRecognition::recognizeImageUrl(url);
    if (!self) co_return;
    // Recognised text goes on with a guarded pointer, as the viewer may close while it is handled;
    // other outcomes become a toast unless their message is empty.
    if (result.outcome == QrRecognition::Outcome::text) {
        co_await QrRecognition::handleText(QPointer<QObject>(self.data()), result.text);
        co_return;
    }
    const QString message = QrRecognition::messageFor(result.outcome);
    if (!message.isEmpty()) AppToast::show(this, message, AppToastType::info);
}

void ImageViewer::showSheet(int index) {
    fireAndForget(_runSheet(this, _images.value(index)), QStringLiteral("ImageViewer.sheet"));
}

QCoro::Task<> ImageViewer::_runSheet(QPointer<ImageViewer> self, QString url) {
    const QList<BottomSheetRow> rows{
        {AppIcon::search, AppColors::textPrimary(), QStringLiteral("识别图中二维码")},
        {AppIcon::download, AppColors::textPrimary(), QStringLiteral("保存图片")},
        {AppIcon::close, AppColors::textSecondary(), QStringLiteral("取消")},
    };
    QCoro::Task<std::optional<int>> sheet = showBottomSheet(self, rows);
    const std::optional<int> choice = co_await sheet;
    if (!self || !choice) co_return;
    // The choice is the row's position: 0 recognises, 1 saves, and 2 or no choice does nothing. At
    // most one of the two branches runs, so self is not used again after its await.
    if (*choice == 0) co_await self->recognizeQrCode(url);
    if (*choice == 1) co_await self->saveImageToAlbum(url);
}

}  // namespace vontu

/*
 * Shows one avatar on black in a zoomable view, closes on a tap, the button or Escape, and offers
 * saving from a sheet opened by a long press or context request. open() chooses the kind of
 * navigation by the layout. A save is a chain of awaited steps: download, temporary file and photo
 * album under a modal spinner, then a toast. The viewer may be destroyed during these waits, so
 * the coroutines hold guarded pointers and check them before they use the viewer again.
 */
#include "media/avatar_viewer.h"

#include "diagnostics/app_log.h"
#include "media/network_file_cache.h"
#include "media/network_image.h"
#include "media/picture_cache.h"
#include "media/plain_download.h"
#include "media/zoom_pan_view.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/photo_album.h"
#include "platform/pixels.h"
#include "shell/bottom_sheet.h"
#include "shell/activity_indicator.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_navigator.h"
#include "shell/app_toast.h"
#include "shell/navigator.h"
#include "shell/route.h"
#include "shell/scale_service.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QtConcurrent>

#include <cmath>
#include <memory>

namespace vontu {

namespace {

constexpr double kPictureSide = 280;  // design units
constexpr double kMinScale = 0.5;
constexpr double kMaxScale = 4.0;
constexpr double kCloseSide = 36;
constexpr double kCloseLeft = 16;
constexpr double kCloseTop = 12;
constexpr int kLoadingSide = 88;

// The dark circle behind the picture while it loads (with a spinner) and when it failed (with a
// person symbol); it fills its box, which grows and shrinks with the zoom.
class PictureStandIn final : public QWidget {
public:
    // A spinner exists only in the loading variant; the resize handler tells the two apart by the
    // null pointer.
    PictureStandIn(bool failed, QWidget* parent) : QWidget(parent), _failed(failed) {
        setAccessibleName(failed ? QStringLiteral("头像加载失败") : QStringLiteral("头像加载中"));
        if (!failed) _spinner = new ActivityIndicator(28, Qt::white, this);
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        if (_spinner) _spinner->move((width() - _spinner->width()) / 2, (height() - _spinner->height()) / 2);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppColors::viewerPlaceholder());
        painter.drawEllipse(QRectF(rect()));
        if (!_failed) return;
        // The symbol takes 40 % of the shorter side, so a box of 280 pixels shows it at 112.
        const double icon = std::min(width(), height()) * 0.4;
        painter.drawPixmap(QPointF((width() - icon) / 2, (height() - icon) / 2),
                           AppIcons::pixmap(AppIcon::person, icon, AppColors::textSecondary(), devicePixelRatioF()));
    }

private:
    bool _failed;
    ActivityIndicator* _spinner = nullptr;
};

// The circular close button: a white cross on 40 % black.
class CloseButton final : public QPushButton {
public:
    explicit CloseButton(QWidget* parent) : QPushButton(parent) {
        setAccessibleName(QStringLiteral("关闭"));
        setToolTip(QStringLiteral("关闭"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppColors::withOpacity(Qt::black, hasFocus() || underMouse() ? 0.6 : 0.4));
        painter.drawEllipse(QRectF(rect()));
        const double icon = width() * 0.55;
        painter.drawPixmap(QPointF((width() - icon) / 2, (height() - icon) / 2),
                           AppIcons::pixmap(AppIcon::close, icon, Qt::white, devicePixelRatioF()));
    }
};

// The modal spinner of a save: a dark rounded box that a tap beside it does not close.
class LoadingBox final : public QWidget {
public:
    explicit LoadingBox(QWidget* parent = nullptr) : QWidget(parent) {
        setAccessibleName(QStringLiteral("正在保存"));
        setFixedSize(kLoadingSide, kLoadingSide);
        auto* spinner = new ActivityIndicator(32, Qt::white, this);
        spinner->move((kLoadingSide - spinner->width()) / 2, (kLoadingSide - spinner->height()) / 2);
    }
    QSize sizeHint() const override { return {kLoadingSide, kLoadingSide}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppColors::withOpacity(Qt::black, 0.75));
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
    }
};

// The box is created inside the dialog's builder, so its pointer reaches the caller through the
// shared holder. The holder keeps a QPointer, which turns null if the box is destroyed first. The
// task stays suspended until the dialog is closed, so the caller starts it without awaiting it.
QCoro::Task<> showLoading(const QWidget* context, std::shared_ptr<QPointer<QWidget>> box) {
    DialogBuilder builder = [box] {
        auto* w = new LoadingBox();
        *box = w;
        return w;
    };
    QCoro::Task<QVariant> shownTask = showAppDialog(context, std::move(builder), false);
    co_await shownTask;
}

// Runs on a worker: an empty text on success, else why the file could not be written.
QString writeFile(const QString& path, const QByteArray& bytes) {
    // QSaveFile writes to a temporary file and puts it under the path only in commit(), so a
    // failed or short write leaves no partial picture there.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    if (file.write(bytes) != bytes.size() || !file.commit()) return file.errorString();
    return {};
}

}  // namespace

AvatarViewer::AvatarViewer(const QString& avatarUrl, const QString& transitionTag, QWidget* parent)
    : QWidget(parent), _avatarUrl(avatarUrl), _transitionTag(transitionTag) {
    setAccessibleName(QStringLiteral("头像"));
    const int side = px(scaledWidth(kPictureSide));
    // The same widget class serves both states: the builder given here makes the failed variant,
    // the one set below the loading variant.
    _picture = new NetworkImage(avatarUrl, QSize(side, side), -1,
                                [](QWidget* parent) { return new PictureStandIn(true, parent); });
    _picture->setPlaceholderBuilder([](QWidget* parent) { return new PictureStandIn(false, parent); });
    _picture->setAccessibleName(QStringLiteral("头像"));
    _zoom = new ZoomPanView(_picture, QSize(side, side), kMinScale, kMaxScale, this);
    _zoom->setAccessibleName(QStringLiteral("头像"));
    _close = new CloseButton(this);
    const int closeSide = px(scaledWidth(kCloseSide));
    _close->setFixedSize(closeSide, closeSide);

    connect(_zoom, &ZoomPanView::tapped, this, &AvatarViewer::goBack);
    connect(_zoom, &ZoomPanView::longPressed, this, &AvatarViewer::openSheet);
    connect(_zoom, &ZoomPanView::contextRequested, this, &AvatarViewer::openSheet);
    connect(_close, &QPushButton::clicked, this, &AvatarViewer::goBack);
    connect(_picture, &NetworkImage::showingChanged, this, &AvatarViewer::onPictureShowing);
    // Called once by hand, because a failure set while the picture was being constructed came
    // before the connection.
    onPictureShowing();
}

AvatarViewer::~AvatarViewer() = default;

// The viewer is created without a parent. Both navigation branches hand it over; when a narrow
// layout has no navigator nobody takes it, so it is deleted here instead of leaking.
void AvatarViewer::open(const QWidget* context, const QString& avatarUrl, const QString& transitionTag) {
    auto* viewer = new AvatarViewer(avatarUrl, transitionTag);
    if (isWideLayout(context)) {
        AppNavigator::openPage(context, viewer);
        return;
    }
    if (Navigator* navigator = Navigator::of(context)) {
        navigator->push(AppRoutes::linearFade(viewer));
        return;
    }
    appLog(QStringLiteral("[AvatarViewer] no navigator to show the avatar in"));
    viewer->deleteLater();
}

void AvatarViewer::goBack() {
    AppNavigator::back(this);
}

// A picture that will not load is dropped from the default file cache as well, so that a stale
// copy kept there is not shown elsewhere.
void AvatarViewer::onPictureShowing() {
    // Reacts to the error state only; an empty address has no cached file to drop.
    if (_picture->showing() == NetworkImage::Showing::error && !_avatarUrl.isEmpty())
        NetworkFileCache::defaultCache().removeFile(_avatarUrl);
}

void AvatarViewer::openSheet() {
    // Without an address there is nothing to download, so no sheet is offered.
    if (_avatarUrl.isEmpty()) return;
    fireAndForget(runSheet(this), QStringLiteral("AvatarViewer.sheet"));
}

// Takes a guarded pointer, since the viewer can be closed while the sheet is up.
QCoro::Task<> AvatarViewer::runSheet(QPointer<AvatarViewer> self) {
    const QList<BottomSheetRow> rows{
        {AppIcon::download, AppColors::primary(), QStringLiteral("保存到相册")},
        {AppIcon::close, AppColors::textSecondary(), QStringLiteral("取消")},
    };
    QCoro::Task<std::optional<int>> sheet = showBottomSheet(self, rows);
    const std::optional<int> choice = co_await sheet;
    // 0 is the row that saves. The cancel row is 1 and a sheet left without a choice gives no
    // value, and both differ from 0.
    if (!self || choice != 0) co_return;
    co_await self->saveToAlbum();
}

QCoro::Task<> AvatarViewer::saveToAlbum() {
    // From the first wait to the check of this pointer near the end only locals are used, which is
    // why the address is copied. An empty error text means success so far: the later steps run
    // only while it is empty.
    QPointer<AvatarViewer> self(this);
    const QString url = _avatarUrl;
    auto loading = std::make_shared<QPointer<QWidget>>();
    fireAndForget(showLoading(this, loading), QStringLiteral("AvatarViewer.loading"));

    const QString path = QDir(QDir::tempPath()).filePath(QStringLiteral("avatar_%1.jpg").arg(Clock::instance().nowMs()));
    QString error;
    PlainDownload downloaded = co_await plainDownload(plainDownloadClient(), QUrl(url), PictureCache::kMaxFileBytes);
    if (!downloaded.ok()) {
        error = downloaded.error;
    } else {
        // Written on a worker thread, so the disk does not hold up the interface.
        error = co_await QtConcurrent::run(writeFile, path, downloaded.bytes);
    }
    if (error.isEmpty()) {
        const PhotoAlbumResult saved = co_await PhotoAlbum::saveImageFile(path);
        if (saved.ok()) {
            QFile::remove(path);
        } else {
            error = saved.error->message;
        }
    }
    // Logged before the check of the viewer, so a failed save leaves a trace even when no toast
    // can be shown.
    if (!error.isEmpty()) appLog(QStringLiteral("[AvatarViewer] save failed: ") + error);
    // The modal spinner goes even when the viewer went meanwhile: left up it would block the window.
    if (*loading) closeAppDialog(*loading);
    if (!self) co_return;
    if (error.isEmpty()) {
        AppToast::show(this, QStringLiteral("已保存到相册"), AppToastType::success);
    } else {
        AppToast::show(this, QStringLiteral("保存失败: ") + error, AppToastType::error);
    }
}

void AvatarViewer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}

void AvatarViewer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The zoom view covers the whole page, so taps beside the picture reach it too; the button is
    // raised to stay above it and get its own clicks.
    _zoom->setGeometry(rect());
    _close->move(px(scaledWidth(kCloseLeft)), px(scaledWidth(kCloseTop)));
    _close->raise();
}

void AvatarViewer::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Focus starts in the zoom view; keys it ignores travel up to keyPressEvent() here, which is
    // how Escape closes the page.
    _zoom->setFocus(Qt::OtherFocusReason);
}

void AvatarViewer::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        goBack();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace vontu

/*
 * Shows a list of picked pictures one page at a time and lets the user zoom, edit and confirm
 * them. Page, thumbnail and path share one index, and the number of paths stays fixed; an edit
 * only replaces an entry. Each picture is decoded on a worker, then handed to its view and its
 * thumbnail. The view turns wheel and drag into zoom or swipe and reports them through callbacks,
 * while the page keeps _index and _zoomed and updates its labels in refresh(). close() stores the
 * result and pops the route, which resumes preview().
 */
#include "media/send_images_preview.h"

#include "media/image_editor_page.h"
#include "platform/async.h"
#include "platform/pixels.h"
#include "shell/app_colors.h"
#include "shell/navigator.h"
#include "shell/route.h"

#include <QCoroFuture>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace vontu {

namespace {

// Pictures are shown at most this large: the preview never holds a full-size camera picture.
constexpr int kPreviewMaxSide = 2048;
constexpr int kThumbSide = 56;
// Relative to the picture fitted into the view: 1.0 shows it whole.
constexpr double kMaxZoom = 4.0;
constexpr double kSwipeDistance = 60;

QImage decodePreviewOnWorker(QString path) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // Reduced while decoding: 4000 by 3000 becomes 2048 by 1536. Both sides have the same limit,
    // so a rotation applied afterwards stays within it. A file whose size cannot be told
    // beforehand is decoded whole.
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > kPreviewMaxSide || size.height() > kPreviewMaxSide))
        reader.setScaledSize(size.scaled(kPreviewMaxSide, kPreviewMaxSide, Qt::KeepAspectRatio));
    return reader.read();
}

}  // namespace

PreviewPictureView::PreviewPictureView(QWidget* parent) : QGraphicsView(parent), _item(new QGraphicsPixmapItem()) {
    auto* scene = new QGraphicsScene(this);
    scene->addItem(_item);
    setScene(scene);
    setAccessibleName(QStringLiteral("图片"));
    setBackgroundBrush(AppColors::black());
    // A frame and scroll bars would take room from the viewport, while fit() measures the whole
    // widget. Dragging by hand still scrolls with the bars hidden.
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setRenderHint(QPainter::SmoothPixmapTransform);
}

void PreviewPictureView::setPicture(const QImage& image) {
    _item->setPixmap(QPixmap::fromImage(image));
    // Set explicitly, because a scene's own rectangle only grows and would keep the extent of a
    // larger earlier picture.
    scene()->setSceneRect(_item->boundingRect());
    fit();
}

double PreviewPictureView::zoom() const {
    return _zoom;
}

// Runs after a change of picture, widget size or zoom. The smaller ratio shows the whole picture:
// 2000 by 1000 in a view of 1000 by 800 gives min(0.5, 0.8) = 0.5, and zoom 2 makes that 1.0. The
// transform is set outright, so repeated calls do not add up, and centring drops an earlier pan.
void PreviewPictureView::fit() {
    if (_item->pixmap().isNull() || width() <= 0 || height() <= 0) return;
    const QRectF bounds = _item->boundingRect();
    const double base = std::min(width() / bounds.width(), height() / bounds.height());
    setTransform(QTransform::fromScale(base * _zoom, base * _zoom));
    setDragMode(_zoom > SendImagesPreview::kZoomLock ? QGraphicsView::ScrollHandDrag : QGraphicsView::NoDrag);
    centerOn(_item);
}

// A call that changes nothing after clamping, such as a wheel turn at the limit, neither refits
// nor notifies.
void PreviewPictureView::setZoom(double scale) {
    const double next = std::clamp(scale, 1.0, kMaxZoom);
    if (next == _zoom) return;
    _zoom = next;
    fit();
    if (onZoomChanged) onZoomChanged(_zoom);
}

void PreviewPictureView::wheelEvent(QWheelEvent* event) {
    // A usual wheel notch is 120, one factor of 1.25: two notches up from 1.0 give 1.5625. Finer
    // devices send fractions of a notch.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps != 0) setZoom(_zoom * std::pow(1.25, steps));
    event->accept();
}

void PreviewPictureView::resizeEvent(QResizeEvent* event) {
    QGraphicsView::resizeEvent(event);
    fit();
}

void PreviewPictureView::mousePressEvent(QMouseEvent* event) {
    _pressAt = event->position();
    QGraphicsView::mousePressEvent(event);
}

void PreviewPictureView::mouseReleaseEvent(QMouseEvent* event) {
    QGraphicsView::mouseReleaseEvent(event);
    // A release without a recorded press, such as the one ending a double-click, is ignored.
    if (!_pressAt) return;
    const double dx = event->position().x() - _pressAt->x();
    _pressAt.reset();
    // Swiping is locked while zoomed in: the drag pans the picture instead.
    if (_zoom > SendImagesPreview::kZoomLock || std::abs(dx) < kSwipeDistance) return;
    // A drag to the left, say from x 200 to 120 (dx -80), asks for the next page.
    if (onSwipe) onSwipe(dx < 0 ? 1 : -1);
}

SendImagesPreview::SendImagesPreview(QStringList paths, QWidget* parent) : QWidget(parent), _paths(std::move(paths)) {
    setAccessibleName(QStringLiteral("发送图片预览"));
    setFocusPolicy(Qt::StrongFocus);
    const QString textButton = QStringLiteral("QPushButton{color:%1;background:transparent;border:none;font-weight:bold;padding:%2px;}")
                                   .arg(AppColors::white().name())
                                   .arg(px(8));
    auto* back = new QPushButton(QStringLiteral("返回"), this);
    back->setAccessibleName(QStringLiteral("返回"));
    back->setStyleSheet(textButton);
    connect(back, &QPushButton::clicked, this, [this] { close(std::nullopt); });
    _title = new QLabel(this);
    _title->setTextFormat(Qt::PlainText);
    _title->setAlignment(Qt::AlignCenter);
    _title->setStyleSheet(QStringLiteral("color:%1;font-size:%2px;").arg(AppColors::white().name()).arg(px(17)));
    auto* edit = new QPushButton(QStringLiteral("编辑"), this);
    edit->setAccessibleName(QStringLiteral("编辑"));
    edit->setStyleSheet(textButton);
    connect(edit, &QPushButton::clicked, this, [this] { fireAndForget(editCurrentImage(), QStringLiteral("[SendImagesPreview] edit")); });
    _send = new QPushButton(this);
    _send->setStyleSheet(textButton);
    connect(_send, &QPushButton::clicked, this, [this] { close(_paths); });
    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(px(8), px(6), px(8), px(6));
    bar->addWidget(back);
    bar->addWidget(_title, 1);
    bar->addWidget(edit);
    bar->addWidget(_send);

    _pages = new QStackedWidget(this);
    for (int i = 0; i < _paths.size(); ++i) {
        auto* view = new PreviewPictureView(_pages);
        view->onZoomChanged = [this, view](double scale) {
            if (view != currentView()) return;
            // Only crossing the threshold matters to the page; a step from 1.25 to 1.5625 changes
            // nothing here.
            const bool zoomed = scale > kZoomLock;
            if (zoomed != _zoomed) {
                _zoomed = zoomed;
                refresh();
            }
        };
        view->onSwipe = [this](int direction) {
            if (!_zoomed) goToPage(_index + direction);
        };
        _pages->addWidget(view);
    }

    _strip = new QWidget(this);
    auto* row = new QHBoxLayout(_strip);
    row->setContentsMargins(px(12), px(8), px(12), px(12));
    row->setSpacing(px(8));
    for (int i = 0; i < _paths.size(); ++i) {
        auto* thumb = new QPushButton(_strip);
        thumb->setFixedSize(px(kThumbSide), px(kThumbSide));
        thumb->setIconSize(QSize(px(kThumbSide) - px(4), px(kThumbSide) - px(4)));
        thumb->setAccessibleName(QStringLiteral("第%1张").arg(i + 1));
        connect(thumb, &QPushButton::clicked, this, [this, i] { goToPage(i); });
        _thumbs << thumb;
        row->addWidget(thumb);
    }
    row->addStretch(1);
    auto* stripScroll = new QScrollArea(this);
    stripScroll->setWidget(_strip);
    stripScroll->setWidgetResizable(true);
    stripScroll->setFrameShape(QFrame::NoFrame);
    stripScroll->setFixedHeight(px(kThumbSide) + px(24));
    stripScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stripScroll->setStyleSheet(QStringLiteral("background:%1;").arg(AppColors::black().name()));
    stripScroll->setVisible(_paths.size() > 1);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(bar);
    column->addWidget(_pages, 1);
    column->addWidget(stripScroll);
    refresh();
    // Last: a decode that is over at once must find the pages and the thumbnails in place.
    for (int i = 0; i < _paths.size(); ++i) fireAndForget(loadPicture(i), QStringLiteral("[SendImagesPreview] load"));
}

// The nearest navigator serves when there is no root one. The QVariant tells the outcomes apart:
// going back gives an invalid one and so nullopt, sending gives a valid one even for an empty
// list.
QCoro::Task<std::optional<QStringList>> SendImagesPreview::preview(const QWidget* context, QStringList paths) {
    Navigator* navigator = Navigator::rootOf(context);
    if (!navigator) navigator = Navigator::of(context);
    if (!navigator) co_return std::nullopt;
    auto* page = new SendImagesPreview(std::move(paths));
    const QVariant result = co_await navigator->push(AppRoutes::page(page, QStringLiteral("sendImagesPreview")));
    if (!result.isValid()) co_return std::nullopt;
    co_return result.toStringList();
}

QString SendImagesPreview::title() const {
    return QStringLiteral("%1 / %2").arg(_index + 1).arg(_paths.size());
}

// The cast holds because the constructor puts only PreviewPictureView pages in the stack; with no
// paths the result is null.
PreviewPictureView* SendImagesPreview::currentView() const {
    return static_cast<PreviewPictureView*>(_pages->currentWidget());
}

QCoro::Task<> SendImagesPreview::loadPicture(int index) {
    QPointer<SendImagesPreview> self(this);
    const QString path = _paths.value(index);
    const QImage image = co_await QtConcurrent::run(&decodePreviewOnWorker, path);
    // While the decode ran, the page may have been destroyed or an edit may have replaced the
    // path; an outdated picture must not overwrite the edited one.
    if (!self || _paths.value(index) != path) co_return;
    static_cast<PreviewPictureView*>(_pages->widget(index))->setPicture(image);
    const QSize side(px(kThumbSide), px(kThumbSide));
    // Scaled to cover the square, then cut from the top left: 2000 by 1000 at a side of 56 becomes
    // 112 by 56 and keeps its left half.
    const QImage cropped = image.scaled(side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)
                               .copy(QRect(QPoint(0, 0), side));
    if (QPushButton* thumb = _thumbs.value(index)) thumb->setIcon(QPixmap::fromImage(cropped));
}

// Swipes and arrow keys pass a neighbouring index unchecked; the range test makes them stop at
// both ends.
void SendImagesPreview::goToPage(int index) {
    if (index < 0 || index >= _paths.size()) return;
    // Leaving a page resets its zoom, so that swiping works again on the way back.
    if (PreviewPictureView* view = currentView()) view->resetZoom();
    _index = index;
    _zoomed = false;
    _pages->setCurrentIndex(index);
    refresh();
}

QCoro::Task<> SendImagesPreview::editCurrentImage() {
    QPointer<SendImagesPreview> self(this);
    // Remembered before the wait, so the edit lands on the picture it was opened for even if the
    // page has changed meanwhile.
    const int index = _index;
    const QString current = _paths.value(index);
    const std::optional<QString> edited = co_await ImageEditorPage::edit(this, current, QStringLiteral("完成"));
    if (!self || !edited || edited->isEmpty()) co_return;
    // Replaced before loadPicture(), which reads the path from the list and drops its result if
    // the entry differs by then.
    _paths[index] = *edited;
    if (*edited != current) co_await loadPicture(index);
    if (!self) co_return;
    refresh();
}

// Derives texts and borders from _index and _paths alone, so it can run after any change. The
// border keeps its width and only changes colour, so selecting a thumbnail does not shift its
// icon.
void SendImagesPreview::refresh() {
    _title->setText(title());
    _title->setAccessibleName(title());
    _send->setText(QStringLiteral("发送(%1)").arg(_paths.size()));
    _send->setAccessibleName(_send->text());
    for (qsizetype i = 0; i < _thumbs.size(); ++i) {
        _thumbs[i]->setStyleSheet(QStringLiteral("QPushButton{border:%1px solid %2;border-radius:%3px;background:%4;}")
                                      .arg(px(2))
                                      .arg(i == _index ? AppColors::white().name() : AppColors::black().name())
                                      .arg(px(6))
                                      .arg(AppColors::viewerPlaceholder().name()));
    }
}

void SendImagesPreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), AppColors::black());
}

void SendImagesPreview::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close(std::nullopt);
        return;
    }
    // While zoomed the arrows fall through to QWidget, matching the lock on swipes.
    if (!_zoomed && event->key() == Qt::Key_Right) return goToPage(_index + 1);
    if (!_zoomed && event->key() == Qt::Key_Left) return goToPage(_index - 1);
    QWidget::keyPressEvent(event);
}

// _result is set before closed() so that a listener can read it. popRoute() hands the value to the
// push() that preview() awaits; without a route the signal alone tells that the page is done.
void SendImagesPreview::close(std::optional<QStringList> result) {
    _result = result;
    emit closed();
    if (Route* route = Route::of(this)) {
        if (Navigator* navigator = Navigator::of(this)) navigator->popRoute(route, result ? QVariant(*result) : QVariant());
    }
}

}  // namespace vontu

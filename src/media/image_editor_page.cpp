/*
 * Shows a picture, records freehand strokes over it and exports the two as one new file. The
 * canvas turns mouse events into begin, extend and commit calls on the page, which owns the
 * strokes and asks the canvas to repaint. Points and widths are stored as fractions of the shown
 * picture, so the same stroke can be drawn on screen at one size and burnt in at another. Decoding
 * and exporting run on worker threads, and their coroutines check that the page still exists
 * before they touch it again. Each way out goes through close(), which records the result and pops
 * the route.
 */
#include "media/image_editor_page.h"

#include "diagnostics/print_hook.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/pixels.h"
#include "platform/standard_folders.h"
#include "shell/app_colors.h"
#include "shell/navigator.h"
#include "shell/route.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QFile>
#include <QHBoxLayout>
#include <QImageReader>
#include <QImageWriter>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSaveFile>
#include <QSlider>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace vontu {

namespace {

// The screen limits are in widget pixels, the export limits in pixels of the full-size picture.
constexpr double kScreenMinLine = 2;
constexpr double kScreenMaxLine = 18;
constexpr double kExportMinLine = 2;
constexpr double kExportMaxLine = 24;
// Range of the pen slider, in the canvas's pixels at the time a stroke begins.
constexpr int kPenMin = 3;
constexpr int kPenMax = 16;
constexpr int kSwatchSize = 30;

// The colour is 0xAARRGGBB; the name is what the swatch button carries for accessibility.
struct PenSwatch {
    QRgb rgb;
    const char* name;
};
// The first entry is the pen colour a new page starts with. The order also matters to
// refreshControls(), which matches these entries to _swatches by index.
const PenSwatch kPenSwatches[] = {
    {0xFFFF5252, "红色"}, {0xFFFFFF00, "黄色"}, {0xFFB2FF59, "浅绿色"}, {0xFF18FFFF, "青色"}, {0xFFFFFFFF, "白色"},
};

// The format is found from the bytes themselves. Bytes that don't decode give a null image, which
// decode() checks for.
QImage decodePictureOnWorker(QByteArray bytes) {
    QImage image;
    image.loadFromData(bytes);
    return image;
}

// Goes by the name's ending in any letter case, not by the content: "A.JPG" counts as JPEG, and a
// name without either ending is exported as PNG.
bool wantsJpeg(const QString& sourcePath) {
    const QString lower = sourcePath.toLower();
    return lower.endsWith(QLatin1String(".jpg")) || lower.endsWith(QLatin1String(".jpeg"));
}

// Burns, encodes and writes on the worker: the event loop never touches the full-size picture.
bool exportOnWorker(QImage picture, QList<DoodleStroke> strokes, bool jpeg, QString path) {
    const QImage burnt = burnStrokes(std::move(picture), strokes);
    // QSaveFile writes to a temporary file and puts it at the path on commit(), so a failed export
    // leaves no half-written picture there.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    QImageWriter writer(&file, jpeg ? "jpeg" : "png");
    if (jpeg) writer.setQuality(ImageEditorPage::kJpegQuality);
    // JPEG has no alpha channel, so the picture is brought to an opaque format first; PNG is
    // written as it is.
    if (!writer.write(jpeg ? burnt.convertToFormat(QImage::Format_RGB32) : burnt)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// A radius of half the size makes the button round. The chosen colour gets a thicker, white
// border.
QString swatchStyle(const QColor& color, bool chosen) {
    return QStringLiteral("QPushButton{background:%1;border-radius:%2px;border:%3px solid %4;}")
        .arg(color.name())
        .arg(px(kSwatchSize) / 2)
        .arg(chosen ? px(3) : px(1))
        .arg(chosen ? AppColors::white().name() : AppColors::darkGrey().name());
}

}  // namespace

QRectF displayedPictureRect(const QSizeF& area, const QSize& picture) {
    // This also keeps the divisions below from dividing by zero.
    if (picture.width() <= 0 || picture.height() <= 0 || area.width() <= 0 || area.height() <= 0)
        return QRectF(QPointF(0, 0), area);
    const double r = double(picture.width()) / picture.height();
    // A picture wider in shape than the area fills its width: 1600 x 900 in 800 x 600 gives 800 x
    // 450 at top 75. Otherwise it fills the height: 600 x 1200 in the same area gives 300 x 600 at
    // left 250.
    if (r > area.width() / area.height()) {
        const double h = area.width() / r;
        return {0, (area.height() - h) / 2, area.width(), h};
    }
    const double w = r * area.height();
    return {(area.width() - w) / 2, 0, w, area.height()};
}

QImage burnStrokes(QImage picture, const QList<DoodleStroke>& strokes) {
    if (picture.isNull()) return picture;
    // QPainter can't paint on indexed pictures, and mono or grey ones couldn't hold the pen
    // colours, so these formats become 32-bit colour first.
    if (picture.format() == QImage::Format_Indexed8 || picture.format() == QImage::Format_Mono ||
        picture.format() == QImage::Format_MonoLSB || picture.format() == QImage::Format_Grayscale8)
        picture = picture.convertToFormat(QImage::Format_ARGB32);
    const double w = picture.width();
    const double h = picture.height();
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const DoodleStroke& stroke : strokes) {
        if (stroke.points.isEmpty()) continue;
        QColor color = stroke.color;
        // Brings the colour to whole 8-bit channels before it is drawn.
        color.setRgb(std::clamp(int(std::lround(color.redF() * 255)), 0, 255), std::clamp(int(std::lround(color.greenF() * 255)), 0, 255),
                     std::clamp(int(std::lround(color.blueF() * 255)), 0, 255), std::clamp(int(std::lround(color.alphaF() * 255)), 0, 255));
        // The fraction is taken of the picture's own width: 0.01 gives 12 pixels on a 1200 wide
        // picture, while on a 4000 wide one the 40 is cut to 24.
        const double thickness = std::clamp(stroke.width * w, kExportMinLine, kExportMaxLine);
        painter.setPen(QPen(color, thickness, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const auto toPixel = [w, h](const QPointF& f) { return QPointF(std::lround(f.x() * w), std::lround(f.y() * h)); };
        if (stroke.points.size() == 1) {
            const QPointF p = toPixel(stroke.points.first());
            // A line of no length with a round cap leaves a dot, so a single click shows up in the
            // export.
            painter.drawLine(p, p);
            continue;
        }
        // Each pair of neighbouring points is a line of its own; the round caps cover the joints
        // between them.
        for (qsizetype i = 1; i < stroke.points.size(); ++i) painter.drawLine(toPixel(stroke.points[i - 1]), toPixel(stroke.points[i]));
    }
    // Painting must end before the picture is handed back.
    painter.end();
    return picture;
}

DoodleCanvas::DoodleCanvas(ImageEditorPage* page) : QWidget(page), _page(page) {
    setAccessibleName(QStringLiteral("画布"));
    setMinimumSize(px(120), px(120));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QRectF DoodleCanvas::pictureRect() const {
    // Computed afresh from the current size at each call, so painting and mouse positions agree
    // after a resize. Before the picture is decoded the whole canvas stands in for it.
    return displayedPictureRect(QSizeF(size()), _page->picture().size());
}

void DoodleCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), AppColors::black());
    const QRectF area = pictureRect();
    if (!_page->picture().isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(area, _page->picture());
    }
    painter.setRenderHint(QPainter::Antialiasing);
    QList<DoodleStroke> all = _page->strokes();
    // The stroke still being drawn isn't in strokes() yet, so it is added to a local copy to be
    // seen during the drag.
    if (_page->currentStroke()) all << *_page->currentStroke();
    for (const DoodleStroke& stroke : all) {
        if (stroke.points.isEmpty()) continue;
        // A width of 0.01 is 6 pixels on a picture shown 600 wide and 12 at 1200; at 2400 the 24
        // is cut to 18.
        const double line = std::clamp(stroke.width * area.width(), kScreenMinLine, kScreenMaxLine);
        painter.setPen(QPen(stroke.color, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const auto at = [&area](const QPointF& f) {
            return QPointF(area.left() + f.x() * area.width(), area.top() + f.y() * area.height());
        };
        if (stroke.points.size() == 1) {
            painter.drawPoint(at(stroke.points.first()));
            continue;
        }
        QPainterPath path(at(stroke.points.first()));
        for (qsizetype i = 1; i < stroke.points.size(); ++i) path.lineTo(at(stroke.points[i]));
        painter.drawPath(path);
    }
}

void DoodleCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Set even when the press misses the picture. The page then has no current stroke, so the
    // moves that follow do nothing.
    _dragging = true;
    _page->beginStroke(event->position());
}

void DoodleCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (_dragging) _page->extendStroke(event->position());
}

void DoodleCanvas::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing another button during a drag doesn't end the stroke.
    if (event->button() != Qt::LeftButton || !_dragging) return;
    _dragging = false;
    _page->commitStroke();
}

ImageEditorPage::ImageEditorPage(QString sourcePath, QString confirmLabel, QWidget* parent)
    : QWidget(parent), _sourcePath(std::move(sourcePath)), _confirmLabel(std::move(confirmLabel)),
      _penColor(QColor::fromRgba(kPenSwatches[0].rgb)) {
    setAccessibleName(QStringLiteral("编辑图片"));
    setFocusPolicy(Qt::StrongFocus);
    const QString textButton =
        QStringLiteral("QPushButton{color:%1;background:transparent;border:none;font-weight:bold;padding:%2px;}"
                       "QPushButton:disabled{color:%3;}")
            .arg(AppColors::white().name())
            .arg(px(8))
            .arg(AppColors::textSecondary().name());

    auto* back = new QPushButton(QStringLiteral("返回"), this);
    back->setAccessibleName(QStringLiteral("返回"));
    back->setStyleSheet(textButton);
    // Closing with no path is how the caller learns that the user went back.
    connect(back, &QPushButton::clicked, this, [this] { close(std::nullopt); });
    auto* title = new QLabel(QStringLiteral("编辑图片"), this);
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("color:%1;font-size:%2px;").arg(AppColors::white().name()).arg(px(17)));
    _confirm = new QPushButton(_confirmLabel, this);
    _confirm->setAccessibleName(_confirmLabel);
    _confirm->setStyleSheet(textButton);
    connect(_confirm, &QPushButton::clicked, this, [this] { fireAndForget(exportEdited(), QStringLiteral("[ImageEditor] export")); });
    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(px(8), px(6), px(8), px(6));
    bar->addWidget(back);
    bar->addWidget(title, 1);
    bar->addWidget(_confirm);

    _canvas = new DoodleCanvas(this);

    _undo = new QPushButton(QStringLiteral("撤销"), this);
    _undo->setAccessibleName(QStringLiteral("撤销"));
    _undo->setStyleSheet(textButton);
    connect(_undo, &QPushButton::clicked, this, &ImageEditorPage::undo);
    _clear = new QPushButton(QStringLiteral("清空"), this);
    _clear->setAccessibleName(QStringLiteral("清空"));
    _clear->setStyleSheet(textButton);
    connect(_clear, &QPushButton::clicked, this, &ImageEditorPage::clear);
    auto* tools = new QHBoxLayout();
    tools->setContentsMargins(px(12), px(8), px(12), px(12));
    tools->setSpacing(px(10));
    tools->addWidget(_undo);
    tools->addWidget(_clear);
    for (const PenSwatch& swatch : kPenSwatches) {
        auto* button = new QPushButton(this);
        button->setFixedSize(px(kSwatchSize), px(kSwatchSize));
        button->setAccessibleName(QString::fromUtf8(swatch.name));
        const QColor color = QColor::fromRgba(swatch.rgb);
        connect(button, &QPushButton::clicked, this, [this, color] { setPenColor(color); });
        _swatches << button;
        tools->addWidget(button);
    }
    _width = new QSlider(Qt::Horizontal, this);
    _width->setAccessibleName(QStringLiteral("画笔粗细"));
    _width->setRange(kPenMin, kPenMax);
    _width->setSingleStep(1);
    // The value is set before valueChanged is connected: the slot ends in refreshControls(), which
    // uses _widthLabel, and that label is created further down.
    _width->setValue(int(kDefaultPenWidth));
    connect(_width, &QSlider::valueChanged, this, [this](int v) { setPenWidth(v); });
    _widthLabel = new QLabel(this);
    _widthLabel->setTextFormat(Qt::PlainText);
    _widthLabel->setStyleSheet(QStringLiteral("color:%1;").arg(AppColors::white().name()));
    tools->addWidget(_width, 1);
    tools->addWidget(_widthLabel);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(bar);
    column->addWidget(_canvas, 1);
    column->addLayout(tools);
    // Needs the buttons, the swatches and the label, so it comes after they are all built.
    refreshControls();
    // Started last because it runs at once up to its first suspension, and it later updates the
    // controls and the canvas.
    fireAndForget(decode(), QStringLiteral("[ImageEditor] decode"));
}

ImageEditorPage::~ImageEditorPage() = default;

// Prefers the root navigator, then the nearest one; with neither, it answers none without creating
// a page. The coroutine resumes when the pushed route yields its result, and an invalid or empty
// one means that no picture was confirmed.
QCoro::Task<std::optional<QString>> ImageEditorPage::edit(const QWidget* context, QString sourcePath, QString confirmLabel) {
    Navigator* navigator = Navigator::rootOf(context);
    if (!navigator) navigator = Navigator::of(context);
    if (!navigator) co_return std::nullopt;
    auto* page = new ImageEditorPage(std::move(sourcePath), std::move(confirmLabel));
    const QVariant result = co_await navigator->push(AppRoutes::page(page, QStringLiteral("imageEditor")));
    if (!result.isValid() || result.toString().isEmpty()) co_return std::nullopt;
    co_return result.toString();
}

QCoro::Task<> ImageEditorPage::decode() {
    QPointer<ImageEditorPage> self(this);
    QFile file(_sourcePath);
    if (!file.open(QIODevice::ReadOnly)) {
        printHook(QStringLiteral("[ImageEditor] cannot read ") + _sourcePath);
        co_return;
    }
    const QByteArray bytes = file.readAll();
    // The file is read on the calling thread; the decoding is what moves to the worker.
    const QImage image = co_await QtConcurrent::run(&decodePictureOnWorker, bytes);
    // The page may have been closed meanwhile. A null image leaves _picture null, and
    // exportEdited() then does nothing.
    if (!self || image.isNull()) co_return;
    _picture = image;
    refreshControls();
    _canvas->update();
}

void ImageEditorPage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Paints the ground behind the bar and the tools in the same black as the canvas.
    painter.fillRect(rect(), AppColors::black());
}

void ImageEditorPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Escape acts as the back button does; strokes drawn so far are dropped.
        close(std::nullopt);
        return;
    }
    QWidget::keyPressEvent(event);
}

// Maps a canvas position to the shown picture, or to none in the black margins. With the picture
// at top 75, sized 800 x 450, the position (400, 300) becomes (0.5, 0.5).
std::optional<QPointF> ImageEditorPage::fractionAt(const QPointF& position) const {
    const QRectF area = _canvas->pictureRect();
    if (!area.contains(position) || area.width() <= 0 || area.height() <= 0) return std::nullopt;
    return QPointF(std::clamp((position.x() - area.left()) / area.width(), 0.0, 1.0),
                   std::clamp((position.y() - area.top()) / area.height(), 0.0, 1.0));
}

void ImageEditorPage::beginStroke(const QPointF& position) {
    const auto fraction = fractionAt(position);
    if (!fraction) return;
    const double shownWidth = _canvas->pictureRect().width();
    // Colour and width are fixed here, so later changes of the pen don't alter this stroke. A pen
    // of 6 over a picture shown 600 wide is stored as 0.01.
    _current = DoodleStroke{_penColor, {*fraction}, shownWidth > 0 ? _penWidth / shownWidth : 0};
    refreshControls();
    _canvas->update();
}

void ImageEditorPage::extendStroke(const QPointF& position) {
    if (!_current) return;
    const auto fraction = fractionAt(position);
    // Positions outside the picture are skipped but don't end the stroke: when the drag comes back
    // in, a straight line joins the last point inside to the new one.
    if (!fraction) return;
    DoodleStroke next = *_current;
    next.points << *fraction;
    _current = std::move(next);
    _canvas->update();
}

// Called on release and by exportEdited(). Without a current stroke it adds nothing, so an extra
// call does no harm.
void ImageEditorPage::commitStroke() {
    if (_current && !_current->points.isEmpty()) _strokes << *_current;
    _current.reset();
    refreshControls();
    _canvas->update();
}

// Takes back the last committed stroke; the one being drawn isn't touched.
void ImageEditorPage::undo() {
    if (_strokes.isEmpty()) return;
    _strokes.removeLast();
    refreshControls();
    _canvas->update();
}

void ImageEditorPage::clear() {
    _strokes.clear();
    // Clearing during a drag drops the unfinished stroke as well, and further moves are ignored
    // until the next press.
    _current.reset();
    refreshControls();
    _canvas->update();
}

void ImageEditorPage::setPenColor(const QColor& color) {
    _penColor = color;
    refreshControls();
}

void ImageEditorPage::setPenWidth(double width) {
    _penWidth = std::clamp(width, double(kPenMin), double(kPenMax));
    // Keeps the slider in step when the width is set from code. setValue() calls back into this
    // method, but by then the slider has the wanted value, so the nested call goes no deeper.
    if (_width->value() != int(std::lround(_penWidth))) _width->setValue(int(std::lround(_penWidth)));
    refreshControls();
}

// Derives the state of the controls from the page's fields, so whatever changes the strokes, the
// pen or _processing has to call it afterwards.
void ImageEditorPage::refreshControls() {
    _confirm->setText(_processing ? QStringLiteral("处理中...") : _confirmLabel);
    _confirm->setAccessibleName(_confirm->text());
    _confirm->setEnabled(!_processing);
    _undo->setEnabled(!_strokes.isEmpty());
    // Unlike undo, clear is also offered while the first stroke is still being drawn.
    _clear->setEnabled(!_strokes.isEmpty() || _current.has_value());
    for (qsizetype i = 0; i < _swatches.size(); ++i) {
        const QColor color = QColor::fromRgba(kPenSwatches[i].rgb);
        // A pen colour that isn't among the swatches leaves none of them marked.
        _swatches[i]->setStyleSheet(swatchStyle(color, color == _penColor));
    }
    _widthLabel->setText(QString::number(std::lround(_penWidth)));
}

QCoro::Task<> ImageEditorPage::exportEdited() {
    // Stops a second export while one is running, and an export before there is a picture.
    if (_processing || _picture.isNull()) co_return;
    QPointer<ImageEditorPage> self(this);
    // A stroke still under the pen is committed first; otherwise it would be left out, or the
    // picture would be taken for one without drawings.
    if (_current) commitStroke();
    if (_strokes.isEmpty()) {
        // Nothing was drawn, so the source file is answered as it is, without encoding it again.
        close(_sourcePath);
        co_return;
    }
    _processing = true;
    refreshControls();
    const bool jpeg = wantsJpeg(_sourcePath);
    // The current time in milliseconds tells the exports' names apart.
    const QString path = StandardFolders::temporary() + QStringLiteral("/chat_edit_") + QString::number(Clock::instance().nowMs()) +
                         (jpeg ? QStringLiteral(".jpg") : QStringLiteral(".png"));
    // The worker gets its own copies of the picture and the strokes. QImage and QList share their
    // data until written to, so the burning doesn't alter the picture on the page.
    const bool written = co_await QtConcurrent::run(&exportOnWorker, _picture, _strokes, jpeg, path);
    // The user can go back while the worker is busy; the page must not be touched if it is gone.
    if (!self) co_return;
    if (!written) {
        printHook(QStringLiteral("[ImageEditor] export failed: ") + path);
        co_return;  // stays on 处理中...; the user leaves by the back button
    }
    close(path);
}

void ImageEditorPage::close(std::optional<QString> result) {
    // Stored before the signal, so that a slot on closed() can read result().
    _result = result;
    emit closed();
    // A page that isn't in a route just emits the signal. An empty QVariant stands for no path,
    // which edit() turns into none.
    if (Route* route = Route::of(this)) {
        if (Navigator* navigator = Navigator::of(this)) navigator->popRoute(route, result ? QVariant(*result) : QVariant());
    }
}

}  // namespace vontu

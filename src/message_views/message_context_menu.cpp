/*
 * Shows the action menu of a chat message over a blurred still of the page, with a picture of the
 * row and a panel of buttons. open builds the menu and puts it in the overlay; buildRows makes the
 * buttons, place fits and scales the panel on each animation tick, and paintEvent draws what lies
 * around it. A click goes to runAction, which starts the action and usually calls dismiss; deliver
 * then hands over the result at most once. Actions that wait are coroutines that may outlive the
 * menu, so they take what they need out of it before their first wait. Row labels double as keys:
 * iconOfRow and runAction both match on the label text.
 */
#include "message_views/message_context_menu.h"

#include "chat/chat_rules.h"
#include "diagnostics/print_hook.h"
#include "media/copy_image.h"
#include "media/message_content.h"
#include "message_views/message_colors.h"
#include "message_views/forward_picker.h"
#include "message_views/report_page.h"
#include "message_views/voice_transcript_store.h"
#include "messaging/ws_service.h"
#include "platform/async.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_navigator.h"
#include "shell/app_text_styles.h"
#include "shell/app_toast.h"
#include "shell/choice_dialog.h"
#include "shell/clock_animation.h"
#include "shell/navigator.h"
#include "shell/scale_service.h"
#include "store/local_database.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vontu {
namespace {

constexpr int kMenuForwardMs = 250;
constexpr int kMenuReverseMs = 200;
// Multiplied by the fade in paintEvent: half way through the fade the page is darkened by 0.15.
constexpr double kScrimOpacity = 0.30;
// Measured in the widget's own pixels; blurredPicture converts it to the scale of its shrunken
// picture.
constexpr double kBlurSigma = 10.0;

// One instance shared by all menus, made on first use. Its functions are looked up when an action
// runs, and an empty one makes that action report failure.
MessageMenuServices& menuServices() {
    static MessageMenuServices services;
    return services;
}

// Matches the exact label, so a label reworded where the rows are made must be reworded here and
// in runAction too. An unlisted label gets the info icon.
AppIcon iconOfRow(const QString& label) {
    if (label == QStringLiteral("复制") || label == QStringLiteral("复制图片")) return AppIcon::copy;
    if (label == QStringLiteral("置顶")) return AppIcon::pin;
    if (label == QStringLiteral("取消置顶")) return AppIcon::unpin;
    if (label == QStringLiteral("删除")) return AppIcon::trash;
    if (label == QStringLiteral("举报")) return AppIcon::warning;
    if (label == QStringLiteral("多选")) return AppIcon::check;
    if (label == QStringLiteral("收藏表情")) return AppIcon::download;
    if (label == QStringLiteral("引用") || label == QStringLiteral("转发")) return AppIcon::chat;
    if (label == QStringLiteral("撤回")) return AppIcon::refresh;
    return AppIcon::info;
}

QColor colourOfTone(MenuRowTone tone) {
    switch (tone) {
    case MenuRowTone::warning: return MessageColors::menuWarning();
    case MenuRowTone::danger: return MessageColors::menuDanger();
    case MenuRowTone::normal: break;
    }
    return AppColors::textPrimary();
}

// One row of the panel: a label and its icon; its accessible name is the label.
class MenuRowButton final : public QPushButton {
public:
    MenuRowButton(const MessageMenuRow& row, QWidget* parent) : QPushButton(parent), _row(row) {
        setAccessibleName(row.label);
        setText(row.label);
        setEnabled(row.enabled);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(row.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // Looks come from paintEvent below, which does not call the button's own painting; the
        // text set above is not what draws the label.
        setFlat(true);
        setMinimumHeight(int(scaledHeight(12)) * 2 + QFontMetrics(font()).height() + 4);
        QFont f = font();
        f.setPixelSize(16);
        f.setWeight(QFont::Medium);
        setFont(f);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (hasFocus() || underMouse()) p.fillRect(rect(), AppColors::withOpacity(AppColors::black(), 0.055));
        QColor c = colourOfTone(_row.tone);
        // The faded colour is used for the label and also tints the icon, so a disabled row dims
        // as a whole.
        if (!isEnabled()) c.setAlphaF(0.55);
        const int padX = int(scaledWidth(16));
        p.setPen(c);
        p.setFont(font());
        p.drawText(rect().adjusted(padX, 0, -padX, 0), Qt::AlignVCenter | Qt::AlignLeft, _row.label);
        const int icon = int(scaledWidth(20));
        const QPixmap pm = AppIcons::pixmap(iconOfRow(_row.label), icon, c, devicePixelRatioF());
        p.drawPixmap(width() - padX - icon, (height() - icon) / 2, icon, icon, pm);
    }

private:
    MessageMenuRow _row;
};

// The white panel the rows stand on, its corners rounded.
class MenuPanel final : public QWidget {
public:
    explicit MenuPanel(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        const qreal radius = int(scaledRadius(12));
        p.drawRoundedRect(QRectF(rect()), radius, radius);
    }
};

// A 32-bit pixel's four 8-bit channels spread into 32-bit lanes, two to a 64-bit word (blue and
// red, green and alpha), so that one addition sums two channels and one multiplication scales
// them: a lane's sum over a box of n pixels is at most 255 * n, and that times 2^24 / n stays
// below 2^32.
constexpr quint64 kLaneBytes = 0x000000FF000000FFull;

// Holds one pixel or the running sum of a box of them. Take away only what was added before: a
// lane going below zero would borrow from the lane above it.
struct SpreadPixel {
    quint64 br = 0;
    quint64 ga = 0;
    SpreadPixel& operator+=(const SpreadPixel& o) {
        br += o.br;
        ga += o.ga;
        return *this;
    }
    SpreadPixel& operator-=(const SpreadPixel& o) {
        br -= o.br;
        ga -= o.ga;
        return *this;
    }
};

// 0x80FF4020 becomes br = 0x000000FF00000020 (red, blue) and ga = 0x0000008000000040 (alpha,
// green).
inline SpreadPixel spreadPixel(quint32 v) {
    const quint64 x = v;
    return {(x | (x << 16)) & kLaneBytes, ((x >> 8) | (x << 8)) & kLaneBytes};
}

// The reverse of spreadPixel, for lanes of at most 0xFF each. The shifts bring the upper lanes
// down into place, and the cut to 32 bits drops the copies left above.
inline quint32 packPixel(const SpreadPixel& p) {
    return quint32(p.br | (p.br >> 16) | (p.ga << 8) | (p.ga >> 8));
}

// Three rounds of box blurs of radius r (along the rows, then down the columns) over 32-bit
// pixels (premultiplied ARGB, or RGB32 whose alpha byte stays 0xFF): every pass makes each pixel
// the rounded mean of its 2r + 1 neighbours, edges repeated.
void boxBlur(QImage& img, int r) {
    const int w = img.width();
    const int h = img.height();
    const int n = 2 * r + 1;
    // The rounded sum / n of both lanes at once, as a multiplication.
    const quint64 inv = (1u << 24) / quint32(n);
    // One half in each lane, at bit 23 of the lower and bit 23 of the upper (bit 55). It also
    // makes up for inv being cut down: for n = 3, inv is 5592405 and a white sum of 765 gives
    // 254.99; with the half added it comes out as 255, so white does not darken from pass to pass.
    constexpr quint64 half = (quint64(1) << 23) | (quint64(1) << 55);
    const auto mean = [inv](const SpreadPixel& sum) {
        // The shift leaves fraction bits of the upper lane between the two results; the mask
        // removes them before packing.
        return packPixel({((sum.br * inv + half) >> 24) & kLaneBytes, ((sum.ga * inv + half) >> 24) & kLaneBytes});
    };
    const size_t width = size_t(w);
    // The row in hand with r pixels of its edges repeated on each side, and one more on the right
    // for the last step's addition; the running sums of the columns; the picture before a pass
    // down the columns, whose upper rows that pass has overwritten when it needs them.
    std::vector<SpreadPixel> line(width + size_t(2 * r + 1));
    std::vector<SpreadPixel> sums(width);
    std::vector<quint32> before(width * size_t(h));
    // Clamping the row number repeats the top and bottom rows: row -1 reads row 0, and row h reads
    // row h - 1.
    const auto rowOf = [&](int y) { return before.data() + size_t(std::clamp(y, 0, h - 1)) * width; };
    for (int round = 0; round < 3; ++round) {
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<quint32*>(img.scanLine(y));
            std::fill(line.begin(), line.begin() + r, spreadPixel(row[0]));
            // The row is copied before it is written, so the sums below still see the old pixels
            // when row[x] already holds a mean.
            for (int x = 0; x < w; ++x) line[size_t(r + x)] = spreadPixel(row[x]);
            std::fill(line.begin() + r + w, line.end(), spreadPixel(row[w - 1]));
            SpreadPixel sum;
            // The window of pixel 0: line[0] to line[2r] stand for the pixels -r to r.
            for (int i = 0; i < n; ++i) sum += line[size_t(i)];
            for (int x = 0; x < w; ++x) {
                row[x] = mean(sum);
                // Taking away before adding keeps every lane within its bounds.
                sum -= line[size_t(x)];
                // At the last pixel this reads index w - 1 + n = w + 2r, the final element of
                // line, which is why it holds one repeated pixel more on the right.
                sum += line[size_t(x + n)];
            }
        }
        // Down the columns a row at a time, one running sum per column, so memory is read in order.
        for (int y = 0; y < h; ++y) std::copy_n(reinterpret_cast<const quint32*>(img.constScanLine(y)), w, rowOf(y));
        std::fill(sums.begin(), sums.end(), SpreadPixel());
        // The window of row 0, with the rows above the picture counted as copies of row 0.
        for (int i = -r; i <= r; ++i) {
            const quint32* in = rowOf(i);
            for (int x = 0; x < w; ++x) sums[size_t(x)] += spreadPixel(in[x]);
        }
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<quint32*>(img.scanLine(y));
            // The row that leaves the window of y and the one that enters for y + 1, both from the
            // untouched copy.
            const quint32* leaving = rowOf(y - r);
            const quint32* coming = rowOf(y + r + 1);
            for (int x = 0; x < w; ++x) {
                SpreadPixel& sum = sums[size_t(x)];
                row[x] = mean(sum);
                sum -= spreadPixel(leaving[x]);
                sum += spreadPixel(coming[x]);
            }
        }
    }
}

// The picture of an image message as PNG bytes, or the text to show instead.
struct PictureResult {
    QByteArray png;
    QString error;
};

// Decodes whatever format the reader knows and encodes it again, so the clipboard gets PNG
// whatever the file was. An animated picture gives its first frame.
PictureResult pngOfPictureBytes(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // The reader's allocation limit stays in force: a picture that claims to be huge is refused.
    QImageReader reader(&buffer);
    const QImage frame = reader.read();
    if (frame.isNull()) return {QByteArray(), QStringLiteral("图片处理失败")};
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    if (!frame.save(&out, "PNG") || png.isEmpty()) return {QByteArray(), QStringLiteral("图片处理失败")};
    return {png, QString()};
}

void putPngOnClipboard(const QByteArray& png) {
    // The clipboard belongs to the GUI application; under a plain QCoreApplication there is none
    // to write to.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    auto* mime = new QMimeData;
    mime->setData(QStringLiteral("image/png"), png);
    // Offered in both forms: the PNG bytes for programs that ask for that type, and a decoded
    // image for those that ask for a picture. The clipboard takes ownership of the mime object.
    mime->setImageData(QImage::fromData(png, "PNG"));
    QGuiApplication::clipboard()->setMimeData(mime);
}

}  // namespace

// A missing widget or one without area gives a null image, which paintEvent skips.
QImage blurredPicture(QWidget* widget, double sigma) {
    const QSize size = widget ? widget->size() : QSize();
    if (size.isEmpty()) return {};
    // Drawn straight at an eighth of the size (no full-size copy to make and shrink), then three
    // box passes there, which look Gaussian and cost little: a blur of sigma 10 keeps no detail
    // finer than the eight pixels one small pixel stands for.
    constexpr int kShrink = 8;
    // A 1200 by 800 widget becomes 150 by 100. RGB32 keeps the alpha byte at 0xFF, as boxBlur
    // expects.
    QImage small(std::max(1, size.width() / kShrink), std::max(1, size.height() / kShrink), QImage::Format_RGB32);
    // Gives a defined colour to places where the widget paints nothing.
    small.fill(widget->palette().color(QPalette::Window));
    {
        QPainter painter(&small);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The scale comes from the real small size, not from 1/8, so a width that does not divide
        // evenly is still covered: 805 pixels go into 100 without a cut edge.
        painter.scale(double(small.width()) / size.width(), double(small.height()) / size.height());
        widget->render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    }
    const double s = sigma / kShrink;
    // Three boxes of radius r have a variance of r * r + r; setting that equal to s * s and
    // solving for r gives this formula. For sigma 10, s is 1.25 and r comes to 0.85, rounded to 1.
    // At least 1 keeps some blur for a small sigma.
    const int r = std::max(1, int(std::lround((std::sqrt(4.0 * s * s + 1.0) - 1.0) / 2.0)));
    boxBlur(small, r);
    return small;
}

void MessageContextMenu::setServices(MessageMenuServices services) { menuServices() = std::move(services); }

// Returns null when no overlay is found. The constructor takes the picture of the page, so it has
// to run before insert puts the menu over that page.
MessageContextMenu* MessageContextMenu::open(const QWidget* context, MessageMenuContext menuContext, QPixmap rowPicture, QRect rowGlobal,
                                             std::optional<QPoint> pointer) {
    Navigator* root = Navigator::rootOf(context);
    Overlay* overlay = root ? root->overlay() : Overlay::of(context);
    if (!overlay) return nullptr;
    auto* menu = new MessageContextMenu(std::move(menuContext), std::move(rowPicture), rowGlobal, pointer, overlay->host());
    overlay->insert(menu);
    menu->show();
    menu->raise();
    menu->setFocus(Qt::PopupFocusReason);
    // A step of 0 puts the focus on the first enabled row, since no row has it yet.
    menu->moveFocus(0);
    return menu;
}

MessageContextMenu::MessageContextMenu(MessageMenuContext context, QPixmap rowPicture, QRect rowGlobal, std::optional<QPoint> pointer,
                                       QWidget* windowContent)
    : _context(std::move(context)), _rowPicture(std::move(rowPicture)), _rowGlobal(rowGlobal), _pointer(pointer),
      _windowContent(windowContent) {
    setAccessibleName(QStringLiteral("消息菜单"));
    setFocusPolicy(Qt::StrongFocus);
    // One picture of what stands below, blurred once: the scrim never re-renders the page. It is
    // kept small and scaled up when drawn.
    _backdrop = blurredPicture(windowContent, kBlurSigma);
    // The panel and the rows' scroll area are painted by hand rather than styled by a sheet: a
    // sheet's style polishes every row it cascades to, on each opening.
    _panel = new MenuPanel(this);
    _panel->setObjectName(QStringLiteral("menuPanel"));
    auto* panelLayout = new QVBoxLayout(_panel);
    // These 4 pixels above and below are the 8 that place adds to the height of the rows.
    panelLayout->setContentsMargins(0, 4, 0, 4);
    _scroll = new QScrollArea(_panel);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    _rowsHost = new QWidget(_scroll);
    _rowsLayout = new QVBoxLayout(_rowsHost);
    _rowsLayout->setContentsMargins(0, 0, 0, 0);
    _rowsLayout->setSpacing(0);
    _scroll->setWidget(_rowsHost);
    // Has to follow setWidget, which switches the background filling of its widget on; otherwise
    // the host would cover the panel's white and its rounded corners.
    _rowsHost->setAutoFillBackground(false);
    panelLayout->addWidget(_scroll);
    buildRows();

    _animation = new ClockAnimation(kMenuForwardMs, this);
    _animation->setReverseDuration(kMenuReverseMs);
    // Shapes curvedValue, which paintEvent uses for the fade. The growth of the panel and of the
    // row picture puts its own curve on the plain value.
    _animation->setCurve(cubicCurve(0, 0, 0.58, 1));
    connect(_animation, &ClockAnimation::valueChanged, this, [this] {
        place();
        update();
    });
    // Reached after the reverse animation; dismiss stored the result in the property before
    // starting it.
    connect(_animation, &ClockAnimation::dismissed, this, [this] { deliver(property("pendingResult")); });
    _animation->forward();
}

MessageContextMenu::~MessageContextMenu() = default;

// Rows replaced by buildRows have lost their parent, so those still waiting for deletion are not
// listed.
QStringList MessageContextMenu::labels() const {
    QStringList out;
    for (auto* b : _rowsHost->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) out << b->accessibleName();
    return out;
}

// Runs once on opening and again when a transcription starts; it reads the state afresh each time,
// so set what the rows depend on before calling it.
void MessageContextMenu::buildRows() {
    while (QLayoutItem* item = _rowsLayout->takeAt(0)) {
        // A row may be rebuilt from its own click: it leaves the panel now and goes later.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    MessageMenuInputs in;
    in.message = _context.message;
    in.isMe = _context.isMe;
    // Without a link there is no account to ask, and the menu is built as for an ordinary user.
    in.isOperator = _context.link && isOperatorAccount(_context.link->currentUserNotifier().value());
    in.canPin = _context.canPin;
    in.pinnedMessageIds = _context.pinnedMessageIds;
    in.hasTranscript = VoiceTranscriptStore::instance().transcriptFor(_context.messageId).has_value();
    in.transcribing = _transcribing;
    const QList<MessageMenuRow> rows = messageMenuRows(in);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // The divider stands above the last row, even when that is the only one.
        if (i == rows.size() - 1) {
            auto* divider = new QWidget(_rowsHost);
            divider->setFixedHeight(1);
            divider->setAutoFillBackground(true);
            QPalette p = divider->palette();
            p.setColor(QPalette::Window, AppColors::divider());
            divider->setPalette(p);
            _rowsLayout->addWidget(divider);
        }
        auto* button = new MenuRowButton(rows.at(i), _rowsHost);
        const QString label = rows.at(i).label;
        // The label is captured by value because the list of rows ends with this function.
        connect(button, &QPushButton::clicked, this, [this, label] { runAction(label); });
        _rowsLayout->addWidget(button);
    }
    _rowsHost->adjustSize();
}

// Called with the area the menu covers. Until then _bounds is not valid, and place does nothing
// even when the animation ticks.
void MessageContextMenu::layoutInOverlay(const QRect& bounds) {
    _bounds = bounds;
    setGeometry(bounds);
    place();
}

// Works out the full-size target first and then the scaled rectangle inside it. It runs on every
// tick, so a changed set of rows or a moved window is picked up as it goes.
void MessageContextMenu::place() {
    if (!_bounds.isValid()) return;
    // The row and the pointer come in screen coordinates; taking this origin away turns them into
    // the menu's own.
    const QPoint origin = mapToGlobal(QPoint(0, 0));
    MenuPlacementInput in;
    in.window = QSizeF(width(), height());
    in.row = QRectF(_rowGlobal.translated(-origin));
    if (_pointer) in.pointer = QPointF(*_pointer - origin);
    in.isMe = _context.isMe;
    in.w = [](double n) { return scaledWidth(n); };
    in.h = [](double n) { return scaledHeight(n); };
    _placement = placeMessageMenu(in);
    const int w = int(_placement.width);
    // Taken from the size hint, not from the panel's present size, which is smaller while the
    // panel grows.
    const int contentH = _rowsHost->sizeHint().height() + 8;
    // Rows needing 308 pixels in a slot of 200 give a panel of 200 that scrolls; in a slot of 400
    // the panel stays at 308.
    const int h = std::min(contentH, int(_placement.maxHeight));
    // The rows scroll only in a window too low for them; their bar shows the panel through it.
    if (contentH > h && _scroll->verticalScrollBar()->styleSheet().isEmpty())
        _scroll->verticalScrollBar()->setStyleSheet(QStringLiteral("background: transparent;"));
    // The placement must set left or right. Right is a distance from the right edge: a window 400
    // wide, right 16 and a panel of 200 give left 184.
    const int left = _placement.left ? int(*_placement.left) : width() - int(*_placement.right) - w;
    const int top = _placement.upward && !_pointer && _rowGlobal.height() <= 0 ? int(_placement.top) : int(_placement.top);
    QRect target(left, top, w, h);
    // Above the row the panel hangs on the lower end of its slot: with top 100 and a maximum
    // height of 300 its bottom is at 400, however few rows it has.
    if (_placement.upward) target.moveBottom(int(_placement.top + _placement.maxHeight));
    // The panel grows from the corner nearest the row, 0.8 to 1.0 on the ease-out-back curve.
    const double t = cubicCurve(0.175, 0.885, 0.32, 1.275).valueForProgress(_animation ? _animation->value() : 1.0);
    // The curve runs a little past 1 before it settles, so the panel is briefly larger than its
    // target.
    const double scale = 0.8 + 0.2 * t;
    const QSize scaled(std::max(1, int(w * scale)), std::max(1, int(h * scale)));
    QRect r(QPoint(), scaled);
    const bool rightCorner = _context.isMe;
    // The corner that stays fixed while the panel grows: the bottom when it opens upward, and the
    // right side for the user's own messages.
    if (_placement.upward) r.moveBottom(target.bottom());
    else r.moveTop(target.top());
    if (rightCorner) r.moveRight(target.right());
    else r.moveLeft(target.left());
    _panel->setGeometry(r);
    _panel->raise();
}

// Paints from back to front: page, scrim, row picture, shadow. The panel is a child widget and
// comes on top by itself.
void MessageContextMenu::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const double a = _animation ? _animation->curvedValue() : 1.0;
    p.setOpacity(a);
    // Nothing of the backdrop shows at the first frame, which is at opacity 0; the later frames
    // draw it from one copy scaled up once, not scaled again on every tick.
    if (!_backdrop.isNull() && a > 0) p.drawImage(QRectF(rect()), backdropAtSize());
    p.fillRect(rect(), AppColors::withOpacity(AppColors::black(), kScrimOpacity));
    // The row picture does not fade: it is drawn in full from the first frame and only its size
    // changes.
    p.setOpacity(1.0);
    if (!_rowPicture.isNull()) {
        const QRectF row(QRectF(_rowGlobal.translated(-mapToGlobal(QPoint(0, 0)))));
        const double t = cubicCurve(0.175, 0.885, 0.32, 1.275).valueForProgress(_animation ? _animation->value() : 1.0);
        const double s = 0.95 + 0.05 * t;
        const QPointF c = row.center();
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The whole pixmap is fitted into the row's logical size about its centre, so a picture
        // taken at a higher pixel ratio still covers the same area.
        p.drawPixmap(QRectF(c.x() - row.width() * s / 2, c.y() - row.height() * s / 2, row.width() * s, row.height() * s), _rowPicture,
                     QRectF(_rowPicture.rect()));
    }
    // The panel's shadow: black at 12 %, 4 px down.
    if (_panel) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // Eight rounded rectangles, each 1 pixel larger than the next, at 1.5 % black when fully
        // shown. Where all overlap they add up to about 11 %, and the outermost edge keeps 1.5 %,
        // which makes the soft border.
        for (int i = 8; i >= 1; --i) {
            p.setBrush(AppColors::withOpacity(AppColors::black(), 0.12 * a / 8));
            p.drawRoundedRect(QRectF(_panel->geometry()).translated(0, 4).adjusted(-i, -i, i, i), 12 + i, 12 + i);
        }
    }
}

// Call it only with a backdrop that is not null, as its format is used for the copy.
const QImage& MessageContextMenu::backdropAtSize() {
    const qreal dpr = devicePixelRatioF();
    // Counted in device pixels: 1000 by 700 at a ratio of 1.5 needs 1500 by 1050. The copy is made
    // again only when this size changes.
    const QSize device(std::max(1, int(std::ceil(width() * dpr))), std::max(1, int(std::ceil(height() * dpr))));
    if (_backdropScaled.size() != device) {
        _backdropScaled = QImage(device, _backdrop.format());
        _backdropScaled.setDevicePixelRatio(dpr);
        QPainter painter(&_backdropScaled);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Once the image has its pixel ratio the painter works in logical units, hence the
        // division.
        painter.drawImage(QRectF(QPointF(), QSizeF(device) / dpr), _backdrop);
    }
    return _backdropScaled;
}

void MessageContextMenu::mousePressEvent(QMouseEvent* event) {
    // A press beside the panel (primary or secondary) closes the menu at once, without a result.
    if (!_panel->geometry().contains(event->position().toPoint())) dismiss(QVariant(), true);
}

void MessageContextMenu::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape: dismiss(QVariant(), true); return;
    case Qt::Key_Down: moveFocus(1); return;
    case Qt::Key_Up: moveFocus(-1); return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The focused widget must be an enabled row inside this menu; otherwise the key is
        // swallowed without effect.
        if (auto* b = qobject_cast<QPushButton*>(focusWidget()); b && b->isEnabled() && isAncestorOf(b)) b->click();
        return;
    default: OverlayEntry::keyPressEvent(event);
    }
}

// Tab arrives here from the rows through their parents. Returning true keeps the focus from
// leaving the menu.
bool MessageContextMenu::focusNextPrevChild(bool next) {
    moveFocus(next ? 1 : -1);
    return true;
}

// Steps through the enabled rows in a ring and scrolls the new one into view. With no enabled row
// it does nothing.
void MessageContextMenu::moveFocus(int delta) {
    QList<QPushButton*> rows;
    for (auto* b : _rowsHost->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly))
        if (b->isEnabled()) rows << b;
    if (rows.isEmpty()) return;
    qsizetype at = rows.indexOf(qobject_cast<QPushButton*>(focusWidget()));
    // No row has the focus, for instance after a rebuild: start at the first row, or at the last
    // when going up.
    if (at < 0) at = delta >= 0 ? 0 : rows.size() - 1;
    else at = (at + delta + rows.size()) % rows.size();
    // The size added before the remainder keeps the index from going negative: from row 0 of 4, a
    // step of -1 gives 3.
    rows.at(at)->setFocus(Qt::TabFocusReason);
    _scroll->ensureWidgetVisible(rows.at(at));
}

// The first call decides the result; later ones are ignored while the menu closes. With immediate
// the result is delivered within this call, otherwise after the reverse animation.
void MessageContextMenu::dismiss(const QVariant& result, bool immediate) {
    if (_closing) return;
    _closing = true;
    // An invalid result leaves the property unset, and reading it back gives an invalid value
    // again, so "no result" survives the wait.
    setProperty("pendingResult", result);
    // A menu that has not begun to show has nothing to animate back.
    if (immediate || _animation->value() <= 0.0) {
        _animation->stop();
        deliver(result);
        return;
    }
    _animation->reverse();
}

void MessageContextMenu::deliver(const QVariant& result) {
    if (_delivered) return;
    _delivered = true;
    // The bubble removes the entry on any result; a menu no longer shown hands nothing.
    if (isVisible() && _context.onResult) {
        // A copy, because the handler may remove the menu and with it the function that is still
        // running.
        const auto onResult = _context.onResult;
        onResult(result);
    }
}

// Most branches dismiss first, so the menu is already closing while the action goes on. A label
// without a branch does nothing.
void MessageContextMenu::runAction(const QString& label) {
    if (_closing) return;
    // Guarded pointers taken while the menu is still in the overlay; the page may go away before a
    // dialog or toast needs them.
    QPointer<QWidget> host = _windowContent;
    QPointer<Overlay> overlay = Overlay::of(this);
    // May be empty for a message the server has not numbered yet; recall, forward and server
    // delete then send nothing.
    const QString id = valueText(_context.message.value(QStringLiteral("id")));
    WsService* link = _context.link;
    if (label == QStringLiteral("转文字")) {
        // The one action that leaves the menu open: transcribe closes it when the answer comes.
        fireAndForget(transcribe(), QStringLiteral("message menu transcribe"));
    } else if (label == QStringLiteral("引用")) {
        dismiss(QVariantMap{{"action", "reply"}});
    } else if (label == QStringLiteral("转发")) {
        dismiss();
        fireAndForget(forward(host), QStringLiteral("message menu forward"));
    } else if (label == QStringLiteral("举报")) {
        dismiss();
        const QString sender = valueText(_context.message.value(QStringLiteral("senderId")));
        // Reports the sender when known, else the message itself; with neither, no page opens.
        if (!sender.isEmpty()) fireAndForget(ReportPage::show(host, sender, QStringLiteral("USER")), QStringLiteral("report"));
        else if (!id.isEmpty()) fireAndForget(ReportPage::show(host, id, QStringLiteral("MESSAGE")), QStringLiteral("report"));
    } else if (label == QStringLiteral("多选")) {
        dismiss(QVariantMap{{"action", "multiselect"}});
    } else if (label == QStringLiteral("复制图片")) {
        dismiss();
        fireAndForget(copyPicture(overlay), QStringLiteral("copy image"));
    } else if (label == QStringLiteral("置顶")) {
        dismiss();
        if (_context.onPin) _context.onPin(_context.messageId);
    } else if (label == QStringLiteral("取消置顶")) {
        dismiss();
        if (_context.onUnpin) _context.onUnpin(_context.messageId);
    } else if (label == QStringLiteral("撤回")) {
        dismiss();
        // Nothing changes here until the server's recall event comes back.
        if (link && !id.isEmpty()) link->sendMessageRecall(id);
    } else if (label == QStringLiteral("收藏表情")) {
        dismiss();
        fireAndForget(saveSticker(overlay), QStringLiteral("favourite sticker"));
    } else if (label == QStringLiteral("复制")) {
        dismiss();
        const QString text = messageTextFirst(_context.message);
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) QGuiApplication::clipboard()->setText(text);
        if (overlay) AppToast::showOnOverlay(overlay, QStringLiteral("已复制"));
    } else if (label == QStringLiteral("删除")) {
        dismiss();
        fireAndForget(confirmDelete(host), QStringLiteral("message delete"));
    }
}

// Only for a voice message with a URL and no encrypted payload, and once per menu: the flag is not
// reset, as either outcome closes the menu.
QCoro::Task<> MessageContextMenu::transcribe() {
    if (_transcribing || !_context.voiceUrl || encryptedPayloadOfMessage(_context.message)) co_return;
    _transcribing = true;
    // The flag is set before this, so the new rows show the running state. Their number may
    // change, hence place afterwards.
    buildRows();
    place();
    QPointer<MessageContextMenu> self(this);
    std::optional<QString> text;
    if (menuServices().transcribe) text = co_await menuServices().transcribe(*_context.voiceUrl);
    // A menu closed during the wait drops the text; it is not stored.
    if (!self || !self->isVisible()) co_return;
    // No value means the service failed or is not set; an empty text means it heard nothing, and
    // is stored below as a placeholder sentence.
    if (!text) {
        self->dismiss(QStringLiteral("asr_failed"));
        co_return;
    }
    VoiceTranscriptStore::instance().setTranscript(self->_context.messageId, text->isEmpty() ? QStringLiteral("什么也没有听到～") : *text);
    self->dismiss();
}

QCoro::Task<> MessageContextMenu::forward(QPointer<QWidget> host) {
    // The id and the link are copied here because the menu may be gone when the picker returns;
    // nothing after the wait touches a member.
    const QString id = valueText(_context.message.value(QStringLiteral("id")));
    WsService* link = _context.link;
    const auto targets = co_await ForwardPicker::pick(host, _context.conversationId, false, _context.store);
    if (!targets || targets->isEmpty() || id.isEmpty() || !link) co_return;
    // Only the first of the chosen targets receives the message.
    link->sendMessageForward(id, valueText(targets->first().value(QStringLiteral("id"))));
}

QCoro::Task<> MessageContextMenu::saveSticker(QPointer<Overlay> overlay) {
    const QString content = messageTextFirst(_context.message);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(content.toUtf8(), &error);
    // True both for text that is no JSON and for JSON that is no object, such as an array; the log
    // line tells them apart.
    if (!doc.isObject()) {
        printHook(QStringLiteral("Failed to save sticker ") +
                  (error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("content is not an object")));
        co_return;
    }
    const QJsonValue url = doc.object().value(QStringLiteral("url"));
    // Content without a URL ends quietly, before the progress toast appears.
    if (url.isUndefined() || url.isNull()) co_return;
    if (overlay) AppToast::showOnOverlay(overlay, QStringLiteral("收藏中..."));
    if (!url.isString()) {
        printHook(QStringLiteral("Failed to save sticker url is not a text"));
        co_return;
    }
    // A copy kept by the coroutine, so a setServices call during the wait does not destroy the
    // function in use.
    auto service = menuServices().addFavoriteSticker;
    if (!service) {
        if (overlay) AppToast::showOnOverlay(overlay, QStringLiteral("收藏失败"), AppToastType::error);
        co_return;
    }
    // On success row is set; otherwise failure may hold the reason, and a general text stands in
    // when it does not.
    const auto [row, failure] = co_await service(url.toString());
    if (!overlay) co_return;
    if (row) AppToast::showOnOverlay(overlay, QStringLiteral("已添加至收藏表情"));
    else AppToast::showOnOverlay(overlay, failure.value_or(QStringLiteral("收藏失败")), AppToastType::error);
}

// Gets the picture bytes from a local file or through copyImage, then takes one path for both:
// decode, encode as PNG, clipboard. Each failure shows its own toast.
QCoro::Task<> MessageContextMenu::copyPicture(QPointer<Overlay> overlay) {
    const QVariantMap message = _context.message;
    // Captures the overlay and not the menu, which may be gone by the time a download fails.
    auto fail = [overlay](const QString& text) {
        if (overlay) AppToast::showOnOverlay(overlay, text, AppToastType::error);
    };
    try {
        const QString content = messageContentText(message);
        const QJsonDocument doc = QJsonDocument::fromJson(content.toUtf8());
        // Content that is no JSON object gives an empty map, so it ends as a missing picture
        // below.
        const QVariantMap map = doc.isObject() ? doc.object().toVariantMap() : QVariantMap();
        const QString url = map.value(QStringLiteral("url")).typeId() == QMetaType::QString ? map.value(QStringLiteral("url")).toString() : QString();
        const auto encrypted = encryptedPayloadOf(map);
        if (url.isEmpty()) co_return fail(QStringLiteral("图片不存在"));
        QByteArray bytes;
        // The prefix covers https as well. Encrypted content skips both branches whatever its URL
        // looks like, and its bytes stay empty.
        if (!encrypted && url.startsWith(QLatin1String("http"))) {
            if (isMediaProxyUrl(url)) co_return fail(kProxyDownloadDisabled);
        } else if (!encrypted) {
            QFile file(url);
            if (!QFileInfo(url).isFile() || !file.open(QIODevice::ReadOnly)) co_return fail(QStringLiteral("本地图片不存在"));
            bytes = file.readAll();
        }
        // An empty local file lands here too, as emptiness is the one sign that nothing was read.
        if (bytes.isEmpty()) {
            // Web and encrypted pictures come through the media downloads.
            const CopiedImage copied = co_await copyImage(message);
            if (!copied.ok()) co_return fail(copied.error);
            QByteArray png;
            QBuffer out(&png);
            out.open(QIODevice::WriteOnly);
            if (!copied.image.save(&out, "PNG")) co_return fail(QStringLiteral("图片处理失败"));
            bytes = png;
        }
        const PictureResult result = pngOfPictureBytes(bytes);
        if (!result.error.isEmpty()) co_return fail(result.error);
        putPngOnClipboard(result.png);
        if (overlay) AppToast::showOnOverlay(overlay, QStringLiteral("已复制图片"));
    } catch (const std::exception& e) {
        printHook(QStringLiteral("[copy image] failed: ") + QString::fromUtf8(e.what()));
        fail(QStringLiteral("复制失败"));
    }
}

QCoro::Task<> MessageContextMenu::confirmDelete(QPointer<QWidget> host) {
    // Everything used after the dialog is copied first, since the menu is closing and may be
    // deleted while the user decides.
    const QVariantMap message = _context.message;
    WsService* link = _context.link;
    LocalDatabase* store = _context.store;
    const auto onResult = _context.onResult;
    const QString id = valueText(message.value(QStringLiteral("id")));
    if (!host) co_return;
    // A message that was not sent exists only on this device, so it is removed from the store and
    // the list without asking the server.
    if (isUnsentMessage(message)) {
        // Builders and tasks are named: temporaries of an awaited expression may be destroyed twice.
        const DialogBuilder ask = [] {
            return new ChoiceDialog(QStringLiteral("删除消息"), QStringLiteral("该消息发送失败，将从列表中移除。"),
                                    {{QStringLiteral("取消"), false}, {QStringLiteral("删除"), true, true}});
        };
        QCoro::Task<QVariant> asking = showAppDialog(host, ask);
        const QVariant choice = co_await asking;
        // An invalid value reads as false, so a dialog closed without a choice deletes nothing.
        if (!choice.toBool()) co_return;
        const QString clientId = valueText(message.value(QStringLiteral("clientMessageId")));
        // The store is asked by client id first, while the result below names the message by its
        // id first. With client id "c1" and no id, both use "c1".
        const QString pendingId = clientId.isEmpty() ? id : clientId;
        if (store) co_await store->deletePendingMessage(pendingId);
        // Called directly, because the menu's own delivery is used up by its closing; the handler
        // has to accept this second call.
        if (onResult) onResult(QVariantMap{{"action", "remove_local"}, {"messageId", id.isEmpty() ? clientId : id}});
        co_return;
    }
    // Read once before the dialog, so the text the user agreed to and the flag sent to the server
    // match.
    const bool forAll = link && isOperatorAccount(link->currentUserNotifier().value());
    const QString text = forAll ? QStringLiteral("确定删除这条消息吗？将同步删除服务器和对方本地消息。")
                                : QStringLiteral("确定删除这条消息吗？仅从你这边删除。");
    const DialogBuilder ask = [text] {
        return new ChoiceDialog(QStringLiteral("删除消息"), text, {{QStringLiteral("取消"), false}, {QStringLiteral("删除"), true, true}});
    };
    QCoro::Task<QVariant> asking = showAppDialog(host, ask);
    const QVariant choice = co_await asking;
    // The list is not told anything here; unlike the unsent case, no result is handed back.
    if (choice.toBool() && link && !id.isEmpty()) link->sendMessageDelete(id, forAll);
}

}  // namespace vontu

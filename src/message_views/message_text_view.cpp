/*
 * Shows a message's text, with links, selection and an optional bubble, by painting a TextFlow
 * that several views may share through a process-wide cache. The functions at the end turn plain
 * text into such a flow, and the view measures it, lays it out, paints it and maps mouse points
 * back into it. Sizes are remembered in the flow's measures, so views of the same text measure it
 * once. The flow holds one layout width at a time, so a view calls layoutFor() with its own width
 * before it paints or looks up a position.
 */
#include "message_views/message_text_view.h"

#include "message_views/message_text_rules.h"
#include "message_views/process_cache.h"
#include "shell/app_colors.h"
#include "shell/app_text_styles.h"
#include "shell/open_link_page.h"
#include "shell/scale_service.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QCache>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QWheelEvent>

#include <cmath>

namespace vontu {

namespace {

// Enough texts for several screens of history each way, for the few chats open at once.
constexpr int kCachedTexts = 4000;

QCache<QString, std::shared_ptr<TextFlow>>& flowCache() {
    return processCache<struct MessageTexts, QCache<QString, std::shared_ptr<TextFlow>>, kCachedTexts>();
}

}  // namespace

// Returns the flow kept under the key, or runs fill and keeps its result. Callers with equal keys
// get the same object, so whatever changes a flow's content or layout reaches all of its views.
std::shared_ptr<TextFlow> MessageTextCache::flow(const QString& key, const Fill& fill) {
    if (std::shared_ptr<TextFlow>* hit = flowCache().object(key)) return *hit;
    std::shared_ptr<TextFlow> flow = fill();
    // QCache owns the heap copy of the pointer and may evict it on a later insert. That drops only
    // the cache's reference, so a view still holding the flow is not affected. Each entry has the
    // default cost of 1, whatever the text's length.
    flowCache().insert(key, new std::shared_ptr<TextFlow>(flow));
    return flow;
}

// Views keep the flows they hold; only later lookups fill new ones.
void MessageTextCache::clear() { flowCache().clear(); }

int MessageTextCache::size() { return int(flowCache().size()); }

// Names the text views already made once assistive technology starts; those made while it runs
// are named as they are made.
class TextViewNamer final : public QAccessible::ActivationObserver {
public:
    static void install() {
        static TextViewNamer namer;
        // The static initialiser runs on the first call only, so the observer is registered once
        // however many views are made.
        static const bool installed = [] {
            QAccessible::installActivationObserver(&namer);
            // Taken away with the application: the views it names go with it.
            qAddPostRoutine([] { QAccessible::removeActivationObserver(&namer); });
            return true;
        }();
        Q_UNUSED(installed);
    }

    // Names stay in place when assistive technology stops; only the start needs work, because
    // views made before it skipped their naming.
    void accessibilityActiveChanged(bool active) override {
        if (!active) return;
        for (QWidget* widget : QApplication::allWidgets())
            if (auto* view = qobject_cast<MessageTextView*>(widget)) view->setAccessibleName(view->accessibleText());
    }
};

// Starts on an empty flow of its own, so _flow is never null here. There is no text to name yet;
// documentFilled() does that later.
MessageTextView::MessageTextView(bool selectable, QWidget* parent) : QWidget(parent), _flow(std::make_shared<TextFlow>()) {
    init(selectable);
}

// The flow comes filled, so the view can be named at once. It must not be null, since measuring
// and painting use it unchecked.
MessageTextView::MessageTextView(std::shared_ptr<TextFlow> flow, bool selectable, QWidget* parent)
    : QWidget(parent), _flow(std::move(flow)) {
    init(selectable);
    nameForAssistance();
}

MessageTextView::~MessageTextView() = default;

void MessageTextView::init(bool selectable) {
    _selectable = selectable;
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Hovering a link shows the hand; selectable text takes the focus on a click for its keys.
    setMouseTracking(true);
    setFocusPolicy(selectable ? Qt::ClickFocus : Qt::NoFocus);
    TextViewNamer::install();
}

// Tests for null, not for empty: a given name of "" is kept as the name, and only a null one falls
// back to the text.
QString MessageTextView::accessibleText() const { return _givenName.isNull() ? _flow->plainText() : _givenName; }

// Skips building the plain text while no assistive technology runs; TextViewNamer catches up when
// it starts.
void MessageTextView::nameForAssistance() {
    if (QAccessible::isActive()) setAccessibleName(accessibleText());
}

QMargins textBubblePadding() {
    return {int(scaledWidth(12)), int(scaledHeight(9)), int(scaledWidth(12)), int(scaledHeight(9))};
}

// Traces the outline clockwise from the top left, each corner a quadratic curve with the
// rectangle's corner as its control point. The small radius goes to the bottom right for own
// messages and to the bottom left for others. For an own bubble of 100 by 40 at the origin, the
// right edge runs from y 20 to y 34 and then curves to x 94 on the bottom edge.
QPainterPath textBubblePath(const QRectF& r, bool own) {
    const double big = 20;
    const double tail = 6;
    const double bl = own ? big : tail;
    const double br = own ? tail : big;
    QPainterPath path;
    path.moveTo(r.left() + big, r.top());
    path.lineTo(r.right() - big, r.top());
    path.quadTo(r.topRight(), QPointF(r.right(), r.top() + big));
    path.lineTo(r.right(), r.bottom() - br);
    path.quadTo(r.bottomRight(), QPointF(r.right() - br, r.bottom()));
    path.lineTo(r.left() + bl, r.bottom());
    path.quadTo(r.bottomLeft(), QPointF(r.left(), r.bottom() - bl));
    path.lineTo(r.left(), r.top() + big);
    path.quadTo(r.topLeft(), QPointF(r.left() + big, r.top()));
    return path;
}

void paintTextBubble(QPainter& painter, const QRectF& r, const QColor& fill, bool own) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(textBubblePath(r, own), fill);
}

// A text view is asked directly, because its accessible name is not set from the text while
// assistive technology is off.
QString accessibleTextOf(const QWidget* body) {
    if (const auto* text = qobject_cast<const MessageTextView*>(body)) return text->accessibleText();
    return body->accessibleName();
}

// To be called after the flow's text was filled in place: the remembered sizes and the selection
// belong to the earlier content.
void MessageTextView::documentFilled() {
    _flow->measures() = {};
    nameForAssistance();
    _selection = QTextCursor();
    updateGeometry();
    update();
}

// Keeps the new flow's measures, which another view may have filled already. The selection is
// dropped because its cursor points into the old flow's document.
void MessageTextView::setFlow(std::shared_ptr<TextFlow> flow, const QString& accessibleName) {
    _flow = std::move(flow);
    _givenName = accessibleName;
    nameForAssistance();
    _selection = QTextCursor();
    updateGeometry();
    syncScrollBar();
    update();
}

void MessageTextView::layoutChanged() {
    // Makes the next naturalWidth() measure again. The scroll bar is synced after this, as its
    // range comes from that width.
    _flow->measures().naturalKnown = false;
    updateGeometry();
    syncScrollBar();
    update();
}

Qt::TextInteractionFlags MessageTextView::textInteractionFlags() const {
    Qt::TextInteractionFlags flags = Qt::LinksAccessibleByMouse;
    if (_selectable) flags |= Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard;
    return flags;
}

void MessageTextView::setWraps(bool wraps) {
    _wraps = wraps;
    updateGeometry();
}

QScrollBar* MessageTextView::sidewaysBar() const {
    // Made when a line first runs past the view: most code fits, and its rows are spared a widget.
    if (_hbar == nullptr) {
        // The const measuring methods reach this too, while a child widget needs a non-const
        // parent.
        auto* self = const_cast<MessageTextView*>(this);
        _hbar = new QScrollBar(Qt::Horizontal, self);
        _hbar->setAccessibleName(QStringLiteral("横向滚动"));
        _hbar->hide();
        // Scrolling needs only a repaint: painting and hit testing read the bar's value through
        // scrolledBy().
        connect(_hbar, &QScrollBar::valueChanged, self, qOverload<>(&QWidget::update));
    }
    return _hbar;
}

// The width of the text with no soft line breaks. Width and height are stored together, so
// naturalHeight can be read whenever naturalKnown is set.
qreal MessageTextView::naturalWidth() const {
    TextFlow::Measures& known = _flow->measures();
    if (known.naturalKnown) return known.naturalWidth;
    known.naturalWidth = _flow->idealWidth();
    known.naturalHeight = textHeight();
    known.naturalKnown = true;
    return known.naturalWidth;
}

// Whether the text needs no soft break at this width; text that does not wrap always passes.
// Remembered answers come first, then a measurement. A natural width of 120.3 rounds up to 121, so
// 121 fits and 120 does not. The check may itself lay out the shared flow, although the method is
// const.
bool MessageTextView::fits(int width) const {
    if (!_wraps) return true;
    TextFlow::Measures& known = _flow->measures();
    if (known.naturalKnown) return width >= std::ceil(known.naturalWidth);
    if (known.wrappedWidth == width) return false;
    if (_flow->hasDocument()) return width >= std::ceil(naturalWidth());
    // Laid out once at the width: when no line broke there, that layout is the unwrapped one.
    _flow->setTextWidth(std::max(1, width));
    if (_flow->softWrapped()) {
        known.wrappedWidth = width;
        known.wrappedHeight = textHeight();
        return false;
    }
    // Nothing broke, so this layout also gives the natural size and a separate unwrapped layout is
    // spared.
    known.naturalWidth = _flow->laidOutWidth();
    known.naturalHeight = textHeight();
    known.naturalKnown = true;
    return true;
}

// The value -1 stands for unwrapped. The lower bound of 1 keeps a view narrower than its padding,
// whose text width is negative, from passing such a value by accident.
void MessageTextView::layoutFor(int width) const {
    // A width the longest line fits in keeps the unwrapped layout.
    _flow->setTextWidth(fits(width) ? qreal(-1) : qreal(std::max(1, width)));
}

int MessageTextView::textHeight() const { return int(std::ceil(_flow->size().height())); }

// Asking for the height makes the bar if there is none, so callers check needsScrollBar() first.
int MessageTextView::scrollBarHeight() const { return _wraps ? 0 : sidewaysBar()->sizeHint().height(); }

bool MessageTextView::needsScrollBar(int width) const { return !_wraps && std::ceil(naturalWidth()) > width; }

int MessageTextView::heightForWidth(int width) const {
    const QMargins pad = padding();
    // With a padding of 12 at the sides and 9 above and below, a width of 300 leaves 276 for the
    // text, and 18 is added to its height.
    return textHeightForWidth(width - pad.left() - pad.right()) + pad.top() + pad.bottom();
}

int MessageTextView::textHeightForWidth(int width) const {
    TextFlow::Measures& known = _flow->measures();
    if (fits(width)) {
        // Called for its side effect: fits() returns true for text that does not wrap without
        // measuring it, and naturalHeight must be filled before the next line reads it.
        naturalWidth();
        return known.naturalHeight + (needsScrollBar(width) ? scrollBarHeight() : 0);
    }
    // Only the last wrapped width is remembered, so a different width lays the text out again and
    // replaces it.
    if (known.wrappedWidth == width) return known.wrappedHeight;
    layoutFor(width);
    const int height = textHeight();
    known.wrappedWidth = width;
    known.wrappedHeight = height;
    return height;
}

QSize MessageTextView::sizeHint() const {
    // A natural width of 120.3 asks for 122, which passes fits(), so a view given its hint shows
    // the text without soft breaks.
    const int ideal = int(std::ceil(naturalWidth())) + 1;
    const QMargins pad = padding();
    return {ideal + pad.left() + pad.right(), textHeightForWidth(ideal) + pad.top() + pad.bottom()};
}

int MessageTextView::textWidth() const {
    const QMargins pad = padding();
    return width() - pad.left() - pad.right();
}

QPoint MessageTextView::textOrigin() const { return {padding().left(), padding().top()}; }

// Without a bubble no point counts as padding, even one outside the text.
bool MessageTextView::onPadding(const QPointF& pos) const {
    return _bubble && !QRectF(rect().marginsRemoved(padding())).contains(pos);
}

void MessageTextView::setBubble(const QColor& fill, bool own, std::function<void()> onLongPress) {
    // A bubble brings padding, which changes the size hint as well as the look.
    _bubble = Bubble{fill, own, textBubblePadding(), std::move(onLongPress)};
    updateGeometry();
    update();
}

// Lets a layout make the view narrower than its text, which then wraps or scrolls sideways.
QSize MessageTextView::minimumSizeHint() const { return {0, 0}; }

void MessageTextView::syncScrollBar() {
    const bool needed = needsScrollBar(textWidth());
    // Leaves before sidewaysBar() would make a bar for text that fits.
    if (!needed && _hbar == nullptr) return;
    sidewaysBar();
    if (needed) {
        const int bar = scrollBarHeight();
        const QMargins pad = padding();
        _hbar->setGeometry(pad.left(), height() - pad.bottom() - bar, textWidth(), bar);
        // The range is the part that runs past the view: a natural width of 500.2 in a text width
        // of 300 gives 0 to 201.
        _hbar->setRange(0, int(std::ceil(naturalWidth())) - textWidth());
        _hbar->setPageStep(textWidth());
        _hbar->setSingleStep(20);
    } else {
        // Back to the left edge, so that a bar shown again later does not start at an old offset.
        _hbar->setValue(0);
    }
    _hbar->setVisible(needed);
}

void MessageTextView::resizeEvent(QResizeEvent*) {
    layoutFor(textWidth());
    syncScrollBar();
}

// Uses isHidden(), which tells whether the bar itself was hidden, so the offset also holds while
// the window is not on screen.
int MessageTextView::scrolledBy() const { return _hbar != nullptr && !_hbar->isHidden() ? _hbar->value() : 0; }

// With the text origin at (12, 9) and the bar at 40, the point (50, 20) becomes (78, 11) in the
// flow.
QPointF MessageTextView::toDocument(const QPointF& pos) const {
    return pos - QPointF(textOrigin()) + QPointF(scrolledBy(), 0);
}

int MessageTextView::positionAt(const QPointF& pos) const {
    // Another view of the same flow may have laid it out at a different width since the last
    // paint, and the hit test would then use the wrong lines.
    layoutFor(textWidth());
    return _flow->hitTest(toDocument(pos));
}

QString MessageTextView::anchorAt(const QPointF& pos) const {
    if (onPadding(pos)) return {};
    layoutFor(textWidth());
    return _flow->anchorAt(toDocument(pos));
}

void MessageTextView::paintEvent(QPaintEvent* event) {
    layoutFor(textWidth());
    QPainter painter(this);
    if (_bubble) {
        // The bubble turns antialiasing on; the saved state keeps that from carrying over to the
        // text.
        painter.save();
        paintTextBubble(painter, rect(), _bubble->fill, _bubble->own);
        painter.restore();
    }
    const QPoint origin = textOrigin();
    const int dx = scrolledBy();
    // The text ends above the scroll bar when one is shown.
    const int textBottom = height() - padding().bottom() - (_hbar != nullptr && !_hbar->isHidden() ? _hbar->height() : 0);
    const QRect textArea(origin.x(), origin.y(), textWidth(), textBottom - origin.y());
    // Keeps text that is scrolled sideways out of the bubble's padding.
    painter.setClipRect(textArea & event->rect());
    painter.translate(origin.x() - dx, origin.y());
    // The exposed part in the flow's own coordinates, the reverse of the translation above: with
    // the origin at (12, 9) and 40 scrolled, the point (12, 9) becomes (40, 0).
    const QRectF clip = QRectF(event->rect() & textArea).translated(dx - origin.x(), -origin.y());
    _flow->draw(&painter, clip, _selection, AppColors::withOpacity(AppColors::black(), 0.2));
}

void MessageTextView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || onPadding(event->position())) {
        // An ignored press goes on to the parent widget, so the padding and the other buttons are
        // left to the row.
        event->ignore();
        return;
    }
    _pressedAnchor = anchorAt(event->position());
    if (!_selectable) {
        // Text that cannot be selected takes only link taps; the row gets the rest (long press).
        if (_pressedAnchor.isEmpty()) event->ignore();
        return;
    }
    _selection = QTextCursor(_flow->document());
    // Moves the anchor along with the position, so a press drops the old selection and starts an
    // empty one that a drag extends.
    _selection.setPosition(positionAt(event->position()));
    _dragging = true;
    update();
}

void MessageTextView::mouseMoveEvent(QMouseEvent* event) {
    const QString anchor = anchorAt(event->position());
    const bool onText = !onPadding(event->position());
    setCursor(!anchor.isEmpty() ? Qt::PointingHandCursor : _selectable && onText ? Qt::IBeamCursor : Qt::ArrowCursor);
    // Pressed and not yet released: the move extends the selection.
    if (!_dragging) return;
    _selection.setPosition(positionAt(event->position()), QTextCursor::KeepAnchor);
    update();
}

void MessageTextView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    _dragging = false;
    // Copied and cleared first, so the press is already over when a link handler runs.
    const QString pressed = _pressedAnchor;
    _pressedAnchor.clear();
    // A tap on a link opens it; a drag that selected from it does not.
    if (!pressed.isEmpty() && !_selection.hasSelection() && anchorAt(event->position()) == pressed) openLink(pressed);
    else if (pressed.isEmpty() && !_selectable) event->ignore();
}

// Leaves _dragging unset, so moves before the second release do not change the selected word.
void MessageTextView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!_selectable || event->button() != Qt::LeftButton || onPadding(event->position())) {
        event->ignore();
        return;
    }
    _selection = QTextCursor(_flow->document());
    _selection.setPosition(positionAt(event->position()));
    _selection.select(QTextCursor::WordUnderCursor);
    update();
}

void MessageTextView::keyPressEvent(QKeyEvent* event) {
    if (!_selectable) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    // Keys that extend the selection, each with its cursor move. They are matched as standard
    // keys, so the platform's own shortcuts apply.
    static const std::pair<QKeySequence::StandardKey, QTextCursor::MoveOperation> moves[] = {
        {QKeySequence::SelectNextChar, QTextCursor::NextCharacter},
        {QKeySequence::SelectPreviousChar, QTextCursor::PreviousCharacter},
        {QKeySequence::SelectNextWord, QTextCursor::NextWord},
        {QKeySequence::SelectPreviousWord, QTextCursor::PreviousWord},
        {QKeySequence::SelectStartOfLine, QTextCursor::StartOfLine},
        {QKeySequence::SelectEndOfLine, QTextCursor::EndOfLine},
        {QKeySequence::SelectNextLine, QTextCursor::Down},
        {QKeySequence::SelectPreviousLine, QTextCursor::Up},
        {QKeySequence::SelectStartOfDocument, QTextCursor::Start},
        {QKeySequence::SelectEndOfDocument, QTextCursor::End},
    };
    for (const auto& [key, move] : moves) {
        if (!event->matches(key)) continue;
        // With nothing pressed or selected yet, the selection grows from the start of the
        // document.
        if (_selection.isNull()) _selection = QTextCursor(_flow->document());
        // Moves by line follow the current line breaks, so the flow must have this view's width
        // first.
        layoutFor(textWidth());
        _selection.movePosition(move, QTextCursor::KeepAnchor);
        update();
        return;
    }
    // Escape is used up only when there is a selection to clear; otherwise it goes on to the
    // parent.
    if (event->key() == Qt::Key_Escape && _selection.hasSelection()) {
        _selection.clearSelection();
        update();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MessageTextView::contextMenuEvent(QContextMenuEvent* event) {
    const QString anchor = anchorAt(event->pos());
    // Without a selection or a link under the pointer, the row's own menu (the message menu) is
    // the one meant.
    if (!_selectable || (!_selection.hasSelection() && anchor.isEmpty())) {
        // A bubble with a handler opens the row's menu itself; otherwise the ignored event goes to
        // the parent.
        if (_bubble && _bubble->onLongPress) {
            _bubble->onLongPress();
            event->accept();
            return;
        }
        event->ignore();
        return;
    }
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("复制"), this, [this] { copySelection(); });
    // The menu also opens for a link alone, when there is nothing selected to copy.
    copy->setEnabled(_selection.hasSelection());
    if (!anchor.isEmpty())
        menu.addAction(QStringLiteral("复制链接"), this, [anchor] { QGuiApplication::clipboard()->setText(anchor); });
    menu.addAction(QStringLiteral("全选"), this, [this] { selectAll(); });
    menu.exec(event->globalPos());
}

void MessageTextView::wheelEvent(QWheelEvent* event) {
    const int dx = event->angleDelta().x();
    // A purely vertical wheel step is ignored, so the surrounding list can scroll.
    if (_hbar == nullptr || _hbar->isHidden() || dx == 0) {
        event->ignore();
        return;
    }
    // Half a pixel per angle unit: a usual notch of 120 moves the text by 60, and the bar keeps
    // the value within its range.
    _hbar->setValue(_hbar->value() - dx / 2);
}

QString MessageTextView::selectedText() const {
    if (!_selection.hasSelection()) return {};
    // QTextCursor separates blocks with U+2029 and lines with U+2028, so both become plain
    // newlines for other programs.
    QString text = _selection.selectedText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

void MessageTextView::selectAll() {
    if (!_selectable) return;
    _selection = QTextCursor(_flow->document());
    _selection.select(QTextCursor::Document);
    update();
}

void MessageTextView::copySelection() const {
    if (_selection.hasSelection()) QGuiApplication::clipboard()->setText(selectedText());
}

// A set handler replaces the link page altogether.
void MessageTextView::openLink(const QString& address) {
    if (_linkHandler) {
        _linkHandler(address);
        return;
    }
    openLinkPage(this, address);
}

QStringList MessageTextView::linkTargets() const { return _flow->anchors(); }

// Opens the link at a text position without a mouse; a position outside a link does nothing.
void MessageTextView::activateLinkAt(int position) {
    const QString anchor = _flow->anchorAtPosition(position);
    if (!anchor.isEmpty()) openLink(anchor);
}

namespace {

// The formats of linkified text in one colour: every text of a chat takes the same few. They are
// found by the text size, not by a font made to compare with (making it cost more than the rest
// of a short text's filling).
struct LinkifiedFormats {
    double pixelSize = 0;
    QFont font;
    QRgb colour = 0;
    bool own = false;
    QTextBlockFormat block;
    QTextCharFormat plain;
    QTextCharFormat link;
};

// Looks the formats up by colour, side and text size, and makes them on a miss. The reference
// points into a vector that a later call may clear or grow, so use it before calling again.
const LinkifiedFormats& linkifiedFormats(const QColor& colour, bool own) {
    auto& known = processCache<struct Linkified, std::vector<LinkifiedFormats>>();
    const double pixelSize = ScaleService::instance().fontPixelSize(16);
    for (const LinkifiedFormats& formats : known)
        if (formats.colour == colour.rgba() && formats.own == own && formats.pixelSize == pixelSize) return formats;
    // Bounds the list: a new combination arriving when 16 are held drops them all, and those in
    // use are made again.
    if (known.size() >= 16) known.clear();
    LinkifiedFormats formats;
    formats.pixelSize = pixelSize;
    formats.font = AppTextStyles::make(16, QFont::Normal, 1.4).withInstalledFamilies().font;
    formats.colour = colour.rgba();
    formats.own = own;
    formats.block.setLineHeight(140, QTextBlockFormat::ProportionalHeight);
    formats.plain.setFont(formats.font);
    formats.plain.setForeground(colour);
    const QColor linkColour = own ? AppColors::Message::ownLink() : AppColors::Message::otherLink();
    // Starts from the plain format so that links keep its font, then changes the colour and adds
    // the underline.
    formats.link = formats.plain;
    formats.link.setForeground(linkColour);
    formats.link.setFontUnderline(true);
    formats.link.setUnderlineColor(linkColour);
    known.push_back(formats);
    return known.back();
}

}  // namespace

void fillLinkifiedText(TextFlow& flow, const QString& text, const QColor& colour, bool own) {
    const LinkifiedFormats& formats = linkifiedFormats(colour, own);
    flow.setDefaultFont(formats.font);
    FlowCursor cursor(&flow);
    cursor.setBlockFormat(formats.block);
    for (const TextPart& part : splitLinks(text)) {
        if (!part.isLink) {
            cursor.insertText(part.text, formats.plain);
            continue;
        }
        // The address serves both as the shown text and as the link's target.
        cursor.insertText(part.text, formats.link, part.text);
    }
}

std::shared_ptr<TextFlow> linkifiedTextFlow(const QString& text, const QColor& colour, bool own) {
    // Opaque black text "hi" from someone else gets the key "text|4278190080|0|hi". The message
    // text comes last, so a "|" inside it cannot be mistaken for a separator.
    QString key = QLatin1String("text|") + QString::number(colour.rgba());
    key += own ? QLatin1String("|1|") : QLatin1String("|0|");
    key += text;
    // Capturing by reference works because the cache runs the function before flow() returns and
    // does not keep it.
    return MessageTextCache::flow(key, [&] {
        auto filled = std::make_shared<TextFlow>();
        fillLinkifiedText(*filled, text, colour, own);
        return filled;
    });
}

// The view is selectable and belongs to the parent; without a parent the caller owns it.
MessageTextView* buildLinkifiedText(const QString& text, const QColor& colour, bool own, QWidget* parent) {
    return new MessageTextView(linkifiedTextFlow(text, colour, own), true, parent);
}

}  // namespace vontu

#include "message_views/message_text_view.h"

#include "message_views/message_text_rules.h"
#include "shell/app_colors.h"
#include "shell/app_text_styles.h"
#include "shell/open_link_page.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QCache>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QWheelEvent>

#include <cmath>

namespace vontu {

namespace {

// Enough documents for several screens of history each way, for the few chats open at once.
constexpr int kCachedDocuments = 4000;
// The unwrapped width of a document, kept on it so that every view over a shared document
// measures it once.
constexpr char kNaturalWidthProperty[] = "vontuNaturalWidth";
// The height unwrapped, and the last wrapped width with its height: asking the height again (the
// list binds its rows anew on every change) lays nothing out again, and a shared document is not
// laid out back and forth between its natural width and the width it is shown at.
constexpr char kNaturalHeightProperty[] = "vontuNaturalHeight";
constexpr char kWrappedAtProperty[] = "vontuWrappedAt";
constexpr char kPlainTextProperty[] = "vontuPlainText";

QString plainTextOf(QTextDocument& doc) {
    const QVariant known = doc.property(kPlainTextProperty);
    if (known.isValid()) return known.toString();
    const QString text = doc.toPlainText();
    doc.setProperty(kPlainTextProperty, text);
    return text;
}

QCache<QString, std::shared_ptr<QTextDocument>>& documentCache() {
    static QCache<QString, std::shared_ptr<QTextDocument>> cache(kCachedDocuments);
    // Documents hold fonts: they go with the application, not after it.
    static const bool registered = [] {
        qAddPostRoutine(&MessageTextCache::clear);
        return true;
    }();
    Q_UNUSED(registered);
    return cache;
}

std::shared_ptr<QTextDocument> newDocument() {
    auto doc = std::make_shared<QTextDocument>();
    prepareMessageDocument(*doc);
    return doc;
}

}  // namespace

void prepareMessageDocument(QTextDocument& doc) {
    doc.setDocumentMargin(0);
    doc.setUndoRedoEnabled(false);
    // A word longer than the bubble (an address, a run of letters) breaks where it must
    // instead of running past the bubble's edge.
    QTextOption option = doc.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    doc.setDefaultTextOption(option);
}

std::shared_ptr<QTextDocument> MessageTextCache::document(const QString& key, const Fill& fill) {
    if (std::shared_ptr<QTextDocument>* hit = documentCache().object(key)) return *hit;
    std::shared_ptr<QTextDocument> doc = newDocument();
    fill(*doc);
    documentCache().insert(key, new std::shared_ptr<QTextDocument>(doc));
    return doc;
}

void MessageTextCache::clear() { documentCache().clear(); }

int MessageTextCache::size() { return int(documentCache().size()); }

MessageTextView::MessageTextView(bool selectable, QWidget* parent) : QWidget(parent), _doc(newDocument()) {
    init(selectable);
}

MessageTextView::MessageTextView(std::shared_ptr<QTextDocument> document, bool selectable, QWidget* parent)
    : QWidget(parent), _doc(std::move(document)) {
    init(selectable);
    setAccessibleName(plainTextOf(*_doc));
}

MessageTextView::~MessageTextView() = default;

void MessageTextView::init(bool selectable) {
    _selectable = selectable;
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Hovering a link shows the hand; selectable text takes the focus on a click for its keys.
    setMouseTracking(true);
    setFocusPolicy(selectable ? Qt::ClickFocus : Qt::NoFocus);
}

void MessageTextView::documentFilled() {
    _doc->setProperty(kNaturalWidthProperty, QVariant());
    _doc->setProperty(kNaturalHeightProperty, QVariant());
    _doc->setProperty(kWrappedAtProperty, QVariant());
    _doc->setProperty(kPlainTextProperty, QVariant());
    setAccessibleName(plainTextOf(*_doc));
    _selection = QTextCursor();
    updateGeometry();
    update();
}

void MessageTextView::setDocument(std::shared_ptr<QTextDocument> document) {
    _doc = std::move(document);
    setAccessibleName(plainTextOf(*_doc));
    _selection = QTextCursor();
    updateGeometry();
    syncScrollBar();
    update();
}

void MessageTextView::layoutChanged() {
    _doc->setProperty(kNaturalWidthProperty, QVariant());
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
    if (!wraps && _hbar == nullptr) {
        _hbar = new QScrollBar(Qt::Horizontal, this);
        _hbar->setAccessibleName(QStringLiteral("横向滚动"));
        _hbar->hide();
        connect(_hbar, &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
    }
    updateGeometry();
}

qreal MessageTextView::naturalWidth() const {
    const QVariant known = _doc->property(kNaturalWidthProperty);
    if (known.isValid()) return known.toReal();
    if (_doc->textWidth() >= 0) _doc->setTextWidth(-1);
    const qreal natural = _doc->idealWidth();
    _doc->setProperty(kNaturalWidthProperty, natural);
    _doc->setProperty(kNaturalHeightProperty, textHeight());
    return natural;
}

void MessageTextView::layoutFor(int width) const {
    // Setting the width lays the whole document out again, even when it is the same: only a
    // change is set. A width the longest line fits in keeps the unwrapped layout.
    const qreal target = !_wraps || width >= std::ceil(naturalWidth()) ? qreal(-1) : qreal(std::max(1, width));
    if (_doc->textWidth() != target) _doc->setTextWidth(target);
}

int MessageTextView::textHeight() const { return int(std::ceil(_doc->size().height())); }

int MessageTextView::scrollBarHeight() const { return _hbar != nullptr ? _hbar->sizeHint().height() : 0; }

bool MessageTextView::needsScrollBar(int width) const { return !_wraps && std::ceil(naturalWidth()) > width; }

int MessageTextView::heightForWidth(int width) const {
    const qreal natural = naturalWidth();
    if (!_wraps || width >= std::ceil(natural))
        return _doc->property(kNaturalHeightProperty).toInt() + (needsScrollBar(width) ? scrollBarHeight() : 0);
    const QSize known = _doc->property(kWrappedAtProperty).toSize();
    if (known.isValid() && known.width() == width) return known.height();
    layoutFor(width);
    const int height = textHeight();
    _doc->setProperty(kWrappedAtProperty, QSize(width, height));
    return height;
}

QSize MessageTextView::sizeHint() const {
    const int ideal = int(std::ceil(naturalWidth())) + 1;
    return {ideal, heightForWidth(ideal)};
}

QSize MessageTextView::minimumSizeHint() const { return {0, 0}; }

void MessageTextView::syncScrollBar() {
    if (_hbar == nullptr) return;
    const bool needed = needsScrollBar(width());
    if (needed) {
        const int bar = scrollBarHeight();
        _hbar->setGeometry(0, height() - bar, width(), bar);
        _hbar->setRange(0, int(std::ceil(naturalWidth())) - width());
        _hbar->setPageStep(width());
        _hbar->setSingleStep(20);
    } else {
        _hbar->setValue(0);
    }
    _hbar->setVisible(needed);
}

void MessageTextView::resizeEvent(QResizeEvent*) {
    layoutFor(width());
    syncScrollBar();
}

int MessageTextView::scrolledBy() const { return _hbar != nullptr && !_hbar->isHidden() ? _hbar->value() : 0; }

QPointF MessageTextView::toDocument(const QPointF& pos) const {
    return pos + QPointF(scrolledBy(), 0);
}

int MessageTextView::positionAt(const QPointF& pos) const {
    layoutFor(width());
    return _doc->documentLayout()->hitTest(toDocument(pos), Qt::FuzzyHit);
}

QString MessageTextView::anchorAt(const QPointF& pos) const {
    layoutFor(width());
    return _doc->documentLayout()->anchorAt(toDocument(pos));
}

void MessageTextView::paintEvent(QPaintEvent* event) {
    layoutFor(width());
    QPainter painter(this);
    const int dx = scrolledBy();
    const int textBottom = height() - (_hbar != nullptr && !_hbar->isHidden() ? _hbar->height() : 0);
    painter.setClipRect(QRect(0, 0, width(), textBottom) & event->rect());
    painter.translate(-dx, 0);
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = QRectF(event->rect()).translated(dx, 0);
    context.cursorPosition = -1;
    if (_selection.hasSelection()) {
        QAbstractTextDocumentLayout::Selection selection;
        selection.cursor = _selection;
        selection.format.setBackground(AppColors::withOpacity(AppColors::black(), 0.2));
        context.selections << selection;
    }
    _doc->documentLayout()->draw(&painter, context);
    const auto* layout = _doc->documentLayout();
    for (QTextBlock block = _doc->begin(); block.isValid(); block = block.next()) {
        const QVariant bar = block.blockFormat().property(kQuoteBarProperty);
        if (!bar.isValid()) continue;
        const QRectF rect = layout->blockBoundingRect(block);
        const double indent = block.blockFormat().leftMargin();
        painter.fillRect(QRectF(indent - 10, rect.top(), 3, rect.height()), bar.value<QColor>());
    }
}

void MessageTextView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    _pressedAnchor = anchorAt(event->position());
    if (!_selectable) {
        // Text that cannot be selected takes only link taps; the row gets the rest (long press).
        if (_pressedAnchor.isEmpty()) event->ignore();
        return;
    }
    _selection = QTextCursor(_doc.get());
    _selection.setPosition(positionAt(event->position()));
    _dragging = true;
    update();
}

void MessageTextView::mouseMoveEvent(QMouseEvent* event) {
    const QString anchor = anchorAt(event->position());
    setCursor(!anchor.isEmpty() ? Qt::PointingHandCursor : _selectable ? Qt::IBeamCursor : Qt::ArrowCursor);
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
    const QString pressed = _pressedAnchor;
    _pressedAnchor.clear();
    // A tap on a link opens it; a drag that selected from it does not.
    if (!pressed.isEmpty() && !_selection.hasSelection() && anchorAt(event->position()) == pressed) openLink(pressed);
    else if (pressed.isEmpty() && !_selectable) event->ignore();
}

void MessageTextView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!_selectable || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    _selection = QTextCursor(_doc.get());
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
        if (_selection.isNull()) _selection = QTextCursor(_doc.get());
        layoutFor(width());
        _selection.movePosition(move, QTextCursor::KeepAnchor);
        update();
        return;
    }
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
        event->ignore();
        return;
    }
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("复制"), this, [this] { copySelection(); });
    copy->setEnabled(_selection.hasSelection());
    if (!anchor.isEmpty())
        menu.addAction(QStringLiteral("复制链接"), this, [anchor] { QGuiApplication::clipboard()->setText(anchor); });
    menu.addAction(QStringLiteral("全选"), this, [this] { selectAll(); });
    menu.exec(event->globalPos());
}

void MessageTextView::wheelEvent(QWheelEvent* event) {
    const int dx = event->angleDelta().x();
    if (_hbar == nullptr || _hbar->isHidden() || dx == 0) {
        event->ignore();
        return;
    }
    _hbar->setValue(_hbar->value() - dx / 2);
}

QString MessageTextView::selectedText() const {
    if (!_selection.hasSelection()) return {};
    QString text = _selection.selectedText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

void MessageTextView::selectAll() {
    if (!_selectable) return;
    _selection = QTextCursor(_doc.get());
    _selection.select(QTextCursor::Document);
    update();
}

void MessageTextView::copySelection() const {
    if (_selection.hasSelection()) QGuiApplication::clipboard()->setText(selectedText());
}

void MessageTextView::openLink(const QString& address) {
    if (_linkHandler) {
        _linkHandler(address);
        return;
    }
    openLinkPage(this, address);
}

QStringList MessageTextView::linkTargets() const {
    QStringList targets;
    for (QTextBlock block = _doc->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isAnchor() && (targets.isEmpty() || targets.last() != format.anchorHref()))
                targets << format.anchorHref();
        }
    }
    return targets;
}

void MessageTextView::activateLinkAt(int position) {
    QTextCursor cursor(_doc.get());
    cursor.setPosition(position);
    cursor.movePosition(QTextCursor::NextCharacter);
    const QTextCharFormat format = cursor.charFormat();
    if (format.isAnchor()) openLink(format.anchorHref());
}

void fillLinkifiedDocument(QTextDocument& document, const QString& text, const QColor& colour, bool own) {
    document.clear();
    const AppTextStyle style = AppTextStyles::make(16, QFont::Normal, 1.4);
    document.setDefaultFont(style.font);
    QTextCursor cursor(&document);
    QTextBlockFormat block;
    block.setLineHeight(140, QTextBlockFormat::ProportionalHeight);
    cursor.setBlockFormat(block);
    QTextCharFormat plain;
    plain.setFont(style.font);
    plain.setForeground(colour);
    const QColor linkColour = own ? AppColors::Message::ownLink() : AppColors::Message::otherLink();
    for (const TextPart& part : splitLinks(text)) {
        if (!part.isLink) {
            cursor.insertText(part.text, plain);
            continue;
        }
        QTextCharFormat link = plain;
        link.setForeground(linkColour);
        link.setFontUnderline(true);
        link.setUnderlineColor(linkColour);
        link.setAnchor(true);
        link.setAnchorHref(part.text);
        cursor.insertText(part.text, link);
    }
}

MessageTextView* buildLinkifiedText(const QString& text, const QColor& colour, bool own, QWidget* parent) {
    const QString key = QStringLiteral("text|%1|%2|").arg(colour.rgba()).arg(int(own)) + text;
    auto doc = MessageTextCache::document(key, [&](QTextDocument& d) { fillLinkifiedDocument(d, text, colour, own); });
    return new MessageTextView(std::move(doc), true, parent);
}

}  // namespace vontu

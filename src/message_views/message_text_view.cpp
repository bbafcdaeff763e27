#include "message_views/message_text_view.h"

#include "message_views/message_text_rules.h"
#include "shell/app_colors.h"
#include "shell/app_text_styles.h"
#include "shell/open_link_page.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace vontu {

namespace {

// The caret of an editor; selectable text shows none.
constexpr int kNoCaret = 0;

}  // namespace

MessageTextView::MessageTextView(bool selectable, QWidget* parent) : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setCursorWidth(kNoCaret);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
    document()->setDocumentMargin(0);
    setTextInteractionFlags(selectable ? (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard |
                                          Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard)
                                       : (Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    connect(this, &QTextBrowser::anchorClicked, this, &MessageTextView::openLink);
}

void MessageTextView::documentFilled() {
    setAccessibleName(document()->toPlainText());
    updateGeometry();
}

void MessageTextView::openLink(const QUrl& url) {
    const QString address = url.toString();
    if (_linkHandler) {
        _linkHandler(address);
        return;
    }
    openLinkPage(this, address);
}

QStringList MessageTextView::linkTargets() const {
    QStringList targets;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isAnchor() && (targets.isEmpty() || targets.last() != format.anchorHref()))
                targets << format.anchorHref();
        }
    }
    return targets;
}

void MessageTextView::activateLinkAt(int position) {
    QTextCursor cursor(document());
    cursor.setPosition(position);
    cursor.movePosition(QTextCursor::NextCharacter);
    const QTextCharFormat format = cursor.charFormat();
    if (format.isAnchor()) openLink(QUrl(format.anchorHref()));
}

int MessageTextView::heightForWidth(int width) const {
    QTextDocument* doc = document();
    const qreal old = doc->textWidth();
    doc->setTextWidth(width);
    const int height = int(std::ceil(doc->size().height()));
    doc->setTextWidth(old);
    return height;
}

QSize MessageTextView::sizeHint() const {
    QTextDocument* doc = document();
    const qreal old = doc->textWidth();
    doc->setTextWidth(-1);
    const int ideal = int(std::ceil(doc->idealWidth())) + 1;
    doc->setTextWidth(old);
    return {ideal, heightForWidth(ideal)};
}

QSize MessageTextView::minimumSizeHint() const { return {0, 0}; }

void MessageTextView::resizeEvent(QResizeEvent* event) {
    QTextBrowser::resizeEvent(event);
    document()->setTextWidth(viewport()->width());
    const int height = int(std::ceil(document()->size().height()));
    if (minimumHeight() != height) setMinimumHeight(height);
}

void MessageTextView::paintEvent(QPaintEvent* event) {
    QTextBrowser::paintEvent(event);
    QPainter painter(viewport());
    const auto* layout = document()->documentLayout();
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        const QVariant bar = block.blockFormat().property(kQuoteBarProperty);
        if (!bar.isValid()) continue;
        const QRectF rect = layout->blockBoundingRect(block).translated(0, -verticalScrollBar()->value());
        const double indent = block.blockFormat().leftMargin();
        painter.fillRect(QRectF(indent - 10, rect.top(), 3, rect.height()), bar.value<QColor>());
    }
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
    auto* view = new MessageTextView(true, parent);
    fillLinkifiedDocument(*view->document(), text, colour, own);
    view->documentFilled();
    return view;
}

}  // namespace vontu

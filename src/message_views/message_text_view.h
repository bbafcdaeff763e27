#pragma once

#include "message_views/text_flow.h"

#include <QColor>
#include <QMargins>
#include <QPointer>
#include <QTextCursor>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QPainter;
class QPainterPath;
class QScrollBar;
class QTextDocument;

namespace vontu {

// A block of message text painted from a TextFlow that our builders fill bit by bit (never from
// HTML or Markdown source). It is a plain widget, not an editor: the list holds hundreds of them,
// and a text shared through the text cache is laid out once per width, not once per row. It grows
// to its text's height, hugs the longest line up to the width it is given and hands every tapped
// link to openLinkPage. Selectable text lets the mouse and the keyboard select and copy, with the
// standard copy menu and no caret; the first selection makes the text's document. Without
// wrapping (code) a line wider than the view scrolls sideways.
class MessageTextView final : public QWidget {
    Q_OBJECT
public:
    // A view over an empty text of its own, until setFlow gives it one (code blocks).
    explicit MessageTextView(bool selectable, QWidget* parent = nullptr);
    // A view over a shared text (the text cache's); the text must stay unchanged.
    MessageTextView(std::shared_ptr<TextFlow> flow, bool selectable, QWidget* parent = nullptr);
    ~MessageTextView() override;

    // The text's document, made on the first call.
    QTextDocument* document() const { return _flow->document(); }
    TextFlow* flow() const { return _flow.get(); }
    // Measures the text anew (and names the view after it); call after changing the text.
    void documentFilled();
    // Replaces the text (a long code block taking its colours); the view is named after the
    // text, or with the name given (code, whose tabs the text draws as spaces).
    void setFlow(std::shared_ptr<TextFlow> flow, const QString& accessibleName = QString());
    // The view's name for assistive technology: its text, or the name given with it. The view
    // carries it as its accessible name only while assistive technology is active (and from the
    // moment it starts): the frame around a text (the bubble, the quote, the Markdown body)
    // carries it anyway, and naming every view of hundreds of rows made the toolkit build an
    // accessibility interface for each although nothing would ask for it.
    QString accessibleText() const;
    // The text's layout changed without its text (colours laid over a long code block's lines):
    // its widths are measured again.
    void layoutChanged();
    // Where link taps go; openLinkPage unless replaced (tests).
    void setLinkHandler(std::function<void(const QString&)> handler) { _linkHandler = std::move(handler); }
    // The anchors of the document in order, as the builders wrote them.
    QStringList linkTargets() const;
    // Taps the link at this position of the text, as a click would.
    void activateLinkAt(int position);

    Qt::TextInteractionFlags textInteractionFlags() const;
    // The caret's width: selectable text shows none.
    int cursorWidth() const { return 0; }
    QString selectedText() const;
    void selectAll();
    void copySelection() const;

    // Draws the message bubble behind the text, with the bubble's padding around it: a row's
    // text content is then this one view instead of a bubble holding a text view. A right click
    // or a long press the text does not take (no selection, no link under it) calls onLongPress
    // when it is set, and presses on the padding go to the row as they went past the bubble.
    void setBubble(const QColor& fill, bool own, std::function<void()> onLongPress = {});
    bool hasBubble() const { return _bubble.has_value(); }
    QColor bubbleFill() const { return _bubble ? _bubble->fill : QColor(); }
    // Where the text's top left corner stands in the view (the bubble's padding, or none).
    QPoint textOrigin() const;

    // Off for code: lines keep their length and the view scrolls sideways.
    void setWraps(bool wraps);
    bool wraps() const { return _wraps; }
    // The sideways scroll bar of a view that does not wrap, once a line has been wider than the
    // view (nullptr before, and for wrapping text).
    QScrollBar* horizontalScrollBar() const { return _hbar; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int kQuoteBarProperty = TextFlow::kQuoteBarProperty;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    friend class TextViewNamer;
    struct Bubble {
        QColor fill;
        bool own = false;
        QMargins padding;
        std::function<void()> onLongPress;
    };
    void init(bool selectable);
    QMargins padding() const { return _bubble ? _bubble->padding : QMargins(); }
    // The width the text is laid out in: the view's, less the padding.
    int textWidth() const;
    int textHeightForWidth(int width) const;
    bool onPadding(const QPointF& pos) const;
    // Names the view after its text while assistive technology is active.
    void nameForAssistance();
    // Lays the document out for this width: unwrapped when its longest line fits.
    void layoutFor(int width) const;
    // Whether the longest line fits in this width.
    bool fits(int width) const;
    qreal naturalWidth() const;
    int textHeight() const;
    int scrollBarHeight() const;
    QScrollBar* sidewaysBar() const;
    bool needsScrollBar(int width) const;
    void syncScrollBar();
    int scrolledBy() const;
    QPointF toDocument(const QPointF& pos) const;
    int positionAt(const QPointF& pos) const;
    QString anchorAt(const QPointF& pos) const;
    void openLink(const QString& address);

    std::shared_ptr<TextFlow> _flow;
    // The name given with the text; null: the text's own.
    QString _givenName;
    bool _selectable = false;
    bool _wraps = true;
    mutable QScrollBar* _hbar = nullptr;
    QTextCursor _selection;
    bool _dragging = false;
    QString _pressedAnchor;
    std::function<void(const QString&)> _linkHandler;
    std::optional<Bubble> _bubble;
};

// The padding inside a message bubble, and the bubble itself: its outline with radius 20, and 6 at
// the tail corner (bottom right on own messages, bottom left on others'), and its fill.
QMargins textBubblePadding();
QPainterPath textBubblePath(const QRectF& rect, bool own);
void paintTextBubble(QPainter& painter, const QRectF& rect, const QColor& fill, bool own);

// The accessible name of a content body: a text view's text (which it carries as its name only
// while assistive technology is active), or the body's name.
QString accessibleTextOf(const QWidget* body);

// Plain text with its web addresses as links: the colour given, size 16, line height 1.4; links
// in the own or the other link colour, underlined, the anchor being the matched text.
void fillLinkifiedText(TextFlow& flow, const QString& text, const QColor& colour, bool own);

// The linkified text of a message from the text cache, filled on a miss.
std::shared_ptr<TextFlow> linkifiedTextFlow(const QString& text, const QColor& colour, bool own);

// The linkified text view of a message; its document comes from the text cache.
MessageTextView* buildLinkifiedText(const QString& text, const QColor& colour, bool own, QWidget* parent);

// The bounded cache of filled texts by what they were filled from: a row rebound to a message it
// showed before, or scrolled back to, takes its laid-out text again. A text stays alive while a
// view holds it, past its eviction.
struct MessageTextCache {
    using Fill = std::function<std::shared_ptr<TextFlow>()>;
    static std::shared_ptr<TextFlow> flow(const QString& key, const Fill& fill);
    static void clear();
    static int size();
};

}  // namespace vontu

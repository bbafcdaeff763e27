#pragma once

#include <QColor>
#include <QTextBrowser>

#include <functional>

class QTextDocument;

namespace vontu {

// A block of message text laid out from a QTextDocument that our builders fill bit by bit
// (never from HTML or Markdown source): it grows to its text's height, hugs the longest line up
// to the width it is given and hands every tapped link to openLinkPage. Selectable text lets the
// mouse and the keyboard select and copy, with the standard menu and no caret.
class MessageTextView final : public QTextBrowser {
    Q_OBJECT
public:
    explicit MessageTextView(bool selectable, QWidget* parent = nullptr);

    // Takes the document's text as the accessible name; call after filling the document.
    void documentFilled();
    // Where link taps go; openLinkPage unless replaced (tests).
    void setLinkHandler(std::function<void(const QString&)> handler) { _linkHandler = std::move(handler); }
    // The anchors of the document in order, as the builders wrote them.
    QStringList linkTargets() const;
    // Taps the link at this position of the text, as a click would.
    void activateLinkAt(int position);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Blocks carrying this property are drawn with a bar on their left (Markdown quotes); its
    // value is the bar's colour.
    static constexpr int kQuoteBarProperty = 0x100100;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void openLink(const QUrl& url);

    std::function<void(const QString&)> _linkHandler;
};

// Plain text with its web addresses as links: the colour given, size 16, line height 1.4; links
// in the own or the other link colour, underlined, the anchor being the matched text.
void fillLinkifiedDocument(QTextDocument& document, const QString& text, const QColor& colour, bool own);

// The linkified text view of a message.
MessageTextView* buildLinkifiedText(const QString& text, const QColor& colour, bool own, QWidget* parent);

}  // namespace vontu

#pragma once

#include "message_views/code_highlight.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <memory>

class QAbstractButton;
class QLabel;
class QTextDocument;

namespace vontu {

class MessageTextView;
class TextFlow;

// One fenced code block of a Markdown message: a rounded card with a header strip (the language
// in capitals, and the copy control) above the code, highlighted in the light code colours and
// scrolled sideways instead of wrapped. The code's document comes from the text cache, so a row
// scrolled back to lays nothing out anew. Copying puts the code on the clipboard and shows "已复制"
// for 2 s on the injectable clock.
class CodeBlockView final : public QWidget {
    Q_OBJECT
public:
    // code: as the fence holds it (its trailing white space is dropped); language: as written.
    CodeBlockView(const QString& code, const QString& language, QColor background, QColor textColour,
                  QWidget* parent = nullptr);

    QString code() const { return _code; }
    QString language() const { return _language; }
    bool copied() const { return _copied; }
    // The spans drawn, empty until the highlighter answered for a long block.
    HighlightSpans spans() const { return _spans; }
    QAbstractButton* copyButton() const { return _copyButton; }
    MessageTextView* body() const { return _body; }

    void copyCode();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void highlighted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void placeChildren();
    static QMargins headerMargins();
    int headerHeight() const;
    void showCopied(bool copied);
    void applySpans(HighlightSpans spans);
    // Lays the colours over the plain document a few lines per turn of the event loop.
    void colourInSlices(HighlightSpans spans);
    void colourSlice();

    QString _code;
    QString _language;
    QColor _background;
    QColor _textColour;
    bool _copied = false;
    HighlightSpans _spans;
    // A long block's colours being laid over its lines: the spans, the next line and span.
    HighlightSpans _pendingSpans;
    QStringList _pendingLines;
    int _nextLine = 0;
    size_t _nextSpan = 0;
    QLabel* _languageLabel = nullptr;
    mutable int _headerHeight = -1;
    QAbstractButton* _copyButton;
    MessageTextView* _body;
};

// The text of a code block: its lines in the code font on the card, coloured by the spans (plain
// without them). Cached per language, code and whether it is coloured.
std::shared_ptr<TextFlow> codeFlow(const QString& language, const QString& code, const HighlightSpans& spans);

}  // namespace vontu

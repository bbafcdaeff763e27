#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QTextDocument;

namespace vontu {

class CodeBlockView;
class MessageTextView;
class TextFlow;
struct MarkdownNode;

// A rendered Markdown message: its text chunks as documents our builders fill from the Markdown
// tree (once per text: the rendering is cached), and a CodeBlockView for each fenced block between them. Tags are shown as the sender
// typed them, pictures as links to their addresses (nothing is fetched) and every link tap goes
// through openLinkPage.
class MarkdownBody final : public QWidget {
    Q_OBJECT
public:
    MarkdownBody(const QString& text, const QColor& colour, bool own, QWidget* parent = nullptr);

    QList<MessageTextView*> textViews() const { return _texts; }
    QList<CodeBlockView*> codeBlocks() const { return _codes; }
    // The visible text of all chunks, code included, in order.
    QString plainText() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QList<QWidget*> _pieces;
    QList<MessageTextView*> _texts;
    QList<CodeBlockView*> _codes;
};

// The Markdown view of a text, or nullptr when it does not look like Markdown and force is off.
QWidget* buildMarkdownBody(const QString& text, const QColor& colour, bool own, QWidget* parent, bool force = false);

// The text of a Markdown rendering that is text alone (no code card between its pieces), for one
// text view; nullptr when it holds code or nothing (a MarkdownBody shows those).
std::shared_ptr<TextFlow> markdownTextFlow(const QString& text, const QColor& colour, bool own);

// Forgets the cached renderings (the benchmark's first sight of every message).
void clearMarkdownRenderings();

// Fills one document with the blocks of a tree, in the style of a chat bubble (tests and the
// benchmark; MarkdownBody cuts the tree at its code blocks and fills one document per chunk).
void fillMarkdownDocument(QTextDocument& document, const MarkdownNode& root, const QColor& colour, bool own);

}  // namespace vontu

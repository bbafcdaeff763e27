#pragma once

#include <QPlainTextEdit>
#include <QPointer>

namespace vontu {

class ChatTextInput;

// The chat input's text field: plain text only, mirrored both ways with the page's ChatTextInput
// (text with its line separators as "\n", the selection, the focus).
//
// Keys: the first press of Return sends (sendRequested) a trimmed non-empty text of at most 5000
// UTF-16 units and inserts nothing; Ctrl, Alt and the like send too, Shift+Return breaks the
// line; auto-repeats and the keypad's Enter reach the field as usual (line breaks). While an input
// method composes (a preedit is shown) Return neither sends nor breaks the line. Ctrl+V and
// Meta+V go to the page's paste (pasteRequested) instead of the field's own. Dragged files pass
// through to the page.
class ChatInputEdit final : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ChatInputEdit(ChatTextInput& input, QWidget* parent = nullptr);

    // The text as the input holds it (no preedit).
    QString text() const;
    bool isComposing() const { return _composing; }

signals:
    void sendRequested();
    void pasteRequested();
    void tapped();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    void pushToInput();
    void pullFromInput();

    QPointer<ChatTextInput> _input;
    bool _syncing = false;
    bool _composing = false;
};

}  // namespace vontu

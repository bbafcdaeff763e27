/*
 * Makes a plain text edit one view of a shared input model. Edits in the field go out through
 * pushToInput and model changes come back through pullFromInput; both hold the _syncing flag while
 * they work, so the signals raised by one direction are not answered by the other. Key presses
 * either end here, as send or paste signals, or go on to the base class. The model sits behind a
 * guarded pointer and may be destroyed before the field.
 */
#include "chat/views/chat_input_edit.h"

#include "chat/chat_input_rules.h"
#include "chat/chat_text_input.h"
#include "chat/clipboard_reader.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>

#include <algorithm>

namespace vontu {

namespace {

// The comparison is exact once the keypad flag is masked out, so Ctrl+Shift+V is not this paste
// and goes to the base class.
bool isPasteKey(const QKeyEvent* event) {
    if (event->key() != Qt::Key_V) return false;
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    return mods == Qt::ControlModifier || mods == Qt::MetaModifier;
}

bool carriesLocalFiles(const QMimeData* data) {
    return data && !localFilesOf(*data).isEmpty();
}

}  // namespace

ChatInputEdit::ChatInputEdit(ChatTextInput& input, QWidget* parent) : QPlainTextEdit(parent), _input(&input) {
    setAccessibleName(QStringLiteral("发送消息..."));
    setPlaceholderText(QStringLiteral("发送消息..."));
    setTabChangesFocus(true);
    setFrameShape(QFrame::NoFrame);
    setCursorWidth(2);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // One edit may raise several of these signals; pushToInput compares the text first, so the
    // repeats just set the selection again.
    connect(this, &QPlainTextEdit::textChanged, this, &ChatInputEdit::pushToInput);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &ChatInputEdit::pushToInput);
    // Select-all with the cursor already at the end moves only the anchor: no cursor signal.
    connect(this, &QPlainTextEdit::selectionChanged, this, &ChatInputEdit::pushToInput);
    connect(&input, &ChatTextInput::changed, this, &ChatInputEdit::pullFromInput);
    connect(&input, &ChatTextInput::focusRequested, this, [this] { setFocus(Qt::OtherFocusReason); });
    // Takes over what the model already holds, since the connection above reports later changes
    // alone.
    pullFromInput();
}

QString ChatInputEdit::text() const {
    QString raw = document()->toRawText();
    // Both separators are replaced one for one, so cursor positions in the document stay valid as
    // indexes into the returned string.
    raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    raw.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return raw;
}

void ChatInputEdit::pushToInput() {
    if (_syncing || !_input) return;
    _syncing = true;
    const QTextCursor cursor = textCursor();
    const QString t = text();
    if (t != _input->text()) {
        _input->setText(t, cursor.position());
    }
    // The anchor goes first and keeps the direction: a selection dragged back from 5 to 2 is
    // passed as (5, 2).
    _input->setSelection(cursor.anchor(), cursor.position());
    _syncing = false;
}

void ChatInputEdit::pullFromInput() {
    if (_syncing || !_input) return;
    _syncing = true;
    // setPlainText resets the cursor and the undo history, so it must not run when the text is
    // already equal.
    if (_input->text() != text()) setPlainText(_input->text());
    // A negative base leaves the cursor where it is. Otherwise both ends are clamped to the text:
    // base 7 in a text of 3 units becomes 3.
    if (_input->selectionBase() >= 0) {
        QTextCursor cursor = textCursor();
        const int size = int(_input->text().size());
        cursor.setPosition(std::min(_input->selectionBase(), size));
        cursor.setPosition(std::min(_input->selectionExtent(), size), QTextCursor::KeepAnchor);
        setTextCursor(cursor);
    }
    _syncing = false;
}

void ChatInputEdit::keyPressEvent(QKeyEvent* event) {
    if (isPasteKey(event)) {
        event->accept();
        emit pasteRequested();
        return;
    }
    if (event->key() == Qt::Key_Return && !event->isAutoRepeat()) {
        if (event->modifiers() & Qt::ShiftModifier) {
            textCursor().insertText(QStringLiteral("\n"));
            event->accept();
            return;
        }
        event->accept();
        // The input method takes Return to commit its candidate; the field neither sends nor
        // breaks the line meanwhile.
        if (_composing) return;
        const QString t = text();
        // Trimming serves the blank test alone; the length is that of the untrimmed text, so outer
        // spaces count toward the limit. A refused send still consumes the key and adds no line.
        if (!t.trimmed().isEmpty() && t.size() <= kMaxMessageUnits) emit sendRequested();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ChatInputEdit::inputMethodEvent(QInputMethodEvent* event) {
    // The base class goes first, so committed text is in the document before the push below reads
    // it.
    QPlainTextEdit::inputMethodEvent(event);
    _composing = !event->preeditString().isEmpty();
    pushToInput();
}

void ChatInputEdit::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    if (_input) _input->setFocused(true);
}

void ChatInputEdit::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    if (_input) _input->setFocused(false);
}

void ChatInputEdit::mousePressEvent(QMouseEvent* event) {
    QPlainTextEdit::mousePressEvent(event);
    emit tapped();
}

void ChatInputEdit::dragEnterEvent(QDragEnterEvent* event) {
    if (carriesLocalFiles(event->mimeData())) {
        // Ignoring the event lets Qt offer the drag to the parent widget.
        event->ignore();
        return;
    }
    QPlainTextEdit::dragEnterEvent(event);
}

void ChatInputEdit::dragMoveEvent(QDragMoveEvent* event) {
    if (carriesLocalFiles(event->mimeData())) {
        event->ignore();
        return;
    }
    QPlainTextEdit::dragMoveEvent(event);
}

void ChatInputEdit::dropEvent(QDropEvent* event) {
    if (carriesLocalFiles(event->mimeData())) {
        event->ignore();
        return;
    }
    QPlainTextEdit::dropEvent(event);
}

void ChatInputEdit::insertFromMimeData(const QMimeData* source) {
    // Plain text only: rich text or pictures never enter the field.
    if (source && source->hasText()) textCursor().insertText(source->text());
}

}  // namespace vontu

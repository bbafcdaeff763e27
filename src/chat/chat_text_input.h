#pragma once

#include <QObject>
#include <QString>

namespace vontu {

// The chat input's text, selection and focus without a widget: the page state, its actions and
// the message views read and change the input through it; the input field mirrors it both ways.
// Offsets count UTF-16 units; a collapsed selection is the cursor. A base of -1 means the field
// has no selection yet (it never had focus).
class ChatTextInput final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const QString& text() const { return _text; }
    int selectionBase() const { return _base; }
    int selectionExtent() const { return _extent; }
    int selectionStart() const { return std::min(_base, _extent); }
    int selectionEnd() const { return std::max(_base, _extent); }
    bool hasFocus() const { return _focused; }

    // Sets the text with a collapsed cursor at `cursor` (clamped; -1 keeps no selection).
    void setText(const QString& text, int cursor);
    void setText(const QString& text) { setText(text, int(text.size())); }
    void setSelection(int base, int extent);
    void clear() { setText(QString(), 0); }

    // The field reports its focus; requestFocus asks the field to take it.
    void setFocused(bool focused);
    void requestFocus() { emit focusRequested(); }

signals:
    // After every change of text or selection (one signal for both).
    void changed();
    void focusChanged(bool focused);
    void focusRequested();

private:
    QString _text;
    int _base = -1;
    int _extent = -1;
    bool _focused = false;
};

}  // namespace vontu

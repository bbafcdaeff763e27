/*
 * Applies changes to the input's text, selection and focus, and signals only real differences, so
 * a field mirroring them both ways does not loop.
 */
#include "chat/chat_text_input.h"

#include <algorithm>

namespace vontu {

void ChatTextInput::setText(const QString& text, int cursor) {
    const int at = cursor < 0 ? -1 : std::clamp(cursor, 0, int(text.size()));
    if (text == _text && at == _base && at == _extent) return;
    _text = text;
    _base = _extent = at;
    emit changed();
}

void ChatTextInput::setSelection(int base, int extent) {
    const int size = int(_text.size());
    base = base < 0 ? -1 : std::min(base, size);
    // A negative extent collapses onto the clamped base: (9, -1) in a five-unit text gives 5 and
    // 5.
    extent = extent < 0 ? base : std::min(extent, size);
    if (base == _base && extent == _extent) return;
    _base = base;
    _extent = extent;
    emit changed();
}

void ChatTextInput::setFocused(bool focused) {
    if (focused == _focused) return;
    _focused = focused;
    emit focusChanged(focused);
}

}  // namespace vontu

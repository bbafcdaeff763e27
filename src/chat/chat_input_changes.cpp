// The chat controller's side of the input: the mention picker's state while the user types, the
// typing signal, and the two ways a mention gets into the text.
#include "chat/chat_controller.h"
#include "chat/chat_input_rules.h"
#include "chat/chat_text_input.h"

#include "messaging/ws_service.h"

namespace vontu {

namespace {

// One person can be mentioned under several names, so each id keeps a list of distinct inserted
// texts. The id itself is appended every time; mentionsStillInText drops the repeats.
void recordMention(ChatController& c, const QString& userId, const QString& name) {
    c.mentionedUserIds << userId;
    QStringList& texts = c.mentionTexts[userId];
    const QString text = mentionText(name);
    if (!texts.contains(text)) texts << text;
}

}  // namespace

void ChatController::onInputChanged(const QString& text, int cursor) {
    const bool isGroup = asInteger(_conversation.value(QStringLiteral("type")), 0) == 1;
    if (const auto mention = detectMention(text, cursor, isGroup)) {
        mentionActive = true;
        mentionQuery = mention->query;
        mentionStart = mention->start;
    } else {
        mentionActive = false;
    }
    // Clearing the input or typing only blanks sends no signal and leaves the last send time
    // untouched.
    if (_conversationId && !text.trimmed().isEmpty()) {
        const qint64 now = nowMs();
        if (typingSignalDue(lastTypingSentAt, now)) {
            lastTypingSentAt = now;
            _link->sendTyping(*_conversationId);
        }
    }
    notifyListeners();
}

void ChatController::insertMention(const QString& userId, const QString& name, ChatTextInput& input) {
    // mentionStart is the index onInputChanged last stored, so the half-typed query up to the
    // cursor is replaced along with its "@".
    const TextEdit edit = insertPickedMention(input.text(), input.selectionBase(), mentionStart, name);
    input.setText(edit.text, edit.cursor);
    recordMention(*this, userId, name);
    // Cleared after setText, so the picker ends closed whatever the edit did to this flag.
    mentionActive = false;
    notifyListeners();
    notifyMessages();
}

void ChatController::mentionUser(const QString& userId, const QString& name, ChatTextInput& input) {
    if (asInteger(_conversation.value(QStringLiteral("type")), 0) != 1 || userId.isEmpty()) return;
    const auto edit = insertSenderMention(input.text(), input.selectionStart(), input.selectionEnd(), name);
    if (!edit) return;
    input.setText(edit->text, edit->cursor);
    // Trimmed as insertSenderMention trims it, so the recorded text equals the inserted one and
    // can be found again later.
    recordMention(*this, userId, name.trimmed());
    mentionActive = false;
    mentionQuery.clear();
    mentionStart = -1;
    notifyListeners();
    notifyMessages();
}

}  // namespace vontu

#pragma once

#include <QVariantMap>

namespace vontu {

// Whether the conversation holds mentions of the user not yet seen: its "mentionedSeqIds" is a
// non-empty list, or a text (as the store keeps it) other than "" and "[]" that decodes as JSON to
// a non-empty list. Anything else, broken text included, is false.
bool conversationHasMention(const QVariantMap& conversation);

}  // namespace vontu

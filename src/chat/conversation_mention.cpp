/*
 * Answers from a single map entry, taken as a list or as JSON text, whether mentions are waiting.
 */
#include "chat/conversation_mention.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace vontu {

bool conversationHasMention(const QVariantMap& conversation) {
    const QVariant value = conversation.value(QStringLiteral("mentionedSeqIds"));
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList) return !value.toList().isEmpty();
    if (value.typeId() != QMetaType::QString) return false;
    const QString text = value.toString();
    if (text.isEmpty() || text == QLatin1String("[]")) return false;
    // Text that does not parse gives a null document, whose isArray() is false, so no error check
    // is needed.
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    return doc.isArray() && !doc.array().isEmpty();
}

}  // namespace vontu

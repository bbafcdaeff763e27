#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace vontu {

// One hit of the message searches, read from a search row. The row's id and sender_id are
// checked (text or NULL) but not kept.
struct MessageSearchResult {
    QString conversationId;  // "" when NULL
    QString content;         // "" when NULL
    qint64 contentType = 0;
    qint64 seqId = 0;
    qint64 createdAt = 0;  // Unix ms
    std::optional<QString> conversationName;
    std::optional<QString> conversationAvatar;
    qint64 conversationType = 0;  // 0 one-to-one, 1 group, 2 channel
    std::optional<QString> senderName;

    // Throws StoreError when a column holds a value of the wrong kind.
    static MessageSearchResult fromRow(const QVariantMap& row);
};

}  // namespace vontu

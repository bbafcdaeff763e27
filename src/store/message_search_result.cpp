/*
 * Builds a typed search hit from a row keyed by column name, through two helpers that check a
 * value's kind before taking it, so one bad column rejects the whole row.
 */
#include "store/message_search_result.h"

#include "store/store_error.h"
#include "store/store_values.h"

namespace vontu {

namespace {

using storevalues::isNullish;

std::optional<QString> optionalText(const QVariantMap& row, const char* column) {
    return storevalues::textOrNull(row.value(QLatin1String(column)), column);
}

// An absent column gives an invalid QVariant, just as NULL does, and so counts as 0. Text such as
// "12" throws instead of being converted by toLongLong.
qint64 integerOrZero(const QVariantMap& row, const char* column) {
    const QVariant v = row.value(QLatin1String(column));
    if (isNullish(v)) return 0;
    if (v.typeId() != QMetaType::LongLong && v.typeId() != QMetaType::Int) {
        throw StoreError(QStringLiteral("search row: \"%1\" is not an integer").arg(QLatin1String(column)));
    }
    return v.toLongLong();
}

}  // namespace

MessageSearchResult MessageSearchResult::fromRow(const QVariantMap& row) {
    optionalText(row, "id");
    optionalText(row, "sender_id");
    MessageSearchResult r;
    r.conversationId = optionalText(row, "conversation_id").value_or(QString());
    r.content = optionalText(row, "content").value_or(QString());
    r.contentType = integerOrZero(row, "content_type");
    r.seqId = integerOrZero(row, "seq_id");
    r.createdAt = integerOrZero(row, "created_at");
    // Stays without a value for NULL, so a caller can tell a missing name from an empty one.
    r.conversationName = optionalText(row, "peer_user_name");
    r.conversationAvatar = optionalText(row, "peer_user_avatar");
    r.conversationType = integerOrZero(row, "conv_type");
    r.senderName = optionalText(row, "sender_name");
    return r;
}

}  // namespace vontu

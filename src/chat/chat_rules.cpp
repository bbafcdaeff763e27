/*
 * Brings stored rows and server payloads to Message maps that share their key names, and decides
 * from sequence numbers which rows to fetch and where holes lie. Both normalisers run the same
 * steps: look the sender up in the context's members, coerce loosely typed values through
 * asInteger and isTrue, then format the time against context.nowMs. The paging functions take
 * plain numbers and return a decision, leaving the fetching to the caller. The functions keep no
 * state between calls; besides their arguments, the results depend only on the system's time zone.
 * Bad input ends in a fallback value, not in an error.
 */
#include "chat/chat_rules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>
#include <ctime>

namespace vontu {

namespace {

// Counted in sequence numbers, not rows: a window this wide can yield fewer rows when the store
// lacks some of them.
constexpr qint64 kMinWindowBack = 90;

QString text(const QVariant& value) {
    return value.isNull() || !value.isValid() ? QString() : value.toString();
}

// The result points into the context's hash, so it holds only while that hash lives unchanged.
// Null covers a missing hash, an empty id and an unknown user alike, and the member helpers below
// accept it.
const QVariantMap* memberOf(const MessageContext& context, const QString& userId) {
    if (!context.members || userId.isEmpty()) return nullptr;
    const auto it = context.members->constFind(userId);
    return it == context.members->constEnd() ? nullptr : &*it;
}

QVariant memberAvatar(const QVariantMap* member) {
    if (!member) return {};
    // Presence of the key decides, not its value: a null avatarUrl is returned as it is and
    // avatar_url is not consulted.
    if (member->contains(QStringLiteral("avatarUrl"))) return member->value(QStringLiteral("avatarUrl"));
    return member->value(QStringLiteral("avatar_url"));
}

QVariant optionalName(const std::optional<QString>& name) {
    return name ? QVariant(*name) : QVariant();
}

// Empty text, broken JSON and JSON that is not an object all give an invalid QVariant, which the
// Message map carries as "no quote".
QVariant decodeReplyJson(const QVariant& value) {
    const QString json = text(value);
    if (json.isEmpty()) return {};
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return {};
    return doc.object().toVariantMap();
}

}  // namespace

QString valueText(const QVariant& value) {
    return value.isNull() || !value.isValid() ? QString() : value.toString();
}

QString flagText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

bool isJsonNumber(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

// Fractions are cut toward zero, so 12.9 gives 12 and -12.9 gives -12; NaN and infinity give the
// fallback. Text must be a whole integer: "12" is read, while "12.5" and "" give the fallback, as
// do booleans.
qint64 asInteger(const QVariant& value, qint64 fallback) {
    if (isJsonNumber(value)) {
        if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
            const double d = value.toDouble();
            return std::isfinite(d) ? static_cast<qint64>(std::trunc(d)) : fallback;
        }
        return value.toLongLong();
    }
    if (value.typeId() == QMetaType::QString) {
        bool ok = false;
        const qint64 n = value.toString().toLongLong(&ok);
        if (ok) return n;
    }
    return fallback;
}

bool isTrue(const QVariant& value) {
    return value.typeId() == QMetaType::Bool && value.toBool();
}

std::optional<QString> memberDisplayName(const QVariantMap* member) {
    if (!member) return std::nullopt;
    const QString nickname = text(member->value(QStringLiteral("myNickname")));
    if (!nickname.isEmpty()) return nickname;
    // The snake_case key is read only when displayName is absent; a displayName that is present
    // but empty ends in no name.
    const QString display = member->contains(QStringLiteral("displayName")) ? text(member->value(QStringLiteral("displayName")))
                                                                            : text(member->value(QStringLiteral("display_name")));
    if (!display.isEmpty()) return display;
    return std::nullopt;
}

namespace {

// The local calendar fields of an instant. The C library's conversion keeps the zone rules
// loaded; a QDateTime conversion per row looks them up again and dominates a page's naming.
std::tm localFields(qint64 ms) {
    // Rounds down for times before 1970 too: -1 ms becomes second -1 and -1000 ms stays -1. Plain
    // division would move -1 ms up to second 0.
    const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm fields{};
#ifdef Q_OS_WIN
    // The two platform calls take their arguments in opposite order.
    localtime_s(&fields, &seconds);
#else
    localtime_r(&seconds, &fields);
#endif
    return fields;
}

}  // namespace

// Numeric text counts as no time here, since isJsonNumber tests the type before asInteger could
// parse it.
QString timeText(const QVariant& createdAt, qint64 nowMs) {
    if (!createdAt.isValid() || createdAt.isNull() || !isJsonNumber(createdAt)) return QStringLiteral("刚刚");
    const std::tm at = localFields(asInteger(createdAt));
    const std::tm now = localFields(nowMs);
    const QString clock = QStringLiteral("%1:%2").arg(at.tm_hour, 2, 10, QLatin1Char('0')).arg(at.tm_min, 2, 10, QLatin1Char('0'));
    // The day of the year repeats annually, so the year has to match as well.
    if (at.tm_year == now.tm_year && at.tm_yday == now.tm_yday) return clock;
    // tm_mon counts from 0 and tm_year from 1900, hence the + 1 here and the + 1900 below.
    const QString day = QStringLiteral("%1月%2日 ").arg(at.tm_mon + 1).arg(at.tm_mday);
    if (at.tm_year == now.tm_year) return day + clock;
    return QStringLiteral("%1年").arg(at.tm_year + 1900) + day + clock;
}

QVariantMap normaliseStoreRow(const QVariantMap& row, const MessageContext& context) {
    const QString senderId = text(row.value(QStringLiteral("sender_id")));
    const QVariantMap* member = memberOf(context, senderId);
    const QVariant createdAt = row.value(QStringLiteral("created_at"));
    const QString clientId = text(row.value(QStringLiteral("client_message_id")));
    QVariantMap m;
    m.insert(QStringLiteral("id"), row.value(QStringLiteral("id")));
    m.insert(QStringLiteral("text"), row.value(QStringLiteral("content")));
    m.insert(QStringLiteral("contentType"), asInteger(row.value(QStringLiteral("content_type")), 0));
    m.insert(QStringLiteral("senderId"), senderId);
    m.insert(QStringLiteral("isMe"), !senderId.isEmpty() && senderId == context.myUserId);
    m.insert(QStringLiteral("seqId"), asInteger(row.value(QStringLiteral("seq_id")), 0));
    // The store keeps this flag as a number and only 1 means recalled; the wire form below
    // requires a JSON true instead.
    m.insert(QStringLiteral("isRecalled"), asInteger(row.value(QStringLiteral("is_recalled")), 0) == 1);
    m.insert(QStringLiteral("time"), timeText(createdAt, context.nowMs));
    // A time that is not a number is stored as an invalid value, not as 0, so it can't pass for a
    // message of 1970.
    m.insert(QStringLiteral("createdAt"), isJsonNumber(createdAt) ? QVariant(asInteger(createdAt)) : QVariant());
    m.insert(QStringLiteral("senderName"), optionalName(memberDisplayName(member)));
    m.insert(QStringLiteral("senderAvatar"), memberAvatar(member));
    // A stored row takes the role from the member's current entry, with 0 for an unknown sender; a
    // wire message takes it from the payload.
    m.insert(QStringLiteral("senderRole"), member ? asInteger(member->value(QStringLiteral("role")), 0) : 0);
    m.insert(QStringLiteral("replyTo"), decodeReplyJson(row.value(QStringLiteral("reply_to_json"))));
    m.insert(QStringLiteral("clientMessageId"), clientId.isEmpty() ? QVariant() : QVariant(clientId));
    return m;
}

QVariantMap normaliseWireMessage(const QVariantMap& payload, const MessageContext& context) {
    const QString senderId = text(payload.value(QStringLiteral("senderId")));
    const QVariantMap* member = memberOf(context, senderId);
    const QVariant createdAt = payload.value(QStringLiteral("createdAt"));
    QVariantMap m;
    m.insert(QStringLiteral("id"), payload.value(QStringLiteral("id")));
    m.insert(QStringLiteral("text"), payload.value(QStringLiteral("content")));
    m.insert(QStringLiteral("contentType"), asInteger(payload.value(QStringLiteral("contentType")), 0));
    m.insert(QStringLiteral("senderId"), senderId);
    m.insert(QStringLiteral("isMe"), !senderId.isEmpty() && senderId == context.myUserId);
    m.insert(QStringLiteral("seqId"), asInteger(payload.value(QStringLiteral("seqId")), 0));
    m.insert(QStringLiteral("isRecalled"), isTrue(payload.value(QStringLiteral("isRecalled"))));
    m.insert(QStringLiteral("time"), timeText(createdAt, context.nowMs));
    m.insert(QStringLiteral("createdAt"), isJsonNumber(createdAt) ? QVariant(asInteger(createdAt)) : QVariant());
    const QString sentName = text(payload.value(QStringLiteral("senderName")));
    // The name sent with the message wins over the member's; the member is the fallback. The
    // avatar below follows the same order, but there a present empty text still counts as sent.
    m.insert(QStringLiteral("senderName"), !sentName.isEmpty() ? QVariant(sentName) : optionalName(memberDisplayName(member)));
    const QVariant sentAvatar = payload.value(QStringLiteral("senderAvatar"));
    m.insert(QStringLiteral("senderAvatar"), sentAvatar.isValid() && !sentAvatar.isNull() ? sentAvatar : memberAvatar(member));
    m.insert(QStringLiteral("senderRole"), asInteger(payload.value(QStringLiteral("senderRole")), 0));
    const QVariant mentions = payload.value(QStringLiteral("mentions"));
    // Anything but a list becomes an empty list, so readers of "mentions" can iterate without a
    // type test.
    m.insert(QStringLiteral("mentions"), mentions.typeId() == QMetaType::QVariantList ? mentions : QVariant(QVariantList()));
    m.insert(QStringLiteral("clientMessageId"), payload.value(QStringLiteral("clientMessageId")));

    const QVariant reply = payload.value(QStringLiteral("replyTo"));
    if (reply.typeId() != QMetaType::QVariantMap) {
        m.insert(QStringLiteral("replyTo"), QVariant());
        return m;
    }
    // A copy, so filling in the name leaves the payload untouched.
    QVariantMap quoted = reply.toMap();
    const QString quotedSender = text(quoted.value(QStringLiteral("senderId")));
    const QString quotedName = text(quoted.value(QStringLiteral("senderName")));
    // A name equal to the sender's id is treated as missing, because it would show the raw id in
    // the quote.
    if (quotedName.isEmpty() || quotedName == quotedSender) {
        std::optional<QString> name = memberDisplayName(memberOf(context, quotedSender));
        // The conversation's own names are tried only when the members gave none and the quoted
        // sender is someone else; they would mislabel a quote of one's own message.
        if (!name && !quotedSender.isEmpty() && quotedSender != context.myUserId && context.conversation) {
            for (const char* key : {"peer_remark", "peerRemark", "name"}) {
                const QString candidate = text(context.conversation->value(QLatin1String(key)));
                if (!candidate.isEmpty()) {
                    name = candidate;
                    break;
                }
            }
        }
        // When nothing was found the quote keeps the senderName it came with, be it empty or the
        // id.
        if (name) quoted.insert(QStringLiteral("senderName"), *name);
    }
    m.insert(QStringLiteral("replyTo"), quoted);
    return m;
}

bool conversationHasMention(const QVariantMap& conversation) {
    const QVariant value = conversation.value(QStringLiteral("mentionedSeqIds"));
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList) return !value.toList().isEmpty();
    if (value.typeId() != QMetaType::QString) return false;
    const QString json = value.toString();
    // Answers the common empty cases without starting the JSON parser.
    if (json.isEmpty() || json == QLatin1String("[]")) return false;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
    return error.error == QJsonParseError::NoError && doc.isArray() && !doc.array().isEmpty();
}

QString friendlyFailureText(const QString& reason) {
    // The markers include Chinese text, so they are decoded as UTF-8 before the search, which is
    // case-sensitive.
    for (const char* marker : {"对方已将你删除", "不是好友", "not friend", "deleted you"})
        if (reason.contains(QString::fromUtf8(marker))) return QStringLiteral("对方不是你的好友，请先添加对方为好友后再尝试");
    return reason;
}

QString uploadErrorText(const QString& error) {
    // The first match wins, so the order matters: "network timeout" reads as a network failure,
    // and a text that contains "size" reads as too large whatever else it says.
    if (error.contains(QLatin1String("exceeds limit")) || error.contains(QLatin1String("size")))
        return QStringLiteral("文件大小超过限制，请压缩后重新发送");
    if (error.contains(QLatin1String("network")) || error.contains(QLatin1String("SocketException")))
        return QStringLiteral("网络连接失败，请检查网络后重试");
    if (error.contains(QLatin1String("timeout"))) return QStringLiteral("上传超时，请稍后重试");
    return QStringLiteral("上传失败，请稍后重试");
}

QString latestAnnouncementText(const QString& announcement) {
    if (announcement.isEmpty()) return {};
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(announcement.toUtf8(), &error);
    if (error.error == QJsonParseError::NoError && doc.isArray() && !doc.array().isEmpty() && doc.array().first().isObject()) {
        const QJsonValue content = doc.array().first().toObject().value(QStringLiteral("content"));
        // An entry without content gives an empty banner; falling through would show the raw JSON.
        return content.isUndefined() || content.isNull() ? QString() : content.toVariant().toString();
    }
    return announcement;
}

OpenRouteDecision openRouteDecision(qint64 localMaxFromDb, qint64 serverMaxSeqId, bool fromNotification) {
    OpenRouteDecision d;
    d.gap = serverMaxSeqId - localMaxFromDb;
    // An opening from a notification always fetches, even with a gap of 0, and a long gap does not
    // change its route.
    if (fromNotification) {
        d.route = localMaxFromDb > 0 ? OpenRoute::syncAfterLocal : OpenRoute::recentHistory;
    } else if (localMaxFromDb == 0) {
        // With nothing stored there is no point to sync from.
        d.route = OpenRoute::recentHistory;
    } else if (d.gap > kLongOfflineGap) {
        // With 100 stored as newest, a server maximum of 601 gives a gap of 501 and comes here;
        // 600 gives exactly 500 and still syncs.
        d.route = localMaxFromDb > 0 ? OpenRoute::recentWithBackfill : OpenRoute::recentHistory;
    } else if (d.gap > 0 || serverMaxSeqId == 0) {
        // A server maximum of 0 makes the gap negative, which says nothing about missing messages,
        // so it syncs as well. Otherwise a gap of 0 or less leaves the route at none.
        d.route = OpenRoute::syncAfterLocal;
    }
    return d;
}

LoadMoreDecision loadMoreDecision(bool recentHistoryMode, int rowsFromStore) {
    if (recentHistoryMode) return {false, true};
    // A full page of 30 rows needs no server; 29 rows are still used, and the server is asked too.
    return {true, rowsFromStore < kOlderPageSize};
}

qint64 loadMoreWindowStart(qint64 beforeSeqId) {
    // 200 gives 110, and 50 gives 0 instead of -40. The inner max keeps the upper bound from
    // falling below 0, because std::clamp requires its bounds in order.
    return std::clamp<qint64>(beforeSeqId - kMinWindowBack, 0, std::max<qint64>(beforeSeqId, 0));
}

qsizetype rowsWithoutHole(const QList<qint64>& seqIds, std::optional<qint64> belowSeqId) {
    std::optional<qint64> above = belowSeqId;
    for (qsizetype i = 0; i < seqIds.size(); ++i) {
        // For 9, 8, 6 below 10 the first two fit and 8 - 6 is 2, so the result is 2. A repeated
        // number (difference 0) stops the run as well. Without belowSeqId the first row is
        // accepted unchecked.
        if (above && *above - seqIds.at(i) != 1) return i;
        above = seqIds.at(i);
    }
    return seqIds.size();
}

QList<SeqGap> findGaps(const QList<qint64>& seqIds, qint64 clearedBefore) {
    QList<SeqGap> gaps;
    for (qsizetype i = 0; i + 1 < seqIds.size(); ++i) {
        const qint64 newer = seqIds.at(i);
        const qint64 older = seqIds.at(i + 1);
        // Pending rows carry placeholder numbers from kPendingSeqId up; subtracting from one would
        // report a huge false hole.
        if (newer >= kPendingSeqId || older >= kPendingSeqId) continue;
        if (newer <= 0 || older <= 0 || newer - older <= 1) continue;
        // The hole ends at newer - 1, so a mark at or above that covers all of it.
        if (clearedBefore >= 1 && clearedBefore >= newer - 1) continue;
        SeqGap gap{older + 1, newer - 1};
        // A mark inside the hole cuts off its lower part: between 10 and 7 the hole is 8 to 9, and
        // a mark of 8 leaves 9 to 9.
        if (clearedBefore > 0 && clearedBefore >= older + 1) gap.from = clearedBefore + 1;
        gaps.append(gap);
    }
    return gaps;
}

bool notifyVersionLogged(qint64 version) {
    // Version 0 is logged too, being divisible by ten.
    return (version >= 1 && version <= 3) || version % 10 == 0;
}

}  // namespace vontu

namespace vontu {

bool hasPresentValue(const QVariantMap& map, const char* key) {
    const auto it = map.constFind(QLatin1String(key));
    return it != map.constEnd() && it->isValid() && !it->isNull();
}

// A key present with empty text wins and returns "", so later keys are tried only past absent or
// null values.
std::optional<QString> firstPresentText(const QVariantMap& map, std::initializer_list<const char*> keys) {
    for (const char* key : keys)
        if (hasPresentValue(map, key)) return valueText(map.value(QLatin1String(key)));
    return std::nullopt;
}

}  // namespace vontu

/*
 * Turns message, member and conversation maps into the keys, labels, counts and yes/no answers
 * that the message list draws from. The functions share no state and can be called in any order;
 * what a row needs beyond its own map, such as its older neighbour or the read anchor, comes in as
 * an argument. noticeTextOf hands recalled messages to recalledNoticeText, and canPinIn decides by
 * conversationType. Rows that still carry kPendingSeqId are kept out of the divider and the read
 * count, because that placeholder would otherwise be compared like a real position.
 */
#include "chat/message_list_rules.h"

#include "chat/chat_rules.h"

#include <QDate>
#include <QDateTime>

#include <algorithm>

namespace vontu {
namespace {

// Below this a createdAt counts as seconds (the day labels' own threshold).
constexpr qint64 kSecondsBelow = 10000000000LL;
constexpr qint64 kDayMs = 24LL * 60 * 60 * 1000;
constexpr qint64 kMaxUnreadJump = 99999;

// A missing, null or zero time gives no day, and dayLabel then shows nothing for the row.
// 1700000000 lies below the threshold and is scaled to 1700000000000; a value already that large
// is used as it is.
std::optional<QDate> localDayOf(const QVariant& createdAt) {
    if (!createdAt.isValid() || createdAt.isNull()) return std::nullopt;
    qint64 value = asInteger(createdAt, 0);
    if (value == 0) return std::nullopt;
    if (value < kSecondsBelow) value *= 1000;
    return QDateTime::fromMSecsSinceEpoch(value).date();
}

QDate localDateAt(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms).date(); }

}  // namespace

// A name that is absent or whose value has an empty text falls through to the next one. The index
// is the last resort: such a key belongs to the place in the list, so it passes to another row
// when rows shift.
QString messageRowKey(const QVariantMap& message, int index) {
    // Asked of every loaded row on each change of the list: the names are made once and the
    // values looked up without copies.
    static const QString names[] = {QStringLiteral("id"), QStringLiteral("clientMessageId"), QStringLiteral("seqId")};
    static const QString prefix = QStringLiteral("msg_");
    for (const QString& name : names) {
        const auto it = message.constFind(name);
        if (it == message.cend()) continue;
        const QString value = valueText(*it);
        if (!value.isEmpty()) return prefix + value;
    }
    return prefix + QString::number(index);
}

QString dayLabel(const QVariantMap& row, const QVariantMap* older, qint64 nowMs) {
    const std::optional<QDate> day = localDayOf(row.value(QStringLiteral("createdAt")));
    if (!day) return {};
    // With an older neighbour the label appears only where the day changes, and a neighbour
    // without a usable time suppresses it too. The oldest loaded row has no neighbour and gets a
    // label whenever its own time is usable.
    if (older) {
        const std::optional<QDate> olderDay = localDayOf(older->value(QStringLiteral("createdAt")));
        if (!olderDay || *olderDay == *day) return {};
    }
    const QDate today = localDateAt(nowMs);
    if (*day == today) return QStringLiteral("今天");
    if (*day == localDateAt(nowMs - kDayMs)) return QStringLiteral("昨天");
    // The year is left out only when it is the year of now: seen in 2025, 3 May 2025 gives "5月3日"
    // and 3 May 2024 gives "2024年5月3日".
    if (day->year() == today.year()) return QStringLiteral("%1月%2日").arg(day->month()).arg(day->day());
    return QStringLiteral("%1年%2月%3日").arg(day->year()).arg(day->month()).arg(day->day());
}

bool showsNewMessagesDivider(const QVariantMap& row, const QVariantMap* older, std::optional<qint64> readAnchorSeqId) {
    if (!readAnchorSeqId || *readAnchorSeqId <= 0) return false;
    const qint64 seq = asInteger(row.value(QStringLiteral("seqId")), 0);
    // A pending row's number would pass the comparison with the anchor, so it is excluded by name;
    // otherwise a message still being sent could carry the divider.
    if (seq == kPendingSeqId || seq <= *readAnchorSeqId) return false;
    // Requiring the older row to be at or below the anchor is what keeps the divider single. With
    // anchor 10 and rows 9, 10, 12, 13, row 12 qualifies and row 13 does not, since its neighbour
    // 12 is already past the anchor.
    return !older || asInteger(older->value(QStringLiteral("seqId")), 0) <= *readAnchorSeqId;
}

qint64 unreadJumpCount(std::optional<qint64> readAnchorSeqId, qint64 peerReadSeqId, qint64 serverMaxSeqId, qint64 unreadCount) {
    if (unreadCount > 0) return std::min(unreadCount, kMaxUnreadJump);
    // The peer's read point stands in only when there is no anchor at all. An anchor that is
    // present but below 1 is kept and leads to 0.
    const qint64 read = readAnchorSeqId.value_or(peerReadSeqId);
    if (read < 1) return 0;
    // Read up to 120 with 150 on the server gives 30; a read position ahead of the server's number
    // gives a negative distance, which becomes 0.
    return std::clamp(serverMaxSeqId - read, qint64(0), kMaxUnreadJump);
}

QString unreadJumpText(qint64 count) {
    const QString number = count < 1000 ? QString::number(count) : QStringLiteral("999+");
    return number + QStringLiteral(" 条未读 · 跳转");
}

int groupReadCount(const QVariantMap& message, bool isGroup, const QHash<QString, qint64>& memberReadSeqIds,
                   const QString& myUserId) {
    if (!isGroup || !isTrue(message.value(QStringLiteral("isMe")))) return 0;
    const qint64 seq = asInteger(message.value(QStringLiteral("seqId")), 0);
    if (seq == kPendingSeqId) return 0;
    int count = 0;
    // A position equal to the message's number already counts as read: for message 40, members at
    // 39, 40 and 52 give 2. The user's own entry is skipped so that only others are counted.
    for (auto it = memberReadSeqIds.cbegin(); it != memberReadSeqIds.cend(); ++it)
        if (it.key() != myUserId && it.value() >= seq) ++count;
    return count;
}

// The order decides the text: a silent recall wins over the user's own recall, and the sender is
// named only in a group and only when the name is not empty.
QString recalledNoticeText(const QVariantMap& message, bool isGroup) {
    if (isTrue(message.value(QStringLiteral("isSilentRecall")))) return QStringLiteral("已无痕撤回");
    if (isTrue(message.value(QStringLiteral("isMe")))) return QStringLiteral("你撤回了一条消息");
    const QString name = valueText(message.value(QStringLiteral("senderName")));
    if (isGroup && !name.isEmpty()) return QLatin1Char('"') + name + QStringLiteral("\"撤回了一条消息");
    return QStringLiteral("对方撤回了一条消息");
}

std::optional<QString> noticeTextOf(const QVariantMap& message, bool isGroup) {
    // Tested before the content type, so a recalled system notice shows the recall text instead of
    // its own.
    if (isTrue(message.value(QStringLiteral("isRecalled")))) return recalledNoticeText(message, isGroup);
    if (asInteger(message.value(QStringLiteral("contentType")), 0) != 6) return std::nullopt;
    for (const char* key : {"text", "content"}) {
        const QVariant value = message.value(QLatin1String(key));
        // The first key that is present ends the search even if its text is empty; "content" is
        // read only when "text" is missing or null.
        if (value.isValid() && !value.isNull()) return valueText(value);
    }
    // An empty string rather than none: the row stays a notice and does not turn into a bubble.
    return QString();
}

RoleTag roleTagOf(const QVariant& senderRole) {
    if (!senderRole.isValid() || senderRole.isNull()) return RoleTag::none;
    switch (asInteger(senderRole, 0)) {
    case 2: return RoleTag::owner;
    case 1: return RoleTag::admin;
    default: return RoleTag::none;
    }
}

QString roleTagText(RoleTag tag) {
    switch (tag) {
    case RoleTag::owner: return QStringLiteral("群主");
    case RoleTag::admin: return QStringLiteral("管理员");
    case RoleTag::none: break;
    }
    return {};
}

bool mentionsMe(const QVariantMap& message, bool isGroup, const std::optional<QString>& myUserId) {
    if (!isGroup || !myUserId || myUserId->isEmpty()) return false;
    const QVariant mentions = message.value(QStringLiteral("mentions"));
    // Only a QVariantList is searched; a value of another type, JSON text included, counts as no
    // mention.
    if (mentions.typeId() != QMetaType::QVariantList) return false;
    for (const QVariant& id : mentions.toList())
        if (valueText(id) == *myUserId) return true;
    return false;
}

bool canOpenMemberProfile(int addFriendMode, bool isOwner, bool isManager) {
    // The owner flag wins when both are set, so the modes below need to compare only one level.
    const int level = isOwner ? 2 : isManager ? 1 : 0;
    if (addFriendMode == 1) return level == 2;
    if (addFriendMode == 2) return level >= 1;
    return true;
}

bool isOwnerOrAdmin(const QVariant& role) { return asInteger(role, 0) > 0; }

int conversationType(const QVariantMap& conversation) {
    return int(asInteger(conversation.value(QStringLiteral("type")), 0));
}

bool canPinIn(const QVariantMap& conversation, bool ownerOrAdmin) {
    switch (conversationType(conversation)) {
    case 1: return ownerOrAdmin;
    case 2: return false;
    // Every type other than 1 and 2 lands here, unknown ones included, and allows pinning.
    default: return true;
    }
}

QSet<QString> pinnedIdsOf(const QList<QVariantMap>& pinnedMessages) {
    QSet<QString> ids;
    for (const QVariantMap& entry : pinnedMessages) {
        const QString id = valueText(entry.value(QStringLiteral("messageId")));
        if (!id.isEmpty()) ids.insert(id);
    }
    return ids;
}

QString pinnedPreviewText(const QVariantMap& entry) {
    switch (asInteger(entry.value(QStringLiteral("contentType")), 0)) {
    case 1: return QStringLiteral("[图片]");
    case 2: return QStringLiteral("[语音]");
    case 3: return QStringLiteral("[视频]");
    case 4: return QStringLiteral("[文件]");
    case 5: return QStringLiteral("[通话]");
    case 8: return QStringLiteral("[表情]");
    case 10: return QStringLiteral("[转账]");
    case 11: return QStringLiteral("[红包]");
    case 13:
    case 14: return QStringLiteral("[名片]");
    case 15: return QStringLiteral("[聊天记录]");
    case 16: return QStringLiteral("[会议]");
    case 19: return QStringLiteral("[实况图]");
    default: break;
    }
    // Reached by the types without a fixed label above. "content" comes before "text" here, the
    // reverse of noticeTextOf.
    for (const char* key : {"content", "text"}) {
        const QVariant value = entry.value(QLatin1String(key));
        if (value.isValid() && !value.isNull()) return valueText(value);
    }
    return {};
}

// Only exactly 1 gets the title without a number; 0 would read "0条置顶消息".
QString pinnedBarTitle(int count) {
    return count == 1 ? QStringLiteral("置顶消息") : QString::number(count) + QStringLiteral("条置顶消息");
}

}  // namespace vontu

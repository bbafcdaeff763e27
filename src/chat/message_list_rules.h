#pragma once

// The pure rules of the message list and its rows: a row's key, its day label and the
// new-messages divider (each read from the row and its older neighbour alone), the unread pill's
// count, the read count of the user's own group messages, the notices of
// recalled and system messages, the role tag and the mention marker of the sender line, the
// add-friend policy of an avatar tap, pin rights and the pinned bar's texts. Nothing here reads a
// clock, a store or the link: the time is handed in.

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace vontu {

// "msg_" and the row's id, else its clientMessageId, else its seqId, else the index.
QString messageRowKey(const QVariantMap& message, int index);

// The label above the row ("今天", "昨天", "M月D日", "Y年M月D日") or "" for none. `older` is the
// next older loaded row, nullptr for the oldest loaded row. A createdAt below 10^10 counts as
// seconds, a larger one as milliseconds; days are local days.
QString dayLabel(const QVariantMap& row, const QVariantMap* older, qint64 nowMs);

// Whether the "以下为新消息" divider stands above the row: the first delivered row after the
// user's read position (readAnchorSeqId), once.
bool showsNewMessagesDivider(const QVariantMap& row, const QVariantMap* older, std::optional<qint64> readAnchorSeqId);

// The unread pill's count: the unread count at opening when above 0, else the distance from the
// read position (the anchor, else the peer's read point) to the server's newest, within 0..99999.
qint64 unreadJumpCount(std::optional<qint64> readAnchorSeqId, qint64 peerReadSeqId, qint64 serverMaxSeqId, qint64 unreadCount);
// The pill's text: the count (as "999+" from 1000 on) and " 条未读 · 跳转".
QString unreadJumpText(qint64 count);

// In a group, for the user's own delivered message: how many other members have read it.
int groupReadCount(const QVariantMap& message, bool isGroup, const QHash<QString, qint64>& memberReadSeqIds,
                   const QString& myUserId);

// The centred notice a row shows instead of a bubble (recalled messages, system notices of
// content type 6); none for an ordinary message.
std::optional<QString> noticeTextOf(const QVariantMap& message, bool isGroup);
QString recalledNoticeText(const QVariantMap& message, bool isGroup);

// The tag before a group sender's name, by senderRole: 2 the owner, 1 an administrator.
enum class RoleTag { none, owner, admin };
RoleTag roleTagOf(const QVariant& senderRole);
QString roleTagText(RoleTag tag);

// The message names the user: a group message whose "mentions" list holds the user's own id.
bool mentionsMe(const QVariantMap& message, bool isGroup, const std::optional<QString>& myUserId);

// Whether a member's profile opens from the avatar under the group's add-friend mode: mode 1 for
// the owner only, mode 2 for administrators and the owner, any other mode for everybody.
bool canOpenMemberProfile(int addFriendMode, bool isOwner, bool isManager);

// The user's role of a member map's "role" (2 owner, 1 administrator).
bool isOwnerOrAdmin(const QVariant& role);
// Pinning: a group's owner and administrators, nobody in a channel, everybody one to one.
bool canPinIn(const QVariantMap& conversation, bool isOwnerOrAdmin);

// The ids of the pinned entries as a set, the empty ones left out.
QSet<QString> pinnedIdsOf(const QList<QVariantMap>& pinnedMessages);
// One line for a pinned entry, by its content type.
QString pinnedPreviewText(const QVariantMap& entry);
// "置顶消息" for one pin, "N条置顶消息" for more.
QString pinnedBarTitle(int count);

// The conversation's type (0 one-to-one, 1 group, 2 channel).
int conversationType(const QVariantMap& conversation);

}  // namespace vontu

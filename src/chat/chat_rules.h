#pragma once

// The pure rules of the open conversation's model: the Message map built from a stored row or a
// server payload, its display time, the texts shown for failures, the route an opening takes,
// where an older page comes from, the holes between loaded rows, the announcement banner's text
// and the conversation list's mention marker. Nothing here reads a clock, a store or the link.

#include "chat/pending_seq_id.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <initializer_list>
#include <optional>

namespace vontu {

// What the normalisers read besides the row: the own id, the group's members by user id and the
// conversation map.
struct MessageContext {
    QString myUserId;
    const QHash<QString, QVariantMap>* members = nullptr;
    const QVariantMap* conversation = nullptr;
    // Local time now, for the display time (Unix ms).
    qint64 nowMs = 0;
};

// A member's myNickname, else displayName (display_name when displayName is absent), when
// non-empty; null otherwise (and for no member).
std::optional<QString> memberDisplayName(const QVariantMap* member);

// "刚刚" without a time; the clock "HH:mm" on the same local day, "M月D日 HH:mm" in the same year,
// "Y年M月D日 HH:mm" otherwise.
QString timeText(const QVariant& createdAt, qint64 nowMs);

// A stored messages row (snake_case) to a Message map.
QVariantMap normaliseStoreRow(const QVariantMap& row, const MessageContext& context);
// A server message payload (camelCase) to a Message map, with "mentions" and a quoted sender's
// name filled in from the members or the one-to-one peer.
QVariantMap normaliseWireMessage(const QVariantMap& payload, const MessageContext& context);

// The conversation's mentionedSeqIds hold at least one entry (a list, or a JSON text of one).
bool conversationHasMention(const QVariantMap& conversation);

// A refusal because the peer is no friend reads as one fixed sentence; any other text unchanged.
QString friendlyFailureText(const QString& reason);
// What the user reads when an upload failed, by the words its error text contains.
QString uploadErrorText(const QString& error);

// The banner text of a stored announcement: the first entry's "content" of a JSON list of
// announcement objects, else the text itself; "" for none.
QString latestAnnouncementText(const QString& announcement);

// The first server fetch of an opening (when no target row is missing).
enum class OpenRoute {
    none,              // the store is current
    syncAfterLocal,    // v3_sync after the newest stored message
    recentHistory,     // the server's newest page instead of the store
    recentWithBackfill // the newest page, and background paging from the newest stored message
};
struct OpenRouteDecision {
    OpenRoute route = OpenRoute::none;
    qint64 gap = 0;
};
// Beyond this many missing messages the opening shows the server's newest page instead of
// syncing everything after the store's newest.
inline constexpr qint64 kLongOfflineGap = 500;
OpenRouteDecision openRouteDecision(qint64 localMaxFromDb, qint64 serverMaxSeqId, bool fromNotification);

// Where one older page comes from.
struct LoadMoreDecision {
    bool useStore = true;
    bool needServer = false;
    bool operator==(const LoadMoreDecision&) const = default;
};
inline constexpr int kOlderPageSize = 30;
// rowsFromStore: what the store gave (ignored in recent-history mode).
LoadMoreDecision loadMoreDecision(bool recentHistoryMode, int rowsFromStore);
// The lowest sequence number of the store window before beforeSeqId.
qint64 loadMoreWindowStart(qint64 beforeSeqId);
// How many of a store page's rows (sequence numbers newest first) the list can take without a
// hole: the first must lie right below belowSeqId when given, each next one right below the one
// before it. Rows past a hole would stand next to messages the store never got, and the ones
// between would not page in.
qsizetype rowsWithoutHole(const QList<qint64>& seqIdsNewestFirst, std::optional<qint64> belowSeqId);

// A hole of missing sequence numbers, both ends inclusive.
struct SeqGap {
    qint64 from = 0;
    qint64 to = 0;
    bool operator==(const SeqGap&) const = default;
};
// The holes between neighbouring rows of a list in display order (newest first), newest first;
// pending rows, unnumbered rows and the range at or below the cleared mark hide none.
QList<SeqGap> findGaps(const QList<qint64>& seqIdsInListOrder, qint64 clearedBefore);

// Whether the change notice of this messages version is logged (the first three and every tenth).
bool notifyVersionLogged(qint64 version);

// The text of a value; "" for null or none.
QString valueText(const QVariant& value);
// True when the map holds the key with a value that is not null.
bool hasPresentValue(const QVariantMap& map, const char* key);
// The text of the first key whose value is present and not null; none when none is.
std::optional<QString> firstPresentText(const QVariantMap& map, std::initializer_list<const char*> keys);
// "true" or "false", as the log lines write flags.
QString flagText(bool value);

// Reads a JSON-ish number (int, double, numeric text) as an integer; fallback otherwise.
qint64 asInteger(const QVariant& value, qint64 fallback = 0);
// A value is a JSON number (any integer or floating type; numeric text is not).
bool isJsonNumber(const QVariant& value);
// A value is the boolean true (a JSON true, not 1 or "true").
bool isTrue(const QVariant& value);

}  // namespace vontu

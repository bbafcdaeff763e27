#pragma once

// The conversation map: the in-memory form of one conversation in the chats list, its three
// builders, the two ways a held map is brought up to date, its title and the list order. Pure
// functions: nothing here touches the store, the link or the clock (the caller hands in "now").
//
// Several fields are held twice, under a camelCase key and under the store's snake_case column,
// because readers look up either; both keys of a pair are always written together. Where the pair
// is a flag, the camelCase key holds a boolean and the snake_case key 1 or 0.

#include "store/sql_table.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace vontu::conversationmap {

// ---- Readings shared by every reader of a map ---------------------------------------------------

// True when the value is the boolean true or the number 1.
bool flag(const QVariant& v);
// True only for the boolean true (the group switches of a server row).
bool strictFlag(const QVariant& v);
// A number truncated to an integer; anything else (null, absent, a text) gives fallback.
qint64 number(const QVariant& v, qint64 fallback = 0);
// A text; null or absent gives fallback. Numbers read as their digits (ids arrive either way).
QString text(const QVariant& v, const QString& fallback = {});
// The map's "id" as text.
QString idOf(const QVariantMap& map);
// The mention list of a map: a list as its numbers; the stored JSON text decoded; otherwise empty.
QList<qint64> mentionList(const QVariant& v);
// No mention markers: null, an empty list, an empty text or "[]".
bool hasNoMentions(const QVariant& v);

// ---- Builders -----------------------------------------------------------------------------------

// A stored conversations row (snake_case columns) to a map of 41 keys.
QVariantMap fromStoredRow(const QVariantMap& row);
QVariantMap fromStoredRow(const SqlTableRow& row);
// A server conversation row (camelCase keys) to a map of 31 keys; nowMs stands in for a row that
// carries neither a message time nor a creation time.
QVariantMap fromServerRow(const QVariantMap& row, qint64 nowMs);

// The peer a message names for a conversation the list does not know yet.
struct Peer {
    QVariant id;  // text or null
    QString name;
    QString avatar;
};
// The peer of an incoming message (its sender) or of an own one (its receiver), each falling back
// to the message's peer fields.
Peer peerOfMessage(const QVariantMap& message, bool incoming);
// The minimal map of 11 keys built from a message of a conversation neither list nor store knows.
QVariantMap fromMessage(const QVariantMap& message, const Peer& peer, qint64 nowMs);

// The server row as the store should keep it: a conversation without messages has no message time
// ("lastMessageTime" 0 or absent) and takes its creation time, as its map does. Otherwise the
// stored 0 would, on the next merge of stored rows, sink the row and stop the paging below it.
QVariantMap withListTime(QVariantMap row);

// ---- Bringing a held map up to date -------------------------------------------------------------

struct ServerUpdate {
    QVariantMap map;
    // Columns to write for the conversation at once (announcement_read, join_mode); empty: none.
    QVariantMap storeWrites;
};
// The held map brought up to date from a server row. matchedId is the id the caller found the map
// by; activeId the conversation open in the chat page, whose unread count stays 0. A row older than
// the map changes neither its preview nor its time, but still its counts, names and settings.
ServerUpdate applyServerFields(const QVariantMap& held, const QVariantMap& row, const QString& matchedId,
                               const std::optional<QString>& activeId);

// The held map overlaid with every key of a map built from a stored row, except that an older
// stored preview does not replace the held one.
QVariantMap mergeStoredRow(const QVariantMap& held, const QVariantMap& stored);

// The keys a live change owns. A store read issued before the change must not take them back.
const QStringList& liveKeys();
// stored with the live keys of held put back.
QVariantMap keepLiveFields(QVariantMap stored, const QVariantMap& held);

// ---- What the list reads of every row ------------------------------------------------------------

// The values the list orders, finds and filters its rows by, as a map's readers would read them
// ("id" and "peerUserId" as text, "type", "lastMessageTime" and "clearedBeforeSeqId" as numbers,
// "pinned" as a flag): read once per row, so that the list never searches a map for them.
struct RowKeys {
    QString id;
    QString peerUserId;
    qint64 type = 0;
    qint64 time = 0;
    qint64 clearedBefore = 0;
    bool pinned = false;
};
RowKeys keysOf(const QVariantMap& map);
// The keys of fromStoredRow(row), read from the row without building its map.
RowKeys keysOf(const SqlTableRow& row);

// ---- Title and order ----------------------------------------------------------------------------

QString displayNameOf(const QVariantMap& map);

bool isPinned(const QVariantMap& map);
qint64 timeOf(const QVariantMap& map);
// The full sort's order: pinned before unpinned, then newer first. Equal maps compare equal.
bool sortsBefore(const QVariantMap& a, const QVariantMap& b);
// The repositioning rule: a map moving into the list goes before `other` when this holds (an equal
// time lands ahead of the maps that share it).
bool movesBefore(const QVariantMap& moving, const QVariantMap& other);
bool movesBefore(const RowKeys& moving, const RowKeys& other);

// ---- Mentions -----------------------------------------------------------------------------------

// Appends seqId to the map's mentions when the message mentions myUserId or "all"; the stored
// text form becomes a list. True when the map changed.
bool addMention(QVariantMap& map, const QVariant& mentions, qint64 seqId, const QString& myUserId);

}  // namespace vontu::conversationmap

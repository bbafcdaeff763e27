#pragma once

// What a row of the chats list shows, worked out from its conversation map: the title, the time
// text, the avatar's initial and colour, the preview with its marked parts and the trailing marks.
// Pure functions; the caller hands in "now".

#include <QDateTime>
#include <QList>
#include <QRgb>
#include <QString>
#include <QVariantMap>

namespace vontu::tiletext {

bool isGroup(const QVariantMap& map);
bool isChannel(const QVariantMap& map);
// pinned: true or 1 (the look of the row); the pin action's label tests for true only.
bool looksPinned(const QVariantMap& map);
bool pinnedForAction(const QVariantMap& map);
bool isMuted(const QVariantMap& map);
qint64 unreadOf(const QVariantMap& map);

// Groups: the remark, else the name (an empty name gives an empty title), else "群聊". Others:
// the remark, else the peer's name, else "未知会话".
QString titleOf(const QVariantMap& map);
// The name behind a one-to-one avatar's initial: the remark, else the peer's name, else "".
QString peerAvatarNameOf(const QVariantMap& map);

// "HH:mm" today, "昨天" for yesterday, else "M/d"; times below 10^12 count as seconds; nothing
// for null, 0 or negative times.
QString timeText(const QVariant& lastMessageTime, const QDateTime& now);

// The row's initials circle: the first character the user sees of the name, upper-cased ("?" for
// an empty name), on a colour of the row's own palette picked by a hash of the name.
QString initialOf(const QString& name);
int initialsColourIndex(const QString& name);
// The palette index of a name's wrapped 64-bit hash.
int paletteIndexOfHash(quint64 hash);
QRgb initialsColour(const QString& name);

struct Span {
    enum class Mark { plain, primary, danger };
    QString text;
    Mark mark = Mark::plain;
};
// The preview line's text in its parts: a draft, else the mention and announcement markers with the
// sender and the last message, else the last message with its highlighted tag.
QList<Span> previewSpans(const QVariantMap& map);
QString previewText(const QVariantMap& map);

struct Trailing {
    QString pill;  // the unread count ("99+" from 100); empty: no pill
    bool dot = false;        // unread messages of a muted conversation
    bool mutedMark = false;
};
Trailing trailingOf(const QVariantMap& map);
QString unreadText(qint64 count);

// What a screen reader reads for the row: its visible texts, title, time, preview and badge.
QString accessibleTextOf(const QVariantMap& map, const QDateTime& now);

}  // namespace vontu::tiletext

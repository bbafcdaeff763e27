/*
 * Turns one conversation map into the texts, spans and marks that a chat row shows. Nothing is
 * kept between calls, so the functions may run in any order and the same input gives the same row.
 * The preview is the longest path: previewSpans() weighs draft, mention, announcement and message
 * tag against each other, after lastMessagePreviewText() has reduced the message body to one line.
 * previewText() and accessibleTextOf() join those parts again, so the spoken text follows the
 * painted one.
 */
#include "chat_list/conversation_tile_text.h"

#include "chat/chat_rules.h"
#include "chat_list/conversation_map.h"
#include "chat_list/last_message_preview.h"

#include <QTextBoundaryFinder>

#include <array>

namespace vontu::tiletext {

namespace cm = conversationmap;

namespace {

QString key(const QVariantMap& map, const char* name) {
    return cm::text(map.value(QLatin1String(name)));
}

// The stored type is tested before the text, so a number or boolean that QVariant could convert to
// a string does not count as a remark.
bool nonEmptyText(const QVariant& v) {
    return v.typeId() == QMetaType::QString && !v.toString().isEmpty();
}

}  // namespace

bool isGroup(const QVariantMap& map) {
    return cm::number(map.value(QStringLiteral("type"))) == 1;
}

bool isChannel(const QVariantMap& map) {
    return cm::number(map.value(QStringLiteral("type"))) == 2;
}

bool looksPinned(const QVariantMap& map) {
    return cm::flag(map.value(QStringLiteral("pinned")));
}

bool pinnedForAction(const QVariantMap& map) {
    return cm::strictFlag(map.value(QStringLiteral("pinned")));
}

bool isMuted(const QVariantMap& map) {
    return cm::strictFlag(map.value(QStringLiteral("muted")));
}

qint64 unreadOf(const QVariantMap& map) {
    return cm::number(map.value(QStringLiteral("unreadCount")));
}

QString titleOf(const QVariantMap& map) {
    if (isGroup(map)) {
        const QVariant remark = map.value(QStringLiteral("groupRemark"));
        if (nonEmptyText(remark)) return remark.toString();
        const QVariant name = map.value(QStringLiteral("groupName"));
        return name.isNull() ? QStringLiteral("群聊") : cm::text(name);
    }
    const QVariant remark = map.value(QStringLiteral("peer_remark"));
    if (nonEmptyText(remark)) return remark.toString();
    const QVariant name = map.value(QStringLiteral("peerUserName"));
    return name.isNull() ? QStringLiteral("未知会话") : cm::text(name);
}

// Unlike titleOf() this has no placeholder, so that a nameless peer can reach initialOf() as ""
// and show "?" instead of the first character of "未知会话".
QString peerAvatarNameOf(const QVariantMap& map) {
    const QVariant remark = map.value(QStringLiteral("peer_remark"));
    if (nonEmptyText(remark)) return remark.toString();
    return key(map, "peerUserName");
}

QString timeText(const QVariant& value, const QDateTime& now) {
    if (value.isNull()) return {};
    qint64 t = cm::number(value);
    if (t <= 0) return {};
    // For example 1700000000 becomes 1700000000000, while a 13-digit value passes unchanged.
    if (t < 1'000'000'000'000LL) t *= 1000;
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(t).toLocalTime();
    const QDate today = now.toLocalTime().date();
    if (at.date() == today) return at.toString(QStringLiteral("HH:mm"));
    const QDate yesterday = QDateTime(today, QTime(0, 0)).addSecs(-24 * 3600).date();
    if (at.date() == yesterday) return QStringLiteral("昨天");
    // Dates after today end here too, and the year is left out: 5 March of an earlier year reads
    // "3/5".
    return QString::number(at.date().month()) + QLatin1Char('/') + QString::number(at.date().day());
}

QString initialOf(const QString& name) {
    if (name.isEmpty()) return QStringLiteral("?");
    // A visible character can span several UTF-16 units, such as an emoji stored as a surrogate
    // pair; cutting at the grapheme boundary keeps it whole.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = finder.toNextBoundary();
    return name.left(end > 0 ? end : 1).toUpper();
}

// Unsigned arithmetic makes the overflow of long names wrap in a defined way, so a name keeps its
// colour. "AB" gives 65 * 31 + 66 = 2081 and so index 1.
int initialsColourIndex(const QString& name) {
    quint64 hash = 0;
    for (const QChar unit : name) hash = hash * 31 + unit.unicode();
    return paletteIndexOfHash(hash);
}

int paletteIndexOfHash(quint64 hash) {
    // The magnitude of the wrapped signed value, taken unsigned: the absolute value of the lowest
    // 64-bit integer does not exist as a signed number.
    const quint64 magnitude = (hash >> 63) ? (~hash + 1) : hash;
    return static_cast<int>(magnitude % 10);
}

QRgb initialsColour(const QString& name) {
    // The ten colours match the "% 10" in paletteIndexOfHash(); change both together, or at()
    // throws for an index beyond the end.
    static constexpr std::array<QRgb, 10> palette{0xFF5B8DEF, 0xFF54C68F, 0xFFFF8A65, 0xFFAB7AE0, 0xFFFF6B81,
                                                  0xFF26C6DA, 0xFFFFA726, 0xFF66BB6A, 0xFFEF5350, 0xFF42A5F5};
    return palette.at(static_cast<size_t>(initialsColourIndex(name)));
}

QList<Span> previewSpans(const QVariantMap& map) {
    const bool group = isGroup(map);
    const qint64 unread = unreadOf(map);
    const qint64 type = cm::number(map.value(QStringLiteral("lastMessageContentType")));
    QString sender;
    if (group) {
        const QString name = key(map, "lastMessageSenderName").trimmed();
        if (!name.isEmpty()) sender = name + QStringLiteral(": ");
    }
    // The marker needs unread messages, so it goes away once the count is back at 0.
    const bool mention = group && unread > 0 && conversationHasMention(map);
    const QString announcement = key(map, "announcement");
    const bool newAnnouncement = group && !announcement.isEmpty() && announcement != QLatin1String("[]") &&
                                 !cm::flag(map.value(QStringLiteral("announcementRead")));
    const QVariant draft = map.value(QStringLiteral("draft"));
    // A draft hides everything else, even the mention marker. Trimming is only for the test: a
    // draft of blanks is ignored, a real one is shown as typed.
    if (draft.typeId() == QMetaType::QString && !draft.toString().trimmed().isEmpty())
        return {{QStringLiteral("[草稿] "), Span::Mark::danger}, {draft.toString(), Span::Mark::plain}};

    const QString text = lastMessagePreviewText(map.value(QStringLiteral("lastMessageContent")), type);
    QList<Span> spans;
    // With a marker in front, the message's own tag is not coloured: the text follows as one plain
    // span.
    if (mention || newAnnouncement) {
        if (mention) spans.append({QStringLiteral("[有人@了你] "), Span::Mark::primary});
        if (newAnnouncement) spans.append({QStringLiteral("[有新群公告] "), Span::Mark::primary});
        if (!sender.isEmpty()) spans.append({sender, Span::Mark::plain});
        spans.append({text, Span::Mark::plain});
        return spans;
    }
    // Type 0 carries no kind of its own, so the tag that detect() may have put in front is
    // recognised by its prefix. A message typed as "[红包] hi" therefore counts as well.
    const bool special = type == 10 || type == 11 || type == 12 ||
                         (type == 0 && (text.startsWith(QStringLiteral("[红包]")) || text.startsWith(QStringLiteral("[转账]")) ||
                                        text.startsWith(QStringLiteral("[通知]"))));
    const bool notice = type == 12 || (type == 0 && text.startsWith(QStringLiteral("[通知]")));
    // A notice loses its highlight when nothing is unread; red packets and transfers keep theirs.
    const bool highlighted = special && (!notice || unread > 0);
    if (!sender.isEmpty()) spans.append({sender, Span::Mark::plain});
    const qsizetype close = text.indexOf(QLatin1Char(']'));
    // "[转账] 50 积分" splits into a primary "[转账]" and a plain " 50 积分". An empty message body gives
    // "暂无消息", which has no bracket and stays plain.
    if (highlighted && close >= 0) {
        spans.append({text.left(close + 1), Span::Mark::primary});
        if (close + 1 < text.size()) spans.append({text.mid(close + 1), Span::Mark::plain});
    } else {
        spans.append({text, Span::Mark::plain});
    }
    return spans;
}

QString previewText(const QVariantMap& map) {
    QString out;
    for (const Span& span : previewSpans(map)) out += span.text;
    return out;
}

QString unreadText(qint64 count) {
    return count >= 100 ? QStringLiteral("99+") : QString::number(count);
}

Trailing trailingOf(const QVariantMap& map) {
    Trailing t;
    const qint64 unread = unreadOf(map);
    t.mutedMark = isMuted(map);
    // Pill and dot exclude each other: muting swaps the count for the dot. A count of 0 or below
    // gives neither.
    if (unread > 0) {
        if (t.mutedMark) t.dot = true;
        else t.pill = unreadText(unread);
    }
    return t;
}

QString accessibleTextOf(const QVariantMap& map, const QDateTime& now) {
    QStringList parts{titleOf(map)};
    const QString time = timeText(map.value(QStringLiteral("lastMessageTime")), now);
    if (!time.isEmpty()) parts << time;
    parts << previewText(map);
    const Trailing t = trailingOf(map);
    // The pill is empty for muted conversations, so their unread dot adds no word here.
    if (!t.pill.isEmpty()) parts << t.pill;
    return parts.join(QLatin1Char(' '));
}

}  // namespace vontu::tiletext

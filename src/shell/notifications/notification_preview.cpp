/*
 * Maps a message's content type to a one-line label. Fixed labels come straight from the switch,
 * while calls, notices, cards, meetings and chains parse the content as a JSON object and add
 * details from it. Types without a case, text among them, go to fallbackText, which recognises a
 * payload by its keys and otherwise cuts the text. The field readers answer "" or 0 for missing or
 * mistyped values, so the label builders need no type checks of their own.
 */
#include "shell/notifications/notification_preview.h"

#include "rtc/meeting_status_notifier.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <optional>

namespace vontu {

namespace {

// Text longer than this many UTF-16 units is cut.
constexpr int kMaxTextUnits = 50;

std::optional<QJsonObject> objectOf(const QString& content) {
    // The first character spares plain text the parse. It also means that an object with leading
    // white space is treated as text.
    if (!content.startsWith(QLatin1Char('{'))) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(content.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

bool has(const QJsonObject& o, const char* key) {
    // True for a key whose value is null as well, which is why meetingText tests for null
    // separately.
    return o.contains(QLatin1String(key));
}

// A field shown as text: a text as it is, a whole number as its digits; anything else as "".
QString textOf(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isString()) return v.toString();
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (std::isfinite(d) && d == std::trunc(d)) return QString::number(static_cast<qint64>(d));
        // A fraction is shown too: 12.5 gives "12.5", while 12.0 took the branch above and gives
        // "12".
        return QString::number(d);
    }
    return {};
}

// A number truncated to an integer; anything that is no number counts as 0.
qint64 integerOf(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble()) return 0;
    const double d = v.toDouble();
    // The bound lies just below 2^63 (about 9.22e18), beyond which the cast would be undefined.
    // 2.9 gives 2 and -2.9 gives -2.
    return std::isfinite(d) && std::fabs(d) < 9.2e18 ? static_cast<qint64>(std::trunc(d)) : 0;
}

QString callLabel(const QJsonObject& o) {
    // A callType that is missing or no number reads as 0 and so counts as a voice call; the text
    // "1" does too.
    return integerOf(o, "callType") == 1 ? QStringLiteral("[视频通话]") : QStringLiteral("[语音通话]");
}

QString noticeText(const QJsonObject& o) {
    const QString title = textOf(o, "title");
    const QString detail = textOf(o, "detail");
    // A detail without a title is dropped. Title "A" with detail "B" gives "[通知] A: B".
    if (title.isEmpty()) return QStringLiteral("[通知]");
    QString text = QStringLiteral("[通知] ") + title;
    if (!detail.isEmpty()) text += QStringLiteral(": ") + detail;
    return text;
}

QString cardText(const std::optional<QJsonObject>& o, const QString& label) {
    if (o) {
        const QString name = textOf(*o, "name");
        if (!name.isEmpty()) return label + QLatin1Char(' ') + name;
    }
    return label;
}

QString meetingText(const QJsonObject& o, const MeetingStatusNotifier& meetings) {
    // A missing or null status means active. One of another type, such as true, reads as "" and
    // therefore counts as ended.
    const QString status = has(o, "status") && !o.value(QLatin1String("status")).isNull() ? textOf(o, "status")
                                                                                           : QStringLiteral("active");
    const QString meetingId = textOf(o, "meetingId");
    // The notifier can end a meeting whose message still says active, but it cannot revive one
    // whose message says otherwise.
    const bool ended = status != QLatin1String("active") || (!meetingId.isEmpty() && meetings.isEnded(meetingId));
    const QString state = ended ? QStringLiteral("会议已结束") : QStringLiteral("会议中");
    const QString title = textOf(o, "title");
    return title.isEmpty() ? QStringLiteral("[") + state + QStringLiteral("]")
                           : QStringLiteral("[") + state + QStringLiteral("] ") + title;
}

QString chainText(const std::optional<QJsonObject>& o) {
    if (o) {
        const QString title = textOf(*o, "title");
        if (!title.isEmpty())
            return QStringLiteral("[接龙] %1 (%2人参与)").arg(title).arg(integerOf(*o, "entryCount"));
    }
    // Without an object or a title the number of entries is left out as well.
    return QStringLiteral("[接龙]");
}

// The first 50 units and "..."; when the 50th unit opens a surrogate pair, the pair is left out
// whole, so no half character ever shows.
QString cutText(const QString& content) {
    if (content.size() <= kMaxTextUnits) return content;
    // With 60 units and a pair at indexes 49 and 50, keep drops to 49 and the result has 52 units,
    // dots included.
    int keep = kMaxTextUnits;
    if (content.at(keep - 1).isHighSurrogate()) --keep;
    return content.left(keep) + QStringLiteral("...");
}

QString fallbackText(const QString& content) {
    if (const std::optional<QJsonObject> o = objectOf(content)) {
        // The order decides when several keys are present: an object with both callType and url is
        // a call. A url with a name is a file, a url alone a picture. An object with none of these
        // keys is shown as its raw text, cut like any other.
        if (has(*o, "callType")) return callLabel(*o);
        if (has(*o, "url")) return has(*o, "name") ? QStringLiteral("[文件] ") + textOf(*o, "name") : QStringLiteral("[图片]");
        if (has(*o, "redPacketId")) return QStringLiteral("[红包]");
        if (has(*o, "transferId") || has(*o, "receiverName")) return QStringLiteral("[转账]");
        if (has(*o, "notifType")) return noticeText(*o);
    }
    return cutText(content);
}

}  // namespace

QString notificationPreviewText(int contentType, const QString& content) {
    return notificationPreviewText(contentType, content, MeetingStatusNotifier::instance());
}

QString notificationPreviewText(int contentType, const QString& content, const MeetingStatusNotifier& meetings) {
    switch (contentType) {
    case 1: return QStringLiteral("[图片]");
    case 2: return QStringLiteral("[语音]");
    case 3: return QStringLiteral("[视频]");
    case 4: return QStringLiteral("[文件]");
    case 5: {
        const std::optional<QJsonObject> o = objectOf(content);
        // Unreadable content gets the neutral call label, since nothing tells voice from video.
        return o ? callLabel(*o) : QStringLiteral("[通话]");
    }
    case 6: return QStringLiteral("[系统通知]");
    case 8: return QStringLiteral("[表情]");
    case 10: return QStringLiteral("[转账]");
    case 11: return QStringLiteral("[红包]");
    case 12: {
        const std::optional<QJsonObject> o = objectOf(content);
        return o ? noticeText(*o) : QStringLiteral("[通知]");
    }
    case 13: return cardText(objectOf(content), QStringLiteral("[个人名片]"));
    case 14: return cardText(objectOf(content), QStringLiteral("[群聊名片]"));
    case 16: {
        const std::optional<QJsonObject> o = objectOf(content);
        return o ? meetingText(*o, meetings) : QStringLiteral("[会议]");
    }
    case 18: return chainText(objectOf(content));
    case 19: return QStringLiteral("[实况图]");
    // Besides text this takes the numbers without a case, such as 7 or 9, so an unknown kind still
    // gets a preview.
    default: return fallbackText(content);
    }
}

}  // namespace vontu

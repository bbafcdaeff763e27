/*
 * Reduces a message body and its content type to one line of text. lastMessagePreviewText()
 * answers some types with a fixed label, hands others to a reader from a table, and leaves the
 * rest to detect(), which tells the kind by the keys in the JSON object. The readers share small
 * field helpers that throw WrongKind for a value they cannot use. Both places that call readers
 * catch it, so the exception stays inside and the caller gets a plain label or the content itself.
 */
#include "chat_list/last_message_preview.h"

#include "rtc/meeting_status_notifier.h"

#include <QJsonDocument>
#include <QHash>
#include <QJsonObject>

#include <cmath>
#include <optional>

namespace vontu {

namespace {

// A value of a kind the label cannot use: the label falls back.
struct WrongKind {};

// A text field: null or absent as "", anything but a text is of the wrong kind.
QString textOf(const QJsonObject& object, const char* key) {
    const QJsonValue v = object.value(QLatin1String(key));
    if (v.isNull() || v.isUndefined()) return {};
    if (!v.isString()) throw WrongKind{};
    return v.toString();
}

// JSON numbers arrive as doubles. Whole ones below 2^53 are printed as integers, so 1e15 reads
// 1000000000000000 where 15 digits of 'g' would give "1e+15"; others keep up to 15 digits, such as
// 12.5.
QString numberText(double d) {
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.007199254740992e15) return QString::number(static_cast<qint64>(d));
    return QString::number(d, 'g', 15);
}

// A field shown as text: a text or a number (as its digits); null or absent as "". Lists, maps and
// booleans are of the wrong kind: a label never shows a JSON structure.
QString asText(const QJsonObject& object, const char* key) {
    const QJsonValue v = object.value(QLatin1String(key));
    if (v.isNull() || v.isUndefined()) return {};
    if (v.isString()) return v.toString();
    if (v.isDouble()) return numberText(v.toDouble());
    throw WrongKind{};
}

// An integer field: a number, truncated; null or absent as 0.
qint64 integerOf(const QJsonObject& object, const char* key) {
    const QJsonValue v = object.value(QLatin1String(key));
    if (v.isNull() || v.isUndefined()) return 0;
    if (!v.isDouble()) throw WrongKind{};
    const double d = v.toDouble();
    // Converting a double outside the range of qint64 is undefined behaviour, so such values
    // become 0. In range, 3.9 gives 3 and -3.9 gives -3.
    return std::fabs(d) < 9.2e18 ? static_cast<qint64>(std::trunc(d)) : 0;
}

// A key set to null counts as missing here, whereas the contains() tests in detect() accept it.
bool hasValue(const QJsonObject& object, const char* key) {
    const QJsonValue v = object.value(QLatin1String(key));
    return !v.isNull() && !v.isUndefined();
}

std::optional<QJsonObject> objectOf(const QString& content) {
    // The first character is checked before parsing, which spares ordinary text the JSON parser.
    // Text with a blank before the brace is not taken for an object either.
    if (!content.startsWith(QLatin1Char('{'))) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(content.toUtf8());
    if (!doc.isObject()) return std::nullopt;
    return doc.object();
}

QString callText(const QJsonObject& o) {
    // A missing or null callType reads as 0 and so counts as a voice call.
    return integerOf(o, "callType") == 1 ? QStringLiteral("[视频通话]") : QStringLiteral("[语音通话]");
}

QString fileText(const QJsonObject& o) {
    return hasValue(o, "name") ? QStringLiteral("[文件] ") + asText(o, "name") : QStringLiteral("[文件]");
}

QString redPacketText(const QJsonObject& o) {
    const QString greeting = asText(o, "greeting");
    return greeting.isEmpty() ? QStringLiteral("[红包]") : QStringLiteral("[红包] ") + greeting;
}

QString transferText(const QJsonObject& o) {
    // Both fields are read before either is tested, so a receiver of the wrong kind drops the
    // whole label. With amount 50 and receiver "A" the result is "[转账] 转账给A 50 积分"; a receiver
    // without an amount is not shown.
    const QString amount = asText(o, "amount");
    const QString receiver = asText(o, "receiverName");
    if (amount.isEmpty()) return QStringLiteral("[转账]");
    if (receiver.isEmpty()) return QStringLiteral("[转账] ") + amount + QStringLiteral(" 积分");
    return QStringLiteral("[转账] 转账给") + receiver + QLatin1Char(' ') + amount + QStringLiteral(" 积分");
}

QString noticeText(const QJsonObject& o) {
    const QString title = textOf(o, "title");
    const QString detail = textOf(o, "detail");
    // A detail without a title is dropped, because it would have nothing to follow.
    if (title.isEmpty()) return QStringLiteral("[通知]");
    return QStringLiteral("[通知] ") + title + (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail);
}

QString labelled(const QJsonObject& o, const char* key, const QString& label) {
    const QString value = textOf(o, key);
    return value.isEmpty() ? label : label + QLatin1Char(' ') + value;
}

// A message stored as "active" may belong to a meeting that has ended since, so the notifier is
// asked as well. It is asked only while the stored status is "active" and the id is not empty. The
// same content can therefore give another label on a later call.
QString meetingText(const QJsonObject& o) {
    const QString title = textOf(o, "title");
    const QJsonValue statusValue = o.value(QLatin1String("status"));
    const QString status = (statusValue.isNull() || statusValue.isUndefined()) ? QStringLiteral("active") : textOf(o, "status");
    const QString meetingId = textOf(o, "meetingId");
    const bool ended = status != QLatin1String("active") ||
                       (!meetingId.isEmpty() && MeetingStatusNotifier::instance().isEnded(meetingId));
    const QString state = ended ? QStringLiteral("会议已结束") : QStringLiteral("会议中");
    return QLatin1Char('[') + state + QLatin1Char(']') + (title.isEmpty() ? QString() : QLatin1Char(' ') + title);
}

QString chainText(const QJsonObject& o) {
    const QString title = textOf(o, "title");
    if (title.isEmpty()) return QStringLiteral("[接龙]");
    // Title "Lunch" with an entryCount of 3 reads "[接龙] Lunch (3人参与)"; a missing count shows as 0.
    return QStringLiteral("[接龙] ") + title + QStringLiteral(" (") + QString::number(integerOf(o, "entryCount")) + QStringLiteral("人参与)");
}

// Text messages and types without a label: the content, unless it is an object of a known kind.
QString detect(const QString& content) {
    const std::optional<QJsonObject> o = objectOf(content);
    if (!o) return content;
    try {
        // The first matching test decides, so the order matters when an object has keys of several
        // kinds. A "url" alone means a picture, and a non-null "name" beside it makes it a file. A
        // value of the wrong kind ends the search, and the content is returned as it is.
        if (o->contains(QLatin1String("callType"))) return callText(*o);
        if (o->contains(QLatin1String("title")) && o->contains(QLatin1String("messages"))) return labelled(*o, "title", QStringLiteral("[聊天记录]"));
        if (o->contains(QLatin1String("url"))) return hasValue(*o, "name") ? fileText(*o) : QStringLiteral("[图片]");
        if (o->contains(QLatin1String("redPacketId"))) return redPacketText(*o);
        if (o->contains(QLatin1String("transferId")) || o->contains(QLatin1String("receiverName"))) return transferText(*o);
        if (o->contains(QLatin1String("notifType"))) return noticeText(*o);
    } catch (const WrongKind&) {
    }
    return content;
}

}  // namespace

QString lastMessagePreviewText(const QVariant& contentValue, qint64 contentType) {
    const QString content = contentValue.isNull() ? QString() : contentValue.toString();
    // This comes before the type is looked at: even a type with a fixed label, such as 1, reads
    // "暂无消息" when its content is empty.
    if (content.isEmpty()) return QStringLiteral("暂无消息");

    struct Rule {
        const char* fallback;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        QString (*read)(const QJsonObject&);
    };
    // Built once, on the first call, and constant afterwards. C++ guards the initialisation of a
    // local static against concurrent first calls.
    static const auto rules = [] {
        QHash<qint64, Rule> r;
        r.insert(4, {"[文件]", [](const QJsonObject& o) { return fileText(o); }});
        r.insert(5, {"[通话]", [](const QJsonObject& o) { return callText(o); }});
        r.insert(10, {"[转账]", [](const QJsonObject& o) { return transferText(o); }});
        r.insert(11, {"[红包]", [](const QJsonObject& o) { return redPacketText(o); }});
        r.insert(12, {"[通知]", [](const QJsonObject& o) { return noticeText(o); }});
        r.insert(13, {"[个人名片]", [](const QJsonObject& o) { return labelled(o, "name", QStringLiteral("[个人名片]")); }});
        r.insert(14, {"[群聊名片]", [](const QJsonObject& o) { return labelled(o, "name", QStringLiteral("[群聊名片]")); }});
        r.insert(15, {"[聊天记录]", [](const QJsonObject& o) { return labelled(o, "title", QStringLiteral("[聊天记录]")); }});
        r.insert(16, {"[会议]", [](const QJsonObject& o) { return meetingText(o); }});
        r.insert(18, {"[接龙]", [](const QJsonObject& o) { return chainText(o); }});
        return r;
    }();

    // These labels need nothing from the content, so it is not parsed. A type listed here never
    // reaches the table below.
    switch (contentType) {
    case 1: return QStringLiteral("[图片]");
    case 2: return QStringLiteral("[语音]");
    case 3: return QStringLiteral("[视频]");
    case 6: return QStringLiteral("[系统通知]");
    case 8: return QStringLiteral("[表情]");
    case 19: return QStringLiteral("[实况图]");
    default: break;
    }
    const auto rule = rules.constFind(contentType);
    if (rule == rules.constEnd()) return detect(content);
    const QString fallback = QString::fromUtf8(rule->fallback);
    // Content that is not a JSON object gives the type's bare label, unlike in detect(), where it
    // is the message text itself.
    const std::optional<QJsonObject> object = objectOf(content);
    if (!object) return fallback;
    try {
        return rule->read(*object);
    } catch (const WrongKind&) {
        return fallback;
    }
}

}  // namespace vontu

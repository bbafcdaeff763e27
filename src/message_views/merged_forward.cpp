/*
 * Writes the JSON content of a merged forward, reads it back, and works out the texts and the
 * gallery list of its record page. When writing, mergedForwardContent makes one pass over the
 * messages, and flattenedTexts decides what a message becomes in the summary and in the records.
 * When reading, readMergedForward checks the parts of the JSON separately, and the record
 * functions then work on what it returns. Nothing is kept between calls; missing or malformed
 * input leads to a default text, an empty container or no value.
 */
#include "message_views/merged_forward.h"

#include "chat/chat_rules.h"
#include "media/message_content.h"
#include "message_views/message_menu_rules.h"
#include "shell/avatar_style.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <cmath>

namespace vontu {
namespace {

constexpr int kSummaryCut = 20;
// Applied twice: the writer puts no more lines than this into the summary, and the reader cuts
// again because content made elsewhere may hold more.
constexpr int kSummaryLines = 3;

std::string utf8Of(const QString& s) {
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), size_t(b.size()));
}

// The record content and the summary text of a message, by its content type.
std::pair<QString, QString> flattenedTexts(const QVariantMap& message) {
    const QString text = messageTextFirst(message);
    switch (asInteger(message.value(QStringLiteral("contentType")), 0)) {
    case 0: return {text, text};
    case 1: return {QStringLiteral("[图片]"), QStringLiteral("[图片]")};
    case 2: return {QStringLiteral("[语音]"), QStringLiteral("[语音]")};
    case 3: return {QStringLiteral("[视频]"), QStringLiteral("[视频]")};
    case 4: return {QStringLiteral("[文件]"), QStringLiteral("[文件]")};
    case 8: return {QStringLiteral("[表情]"), QStringLiteral("[表情]")};
    // The two halves differ here and in the default: the record gets a fixed label, so nested
    // records are not carried along, while the summary keeps the message's own text.
    case 15: return {QStringLiteral("[合并转发]"), text};
    case 19: return {QStringLiteral("[实况图]"), QStringLiteral("[实况图]")};
    default: return {QStringLiteral("[未知消息]"), text};
    }
}

QString jsonText(const QJsonValue& v) {
    if (v.isString()) return v.toString();
    if (v.isUndefined() || v.isNull()) return {};
    if (v.isDouble()) {
        const double d = v.toDouble();
        // Whole numbers are printed as integers, because QString::number on a double keeps six
        // significant digits: 1234567 would read "1.23457e+06". Below 9.0e15 a double still holds
        // every whole number exactly and the cast to qint64 stays in range.
        if (d == std::floor(d) && std::abs(d) < 9.0e15) return QString::number(qint64(d));
        return QString::number(d);
    }
    if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return QString::fromUtf8(v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                                         : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
}

QString withDetail(const QString& label, const QString& detail) {
    return detail.isEmpty() ? label : label + QLatin1Char(' ') + detail;
}

}  // namespace

QString mergedForwardTitle(const QVariantMap& c) {
    std::optional<QString> name;
    if (asInteger(c.value(QStringLiteral("type")), 0) == 1) name = firstPresentText(c, {"groupName", "name"});
    else name = firstPresentText(c, {"peerUserName", "name"});
    const QString fallback = asInteger(c.value(QStringLiteral("type")), 0) == 1 ? QStringLiteral("群聊") : QStringLiteral("聊天记录");
    return name.value_or(fallback) + QStringLiteral("的聊天记录");
}

QString mergedSenderName(const QVariantMap& message, const QVariantMap& conversation) {
    if (hasPresentValue(message, "senderName")) return valueText(message.value(QStringLiteral("senderName")));
    // Own messages must be settled before the peer's name is tried, or they would be credited to
    // the other person in a conversation that has one.
    if (isTrue(message.value(QStringLiteral("isMe")))) return QStringLiteral("我");
    if (hasPresentValue(conversation, "peerUserName")) return valueText(conversation.value(QStringLiteral("peerUserName")));
    return QStringLiteral("对方");
}

QString cutSummaryText(const QString& text) {
    if (text.size() <= kSummaryCut) return text;
    qsizetype cut = kSummaryCut;
    // The text has at least 21 units here, so index 20 can be read. With 19 letters followed by an
    // emoji the pair sits at indexes 19 and 20; the cut moves to 19 and the result is the 19
    // letters and "...".
    if (text.at(cut - 1).isHighSurrogate() && text.at(cut).isLowSurrogate()) --cut;
    return text.left(cut) + QStringLiteral("...");
}

QString mergedSummaryLine(const QVariantMap& message, const QVariantMap& conversation) {
    return mergedSenderName(message, conversation) + QStringLiteral(": ") + cutSummaryText(flattenedTexts(message).second);
}

nlohmann::ordered_json mergedRecordOf(const QVariantMap& message, const QVariantMap& conversation) {
    // The ordered type writes the keys in the order they are assigned, so moving one of these
    // lines changes the resulting text.
    nlohmann::ordered_json r;
    r["senderId"] = utf8Of(valueText(message.value(QStringLiteral("senderId"))));
    r["senderName"] = utf8Of(mergedSenderName(message, conversation));
    // The content below is already flattened to text, so the record is declared as text whatever
    // the message was.
    r["contentType"] = 0;
    r["content"] = utf8Of(flattenedTexts(message).first);
    const QVariant created = message.value(QStringLiteral("createdAt"));
    // A missing time is stored as null rather than 0: recordTimeText gives no text for null but
    // would print a time for 0.
    if (created.isValid() && !created.isNull()) r["createdAt"] = asInteger(created, 0);
    else r["createdAt"] = nullptr;
    return r;
}

QString mergedForwardContent(const QVariantMap& conversation, const QList<QVariantMap>& messages) {
    nlohmann::ordered_json root;
    root["title"] = utf8Of(mergedForwardTitle(conversation));
    // Both arrays are created before the loop so that an empty message list still yields the
    // "summary" and "messages" keys, each holding [].
    root["summary"] = nlohmann::ordered_json::array();
    root["messages"] = nlohmann::ordered_json::array();
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (i < kSummaryLines) root["summary"].push_back(utf8Of(mergedSummaryLine(messages.at(i), conversation)));
        root["messages"].push_back(mergedRecordOf(messages.at(i), conversation));
    }
    // Non-ASCII stays UTF-8: the peers compare the text byte for byte.
    return QString::fromStdString(root.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

MergedForwardView readMergedForward(const QVariantMap& message) {
    MergedForwardView view;
    view.title = QStringLiteral("聊天记录");
    QVariant contentValue;
    // A "text" that is present wins even when it is not a string, and the type check below then
    // gives the default view; "content" is consulted when "text" is missing or null.
    for (const char* key : {"text", "content"}) {
        const QVariant v = message.value(QLatin1String(key));
        if (v.isValid() && !v.isNull()) {
            contentValue = v;
            break;
        }
    }
    if (contentValue.typeId() != QMetaType::QString) return view;
    const QJsonDocument doc = QJsonDocument::fromJson(contentValue.toString().toUtf8());
    if (!doc.isObject()) return view;
    const QJsonObject o = doc.object();
    if (o.value(QStringLiteral("title")).isString()) view.title = o.value(QStringLiteral("title")).toString();
    const QJsonValue summary = o.value(QStringLiteral("summary"));
    if (summary.isArray()) {
        QStringList lines;
        // One entry that is not a string drops the whole summary: ["a", 1, "c"] leaves no lines,
        // not two. The title already read stays.
        bool allText = true;
        for (const QJsonValue& v : summary.toArray()) {
            if (!v.isString()) {
                allText = false;
                break;
            }
            lines << v.toString();
        }
        if (allText) view.summary = lines.mid(0, kSummaryLines);
    }
    const QJsonValue records = o.value(QStringLiteral("messages"));
    if (records.isArray()) {
        QList<QVariantMap> list;
        // The same all-or-nothing rule, applied separately: one entry that is not an object
        // empties the records, while title and summary stay.
        bool allObjects = true;
        for (const QJsonValue& v : records.toArray()) {
            if (!v.isObject()) {
                allObjects = false;
                break;
            }
            list << v.toObject().toVariantMap();
        }
        if (allObjects) view.records = list;
    }
    return view;
}

QString recordSizeText(qint64 n) {
    if (n < 1024) return QString::number(n) + QStringLiteral(" B");
    // Dividing by a double keeps the fraction that integer division would lose: 1536 gives 1.5,
    // not 1. GB is the last unit, so 2199023255552 bytes read "2048.0 GB".
    if (n < 1048576) return QString::number(double(n) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    if (n < 1073741824) return QString::number(double(n) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
    return QString::number(double(n) / 1073741824.0, 'f', 1) + QStringLiteral(" GB");
}

std::optional<QString> recordTimeText(const QVariant& createdAt) {
    if (!createdAt.isValid() || createdAt.isNull()) return std::nullopt;
    bool ok = false;
    const double ms = createdAt.toDouble(&ok);
    // Beyond about ±100 million days no date exists.
    if (!ok || !std::isfinite(ms) || std::abs(ms) > 8.64e15) return std::nullopt;
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(qint64(ms));
    if (!t.isValid()) return std::nullopt;
    return QStringLiteral("%1/%2 %3").arg(t.date().month()).arg(t.date().day()).arg(t.time().toString(QStringLiteral("HH:mm")));
}

QVariantMap recordContentObject(const QString& content) {
    const QJsonDocument doc = QJsonDocument::fromJson(content.toUtf8());
    return doc.isObject() ? doc.object().toVariantMap() : QVariantMap();
}

std::optional<QString> recordChipText(int type, const QString& content) {
    const QJsonDocument doc = QJsonDocument::fromJson(content.toUtf8());
    // Content that is not a JSON object is treated as an object without fields, so a picture
    // record holding plain text gets the "[图片]" chip.
    const QJsonObject o = doc.isObject() ? doc.object() : QJsonObject();
    auto field = [&](const char* key) { return jsonText(o.value(QLatin1String(key))); };
    switch (type) {
    case 1:
    case 19:
        if (field("url").isEmpty()) return QStringLiteral("[图片]");
        return std::nullopt;
    case 2: return QStringLiteral("[语音消息]");
    case 3:
        if (field("url").isEmpty()) return QStringLiteral("[视频]");
        return std::nullopt;
    case 4:
        if (field("name").isEmpty()) return QStringLiteral("[文件]");
        return std::nullopt;
    case 8:
        if (field("url").isEmpty()) return QStringLiteral("[表情]");
        return std::nullopt;
    case 10: {
        const QString amount = field("amount");
        if (amount.isEmpty()) return QStringLiteral("[转账]");
        // With amount 50 and receiverName "A" the result is "[转账] 50 积分 → A"; without a receiver
        // the arrow is left out too.
        QString text = QStringLiteral("[转账] ") + amount + QStringLiteral(" 积分");
        const QString receiver = field("receiverName");
        if (!receiver.isEmpty()) text += QStringLiteral(" → ") + receiver;
        return text;
    }
    case 11: return withDetail(QStringLiteral("[红包]"), field("greeting"));
    case 12: {
        const QString title = field("title");
        if (title.isEmpty()) return QStringLiteral("[通知]");
        const QString detail = field("detail");
        return QStringLiteral("[通知] ") + title + (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail);
    }
    case 13: return withDetail(QStringLiteral("[个人名片]"), field("name"));
    case 14: return withDetail(QStringLiteral("[群聊名片]"), field("name"));
    case 16: {
        const QJsonValue status = o.value(QStringLiteral("status"));
        // A meeting without a status counts as running; a status other than "active" marks it as
        // ended.
        const bool active = status.isUndefined() || status.isNull() || jsonText(status) == QLatin1String("active");
        return withDetail(active ? QStringLiteral("[会议中]") : QStringLiteral("[会议已结束]"), field("title"));
    }
    default: return std::nullopt;
    }
}

QString recordInitial(const QString& senderName) {
    // The avatars' own rule: a whole character (an emoji is never cut in half).
    if (senderName.trimmed().isEmpty()) return QStringLiteral("?");
    return AvatarStyle::initialOf(senderName);
}

QList<QVariantMap> recordGalleryItems(const QList<QVariantMap>& records) {
    QList<QVariantMap> out;
    for (const QVariantMap& r : records) {
        const int type = int(asInteger(r.value(QStringLiteral("contentType")), 0));
        if (type != 1 && type != 3) continue;
        const QVariantMap c = recordContentObject(valueText(r.value(QStringLiteral("content"))));
        const QString url = valueText(c.value(QStringLiteral("url")));
        if (url.isEmpty()) continue;
        QVariantMap item{{"url", url},
                         {"isVideo", type == 3},
                         {"isLivePhoto", false},
                         {"id", url},
                         {"thumbnailUrl", thumbnailAddressOf(c)}};
        if (c.value(QStringLiteral("encrypted")).typeId() == QMetaType::QVariantMap) item.insert(QStringLiteral("encrypted"), c.value(QStringLiteral("encrypted")));
        out << item;
    }
    return out;
}

int recordGalleryIndex(const QList<QVariantMap>& gallery, const QString& url, bool isVideo) {
    // The first match on both url and kind wins, so two records of the same picture open at the
    // earlier one. The 0 at the end also stands for "not found" and for an empty list, so it
    // proves no match.
    for (qsizetype i = 0; i < gallery.size(); ++i)
        if (gallery.at(i).value(QStringLiteral("url")).toString() == url && gallery.at(i).value(QStringLiteral("isVideo")).toBool() == isVideo)
            return int(i);
    return 0;
}

}  // namespace vontu

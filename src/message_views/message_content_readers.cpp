/*
 * Turns a message held as a loose variant map into typed values for the views. The field readers
 * settle which key wins and what absent or null values become, and the gallery builder, card
 * reader and view chooser decode JSON payloads on top of them. Decoding failures surface as empty
 * results, skipped gallery items or a fallback to a text view, not as errors. The functions keep
 * no state between calls, so they can be called in any order.
 */
#include "message_views/message_content_readers.h"

#include "message_views/message_text_rules.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace vontu {

namespace {

// Malformed JSON and valid JSON that is not an object, such as an array, both give none, so
// callers need a single check before reading keys.
std::optional<QJsonObject> decodeObject(const QString& text) {
    QJsonParseError error;
    const auto doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

// A text value of the object, none when absent; false in ok when present but not a text.
std::optional<QString> optionalText(const QJsonObject& object, const QString& key, bool& ok) {
    // An explicit null counts as absent and leaves ok untouched. Since ok is only ever lowered
    // here, one flag started at true can collect the outcome of several reads.
    if (!object.contains(key) || object.value(key).isNull()) return std::nullopt;
    if (!object.value(key).isString()) {
        ok = false;
        return std::nullopt;
    }
    return object.value(key).toString();
}

// JSON numbers are read as doubles, so wholeness is tested by value: 3.0 passes, 3.5 and the text
// "3" do not.
bool isIntegral(const QJsonValue& value) {
    if (!value.isDouble()) return false;
    const double number = value.toDouble();
    return std::isfinite(number) && std::floor(number) == number;
}

}  // namespace

// Absent, null, non-numeric and non-finite values become type 0, which ends in the text views.
// Fractions are cut toward zero, so 3.9 reads as 3.
int messageContentType(const QVariantMap& message) {
    const QVariant value = message.value(QStringLiteral("contentType"));
    if (!value.isValid() || value.isNull()) return 0;
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || !std::isfinite(number)) return 0;
    return static_cast<int>(std::trunc(number));
}

// Prefers "content" and uses "text" only when "content" is absent or null; an empty "content"
// still wins. messageText has the opposite preference, so the two are not interchangeable when a
// message carries both.
QString messageStructuredContent(const QVariantMap& message) {
    if (message.contains(QStringLiteral("content")) && !message.value(QStringLiteral("content")).isNull())
        return message.value(QStringLiteral("content")).toString();
    return message.value(QStringLiteral("text")).toString();
}

QString messageText(const QVariantMap& message) {
    if (message.contains(QStringLiteral("text")) && !message.value(QStringLiteral("text")).isNull())
        return message.value(QStringLiteral("text")).toString();
    return message.value(QStringLiteral("content")).toString();
}

// Requires a real boolean: a number 1 or the text "true" reads as false, although QVariant could
// convert them.
bool messageSenderIsBot(const QVariantMap& message) {
    const QVariant value = message.value(QStringLiteral("senderIsBot"));
    return value.typeId() == QMetaType::Bool && value.toBool();
}

// Falls back to the client's id only when "id" is absent or null; an "id" that is present but
// empty is returned as it is.
QString messageIdOf(const QVariantMap& message) {
    const QString id = message.value(QStringLiteral("id")).toString();
    if (message.contains(QStringLiteral("id")) && !message.value(QStringLiteral("id")).isNull()) return id;
    return message.value(QStringLiteral("clientMessageId")).toString();
}

// Accepts the three map-like forms a nested object can arrive in. Other values, including the
// invalid variant of a missing key, give none, which lets callers pass a lookup result directly.
std::optional<QVariantMap> descriptorMap(const QVariant& value) {
    if (value.typeId() == QMetaType::QVariantMap) return value.toMap();
    if (value.typeId() == QMetaType::QJsonObject) return value.toJsonObject().toVariantMap();
    if (value.typeId() == QMetaType::QVariantHash) {
        QVariantMap map;
        const auto hash = value.toHash();
        for (auto it = hash.begin(); it != hash.end(); ++it) map.insert(it.key(), it.value());
        return map;
    }
    return std::nullopt;
}

std::optional<QVariantMap> messageReplyTo(const QVariantMap& message) {
    return descriptorMap(message.value(QStringLiteral("replyTo")));
}

// An undecodable payload and an empty object both come back as an empty map, so the result cannot
// tell them apart.
QVariantMap readCardContent(const QVariantMap& message) {
    QString text = messageStructuredContent(message);
    if (!message.contains(QStringLiteral("content")) && !message.contains(QStringLiteral("text")))
        text = QStringLiteral("{}");
    const auto object = decodeObject(text);
    return object ? object->toVariantMap() : QVariantMap{};
}

std::vector<GalleryMediaItem> buildGalleryItems(const QList<QVariantMap>& messages) {
    std::vector<GalleryMediaItem> items;
    // Walks from the last message to the first, so the items come out in the reverse order of the
    // input; galleryIndexOf returns positions in this reversed list.
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        const QVariantMap& message = *it;
        const int type = messageContentType(message);
        if (type != 1 && type != 3 && type != 19) continue;
        if (message.value(QStringLiteral("isRecalled")).toBool()) continue;
        const auto object = decodeObject(messageStructuredContent(message));
        if (!object) continue;
        const QJsonValue url = object->value(QStringLiteral("url"));
        if (!url.isString() || url.toString().isEmpty()) continue;
        bool ok = true;
        const auto thumbnailUrl = optionalText(*object, QStringLiteral("thumbnailUrl"), ok);
        const auto thumbnail = optionalText(*object, QStringLiteral("thumbnail"), ok);
        std::optional<QString> videoUrl;
        // Read only for type 19, so a wrongly typed "videoUrl" on another type does not drop the
        // item.
        if (type == 19) videoUrl = optionalText(*object, QStringLiteral("videoUrl"), ok);
        for (const auto& key : {QStringLiteral("width"), QStringLiteral("height")}) {
            const QJsonValue size = object->value(key);
            if (!size.isUndefined() && !size.isNull() && !size.isDouble()) ok = false;
        }
        // One wrongly typed optional field drops the whole item, even a bad "thumbnail" beside a
        // usable "thumbnailUrl". Width and height are checked for type but not stored.
        if (!ok) continue;
        GalleryMediaItem item;
        item.url = url.toString();
        item.thumbnailUrl = thumbnailUrl ? thumbnailUrl : thumbnail;
        item.encrypted = descriptorMap(object->value(QStringLiteral("encrypted")).toVariant());
        item.isVideo = type == 3;
        item.isLivePhoto = type == 19;
        if (type == 19) {
            item.videoUrl = videoUrl;
            item.videoEncrypted = descriptorMap(object->value(QStringLiteral("videoEncrypted")).toVariant());
        }
        item.id = messageIdOf(message);
        items.push_back(std::move(item));
    }
    return items;
}

// Gives the first match, and 0 when nothing matches, even for an empty list; callers must check
// for emptiness before indexing.
int galleryIndexOf(const std::vector<GalleryMediaItem>& items, const QString& messageId) {
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].id == messageId) return static_cast<int>(i);
    return 0;
}

// Picks the view in two stages: the type's own case first, then the text views. A case that breaks
// out because its payload is unusable joins the unlisted types below, with choice.type still
// holding the original type.
ContentChoice chooseContentView(const QVariantMap& message) {
    ContentChoice choice;
    choice.type = messageContentType(message);
    const auto structured = [&]() {
        choice.view = ContentView::structured;
        return choice;
    };
    switch (choice.type) {
    case 1:
    case 3:
    case 8:
    case 19: {
        const auto object = decodeObject(messageStructuredContent(message));
        // An empty url is still a string and passes here, whereas buildGalleryItems skips it.
        if (!object || !object->value(QStringLiteral("url")).isString()) break;
        choice.content = object->toVariantMap();
        choice.url = object->value(QStringLiteral("url")).toString();
        return structured();
    }
    case 4: {
        const auto object = decodeObject(messageStructuredContent(message));
        if (!object || !object->value(QStringLiteral("url")).isString() ||
            !object->value(QStringLiteral("name")).isString())
            break;
        const QJsonValue size = object->value(QStringLiteral("size"));
        // A missing size is allowed and becomes 0, but null, "1024" or 10.5 sends the message to
        // the text views.
        if (!size.isUndefined() && !isIntegral(size)) break;
        choice.content = object->toVariantMap();
        choice.url = object->value(QStringLiteral("url")).toString();
        choice.name = object->value(QStringLiteral("name")).toString();
        choice.size = size.isUndefined() ? 0 : static_cast<qint64>(size.toDouble());
        choice.encrypted = descriptorMap(object->value(QStringLiteral("encrypted")).toVariant());
        return structured();
    }
    case 2:
    case 5:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 18:
        // These types stay structured even when decoding fails; content is then left empty, which
        // the view must tolerate.
        if (const auto object = decodeObject(messageStructuredContent(message))) choice.content = object->toVariantMap();
        return structured();
    case 17:
        // Returns before the reply check, so a type 17 message with a "replyTo" map is still shown
        // as markdown and not as a quote.
        choice.view = ContentView::markdownForced;
        return choice;
    default:
        break;
    }
    // A reply outranks markdown detection: text that looks like markdown still gets the quote view
    // when "replyTo" is a map.
    if (messageReplyTo(message)) {
        choice.view = ContentView::quote;
    } else {
        choice.view = looksLikeMarkdown(messageText(message)) ? ContentView::markdown : ContentView::linkified;
    }
    return choice;
}

std::optional<QString> contentTypeLabel(int type) {
    switch (type) {
    case 1: return QStringLiteral("[图片]");
    case 2: return QStringLiteral("[语音]");
    case 3: return QStringLiteral("[视频]");
    case 4: return QStringLiteral("[文件]");
    case 5: return QStringLiteral("[通话]");
    case 8: return QStringLiteral("[表情]");
    case 10: return QStringLiteral("[转账]");
    case 11: return QStringLiteral("[红包]");
    case 12: return QStringLiteral("[钱包通知]");
    case 13:
    case 14: return QStringLiteral("[名片]");
    case 15: return QStringLiteral("[合并转发]");
    case 18: return QStringLiteral("[接龙]");
    case 19: return QStringLiteral("[实况图]");
    // Types 16 and 17 have no label, though chooseContentView handles them, so callers need their
    // own fallback.
    default: return std::nullopt;
    }
}

}  // namespace vontu

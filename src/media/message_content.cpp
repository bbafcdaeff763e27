/*
 * Reads and writes the content of chat messages. A fixed table indexed by type number supplies the
 * text for lists and reply previews, while media content is parsed from JSON into a map from which
 * the helpers take the thumbnail, the encrypted payload and the extension. Reading is strict about
 * value types: a field of the wrong type counts as absent, so the caller gets none, an empty text
 * or the fallback. toMessageContent goes the other way and builds the JSON from an upload's
 * result.
 */
#include "media/message_content.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <array>

namespace vontu {

namespace {

using Label = std::optional<QString>;
const Label kShowText = std::nullopt;

Label label(const char* text) {
    return QString::fromUtf8(text);
}

const std::array<ContentTypeInfo, 20>& table() {
    // A row's position must equal its type number, because contentTypeInfo indexes by the type and
    // never searches the first column. A new type needs its row at the end and a larger array
    // size; a size above the number of rows would compile and leave default rows without labels.
    static const std::array<ContentTypeInfo, 20> rows{{
        {0, kShowText, kShowText, false},
        {1, label("[图片]"), label("[图片]"), true},
        {2, label("[语音]"), label("[语音]"), true},
        {3, label("[视频]"), label("[视频]"), true},
        {4, label("[文件]"), label("[文件]"), true},
        {5, label("[通话]"), label("[通话]"), true},
        {6, label("[系统通知]"), kShowText, false},
        {7, kShowText, kShowText, false},
        {8, label("[表情]"), label("[表情]"), true},
        {9, kShowText, kShowText, false},
        {10, label("[转账]"), label("[转账]"), true},
        {11, label("[红包]"), label("[红包]"), true},
        {12, label("[通知]"), label("[钱包通知]"), true},
        {13, label("[个人名片]"), label("[名片]"), true},
        {14, label("[群聊名片]"), label("[名片]"), true},
        {15, label("[聊天记录]"), label("[合并转发]"), true},
        {16, label("[会议]"), label("[会议]"), true},
        {17, kShowText, kShowText, false},
        {18, label("[接龙]"), kShowText, true},
        {19, label("[实况图]"), label("[实况图]"), true},
    }};
    return rows;
}

// Compares the stored type instead of converting: toString() would turn the number 12 into "12",
// while this refuses it.
bool isText(const QVariant& v) {
    return v.typeId() == QMetaType::QString;
}

std::optional<QVariantMap> parseObject(const QString& content) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(content.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    // Nested objects become QVariantMap values here, which is the form encryptedPayloadOf then
    // finds under "encrypted".
    return doc.object().toVariantMap();
}

// Spelled out by range because QChar::isLetterOrNumber would also accept letters such as "é".
bool isAsciiAlnum(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
}

}  // namespace

const ContentTypeInfo& contentTypeInfo(int type) {
    // The range is tested before the cast, since -1 as size_t would be a huge index; -1 and 20
    // both end at row 7.
    if (type < 0 || type >= static_cast<int>(table().size())) return table()[7];
    return table()[static_cast<size_t>(type)];
}

QString contentListLabel(int type, const QString& content) {
    return contentTypeInfo(type).listLabel.value_or(content);
}

// Type 6 shows how this differs from the list: "[系统通知]" there, the content itself here.
QString contentReplyLabel(int type, const QString& content) {
    return contentTypeInfo(type).replyLabel.value_or(content);
}

QString messageContentText(const QVariantMap& message) {
    const QVariant content = message.value(QStringLiteral("content"));
    // An empty "content" is still text and is returned as it is, so "text" is read only when
    // "content" is missing or not a string.
    if (isText(content)) return content.toString();
    const QVariant text = message.value(QStringLiteral("text"));
    return isText(text) ? text.toString() : QString();
}

std::optional<QVariantMap> mediaContentMap(int type, const QString& content) {
    switch (static_cast<ContentType>(type)) {
    case ContentType::image:
    case ContentType::voice:
    case ContentType::video:
    case ContentType::file:
    case ContentType::sticker:
    case ContentType::livePhoto: break;
    default: return std::nullopt;
    }
    auto map = parseObject(content);
    // A null "url", which toMessageContent writes when there is no media address, is not text and
    // gives none here.
    if (!map || !isText(map->value(QStringLiteral("url")))) return std::nullopt;
    if (type == static_cast<int>(ContentType::file) && !isText(map->value(QStringLiteral("name")))) return std::nullopt;
    return map;
}

QString thumbnailAddressOf(const QVariantMap& content) {
    const QVariant url = content.value(QStringLiteral("thumbnailUrl"));
    // An empty "thumbnailUrl" still wins over "thumbnail", because only the value's type is
    // tested.
    if (isText(url)) return url.toString();
    const QVariant path = content.value(QStringLiteral("thumbnail"));
    return isText(path) ? path.toString() : QString();
}

std::optional<QVariantMap> encryptedPayloadOf(const QVariantMap& map) {
    const QVariant value = map.value(QStringLiteral("encrypted"));
    // A QVariantHash (or a JSON object) is read as a map as well; keys become text either way.
    if (value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantHash ||
        value.typeId() == QMetaType::QJsonObject)
        return value.toMap();
    // A missing key gives an invalid QVariant and lands here, whereas an empty map is returned as
    // a present but empty payload.
    return std::nullopt;
}

std::optional<QVariantMap> encryptedPayloadOfMessage(const QVariantMap& message) {
    const auto content = parseObject(messageContentText(message));
    if (!content) return std::nullopt;
    return encryptedPayloadOf(*content);
}

bool isMediaProxyUrl(const QString& address) {
    if (address.isEmpty()) return false;
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid()) return false;
    // The path's segments after its leading "/": "api", "media", <kind>, <name> ...
    QStringList segments = url.path().split(QLatin1Char('/'));
    // A leading "/" makes the first segment empty. "/api/media/image/a.jpg" splits into five parts
    // and keeps four, which is enough; "/api/media/image" keeps three and is not a match.
    if (!segments.isEmpty() && segments.front().isEmpty()) segments.removeFirst();
    if (segments.size() < 4) return false;
    return segments.at(0) == QLatin1String("api") && segments.at(1) == QLatin1String("media") &&
           segments.at(2) != QLatin1String("keys") && segments.at(2) != QLatin1String("encrypted");
}

bool isValidMediaExtension(const std::optional<QString>& extension) {
    if (!extension || extension->isEmpty() || extension->size() > 5) return false;
    for (const QChar c : *extension)
        if (!isAsciiAlnum(c)) return false;
    return true;
}

QString mediaExtension(const std::optional<QVariantMap>& encrypted, const QString& address, const QString& fallback) {
    if (encrypted) {
        const QVariant ext = encrypted->value(QStringLiteral("ext"));
        // An unusable "ext" is not an error; the address gets its turn next.
        if (isText(ext) && isValidMediaExtension(ext.toString())) return ext.toString().toLower();
    }
    // The query goes first because it may hold dots of its own: "/m/a.JPG?v=1.2" is cut to
    // "/m/a.JPG" and gives "jpg", where the uncut text would give "2".
    const QString beforeQuery = address.section(QLatin1Char('?'), 0, 0);
    const qsizetype dot = beforeQuery.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot == beforeQuery.size() - 1) return fallback.toLower();
    // The last dot may belong to a folder: "/v1.2/photo" gives "2/photo", whose slash fails the
    // check, so the fallback is used.
    const QString suffix = beforeQuery.mid(dot + 1);
    return (isValidMediaExtension(suffix) ? suffix : fallback).toLower();
}

// ordered_json keeps keys in the order they are inserted, so the order of these statements is the
// order of the output. The success flag is not consulted; the caller has to check it before using
// the content.
nlohmann::ordered_json EncryptedUploadResult::toMessageContent(std::optional<int> width,
                                                               std::optional<int> height) const {
    const auto text = [](const QString& s) { return s.toStdString(); };
    nlohmann::ordered_json content;
    // "url" is written even without a media address, as null, while the optional fields below are
    // left out when they are none.
    content["url"] = mediaUrl ? nlohmann::ordered_json(text(*mediaUrl)) : nlohmann::ordered_json(nullptr);
    if (thumbnailUrl) content["thumbnailUrl"] = text(*thumbnailUrl);
    if (width) content["width"] = *width;
    if (height) content["height"] = *height;
    nlohmann::ordered_json encrypted;
    encrypted["v"] = 1;
    encrypted["alg"] = text(algorithm.value_or(QStringLiteral("AES-256-GCM")));
    encrypted["keyId"] = text(keyId);
    encrypted["mediaId"] = text(mediaId);
    if (extension) encrypted["ext"] = text(*extension);
    if (mime) encrypted["mime"] = text(*mime);
    if (thumbnailUrl) encrypted["thumbExt"] = "jpg";
    encrypted["ossKey"] = text(ossKey);
    if (thumbOssKey) encrypted["thumbOssKey"] = text(*thumbOssKey);
    // Copied from the value set above, so both keys agree, null included; "url" must therefore be
    // set before this line.
    encrypted["cipherUrl"] = content["url"];
    if (thumbnailUrl) encrypted["cipherThumbUrl"] = text(*thumbnailUrl);
    encrypted["ossEndpoint"] = text(ossEndpoint);
    content["encrypted"] = std::move(encrypted);
    return content;
}

}  // namespace vontu

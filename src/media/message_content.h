#pragma once

#include <QString>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include <optional>

namespace vontu {

// The content types of chat messages. Numbers not listed (7, 9 and any other) carry plain text.
enum class ContentType : int {
    text = 0,
    image = 1,
    voice = 2,
    video = 3,
    file = 4,
    callRecord = 5,
    systemNotice = 6,
    sticker = 8,
    pointsTransfer = 10,
    redPacket = 11,
    walletNotification = 12,
    personalCard = 13,
    groupCard = 14,
    mergedForward = 15,
    meetingCard = 16,
    markdown = 17,
    chain = 18,
    livePhoto = 19,
};

// One row of the table that every list, preview and quote follows. A label that is none means
// "show the content text itself".
struct ContentTypeInfo {
    int type = 0;
    std::optional<QString> listLabel;   // conversation rows and notifications, without details
    std::optional<QString> replyLabel;  // the reply preview above the input
    bool jsonContent = false;           // the content is the JSON text of an object
};

// The row of that type; an unknown number gets the row of type 7 (plain text).
const ContentTypeInfo& contentTypeInfo(int type);
// The label, or the content text where the type shows its text.
QString contentListLabel(int type, const QString& content);
QString contentReplyLabel(int type, const QString& content);

// The content of a message map: "content", else "text" (in-memory maps may carry either).
QString messageContentText(const QVariantMap& message);

// The content map of a media message (image, voice, video, file, sticker, live photo), or none
// when the content does not parse or lacks what the type needs (a text "url"; a file also a text
// "name"); such a message is drawn as text. Other types give none as well.
std::optional<QVariantMap> mediaContentMap(int type, const QString& content);
// The thumbnail address of a media content map: "thumbnailUrl", else "thumbnail".
QString thumbnailAddressOf(const QVariantMap& content);

// The "encrypted" value of a map when it is a map.
std::optional<QVariantMap> encryptedPayloadOf(const QVariantMap& map);
// The encrypted map inside a message's content JSON, or none.
std::optional<QVariantMap> encryptedPayloadOfMessage(const QVariantMap& message);

// Addresses of the IM server's own media endpoints (/api/media/<x>/... except "keys" and
// "encrypted"), which the client never downloads through.
bool isMediaProxyUrl(const QString& address);
// What views show or report for such an address.
inline const QString kMediaProxyDisabled = QStringLiteral("media proxy disabled");
inline const QString kProxyDownloadDisabled = QStringLiteral("proxy 下载已禁用");

// 1 to 5 ASCII letters or digits.
bool isValidMediaExtension(const std::optional<QString>& extension);
// The encrypted map's "ext" when valid, else the address's suffix (before any "?") when valid,
// else the fallback; lower case.
QString mediaExtension(const std::optional<QVariantMap>& encrypted, const QString& address, const QString& fallback);
inline QString imageExtension(const std::optional<QVariantMap>& encrypted, const QString& address) {
    return mediaExtension(encrypted, address, QStringLiteral("jpg"));
}
inline QString videoExtension(const std::optional<QVariantMap>& encrypted, const QString& address) {
    return mediaExtension(encrypted, address, QStringLiteral("mp4"));
}
inline QString voiceFileExtension(const std::optional<QVariantMap>& encrypted, const QString& address) {
    return mediaExtension(encrypted, address, QStringLiteral("m4a"));
}

// What an encrypted upload of an image or video gave, as the content of its message.
struct EncryptedUploadResult {
    // The upload and its finalize succeeded; otherwise error holds the text for the user.
    bool success = false;
    std::optional<QString> error;
    qint64 plainSize = 0;  // the file's bytes
    std::optional<QString> mediaUrl;  // the blob address finalize returned
    std::optional<QString> thumbnailUrl;
    std::optional<QString> algorithm;
    QString keyId;
    QString mediaId;
    std::optional<QString> extension;
    std::optional<QString> mime;
    QString ossKey;
    std::optional<QString> thumbOssKey;
    QString ossEndpoint;

    // {"url", "thumbnailUrl"?, "width"?, "height"?, "encrypted": {"v", "alg", "keyId", "mediaId",
    // "ext"?, "mime"?, "thumbExt"?, "ossKey", "thumbOssKey"?, "cipherUrl", "cipherThumbUrl"?,
    // "ossEndpoint"}}, keys in this order.
    nlohmann::ordered_json toMessageContent(std::optional<int> width = std::nullopt,
                                            std::optional<int> height = std::nullopt) const;
};

}  // namespace vontu

#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>
#include <vector>

namespace vontu {

// What a message map says about its content, read the same way by every view.
int messageContentType(const QVariantMap& message);          // "contentType", a number truncated; 0 when absent
QString messageStructuredContent(const QVariantMap& message);  // "content", else "text", else ""
QString messageText(const QVariantMap& message);               // "text", else "content", else ""
bool messageSenderIsBot(const QVariantMap& message);           // "senderIsBot" holds true
QString messageIdOf(const QVariantMap& message);               // "id", else "clientMessageId", else ""
// "replyTo" when it is a map; any other value counts as absent.
std::optional<QVariantMap> messageReplyTo(const QVariantMap& message);

// A map-valued descriptor as a string-keyed map, or none when it is no map.
std::optional<QVariantMap> descriptorMap(const QVariant& value);

// The card content of a contact or group card: the structured content decoded as a JSON object
// ("{}" when there is none); an empty map when it does not decode to one. Never fails.
QVariantMap readCardContent(const QVariantMap& message);

// One picture or video of a conversation as the media gallery shows it.
struct GalleryMediaItem {
    QString url;
    bool isVideo = false;
    bool isLivePhoto = false;
    std::optional<QString> videoUrl;
    std::optional<QVariantMap> videoEncrypted;
    QString id;
    std::optional<QString> thumbnailUrl;
    std::optional<QVariantMap> encrypted;
};

// The pictures, videos and live photos among the messages, taken from the last of the list to
// the first (the chat's newest-first list gives oldest first); recalled and unreadable ones are
// left out.
std::vector<GalleryMediaItem> buildGalleryItems(const QList<QVariantMap>& messages);
// The first item of that message id, 0 when none.
int galleryIndexOf(const std::vector<GalleryMediaItem>& items, const QString& messageId);

// Which view draws a message's content.
enum class ContentView {
    structured,      // the bubble of the content type (a factory of the dispatch)
    quote,           // a reply: the quote box above the text
    markdownForced,  // content type 17: Markdown even without a mark
    markdown,        // a text that looks like Markdown
    linkified,       // plain text with links
};

// The choice with what the structured row read from the content.
struct ContentChoice {
    ContentView view = ContentView::linkified;
    int type = 0;
    QVariantMap content;  // the decoded content of a structured type, when it decodes
    QString url;          // image, video, live photo, file and sticker
    QString name;         // file
    qint64 size = 0;      // file; 0 when absent
    std::optional<QVariantMap> encrypted;  // file
};
// The first row of the content table that reads; a structured content that does not read falls
// through to the text views, so the message is still shown (as its raw content).
ContentChoice chooseContentView(const QVariantMap& message);

// The short label of a structured content type ("[图片]" …) as the quote box shows it, none for
// the types whose text is shown. A meeting card's label depends on the meeting: see
// quotePreviewLine.
std::optional<QString> contentTypeLabel(int type);

}  // namespace vontu

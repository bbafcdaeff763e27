#pragma once

// The pure rules of the media, file, sticker, card and chain bubbles: their boxes, the picture
// each one asks for, the upload state they show and the texts of cards and chains. The views
// hand in lengths already scaled, so everything here is arithmetic on values.

#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace vontu {

// The content's ("width", "height") as real numbers when both are numbers above 0.
std::optional<QSizeF> mediaSizeOf(const QVariantMap& content);

// The largest box of the media's ratio inside the bounds (a wide picture meets the width bound,
// a tall one the height bound). Grows as well as shrinks; empty for an empty media size.
QSizeF ratioBox(QSizeF media, QSizeF bounds);
// A picture's own size, shrunk with its ratio kept when it exceeds the bounds; never grown.
QSizeF ownSizeInside(QSizeF natural, QSizeF bounds);

// The box of an image or video bubble. With a media size: the ratio box. Without one: the
// picture's own size inside the bounds once it is in (images only), else the square.
QSizeF mediaBubbleBox(const std::optional<QSizeF>& media, QSizeF bounds, double square,
                      const std::optional<QSizeF>& loaded = std::nullopt);

// The message's "uploadProgress" while it is a number below 1: the image, video and live-photo
// bubbles are covered and take no taps then. None otherwise.
std::optional<double> mediaUploadProgress(const QVariantMap& message);

// The thumbnail request of an image: {"url", "thumbnailUrl", "encrypted"?}. The thumbnail is the
// content's non-empty "thumbnailUrl"; else the url, with the object storage's 400 × 400 fitted
// copy at quality 80 asked for when the url is an http address on that storage's domain.
// "encrypted" is passed on only when it is a map.
QVariantMap imageThumbnailPayload(const QString& url, const QVariantMap& content, const QString& storageDomain);

// A video's thumbnail: the content's non-empty "thumbnailUrl", else its non-empty "thumbnail".
std::optional<QString> videoThumbnailSource(const QVariantMap& content);

// What a video bubble draws on its dark box.
struct VideoPicture {
    enum class Source { picture, iconOnly } source = Source::iconOnly;
    QVariantMap payload;  // for a picture: {"url", "thumbnailUrl"?, "encrypted"?}
};
VideoPicture videoPictureOf(const QString& url, const QVariantMap& content);

// "seqId" as a whole number. Rows decoded from JSON carry it as a real, and QVariant rounds a
// real of 2^53 - 1 (the pending rows' number) up by one when it makes an integer of it.
qint64 messageSeqIdOf(const QVariantMap& message);

// Only the user's own rows that are still pending (the sequence number of pending rows) may
// name a local file: a received message naming a path is outside input choosing a local file.
bool mayReadLocalMedia(const QVariantMap& message, bool own);

namespace sticker {
// Starts with "http://", "https://" or "//".
bool isNetworkUrl(const QString& url);
// "https:" before a scheme-relative "//" address; anything else unchanged (no upgrade of http).
QString absoluteUrl(const QString& url);
// The side of the sticker's square bound: the side divided by the text scale, scales below 1
// counting as 1 (a larger text gives smaller stickers, a smaller one never larger ones).
double boundSide(double side, double textScale);
}  // namespace sticker

// The upload state of a file bubble. Only a row without a server sequence number (none, ≤ 0, or
// the pending rows' number) uploads, and only while its progress (clamped to 0..1) is below 1.
struct FileUploadState {
    std::optional<double> progress;  // clamped; none when absent
    bool uploading = false;
};
FileUploadState fileUploadStateOf(const QVariantMap& message);
// "上传中... 42%".
QString fileUploadLine(double progress);

// The glyph of a file by its name's ending, case-insensitively, the first family that matches.
enum class FileIconKind { pdf, archive, audio, picture, video, text, spreadsheet, presentation, package, document };
FileIconKind fileIconFor(const QString& name);

// What a contact or group card shows.
struct CardFields {
    QString name;      // "未知" when absent
    QString subtitle;  // the non-empty ones of title and company joined by " · "
    QString avatarUrl; // "avatarUrl", else "userAvatarUrl"; empty for the fallback
    bool isGroup = false;
    QString footer;    // "群聊名片" or "个人名片", after "isGroup" rather than the content type
};
CardFields readCardFields(const QVariantMap& message);
QString cardSubtitle(const QString& title, const QString& company);

// What a chain (接龙) card shows; not readable when the content is no JSON object.
struct ChainFields {
    bool readable = false;
    QString title;            // "接龙" when absent
    bool active = true;       // "status" absent or "active"
    qint64 entryCount = 0;
    QStringList entryLines;   // the first two entries: "seq. userName: text"
    QString chainId;
    QString countText() const;  // "5 人参与"
};
ChainFields readChainFields(const QVariantMap& message);

}  // namespace vontu

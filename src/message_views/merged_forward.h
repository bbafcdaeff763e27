#pragma once

// The content of a merged forward (content type 15): a compact JSON object {"title", "summary",
// "messages"} written once from the forwarded messages and read back by its bubble and record
// page. The writer flattens every message to text; readers accept records of any content type.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include <optional>

namespace vontu {

// "<name>的聊天记录" of the source conversation.
QString mergedForwardTitle(const QVariantMap& conversation);
// The record's sender: "senderName" when present (even empty), else "我" for one's own, else the
// conversation's peer name, else "对方".
QString mergedSenderName(const QVariantMap& message, const QVariantMap& conversation);
// A text cut to its first 20 UTF-16 units and "..." when longer; a cut never splits a surrogate
// pair (it then keeps 19 units).
QString cutSummaryText(const QString& text);
QString mergedSummaryLine(const QVariantMap& message, const QVariantMap& conversation);
// {"senderId", "senderName", "contentType": 0, "content", "createdAt"} in this order.
nlohmann::ordered_json mergedRecordOf(const QVariantMap& message, const QVariantMap& conversation);
// The whole content, compact, non-ASCII as UTF-8; messages oldest first and forwardable.
QString mergedForwardContent(const QVariantMap& conversation, const QList<QVariantMap>& messages);

// What the bubble and the record page read back.
struct MergedForwardView {
    QString title;
    QStringList summary;  // at most three lines
    QList<QVariantMap> records;
};
MergedForwardView readMergedForward(const QVariantMap& message);

// ---- The record page -------------------------------------------------------------------------

// "1023 B", "1.5 KB", "1.0 MB", "2.0 GB".
QString recordSizeText(qint64 bytes);
// "5/3 09:07" in the local time zone; none without a time or outside the representable range.
std::optional<QString> recordTimeText(const QVariant& createdAt);
// The record's content JSON as an object ({} when it does not decode to one).
QVariantMap recordContentObject(const QString& content);
// The chip text of kinds drawn as a chip (voice, transfer, red packet, notice, cards, meeting, and
// the empty-url fallbacks of pictures, videos, files and stickers); none for kinds drawn
// otherwise.
std::optional<QString> recordChipText(int contentType, const QString& content);
// The sender's initial for the record's circle: the first whole character, "?" when empty.
QString recordInitial(const QString& senderName);

// The media viewer's list of the records: pictures (1) and videos (3) with a url.
QList<QVariantMap> recordGalleryItems(const QList<QVariantMap>& records);
// Where the viewer starts for a tapped record's url.
int recordGalleryIndex(const QList<QVariantMap>& gallery, const QString& url, bool isVideo);

}  // namespace vontu

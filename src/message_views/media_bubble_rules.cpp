/*
 * Reads the loosely typed maps of media messages and derives from them what the bubbles show: box
 * sizes, thumbnail addresses, upload state, file icons, and card and chain texts. The functions
 * keep no state between calls and create no widgets. Values are checked by their stored type
 * before use, and a missing or unsuitable one mostly becomes nullopt, an empty string or a
 * fallback label. Size rules build on ratioBox, and rules about unsent messages on messageSeqIdOf.
 */
#include "message_views/media_bubble_rules.h"

#include "chat/pending_seq_id.h"
#include "message_views/message_content_readers.h"
#include "message_views/status_mark.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <cmath>

namespace vontu {

namespace {

const QString kStorageFittedQuery = QStringLiteral("?x-oss-process=image/resize,m_lfit,w_400,h_400/quality,q_80");

bool isBubbleNumber(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// A value read as a string only when it is one.
QString bubbleString(const QVariantMap& map, const char* key) {
    const QVariant value = map.value(QLatin1String(key));
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// A missing key, a value of another type and an empty string all give nullopt, so callers can
// chain fallbacks with value_or.
std::optional<QString> bubbleNonEmptyString(const QVariantMap& map, const char* key) {
    const QString text = bubbleString(map, key);
    if (text.isEmpty()) return std::nullopt;
    return text;
}

}  // namespace

qint64 messageSeqIdOf(const QVariantMap& message) {
    const QVariant value = message.value(QStringLiteral("seqId"));
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
        const double d = value.toDouble();
        // Rounds to the nearest whole number, 41.6 to 42. NaN and infinity become 0, because
        // converting them to an integer has no defined result.
        return std::isfinite(d) ? static_cast<qint64>(std::llround(d)) : 0;
    }
    return value.toLongLong();
}

std::optional<QSizeF> mediaSizeOf(const QVariantMap& content) {
    const QVariant w = content.value(QStringLiteral("width"));
    const QVariant h = content.value(QStringLiteral("height"));
    if (!isBubbleNumber(w) || !isBubbleNumber(h)) return std::nullopt;
    const double width = w.toDouble();
    const double height = h.toDouble();
    // Written as "not greater than zero" so that NaN, which fails every comparison, is refused
    // together with zero and negative sides.
    if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height)) return std::nullopt;
    return QSizeF(width, height);
}

QSizeF ratioBox(QSizeF media, QSizeF bounds) {
    if (media.isEmpty() || bounds.isEmpty()) return {};
    // The smaller ratio makes both sides fit, and it may enlarge: 1600 by 900 in 200 by 200 gives
    // 200 by 112.5, while 50 by 100 grows to 100 by 200.
    const double scale = std::min(bounds.width() / media.width(), bounds.height() / media.height());
    return {media.width() * scale, media.height() * scale};
}

QSizeF ownSizeInside(QSizeF natural, QSizeF bounds) {
    if (natural.isEmpty()) return {};
    // Unlike ratioBox this never enlarges: 120 by 80 in bounds of 200 by 200 stays as it is.
    if (natural.width() <= bounds.width() && natural.height() <= bounds.height()) return natural;
    return ratioBox(natural, bounds);
}

QSizeF mediaBubbleBox(const std::optional<QSizeF>& media, QSizeF bounds, double square,
                      const std::optional<QSizeF>& loaded) {
    // A size stated in the message wins over the loaded one, so the box does not change when the
    // picture arrives. In bounds of 200 by 200, a stated 100 by 50 is scaled up to 200 by 100,
    // while a loaded 100 by 50 keeps its size.
    if (media) return ratioBox(*media, bounds);
    if (loaded && !loaded->isEmpty()) return ownSizeInside(*loaded, bounds);
    return {square, square};
}

std::optional<double> mediaUploadProgress(const QVariantMap& message) {
    const QVariant value = message.value(QStringLiteral("uploadProgress"));
    if (!isBubbleNumber(value)) return std::nullopt;
    const double progress = value.toDouble();
    // 1.0 and above count as finished and give nullopt. NaN needs its own test because it would
    // pass the comparison; negative values are returned unchanged.
    if (std::isnan(progress) || progress >= 1.0) return std::nullopt;
    return progress;
}

QVariantMap imageThumbnailPayload(const QString& url, const QVariantMap& content, const QString& storageDomain) {
    QString thumbnail = bubbleNonEmptyString(content, "thumbnailUrl").value_or(QString());
    if (thumbnail.isEmpty()) {
        thumbnail = url;
        // The query goes on even when the url holds one: the storage reads the last process step.
        if (url.startsWith(QLatin1String("http")) && !storageDomain.isEmpty() && url.contains(storageDomain))
            thumbnail += kStorageFittedQuery;
    }
    // `url` stays the full address without the query; only the thumbnail is asked for in a smaller
    // size.
    QVariantMap payload{{QStringLiteral("url"), url}, {QStringLiteral("thumbnailUrl"), thumbnail}};
    if (const auto encrypted = descriptorMap(content.value(QStringLiteral("encrypted"))))
        payload.insert(QStringLiteral("encrypted"), *encrypted);
    return payload;
}

std::optional<QString> videoThumbnailSource(const QVariantMap& content) {
    if (auto url = bubbleNonEmptyString(content, "thumbnailUrl")) return url;
    return bubbleNonEmptyString(content, "thumbnail");
}

VideoPicture videoPictureOf(const QString& url, const QVariantMap& content) {
    const auto source = videoThumbnailSource(content);
    const auto encrypted = descriptorMap(content.value(QStringLiteral("encrypted")));
    VideoPicture picture;
    // An encrypted descriptor is enough without a thumbnail address; the payload then has no
    // thumbnailUrl key. With neither, the picture goes back with its default source and an empty
    // payload.
    if (!encrypted && !source) return picture;
    picture.source = VideoPicture::Source::picture;
    picture.payload.insert(QStringLiteral("url"), url);
    if (source) picture.payload.insert(QStringLiteral("thumbnailUrl"), *source);
    // A thumbnail that is no http address is the sender's own file; the picture view reads it
    // only through the local-file gate.
    if (encrypted) picture.payload.insert(QStringLiteral("encrypted"), *encrypted);
    return picture;
}

bool mayReadLocalMedia(const QVariantMap& message, bool own) {
    // Both conditions are needed: another sender's message never qualifies, and an own message
    // stops qualifying once its seqId is no longer the pending one.
    return own && messageSeqIdOf(message) == kPendingSeqId;
}

namespace sticker {

bool isNetworkUrl(const QString& url) {
    return url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://")) ||
           url.startsWith(QLatin1String("//"));
}

QString absoluteUrl(const QString& url) {
    return url.startsWith(QLatin1String("//")) ? QStringLiteral("https:") + url : url;
}

double boundSide(double side, double textScale) {
    // A scale below 1 or one that is not finite counts as 1, so the side never grows: 120 at a
    // scale of 1.5 gives 80, at 0.8 it stays 120.
    const double factor = std::isfinite(textScale) ? std::max(1.0, textScale) : 1.0;
    return side / factor;
}

}  // namespace sticker

FileUploadState fileUploadStateOf(const QVariantMap& message) {
    FileUploadState state;
    const QVariant value = message.value(QStringLiteral("uploadProgress"));
    if (isBubbleNumber(value)) state.progress = uploadRingValue(value.toDouble());
    const qint64 seq = messageSeqIdOf(message);
    // The pending id is excluded by name, so it does not pass for a server id even if it is
    // positive. Rows with an id of 0 or below count as unsent too.
    const bool serverRow = seq > 0 && seq != kPendingSeqId;
    // Progress left in a row that has its server id does not count as uploading, though
    // state.progress still carries it.
    state.uploading = !serverRow && state.progress && *state.progress < 1.0;
    return state;
}

QString fileUploadLine(double progress) {
    return QStringLiteral("上传中... ") + QString::number(uploadPercent(progress)) + QLatin1Char('%');
}

FileIconKind fileIconFor(const QString& name) {
    struct Family {
        std::initializer_list<const char*> endings;
        FileIconKind kind;
    };
    static const std::array<Family, 9> families{{
        {{".pdf"}, FileIconKind::pdf},
        {{".zip", ".rar", ".7z", ".tar", ".gz"}, FileIconKind::archive},
        {{".mp3", ".wav", ".flac", ".aac"}, FileIconKind::audio},
        {{".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp", ".heic"}, FileIconKind::picture},
        {{".mp4", ".mov", ".avi", ".mkv"}, FileIconKind::video},
        {{".doc", ".docx"}, FileIconKind::text},
        {{".xls", ".xlsx", ".csv"}, FileIconKind::spreadsheet},
        {{".ppt", ".pptx"}, FileIconKind::presentation},
        {{".apk", ".ipa", ".exe", ".dmg"}, FileIconKind::package},
    }};
    // Compared in lower case and by the end of the name alone, so "Report.PDF" is a pdf and
    // "backup.tar.gz" an archive through ".gz". A name without a known ending falls through to the
    // document icon.
    const QString lower = name.toLower();
    for (const Family& family : families) {
        for (const char* ending : family.endings) {
            if (lower.endsWith(QLatin1String(ending))) return family.kind;
        }
    }
    return FileIconKind::document;
}

QString cardSubtitle(const QString& title, const QString& company) {
    QStringList parts;
    if (!title.isEmpty()) parts << title;
    if (!company.isEmpty()) parts << company;
    return parts.join(QStringLiteral(" · "));
}

CardFields readCardFields(const QVariantMap& message) {
    const QVariantMap content = readCardContent(message);
    CardFields fields;
    const QVariant name = content.value(QStringLiteral("name"));
    // The fallback stands in for a missing name or one of another type; an empty string is kept as
    // it is.
    fields.name = name.typeId() == QMetaType::QString ? name.toString() : QStringLiteral("未知");
    fields.subtitle = cardSubtitle(bubbleString(content, "title"), bubbleString(content, "company"));
    fields.avatarUrl = bubbleNonEmptyString(content, "avatarUrl").value_or(bubbleString(content, "userAvatarUrl"));
    // Only a real boolean makes a group card: the number 1 or the string "true" gives a personal
    // one, although QVariant would convert both.
    fields.isGroup = content.value(QStringLiteral("isGroup")).typeId() == QMetaType::Bool &&
                     content.value(QStringLiteral("isGroup")).toBool();
    fields.footer = fields.isGroup ? QStringLiteral("群聊名片") : QStringLiteral("个人名片");
    return fields;
}

QString ChainFields::countText() const { return QString::number(entryCount) + QStringLiteral(" 人参与"); }

ChainFields readChainFields(const QVariantMap& message) {
    ChainFields fields;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(messageStructuredContent(message).toUtf8(), &error);
    // Text that is not a JSON object returns the untouched defaults, so callers should look at
    // `readable` before the other fields.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return fields;
    const QVariantMap content = doc.object().toVariantMap();
    fields.readable = true;
    const QVariant title = content.value(QStringLiteral("title"));
    fields.title = title.typeId() == QMetaType::QString ? title.toString() : QStringLiteral("接龙");
    const QVariant status = content.value(QStringLiteral("status"));
    // A missing or null status counts as active; any text other than "active" ends the chain.
    fields.active = !status.isValid() || status.isNull() || status.toString() == QLatin1String("active");
    if (isBubbleNumber(content.value(QStringLiteral("entryCount"))))
        fields.entryCount = content.value(QStringLiteral("entryCount")).toLongLong();
    const QVariantList entries = content.value(QStringLiteral("entries")).toList();
    for (const QVariant& entry : entries) {
        // At most two lines are kept. Skipped entries do not use up a place, so when the first of
        // four is no object, the second and third are shown.
        if (fields.entryLines.size() == 2) break;
        // An entry that is no object is skipped rather than shown as an empty line.
        if (entry.typeId() != QMetaType::QVariantMap) continue;
        const QVariantMap e = entry.toMap();
        fields.entryLines << e.value(QStringLiteral("seq")).toString() + QStringLiteral(". ") +
                                 e.value(QStringLiteral("userName")).toString() + QStringLiteral(": ") +
                                 e.value(QStringLiteral("text")).toString();
    }
    fields.chainId = bubbleString(content, "chainId");
    return fields;
}

}  // namespace vontu

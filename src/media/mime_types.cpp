/*
 * Maps file extensions to MIME types through three separate tables, one for each public function.
 * Each table is a function-local static, built on its first use and only read afterwards. The
 * functions lower-case their input before the lookup, because the keys are lower case and QHash
 * matches them exactly. They differ in what they take and in what a miss gives: the two upload
 * functions take a bare extension and fall back to a generic type, while the picked one takes a
 * whole path and may answer with none.
 */
#include "media/mime_types.h"

#include <QHash>

namespace vontu {

namespace {

const QString kOctetStreamType = QStringLiteral("application/octet-stream");

using MimeTable = QHash<QString, QString>;

// The only table with documents and archives: "pdf" has its own type here but falls back to
// kOctetStreamType in the encrypted lookup.
const MimeTable& directTable() {
    static const MimeTable table{
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("png"), QStringLiteral("image/png")},
        {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("webp"), QStringLiteral("image/webp")},
        {QStringLiteral("heic"), QStringLiteral("image/heic")},
        {QStringLiteral("heif"), QStringLiteral("image/heif")},
        {QStringLiteral("mp4"), QStringLiteral("video/mp4")},
        {QStringLiteral("mov"), QStringLiteral("video/quicktime")},
        {QStringLiteral("avi"), QStringLiteral("video/x-msvideo")},
        {QStringLiteral("mkv"), QStringLiteral("video/x-matroska")},
        {QStringLiteral("mp3"), QStringLiteral("audio/mpeg")},
        {QStringLiteral("m4a"), QStringLiteral("audio/mp4")},
        {QStringLiteral("aac"), QStringLiteral("audio/aac")},
        {QStringLiteral("wav"), QStringLiteral("audio/wav")},
        {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("doc"), QStringLiteral("application/msword")},
        {QStringLiteral("docx"), QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document")},
        {QStringLiteral("xls"), QStringLiteral("application/vnd.ms-excel")},
        {QStringLiteral("xlsx"), QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")},
        {QStringLiteral("zip"), QStringLiteral("application/zip")},
        {QStringLiteral("rar"), QStringLiteral("application/x-rar-compressed")},
    };
    return table;
}

// Narrower than directTable for media too: "heic", "heif", "avi" and "mkv" are absent, so "heic"
// gives image/heic for a plain upload and the generic type for an encrypted one. The tables share
// no rows, so a new extension must be added to each one that should know it.
const MimeTable& encryptedTable() {
    static const MimeTable table{
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("png"), QStringLiteral("image/png")},
        {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("webp"), QStringLiteral("image/webp")},
        {QStringLiteral("mp3"), QStringLiteral("audio/mpeg")},
        {QStringLiteral("m4a"), QStringLiteral("audio/mp4")},
        {QStringLiteral("aac"), QStringLiteral("audio/aac")},
        {QStringLiteral("wav"), QStringLiteral("audio/wav")},
        {QStringLiteral("mp4"), QStringLiteral("video/mp4")},
        {QStringLiteral("mov"), QStringLiteral("video/quicktime")},
    };
    return table;
}

// Has "m4v" and "3gp", which the other two tables lack, and no documents or archives.
const MimeTable& pickedTable() {
    static const MimeTable table{
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("png"), QStringLiteral("image/png")},
        {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("webp"), QStringLiteral("image/webp")},
        {QStringLiteral("heic"), QStringLiteral("image/heic")},
        {QStringLiteral("heif"), QStringLiteral("image/heif")},
        {QStringLiteral("mp4"), QStringLiteral("video/mp4")},
        {QStringLiteral("mov"), QStringLiteral("video/quicktime")},
        {QStringLiteral("m4v"), QStringLiteral("video/x-m4v")},
        {QStringLiteral("avi"), QStringLiteral("video/x-msvideo")},
        {QStringLiteral("mkv"), QStringLiteral("video/x-matroska")},
        {QStringLiteral("3gp"), QStringLiteral("video/3gpp")},
        {QStringLiteral("m4a"), QStringLiteral("audio/mp4")},
        {QStringLiteral("mp3"), QStringLiteral("audio/mpeg")},
        {QStringLiteral("aac"), QStringLiteral("audio/aac")},
        {QStringLiteral("wav"), QStringLiteral("audio/wav")},
    };
    return table;
}

}  // namespace

// The extension must come without its dot: "JPG" gives image/jpeg, but ".jpg" is not a key and
// gives the generic type, as an empty text does.
QString directUploadMimeType(const QString& extension) {
    return directTable().value(extension.toLower(), kOctetStreamType);
}

QString encryptedUploadMimeType(const QString& extension) {
    return encryptedTable().value(extension.toLower(), kOctetStreamType);
}

std::optional<QString> pickedMediaMimeType(const QString& path, bool isVideo) {
    const QString lower = path.toLower();
    const qsizetype dot = lower.lastIndexOf(QLatin1Char('.'));
    // A path without a dot gives an empty extension, and a dot in a folder name, as in
    // "/a.b/clip", gives "b/clip"; neither is a key, so both go on to the fallback below.
    const QString extension = dot < 0 ? QString() : lower.mid(dot + 1);
    const auto it = pickedTable().constFind(extension);
    // Both calls return the same static table, so the two iterators may be compared. A known
    // extension wins over isVideo: "x.png" gives image/png even when isVideo is true.
    if (it != pickedTable().constEnd()) return *it;
    if (isVideo) return QStringLiteral("video/mp4");
    return std::nullopt;
}

}  // namespace vontu

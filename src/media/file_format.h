#pragma once

// The texts and names of received files: the name a file is stored under, the extension it is
// decrypted with, a free name beside taken ones, size and age texts, and which names of the
// documents folder are the program's own.

#include <QString>
#include <QVariantMap>

#include <functional>

namespace vontu {

// The last component of a name that came with a message (after its last "/" or "\"). A result
// that cannot name a file inside a folder (empty, ".", ".." or holding control characters)
// becomes "file", so the folder itself or its parent never stands in as the file.
QString fileLocalName(const QString& name);

// The suffix after the last "." in capitals, for the badge of the file icon; empty when the name
// has no "." or ends with one.
QString fileBadgeText(const QString& name);
bool isPdfName(const QString& name);

// The extension (without ".") an encrypted file is decrypted under: the payload's "ext" when it is
// 1 to 5 ASCII letters or digits, else the name's suffix under the same rule, else "bin";
// lower-cased.
QString decryptExtension(const QVariantMap& encrypted, const QString& name);

// path itself when nothing is there, else the first of stem(1).ext, stem(2).ext ... that is free.
// The extension starts at the file name's last "." unless that "." begins the name.
QString uniqueSavePath(const QString& path, const std::function<bool(const QString&)>& exists = {});

// The detail page's size text: B, KB and MB with one decimal; no larger unit.
QString formatSize(qint64 bytes);
// The shared size text: B, KB and MB with one decimal, GB with two.
QString formatFileSize(qint64 bytes);
// "刚刚", "N分钟前", "N小时前", "N天前", else "M月D日" of the local date.
QString formatRelativeTime(qint64 timeMs, qint64 nowMs);

// Names in the documents folder that are not the user's downloads: dot files and the program's
// databases, journals, settings and logs.
bool isHiddenDocumentName(const QString& name);
// The text after the last ".", or empty.
QString fileNameExtension(const QString& name);

enum class FileFamily { pdf, word, spreadsheet, presentation, image, video, audio, archive, other };
FileFamily fileFamilyOf(const QString& extension);

}  // namespace vontu

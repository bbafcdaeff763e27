/*
 * Turns file names, sizes and times into the names and texts shown or stored for received files.
 * The functions keep no state apart from a constant lookup table, and only uniqueSavePath looks at
 * the disk, unless its caller supplies the test for taken names. Names that came with a message
 * pass through fileLocalName before they become part of a path, while the badge, the family and
 * the decrypt extension are read from the suffix after the last dot.
 */
#include "media/file_format.h"

#include "media/message_content.h"

#include <QDateTime>
#include <QFileInfo>

namespace vontu {

namespace {

QString oneDecimal(double value) {
    return QString::number(value, 'f', 1);
}

}  // namespace

QString fileLocalName(const QString& name) {
    // Both separators count on every platform: "a\b/c.txt" gives "c.txt", and "dir/" leaves an
    // empty part that becomes "file". Without a separator the cut is -1 and the whole name is
    // kept.
    const qsizetype cut = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    const QString last = cut < 0 ? name : name.mid(cut + 1);
    if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String("..")) return QStringLiteral("file");
    for (const QChar c : last) {
        if (c.category() == QChar::Other_Control) return QStringLiteral("file");
    }
    return last;
}

QString fileBadgeText(const QString& name) {
    return fileNameExtension(name).toUpper();
}

bool isPdfName(const QString& name) {
    return name.toLower().endsWith(QLatin1String(".pdf"));
}

QString decryptExtension(const QVariantMap& encrypted, const QString& name) {
    const QVariant ext = encrypted.value(QStringLiteral("ext"));
    // The type is checked first because toString() would also turn a number such as 7 into a text
    // that passes as an extension.
    if (ext.typeId() == QMetaType::QString && isValidMediaExtension(ext.toString())) return ext.toString().toLower();
    const qsizetype dot = name.lastIndexOf(u'.');
    // Without a dot, or with one at the very end as in "a.", there is no suffix to try.
    if (dot < 0 || dot == name.size() - 1) return QStringLiteral("bin");
    const QString suffix = name.mid(dot + 1);
    return isValidMediaExtension(suffix) ? suffix.toLower() : QStringLiteral("bin");
}

// An empty exists function means the real file system is asked.
QString uniqueSavePath(const QString& path, const std::function<bool(const QString&)>& exists) {
    const auto taken = exists ? exists : [](const QString& p) { return QFileInfo::exists(p); };
    if (!taken(path)) return path;
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype nameStart = slash + 1;
    const qsizetype dot = path.lastIndexOf(u'.');
    // Comparing with the start of the name covers two cases at once: a dot in a folder
    // ("/d.x/readme") and a dot that begins the name ("/d/.profile") both mean no extension, so
    // the number goes at the end. "/d/a.tar.gz" becomes "/d/a.tar(1).gz".
    const bool hasExtension = dot > nameStart;
    const QString stem = hasExtension ? path.left(dot) : path;
    const QString extension = hasExtension ? path.mid(dot) : QString();
    for (qint64 n = 1;; ++n) {
        const QString candidate = stem + u'(' + QString::number(n) + u')' + extension;
        if (!taken(candidate)) return candidate;
    }
}

// Two GiB read "2048.0 MB" here and "2.00 GB" in formatFileSize; 1536 bytes read "1.5 KB" in both.
QString formatSize(qint64 bytes) {
    if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1048576) return oneDecimal(bytes / 1024.0) + QStringLiteral(" KB");
    return oneDecimal(bytes / 1048576.0) + QStringLiteral(" MB");
}

QString formatFileSize(qint64 bytes) {
    if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1048576) return oneDecimal(bytes / 1024.0) + QStringLiteral(" KB");
    if (bytes >= 1073741824) return QString::number(bytes / 1073741824.0, 'f', 2) + QStringLiteral(" GB");
    return oneDecimal(bytes / 1048576.0) + QStringLiteral(" MB");
}

// The divisions drop the remainder, so 90 minutes count as 1 hour and 47 hours as 1 day. A time
// ahead of nowMs gives less than one minute and reads "刚刚"; from 7 full days on the date is shown,
// without a year.
QString formatRelativeTime(qint64 timeMs, qint64 nowMs) {
    const qint64 minutes = (nowMs - timeMs) / 60000;
    if (minutes < 1) return QStringLiteral("刚刚");
    if (minutes < 60) return QString::number(minutes) + QStringLiteral("分钟前");
    const qint64 hours = minutes / 60;
    if (hours < 24) return QString::number(hours) + QStringLiteral("小时前");
    const qint64 days = hours / 24;
    if (days < 7) return QString::number(days) + QStringLiteral("天前");
    const QDate date = QDateTime::fromMSecsSinceEpoch(timeMs).toLocalTime().date();
    return QStringLiteral("%1月%2日").arg(date.month()).arg(date.day());
}

bool isHiddenDocumentName(const QString& name) {
    // This also hides the partial files of running downloads, whose names begin with a dot.
    if (name.startsWith(u'.')) return true;
    static const char* const kOwnSuffixes[] = {".db", ".db-wal", ".db-shm", ".json", ".log", ".lock"};
    const QString lower = name.toLower();
    for (const char* suffix : kOwnSuffixes) {
        if (lower.endsWith(QLatin1String(suffix))) return true;
    }
    return false;
}

// The dot itself is left out: "a.PDF" gives "PDF" with its case kept, ".profile" gives "profile",
// and "a." gives an empty text just like a name without a dot.
QString fileNameExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot + 1);
}

// Expects the extension without its dot, in either case. The table is built on the first call; its
// keys must be lower case because the lookup lower-cases the extension. Unknown and empty
// extensions give other.
FileFamily fileFamilyOf(const QString& extension) {
    static const QHash<QString, FileFamily> kFamilies = [] {
        QHash<QString, FileFamily> h;
        const auto add = [&h](FileFamily f, std::initializer_list<const char*> exts) {
            for (const char* e : exts) h.insert(QLatin1String(e), f);
        };
        add(FileFamily::pdf, {"pdf"});
        add(FileFamily::word, {"doc", "docx"});
        add(FileFamily::spreadsheet, {"xls", "xlsx"});
        add(FileFamily::presentation, {"ppt", "pptx"});
        add(FileFamily::image, {"jpg", "jpeg", "png", "gif", "webp", "heic"});
        add(FileFamily::video, {"mp4", "mov", "avi", "mkv"});
        add(FileFamily::audio, {"mp3", "wav", "aac", "flac"});
        add(FileFamily::archive, {"zip", "rar", "7z", "tar", "gz"});
        return h;
    }();
    return kFamilies.value(extension.toLower(), FileFamily::other);
}

}  // namespace vontu

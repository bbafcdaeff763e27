/*
 * Copies pictures and videos into the user's media folders and turns failures into typed results.
 * Each public save is a coroutine that first tries the folders, then hands the blocking work to a
 * QtConcurrent worker. There the content type is checked, and file copies and raw bytes meet in
 * one store routine that claims a free name, writes, syncs and closes, and deletes its own file
 * when a step fails. System errors travel as errno values until a single function maps them to an
 * error kind.
 */
#include "platform/photo_album.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QtConcurrent>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vontu {

namespace {

constexpr qint64 kAlbumChunkBytes = 1024 * 1024;

enum class AlbumMedia { image, video };

PhotoAlbumResult albumFailure(PhotoAlbumErrorKind kind, const QString& message) {
    PhotoAlbumResult r;
    r.error = PhotoAlbumError{kind, message};
    return r;
}

}  // namespace

PhotoAlbumResult photoAlbumFailureOf(int error) {
    const QString text = QString::fromLocal8Bit(std::strerror(error));
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS: return albumFailure(PhotoAlbumErrorKind::accessDenied, QStringLiteral("无法写入相册 (%1)").arg(text));
    case ENOSPC:
    case EDQUOT: return albumFailure(PhotoAlbumErrorKind::notEnoughSpace, QStringLiteral("存储空间不足 (%1)").arg(text));
    default: return albumFailure(PhotoAlbumErrorKind::unexpected, text);
    }
}

namespace {

// Creates the folder as a side effect, so a missing one that can be made counts as writable.
bool folderWritable(const QString& folder) {
    if (!QDir().mkpath(folder)) return false;
    return QFileInfo(folder).isWritable();
}

QString folderOf(AlbumMedia media) {
    return media == AlbumMedia::image ? PhotoAlbum::imageFolder() : PhotoAlbum::videoFolder();
}

// The kind the content says, with the name as a fallback for binary content the type database
// does not know (some video containers); text never passes.
bool contentMatches(const QMimeType& byContent, const QMimeType& byName, AlbumMedia media) {
    const QLatin1String prefix = media == AlbumMedia::image ? QLatin1String("image/") : QLatin1String("video/");
    if (byContent.name().startsWith(prefix)) return true;
    return media == AlbumMedia::video && byContent.name() == QLatin1String("application/octet-stream") &&
           byName.name().startsWith(prefix);
}

// Creates "name", else "stem (n).suffix", exclusively; the descriptor and the path, or the errno.
int createFree(const QDir& folder, const QString& name, QString* path) {
    // The split is at the last dot: "trip.tar.gz" gives "trip.tar" and "gz", so its second copy
    // becomes "trip.tar (1).gz". A name without a suffix gets no trailing dot.
    const QFileInfo info(name);
    const QString stem = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    for (int n = 0;; ++n) {
        const QString candidate = n == 0 ? name : QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(suffix);
        *path = folder.filePath(candidate);
        const int fd = ::open(QFile::encodeName(*path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) return fd;
        // Only a taken name is worth the next number. Other errors end the loop, negated so that
        // the caller can tell them from a descriptor, which is zero or more.
        if (errno != EEXIST) return -errno;
    }
}

// write() may take fewer bytes than asked, so the loop advances by what was taken: 300,000
// accepted out of 1,048,576 leaves 748,576 for the next round. The error is set only when the
// result is false.
bool writeAll(int fd, const char* data, qint64 size, int* error) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            *error = errno;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// Runs on a worker: copies the source (or writes the bytes) into a free name of the folder.
PhotoAlbumResult storeInAlbum(const QString& folderPath, const QString& name, QFile* source, const QByteArray& bytes) {
    // mkpath() gives no errno, so whatever stopped it is reported as access denied.
    if (!QDir().mkpath(folderPath)) return photoAlbumFailureOf(EACCES);
    QString target;
    const int fd = createFree(QDir(folderPath), name, &target);
    if (fd < 0) return photoAlbumFailureOf(-fd);
    int error = 0;
    bool ok = true;
    if (source) {
        while (ok && !source->atEnd()) {
            const QByteArray chunk = source->read(kAlbumChunkBytes);
            // An empty chunk alone is no failure; the file's error state tells a failed read
            // apart. This branch returns early, so it has to close and remove the target itself.
            if (chunk.isEmpty() && source->error() != QFileDevice::NoError) {
                ::close(fd);
                QFile::remove(target);
                return albumFailure(PhotoAlbumErrorKind::unexpected, source->errorString());
            }
            ok = writeAll(fd, chunk.constData(), chunk.size(), &error);
        }
    } else {
        ok = writeAll(fd, bytes.constData(), bytes.size(), &error);
    }
    // Forces the data out so that a late write error shows before success is reported. EINVAL
    // means this descriptor cannot be synced, which does not spoil the copy.
    if (ok && ::fsync(fd) != 0 && errno != EINVAL) {
        ok = false;
        error = errno;
    }
    // close() runs after a failure too, but its error counts only when nothing failed before,
    // which keeps the first cause.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        QFile::remove(target);  // no half file in the album
        return photoAlbumFailureOf(error);
    }
    PhotoAlbumResult r;
    r.savedPath = target;
    return r;
}

PhotoAlbumResult copyFileIntoAlbum(const QString& path, AlbumMedia media) {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) return albumFailure(PhotoAlbumErrorKind::unexpected, in.errorString());
    const QMimeDatabase types;
    if (!contentMatches(types.mimeTypeForFile(path, QMimeDatabase::MatchContent),
                        types.mimeTypeForFile(path, QMimeDatabase::MatchExtension), media))
        return albumFailure(PhotoAlbumErrorKind::unsupportedFormat,
                            media == AlbumMedia::image ? QStringLiteral("不支持的图片格式") : QStringLiteral("不支持的视频格式"));
    return storeInAlbum(folderOf(media), QFileInfo(path).fileName(), &in, {});
}

PhotoAlbumResult writeBytesIntoAlbum(const QByteArray& bytes, const QString& fileName) {
    const QMimeType type = QMimeDatabase().mimeTypeForData(bytes);
    if (!type.name().startsWith(QLatin1String("image/")) || type.preferredSuffix().isEmpty())
        return albumFailure(PhotoAlbumErrorKind::unsupportedFormat, QStringLiteral("不支持的图片格式"));
    // Only the last path component: a name can never place the file outside the album.
    QString name = fileName.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) name = QStringLiteral("image");
    // PNG data named "trips/cat.jpg" is stored as "cat.jpg.png": the given extension stays and the
    // detected one follows.
    return storeInAlbum(PhotoAlbum::imageFolder(), name + QLatin1Char('.') + type.preferredSuffix(), nullptr, bytes);
}

}  // namespace

QString PhotoAlbum::imageFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
}

QString PhotoAlbum::videoFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
}

QCoro::Task<bool> PhotoAlbum::checkAccess() {
    // Both folders must pass, whichever kind is to be saved.
    co_return co_await QtConcurrent::run([] { return folderWritable(imageFolder()) && folderWritable(videoFolder()); });
}

QCoro::Task<bool> PhotoAlbum::requestAccess() {
    co_return co_await checkAccess();
}

QCoro::Task<PhotoAlbumResult> PhotoAlbum::saveImageFile(QString path) {
    // The answer is not used: a folder that cannot be written makes the copy itself fail, with a
    // typed reason instead of a bare false. The path is taken by value, so it lives in the
    // coroutine frame across both awaits.
    co_await requestAccess();
    co_return co_await QtConcurrent::run(copyFileIntoAlbum, path, AlbumMedia::image);
}

QCoro::Task<PhotoAlbumResult> PhotoAlbum::saveVideoFile(QString path) {
    co_await requestAccess();
    co_return co_await QtConcurrent::run(copyFileIntoAlbum, path, AlbumMedia::video);
}

QCoro::Task<PhotoAlbumResult> PhotoAlbum::saveImageBytes(QByteArray bytes, QString fileName) {
    co_await requestAccess();
    co_return co_await QtConcurrent::run(writeBytesIntoAlbum, bytes, fileName);
}

}  // namespace vontu

#include "platform/photo_album.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent>

namespace vontu {

namespace {

constexpr qint64 kChunkBytes = 1024 * 1024;

PhotoAlbumResult failure(PhotoAlbumErrorKind kind, const QString& message) {
    PhotoAlbumResult r;
    r.error = PhotoAlbumError{kind, message};
    return r;
}

bool folderWritable(const QString& folder) {
    if (!QDir().mkpath(folder)) return false;
    return QFileInfo(folder).isWritable();
}

// A free name in the folder for the file name: the name itself, else "stem (n).suffix".
QString freeName(const QDir& folder, const QString& name) {
    if (!folder.exists(name)) return name;
    const QFileInfo info(name);
    const QString stem = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    for (int n = 1;; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(suffix);
        if (!folder.exists(candidate)) return candidate;
    }
}

// Runs on a worker.
PhotoAlbumResult copyIntoAlbum(const QString& source, const QString& albumFolder) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return failure(PhotoAlbumErrorKind::unexpected, in.errorString());
    const QMimeType type = QMimeDatabase().mimeTypeForFile(source, QMimeDatabase::MatchContent);
    if (!type.name().startsWith(QLatin1String("image/")))
        return failure(PhotoAlbumErrorKind::unsupportedFormat, QStringLiteral("不支持的图片格式"));
    if (!folderWritable(albumFolder)) return failure(PhotoAlbumErrorKind::accessDenied, QStringLiteral("无法写入相册"));
    const QDir folder(albumFolder);
    const QString target = folder.filePath(freeName(folder, QFileInfo(source).fileName()));
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) return failure(PhotoAlbumErrorKind::accessDenied, out.errorString());
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(kChunkBytes);
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError) return failure(PhotoAlbumErrorKind::unexpected, in.errorString());
        if (out.write(chunk) != chunk.size()) break;
    }
    if (out.error() != QFileDevice::NoError || !out.commit()) {
        const bool full = out.error() == QFileDevice::ResourceError || out.error() == QFileDevice::WriteError;
        return failure(full ? PhotoAlbumErrorKind::notEnoughSpace : PhotoAlbumErrorKind::unexpected, out.errorString());
    }
    PhotoAlbumResult ok;
    ok.savedPath = target;
    return ok;
}

}  // namespace

QString PhotoAlbum::folder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)).filePath(QStringLiteral("Vontu"));
}

QCoro::Task<bool> PhotoAlbum::checkAccess() {
    co_return co_await QtConcurrent::run(folderWritable, folder());
}

QCoro::Task<bool> PhotoAlbum::requestAccess() {
    co_return co_await checkAccess();
}

QCoro::Task<PhotoAlbumResult> PhotoAlbum::saveImageFile(QString path) {
    co_await requestAccess();
    co_return co_await QtConcurrent::run(copyIntoAlbum, path, folder());
}

}  // namespace vontu

#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace vontu {

enum class PhotoAlbumErrorKind { accessDenied, notEnoughSpace, unsupportedFormat, unexpected };

struct PhotoAlbumError {
    PhotoAlbumErrorKind kind = PhotoAlbumErrorKind::unexpected;
    QString message;  // shown to the user after "保存失败: "
};

struct PhotoAlbumResult {
    QString savedPath;  // where the file went
    std::optional<PhotoAlbumError> error;
    bool ok() const { return !error.has_value(); }
};

// The typed failure of a system error number: no right to write (EACCES, EPERM, EROFS) is access
// denied, a full disk or quota (ENOSPC, EDQUOT) not enough space, the rest unexpected; the text
// carries the system's reason.
PhotoAlbumResult photoAlbumFailureOf(int error);

// The photo album of this desktop: pictures go into the user's pictures folder, videos into the
// videos folder. A file keeps its name there; a name already taken gets " (1)", " (2)" ... before
// its extension, and nothing is ever overwritten (the new file is created exclusively). Access is
// whether the folder can be made and written; nobody is asked. Errors are typed from the system's
// answer (no right to write: access denied; a full disk or quota: not enough space) and from the
// content (neither a picture nor a video: unsupported format). Copies run on a worker thread.
class PhotoAlbum final {
public:
    static QString imageFolder();
    static QString videoFolder();
    static QString folder() { return imageFolder(); }
    static QCoro::Task<bool> checkAccess();
    static QCoro::Task<bool> requestAccess();
    // Each asks for access (and goes on whatever the answer), then copies into the album.
    static QCoro::Task<PhotoAlbumResult> saveImageFile(QString path);
    static QCoro::Task<PhotoAlbumResult> saveVideoFile(QString path);
    // Stores encoded picture bytes under the file name (its last path component), with the
    // extension of the bytes' real type appended.
    static QCoro::Task<PhotoAlbumResult> saveImageBytes(QByteArray bytes, QString fileName);
};

}  // namespace vontu

#pragma once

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
    QString savedPath;  // where the picture went
    std::optional<PhotoAlbumError> error;
    bool ok() const { return !error.has_value(); }
};

// The photo album of this desktop: a "Vontu" folder in the user's pictures folder. A picture keeps
// its file name there; a name already taken gets " (1)", " (2)" ... before its extension. Access is
// whether that folder can be made and written; nobody is asked. Copies run on a worker thread.
class PhotoAlbum final {
public:
    static QString folder();
    static QCoro::Task<bool> checkAccess();
    static QCoro::Task<bool> requestAccess();
    // Asks for access (and goes on whatever the answer), then copies the picture into the album.
    // A file that is not a picture is refused as an unsupported format.
    static QCoro::Task<PhotoAlbumResult> saveImageFile(QString path);
};

}  // namespace vontu

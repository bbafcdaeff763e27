#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace vontu {

// What a save into the photo album ends with, as the viewers show it.
struct AlbumSaveOutcome {
    bool ok = false;
    QString toast;  // "已保存到相册", or the failure text the viewer shows
};

// One picture, video or live photo of the gallery as the saver needs it.
struct AlbumSaveItem {
    QString url;            // the picture, the video, or a live photo's still
    bool isVideo = false;
    std::optional<QVariantMap> encrypted;
    QString saveExtension;  // for the decrypted copy; empty: "mp4" for videos, else "jpg"
    bool localFileAllowed = false;  // the url is the user's own pending file
};

// The gallery's save: access first ("未授权访问相册"), then the decrypted copy
// ("解密失败，无法保存"), a plain download into the program's temporary folder as "<ms>.mp4" or
// "<ms>.jpg" (a media-proxy address: "proxy 下载已禁用"), or the local file that passes the
// address gate; videos to the videos folder, everything else (a live photo's still) to the
// pictures folder. Failures: "保存失败: " and the reason. Every run is a save of its own.
QCoro::Task<AlbumSaveOutcome> saveGalleryItemToAlbum(AlbumSaveItem item);

// The preview page's save of its video: access first, then a download as "<ms>.mp4" for a web
// address or the local file (no media-proxy test, no decryption).
QCoro::Task<AlbumSaveOutcome> savePreviewVideoToAlbum(QString url, bool localFileAllowed);

// Downloads a web address into the program's temporary folder under that name; the path, or
// the error text.
struct TemporaryDownload {
    QString path;
    QString error;
};
QCoro::Task<TemporaryDownload> downloadToTemporary(QString url, QString fileName);

}  // namespace vontu

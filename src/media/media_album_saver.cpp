/*
 * Saves a gallery item or a preview video into the photo album. Both entry points ask for album
 * access, turn the item into a local path by download or the address gate (the gallery also by
 * decryption), and pass that path to storeInAlbum(). Each failure on the way returns early with
 * the text to show, so the album is reached only with a path in hand.
 */
#include "media/media_album_saver.h"

#include "diagnostics/app_log.h"
#include "media/chunk_writer.h"
#include "media/media_download_service.h"
#include "media/media_source_gate.h"
#include "media/message_content.h"
#include "media/plain_download.h"
#include "platform/clock.h"
#include "platform/photo_album.h"
#include "platform/standard_folders.h"

#include <QDir>
#include <QFile>
#include <QUrl>

namespace vontu {

namespace {

// 600 * 1024 * 1024 = 629,145,600 bytes, the limit given to the downloads made here.
constexpr qint64 kMaxSavedDownloadBytes = 600LL * 1024 * 1024;
constexpr int kSaveReceiveMs = 60 * 1000;

const QString kSaved = QStringLiteral("已保存到相册");

AlbumSaveOutcome saveFailed(const QString& reason) {
    return {false, QStringLiteral("保存失败: ") + reason};
}

// The answers are taken into variables first: a task awaited inside a condition is a temporary
// the compiler may end before the awaiting frame resumes.
QCoro::Task<bool> albumAccess() {
    // Access is requested only when the check says no, so a user who has already granted it is not
    // asked again.
    const bool granted = co_await PhotoAlbum::checkAccess();
    if (granted) co_return true;
    const bool requested = co_await PhotoAlbum::requestAccess();
    co_return requested;
}

QCoro::Task<AlbumSaveOutcome> storeInAlbum(QString path, bool video) {
    PhotoAlbumResult r;
    if (video) {
        r = co_await PhotoAlbum::saveVideoFile(path);
    } else {
        r = co_await PhotoAlbum::saveImageFile(path);
    }
    // The album's error is folded into the toast text here, so callers need to test just ok.
    if (!r.ok()) co_return saveFailed(r.error->message);
    co_return AlbumSaveOutcome{true, kSaved};
}

}  // namespace

QCoro::Task<TemporaryDownload> downloadToTemporary(QString url, QString fileName) {
    const QString folder = StandardFolders::temporary();
    if (folder.isEmpty()) co_return TemporaryDownload{{}, QStringLiteral("no temporary folder")};
    const QString path = folder + QLatin1Char('/') + fileName;
    PlainDownload fetched;
    {
        // A leftover under the same name is removed first. The inner block ends the writer's life
        // before the path is handed on or the partial file is deleted.
        QFile::remove(path);
        ChunkWriter writer(path);
        fetched = co_await plainDownloadTo(plainDownloadClient(), QUrl(url), &writer, kMaxSavedDownloadBytes, kSaveReceiveMs);
    }
    if (!fetched.ok()) {
        QFile::remove(path);
        co_return TemporaryDownload{{}, fetched.error};
    }
    co_return TemporaryDownload{path, {}};
}

QCoro::Task<AlbumSaveOutcome> saveGalleryItemToAlbum(AlbumSaveItem item) {
    const bool access = co_await albumAccess();
    if (!access) co_return AlbumSaveOutcome{false, QStringLiteral("未授权访问相册")};
    QString path;
    // Encrypted parameters win over the address: when they are set, url is not looked at.
    if (item.encrypted) {
        const QString ext = !item.saveExtension.isEmpty() ? item.saveExtension
                                                          : (item.isVideo ? QStringLiteral("mp4") : QStringLiteral("jpg"));
        const auto file = co_await MediaDownloadService::instance().downloadDecrypted(*item.encrypted, ext, false);
        if (!file) co_return AlbumSaveOutcome{false, QStringLiteral("解密失败，无法保存")};
        path = *file;
    } else if (item.url.startsWith(QLatin1String("http"))) {
        // The prefix test above covers https as well. A media-proxy address is refused before any
        // request is made.
        if (isMediaProxyUrl(item.url)) co_return AlbumSaveOutcome{false, kProxyDownloadDisabled};
        // The name is the clock's milliseconds plus the extension, for example 1234567.mp4, so
        // saves at different moments use different files.
        const QString name = QString::number(Clock::instance().nowMs()) +
                             (item.isVideo ? QStringLiteral(".mp4") : QStringLiteral(".jpg"));
        const TemporaryDownload downloaded = co_await downloadToTemporary(item.url, name);
        if (downloaded.path.isEmpty()) co_return saveFailed(downloaded.error);
        path = downloaded.path;
    } else {
        const auto source = checkedMediaSource(item.url, item.localFileAllowed);
        // The gate gives no source for an address it refuses; otherwise the file is saved from
        // where it lies, without a copy in the temporary folder.
        if (!source) co_return saveFailed(QStringLiteral("不支持的地址"));
        path = source->location;
    }
    const AlbumSaveOutcome outcome = co_await storeInAlbum(path, item.isVideo);
    if (!outcome.ok) appLog(QStringLiteral("[MediaGallery] save failed: ") + outcome.toast);
    co_return outcome;
}

QCoro::Task<AlbumSaveOutcome> savePreviewVideoToAlbum(QString url, bool localFileAllowed) {
    const bool access = co_await albumAccess();
    if (!access) co_return AlbumSaveOutcome{false, QStringLiteral("未授权访问相册")};
    QString path;
    if (url.startsWith(QLatin1String("http"))) {
        const TemporaryDownload downloaded =
            co_await downloadToTemporary(url, QString::number(Clock::instance().nowMs()) + QStringLiteral(".mp4"));
        if (downloaded.path.isEmpty()) co_return saveFailed(downloaded.error);
        path = downloaded.path;
    } else {
        const auto source = checkedMediaSource(url, localFileAllowed);
        if (!source) co_return saveFailed(QStringLiteral("不支持的地址"));
        path = source->location;
    }
    co_return co_await storeInAlbum(path, true);
}

}  // namespace vontu

/*
 * Fetches an encrypted media blob, decrypts it into the private cache folder and answers with the
 * local path. A request passes through three stages: downloadDecrypted checks the names and picks
 * the address, cachedDecryptedFile joins requests for the same media and variant through
 * _inFlight, and downloadAndDecrypt looks in the cache, downloads and decrypts. _inFlight has no
 * lock, so the calls belong on one thread, the main loop.
 */
#include "media/media_download_service.h"

#include "diagnostics/app_log.h"
#include "media/chunk_writer.h"
#include "media/media_blob_codec.h"
#include "media/plain_download.h"
#include "platform/standard_folders.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QTemporaryFile>
#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace vontu {

namespace {

// The largest video the senders allow is 500 MiB; the blob adds its head and tag.
constexpr qint64 kMaxBlobBytes = 600LL * 1024 * 1024;

std::optional<QString> nonEmptyText(const QVariantMap& map, const QString& key) {
    const QVariant v = map.value(key);
    if (v.typeId() != QMetaType::QString || v.toString().isEmpty()) return std::nullopt;
    return v.toString();
}

// Keeps a name built from the part inside its folder: no separators and no colon, which Windows
// reads as a drive or stream mark. The names "." and ".." pass here, so callers test the id for
// them.
bool isPlainNamePart(const QString& part) {
    return !part.contains(QLatin1Char('/')) && !part.contains(QLatin1Char('\\')) && !part.contains(QLatin1Char(':'));
}

void logFailure(const QString& error) {
    appLog(QStringLiteral("[MediaDownloadService] download error: ") + error);
}

bool removeFile(QString path) {
    return QFile::remove(path);
}

// Unlinking a blob of hundreds of megabytes takes the file system a while: not on the main loop.
QCoro::Task<> removeOnWorker(QString path) {
    co_await QtConcurrent::run(&removeFile, path);
}

}  // namespace

MediaDownloadService& MediaDownloadService::instance() {
    static MediaDownloadService service;
    return service;
}

QNetworkAccessManager* MediaDownloadService::client() {
    if (!_client) {
        _client = new QNetworkAccessManager();
        _client->setCookieJar(nullptr);
    }
    return _client;
}

QString MediaDownloadService::cacheDirectory() {
    return StandardFolders::privateSubfolder(kCacheFolderName);
}

std::optional<QString> MediaDownloadService::decryptedFileName(const QString& mediaId, const QString& extension,
                                                               bool thumbnail) {
    if (mediaId.isEmpty() || mediaId == QLatin1String(".") || mediaId == QLatin1String("..")) return std::nullopt;
    if (!isPlainNamePart(mediaId) || !isPlainNamePart(extension)) return std::nullopt;
    const QString folder = cacheDirectory();
    if (folder.isEmpty()) return std::nullopt;
    // Id "abc" with extension "jpg" gives "abc.jpg", its thumbnail "abc_t.jpg", so the two
    // variants of one id have separate files.
    return QDir(folder).filePath(mediaId + (thumbnail ? QStringLiteral("_t") : QString()) + QLatin1Char('.') + extension);
}

std::optional<QString> MediaDownloadService::objectStorageUrl(const QVariantMap& encrypted, bool thumbnail) {
    auto endpoint = nonEmptyText(encrypted, QStringLiteral("ossEndpoint"));
    auto key = nonEmptyText(encrypted, thumbnail ? QStringLiteral("thumbOssKey") : QStringLiteral("ossKey"));
    if (!endpoint || !key) return std::nullopt;
    // "host/" and "/a/b.bin" join as "host/a/b.bin". One slash at most is taken from each side.
    if (endpoint->endsWith(QLatin1Char('/'))) endpoint->chop(1);
    if (key->startsWith(QLatin1Char('/'))) key->remove(0, 1);
    return *endpoint + QLatin1Char('/') + *key;
}

QCoro::Task<std::optional<QString>> MediaDownloadService::downloadDecrypted(QVariantMap encrypted, QString extension,
                                                                           bool thumbnail) {
    const QVariant id = encrypted.value(QStringLiteral("mediaId"));
    if (id.typeId() != QMetaType::QString) co_return std::nullopt;
    const QString mediaId = id.toString();
    // The name is checked before anything touches the network or the disk.
    if (mediaId.isEmpty() || mediaId == QLatin1String(".") || mediaId == QLatin1String("..") ||
        !isPlainNamePart(mediaId) || !isPlainNamePart(extension))
        co_return std::nullopt;
    const QVariant direct = encrypted.value(thumbnail ? QStringLiteral("cipherThumbUrl") : QStringLiteral("cipherUrl"));
    const std::optional<QString> address =
        direct.typeId() == QMetaType::QString ? std::optional<QString>(direct.toString()) : objectStorageUrl(encrypted, thumbnail);
    if (!address) co_return std::nullopt;
    co_return co_await cachedDecryptedFile(*address, extension, thumbnail, mediaId);
}

QCoro::Task<std::optional<QString>> MediaDownloadService::cachedDecryptedFile(QString address, QString extension,
                                                                             bool thumbnail, QString mediaId) {
    // Address and extension are not part of the key: a request that joins a running download gets
    // that download's file, whatever it passed itself.
    const QString requestKey = mediaId + (thumbnail ? QStringLiteral(":t") : QStringLiteral(":f"));
    if (const auto it = _inFlight.constFind(requestKey); it != _inFlight.constEnd()) {
        // A copy, since the entry is removed from the hash while this coroutine still waits, which
        // would leave the iterator dangling.
        const Completion<std::optional<QString>> shared = it.value();
        co_return co_await shared;
    }
    const Completion<std::optional<QString>> done;
    // Entered before the first co_await, so that no second request can run between the lookup and
    // the insert.
    _inFlight.insert(requestKey, done);
    std::optional<QString> result;
    // Nothing may escape from here: an exception that skipped the two steps below would leave the
    // entry in place and its waiters without an answer.
    try {
        result = co_await downloadAndDecrypt(address, extension, thumbnail, mediaId);
    } catch (...) {
        logFailure(currentExceptionText());
    }
    // Removed before completing, so a waiter that asks again after a failure starts a new download
    // and does not join the finished one.
    _inFlight.remove(requestKey);
    done.complete(result);
    co_return result;
}

QCoro::Task<std::optional<QString>> MediaDownloadService::downloadAndDecrypt(QString address, QString extension,
                                                                            bool thumbnail, QString mediaId) {
    const std::optional<QString> path = decryptedFileName(mediaId, extension, thumbnail);
    if (!path) {
        logFailure(QStringLiteral("no private cache folder for media ") + mediaId);
        co_return std::nullopt;
    }
    if (const QFileInfo cached(*path); cached.isFile() && cached.size() > 0) co_return *path;

    // The blob lands beside the cache file, in the private folder, and goes when this ends.
    QTemporaryFile blob(QDir(QFileInfo(*path).absolutePath()).filePath(QStringLiteral(".blob-XXXXXX")));
    // Removal is left to removeOnWorker at the end; the automatic one would unlink the blob on
    // this thread when the object goes.
    blob.setAutoRemove(false);
    if (!blob.open()) {
        logFailure(QStringLiteral("cannot make a blob file: ") + blob.errorString());
        co_return std::nullopt;
    }
    blob.close();
    std::optional<QString> result;
    PlainDownload fetched;
    {
        // The inner scope destroys the writer before decryptFile opens the blob by name.
        ChunkWriter writer(blob.fileName());
        fetched = co_await plainDownloadTo(client(), QUrl(address), &writer, kMaxBlobBytes, kReceiveTimeoutMs);
    }
    if (!fetched.ok()) {
        logFailure(fetched.error + QStringLiteral(" (") + loggableAddress(QUrl(address)) + QLatin1Char(')'));
    } else {
        // decryptFile reports errors by throwing; they are caught here so that the removal below
        // runs after success and failure alike.
        try {
            co_await MediaBlobCodec::instance().decryptFile(blob.fileName(), *path, mediaId);
            result = *path;
        } catch (...) {
            logFailure(currentExceptionText());
        }
    }
    co_await removeOnWorker(blob.fileName());
    co_return result;
}

}  // namespace vontu

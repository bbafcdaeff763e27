/*
 * Keeps the favourite stickers in step between the server, the local table and the picture cache.
 * Changes go to the server first and reach the table after a reply marked as success. A picture
 * from disk takes two calls: prepareStickerFile makes a temporary file of it, and
 * uploadFavoriteSticker stores and registers that file. Exceptions from the server, cache and
 * table steps are caught here and become an error text or an empty list, or end the sync early.
 */
#include "media/favorite_sticker_service.h"

#include "diagnostics/print_hook.h"
#include "media/direct_upload_service.h"
#include "media/network_file_cache.h"
#include "net/api_client.h"
#include "net/api_helpers.h"
#include "platform/standard_folders.h"
#include "store/local_database.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <stdexcept>

namespace vontu {

namespace {

// Side in pixels of the square that still pictures are brought to; GIF and WebP files keep their
// size.
constexpr int kStickerSide = 300;
const QString kStickersPath = QStringLiteral("/api/v1/stickers");

// The server's sticker object with the types it must have; throws on anything else.
QVariantMap stickerRowOf(const QVariant& data, const std::optional<QString>& localPath) {
    const QVariantMap object = data.toMap();
    const QVariant id = object.value(QStringLiteral("id"));
    const QVariant url = object.value(QStringLiteral("originalUrl"));
    const QVariant sortOrder = object.value(QStringLiteral("sortOrder"));
    const QVariant createdAt = object.value(QStringLiteral("createdAt"));
    const auto isInteger = [](const QVariant& v) {
        bool ok = false;
        const double d = v.toDouble(&ok);
        return ok && v.typeId() != QMetaType::QString && v.typeId() != QMetaType::Bool && d == static_cast<double>(static_cast<qint64>(d));
    };
    if (id.typeId() != QMetaType::QString || url.typeId() != QMetaType::QString || !isInteger(sortOrder) ||
        !isInteger(createdAt))
        throw std::runtime_error("unexpected sticker object");
    return QVariantMap{{QStringLiteral("id"), id.toString()},
                       {QStringLiteral("original_url"), url.toString()},
                       {QStringLiteral("local_path"), localPath ? QVariant(*localPath) : QVariant()},
                       {QStringLiteral("is_favorite"), 1},
                       {QStringLiteral("sort_order"), asInt(sortOrder)},
                       {QStringLiteral("created_at"), asInt(createdAt)}};
}

bool replySucceeded(const QVariant& body) {
    // The type is checked because toBool alone would also accept 1 or "true". A missing field
    // counts as failure.
    return body.toMap().value(QStringLiteral("success")).toBool() &&
           body.toMap().value(QStringLiteral("success")).typeId() == QMetaType::Bool;
}

QString replyMessage(const QVariant& body, const QString& fallback) {
    const QVariant message = body.toMap().value(QStringLiteral("message"));
    return message.typeId() == QMetaType::QString && !message.toString().isEmpty() ? message.toString() : fallback;
}

// Call this only after ok() was false, since it dereferences the error.
QString apiFailureMessage(const ApiResult& result) {
    return apiErrorResult(*result.error).value(QStringLiteral("message")).toString();
}

QString md5Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

}  // namespace

FavoriteStickerService& FavoriteStickerService::instance() {
    static FavoriteStickerService service;
    return service;
}

// A database set on the service takes precedence over the shared one.
LocalDatabase& FavoriteStickerService::database() const {
    return _database ? *_database : LocalDatabase::instance();
}

// A failed read gives an empty list, which a caller cannot tell from an empty table.
QCoro::Task<QList<QVariantMap>> FavoriteStickerService::favoriteStickers() {
    try {
        co_return co_await database().getFavoriteStickers();
    } catch (const std::exception& e) {
        printHook(QStringLiteral("Error reading favourite stickers: ") + QString::fromUtf8(e.what()));
    }
    co_return QList<QVariantMap>();
}

// Looks at the path alone, in lower case, so a query does not matter: "/a/B.GIF?x=1" gives ".gif".
// Both JPEG spellings become ".jpg", and whatever is not recognised counts as ".png".
QString FavoriteStickerService::stickerFileExtension(const QString& url) {
    const QUrl parsed(url);
    if (!parsed.isValid()) return QStringLiteral(".png");
    const QString path = parsed.path().toLower();
    if (path.endsWith(QLatin1String(".gif"))) return QStringLiteral(".gif");
    if (path.endsWith(QLatin1String(".webp"))) return QStringLiteral(".webp");
    if (path.endsWith(QLatin1String(".png"))) return QStringLiteral(".png");
    if (path.endsWith(QLatin1String(".jpg")) || path.endsWith(QLatin1String(".jpeg"))) return QStringLiteral(".jpg");
    return QStringLiteral(".png");
}

// Registers the address, downloads the picture through the cache and then writes the row. The
// later steps use the address from the reply, which need not be the one passed in. If the download
// fails, no row is written and the caller gets an error, while the server's entry stays.
QCoro::Task<StickerAddResult> FavoriteStickerService::addFavoriteStickerFromUrl(QString url) {
    StickerAddResult result;
    try {
        const QVariantMap body{{QStringLiteral("url"), url}};
        const ApiResult reply = co_await ApiClient::instance().post(kStickersPath, body);
        if (!reply.ok()) {
            result.error = apiFailureMessage(reply);
            co_return result;
        }
        if (!replySucceeded(reply.data())) {
            result.error = replyMessage(reply.data(), QStringLiteral("收藏失败"));
            co_return result;
        }
        const QVariant data = reply.data().toMap().value(QStringLiteral("data"));
        QVariantMap row = stickerRowOf(data, std::nullopt);
        const QString originalUrl = row.value(QStringLiteral("original_url")).toString();
        const QString ext = stickerFileExtension(originalUrl);
        NetworkFileCache& cache = NetworkFileCache::defaultCache();
        const std::optional<QString> cached = co_await cache.downloadFile(originalUrl);
        if (!cached) throw std::runtime_error("the sticker picture could not be downloaded");
        if (ext != QLatin1String(".png") && !cached->endsWith(ext)) {
            // Keep the cached entry under the picture's own extension, so what opens it later
            // (a viewer, the panel) sees the right type.
            const QString copy = *cached + ext;
            // QFile::copy does not overwrite, so a copy left from before has to go first.
            QFile::remove(copy);
            if (QFile::copy(*cached, copy)) {
                QFile file(copy);
                if (file.open(QIODevice::ReadOnly)) co_await cache.putFile(originalUrl, file.readAll(), ext.mid(1));
            }
        }
        row.insert(QStringLiteral("local_path"), *cached);
        co_await database().upsertSticker(row);
        result.row = row;
    } catch (const std::exception& e) {
        printHook(QStringLiteral("Error caching sticker from URL: ") + QString::fromUtf8(e.what()));
        result.row.reset();
        result.error = QStringLiteral("收藏失败");
    }
    co_return result;
}

// Walks the pages from 0 and writes each item as it comes. A failed reply, or an item of the wrong
// shape, which throws, ends the whole walk; the rows written before it stay, and the caller is not
// told.
QCoro::Task<> FavoriteStickerService::syncFavoriteStickers() {
    try {
        for (int page = 0;; ++page) {
            const QVariantMap query{{QStringLiteral("page"), page}, {QStringLiteral("limit"), kPageSize}};
            const ApiResult reply = co_await ApiClient::instance().get(kStickersPath, query);
            if (!reply.ok()) {
                printHook(QStringLiteral("Error syncing stickers from backend: ") + apiFailureMessage(reply));
                co_return;
            }
            if (!replySucceeded(reply.data())) co_return;
            const QVariantMap data = reply.data().toMap().value(QStringLiteral("data")).toMap();
            const QVariantList items = data.value(QStringLiteral("items")).toList();
            for (const QVariant& item : items) {
                const QString url = item.toMap().value(QStringLiteral("originalUrl")).toString();
                // Just looks in the cache and downloads nothing. A row without a local file leaves
                // the picture to be loaded from its address.
                const QVariantMap row = stickerRowOf(item, NetworkFileCache::defaultCache().cachedFile(url));
                co_await database().upsertSticker(row);
            }
            // A missing field reads as false, so an incomplete reply ends the loop instead of
            // asking for pages forever.
            if (!data.value(QStringLiteral("hasMore")).toBool()) co_return;
        }
    } catch (const std::exception& e) {
        printHook(QStringLiteral("Error syncing stickers from backend: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<StickerRemoveResult> FavoriteStickerService::removeFavoriteSticker(QString id) {
    StickerRemoveResult result;
    try {
        // Encoded so that the id stays one path segment: "a/b" becomes "a%2Fb".
        const QString path = kStickersPath + u'/' + QString::fromUtf8(QUrl::toPercentEncoding(id));
        const ApiResult reply = co_await ApiClient::instance().del(path);
        if (!reply.ok()) {
            result.error = apiFailureMessage(reply);
            co_return result;
        }
        if (!replySucceeded(reply.data())) {
            result.error = replyMessage(reply.data(), QStringLiteral("删除失败"));
            co_return result;
        }
        // The row goes only once the server has agreed, so a refused removal leaves the sticker in
        // the table.
        co_await database().deleteSticker(id);
        result.removed = true;
    } catch (const std::exception& e) {
        printHook(QStringLiteral("Error removing sticker: ") + QString::fromUtf8(e.what()));
        result.error = QStringLiteral("删除失败");
        result.removed = false;
    }
    co_return result;
}

// Runs on a worker thread, so it works from its arguments alone and touches no member. GIF and
// WebP are copied as they are, while other pictures become a square PNG.
std::optional<QString> FavoriteStickerService::preprocessSticker(const QString& sourcePath, const QString& tempDirPath) {
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly)) {
        printHook(QStringLiteral("Error preprocessing sticker in background worker: cannot read ") + sourcePath);
        return std::nullopt;
    }
    const QByteArray bytes = source.readAll();
    const auto writeOut = [&tempDirPath](const QByteArray& data, const char* extension) -> std::optional<QString> {
        // Named by the MD5 of the content, so the same result gets the same path and overwrites
        // itself instead of piling up.
        const QString path = tempDirPath + QStringLiteral("/sticker_") + md5Hex(data) + QLatin1String(extension);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(data) != data.size()) {
            printHook(QStringLiteral("Error preprocessing sticker in background worker: cannot write ") + path);
            return std::nullopt;
        }
        return path;
    };
    // The type is read from the first bytes, not from the file name. These two formats can be
    // animated, and going through QImage would keep a single frame. In WebP the name stands at
    // bytes 8 to 11, after "RIFF" and the length.
    if (bytes.size() >= 3 && bytes.startsWith("GIF")) return writeOut(bytes, ".gif");
    if (bytes.size() >= 12 && bytes.mid(8, 4) == "WEBP") return writeOut(bytes, ".webp");
    QImage image;
    if (!image.loadFromData(bytes)) return std::nullopt;
    // Cuts the largest centred square: 800 by 600 gives a side of 600 taken from x = 100, y = 0,
    // then scaled to 300. Smaller pictures are enlarged to the same side.
    const int side = std::min(image.width(), image.height());
    QImage square = image.copy((image.width() - side) / 2, (image.height() - side) / 2, side, side);
    if (side != kStickerSide)
        square = square.scaled(kStickerSide, kStickerSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!square.save(&buffer, "PNG")) return std::nullopt;
    return writeOut(png, ".png");
}

QCoro::Task<std::optional<QString>> FavoriteStickerService::prepareStickerFile(QString sourcePath) {
    const QString temp = StandardFolders::temporary();
    if (temp.isEmpty()) {
        printHook(QStringLiteral("Error preprocessing sticker: no temporary folder"));
        co_return std::nullopt;
    }
    // The decoding and scaling would block the interface if done here. run copies both strings, so
    // the worker does not depend on this coroutine's variables.
    QFuture<std::optional<QString>> work = QtConcurrent::run(&FavoriteStickerService::preprocessSticker, sourcePath, temp);
    const std::optional<QString> path = co_await work;
    if (!path || !QFileInfo(*path).isFile()) co_return std::nullopt;
    co_return path;
}

// Stores the file, registers its address with the server, caches the picture and writes the row,
// in that order, as each step needs the one before. Nothing is undone after a failure: a stored
// file or a registered sticker stays.
QCoro::Task<StickerAddResult> FavoriteStickerService::uploadFavoriteSticker(QString filePath) {
    StickerAddResult result;
    try {
        const QString category = QStringLiteral("stickers");
        const DirectUploadResult upload = co_await DirectUploadService::instance().uploadFile(category, filePath);
        if (!upload.success || upload.fileUrl.isEmpty()) {
            result.error = upload.error.value_or(QString());
            if (result.error.isEmpty()) result.error = QStringLiteral("上传失败");
            co_return result;
        }
        const QVariantMap body{{QStringLiteral("url"), upload.fileUrl}};
        const ApiResult reply = co_await ApiClient::instance().post(kStickersPath, body);
        if (!reply.ok()) {
            result.error = apiFailureMessage(reply);
            co_return result;
        }
        if (!replySucceeded(reply.data())) {
            result.error = replyMessage(reply.data(), QStringLiteral("保存贴图失败"));
            co_return result;
        }
        QVariantMap row = stickerRowOf(reply.data().toMap().value(QStringLiteral("data")), std::nullopt);
        const QString originalUrl = row.value(QStringLiteral("original_url")).toString();
        QFile file(filePath);
        if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("the sticker file cannot be read");
        NetworkFileCache& cache = NetworkFileCache::defaultCache();
        // The file at hand is put in the cache under the server's address, so the picture need not
        // be downloaded again.
        co_await cache.putFile(originalUrl, file.readAll(), QFileInfo(filePath).suffix());
        const std::optional<QString> cached = cache.cachedFile(originalUrl);
        // Null when the cache has no file for the address; the panel then loads the picture from
        // there.
        row.insert(QStringLiteral("local_path"), cached ? QVariant(*cached) : QVariant());
        co_await database().upsertSticker(row);
        result.row = row;
    } catch (const std::exception& e) {
        printHook(QStringLiteral("Error uploading and saving sticker: ") + QString::fromUtf8(e.what()));
        result.row.reset();
        result.error = QStringLiteral("上传失败");
    }
    co_return result;
}

}  // namespace vontu

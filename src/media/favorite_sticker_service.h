#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace vontu {

class LocalDatabase;

// A favourite sticker kept, or why not; exactly one of the two is set.
struct StickerAddResult {
    std::optional<QVariantMap> row;  // a row of the stickers table (snake_case keys)
    QString error;
};

struct StickerRemoveResult {
    QString error;
    bool removed = false;
};

// The user's favourite stickers: the server holds the list, the stickers table mirrors it, and
// each picture is kept in the default network-file cache so the panel shows it from disk. Server
// calls go through the API client; every failure ends as a result and a log line, never an
// exception.
class FavoriteStickerService final {
public:
    static constexpr int kPageSize = 50;

    static FavoriteStickerService& instance();

    // Favourites the picture of a received message.
    QCoro::Task<StickerAddResult> addFavoriteStickerFromUrl(QString url);
    // Pages through the server's list and upserts every favourite; rows the server no longer has
    // stay.
    QCoro::Task<> syncFavoriteStickers();
    // The local row goes only once the server confirmed.
    QCoro::Task<StickerRemoveResult> removeFavoriteSticker(QString id);
    // A picked picture as a sticker file in the private temporary folder (on a worker): GIF and
    // WebP as they are, anything else decodable as the centred square at 300 × 300 PNG.
    QCoro::Task<std::optional<QString>> prepareStickerFile(QString sourcePath);
    // Uploads a prepared file ("stickers") and favourites its address.
    QCoro::Task<StickerAddResult> uploadFavoriteSticker(QString filePath);

    // ".gif", ".webp", ".png" or ".jpg" from the address's path; ".png" otherwise.
    static QString stickerFileExtension(const QString& url);
    // The worker's part of prepareStickerFile; none when the file cannot be read or decoded.
    static std::optional<QString> preprocessSticker(const QString& sourcePath, const QString& tempDirPath);

    // The favourites of the stickers table, in the panel's order.
    QCoro::Task<QList<QVariantMap>> favoriteStickers();

    // The store the rows go to; the process-wide one by default.
    void setDatabase(LocalDatabase* database) { _database = database; }

private:
    FavoriteStickerService() = default;
    LocalDatabase& database() const;

    LocalDatabase* _database = nullptr;
};

}  // namespace vontu

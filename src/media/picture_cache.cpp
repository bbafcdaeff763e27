/*
 * Serves pictures of web addresses from decoded copies in memory, else through the file cache and
 * a decode on a worker thread. Concurrent askers of one address share a single load by waiting on
 * the same Completion in _loading. evict() detaches a running load by raising the address's
 * generation: that load still answers its own askers but leaves the shared state alone.
 */
#include "media/picture_cache.h"

#include "diagnostics/app_log.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QImageReader>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent>

namespace vontu {

namespace {

void pictureCacheLog(const QString& line) {
    appLog(QStringLiteral("[PictureCache] ") + line);
}

struct Decoded {
    QImage image;
    QString error;
};

// Runs on a worker: the bytes in, the picture (or why there is none) out.
Decoded decode(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // An oversized picture fails here as a null image: at 4 bytes a pixel, 8192 by 4096 is exactly
    // 128 MiB, and more than that is refused.
    reader.setAllocationLimit(PictureCache::kDecodeLimitMiB);
    reader.setAutoTransform(true);
    Decoded out;
    out.image = reader.read();
    if (out.image.isNull()) out.error = reader.errorString();
    return out;
}

bool isWebAddress(const QString& address) {
    return address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

}  // namespace

PictureCache::PictureCache(NetworkFileCache::Settings settings, QObject* parent)
    : QObject(parent), _files(std::move(settings)), _memory(kMemoryBytes) {}

PictureCache::~PictureCache() {
    _closing = true;
    // Moved out first, so that a waiter resuming inside complete() cannot change the hash being
    // walked.
    const auto loading = std::move(_loading);
    for (const auto& done : loading) done.complete(std::nullopt);
}

PictureCache& PictureCache::desktopImageCacheManager() {
    static PictureCache* cache = new PictureCache(NetworkFileCache::Settings{
        QStringLiteral("desktopImageCache"), 30LL * 24 * 60 * 60 * 1000, 200, 10, kMaxFileBytes});
    return *cache;
}

QCoro::Task<std::optional<QImage>> PictureCache::image(QString address) {
    if (!isWebAddress(address)) co_return std::nullopt;
    if (const QImage* kept = _memory.object(address)) co_return *kept;
    if (const auto it = _loading.constFind(address); it != _loading.cend()) {
        const Completion<std::optional<QImage>> shared = it.value();
        co_return co_await shared;
    }
    const Completion<std::optional<QImage>> done;
    // Registered before load() starts: the task runs at once up to its first wait, and a load
    // ending there would otherwise leave its entry behind.
    _loading.insert(address, done);
    fireAndForget(load(address, _generations.value(address, 0), done), QStringLiteral("PictureCache.image"));
    co_return co_await done;
}

QCoro::Task<> PictureCache::load(QString address, quint64 generation, Completion<std::optional<QImage>> done) {
    QPointer<PictureCache> self(this);
    const std::optional<QByteArray> bytes = co_await _files.getBytes(address);
    // self is tested first, as a destroyed cache has no _closing to read; _closing covers a resume
    // while the destructor is still running. An evicted load is no longer in _loading, so the
    // destructor does not answer its askers and this does.
    if (!self || _closing) {
        done.complete(std::nullopt);
        co_return;
    }
    std::optional<QImage> result;
    if (bytes) {
        const Decoded decoded = co_await QtConcurrent::run(decode, *bytes);
        if (!self || _closing) {
            done.complete(std::nullopt);
            co_return;
        }
        if (decoded.image.isNull()) {
            // Kept on disk it would fail the same way for a month; the next ask fetches it anew.
            pictureCacheLog(QStringLiteral("cannot decode the picture of %1: %2")
                    .arg(QUrl(address).toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo), decoded.error));
            // After an evict the file may already belong to a newer load.
            if (_generations.value(address, 0) == generation) _files.removeFile(address);
        } else {
            result = decoded.image;
        }
    }
    // A load started at generation 0 and evicted meanwhile finds 1 and leaves _loading and _memory
    // alone. QCache owns the inserted copy and drops it at once if it costs more than the whole 64
    // MiB.
    const bool current = _generations.value(address, 0) == generation;
    if (current) {
        _loading.remove(address);
        if (result) _memory.insert(address, new QImage(*result), result->sizeInBytes());
    }
    done.complete(std::move(result));
}

void PictureCache::evict(const QString& address) {
    if (address.isEmpty()) return;
    _memory.remove(address);
    if (_loading.remove(address) > 0) ++_generations[address];
    _files.removeFile(address);
}

}  // namespace vontu

/*
 * Fetches files by address, keeps each under a hashed name in one folder, and hands out its path
 * or its bytes. A miss goes to fetch, which joins a running download of the same address or starts
 * runFetch; that waits for a download slot, gets the bytes and has a worker write them. Worker
 * functions get copies and touch no member. The cache may be destroyed during a wait, so a
 * coroutine checks that it still exists before using members again. A generation number per
 * address tells a running download that its entry was removed meanwhile.
 */
#include "media/network_file_cache.h"

#include "diagnostics/app_log.h"
#include "media/plain_download.h"
#include "platform/clock.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent>

#include <algorithm>
#include <memory>

namespace vontu {

namespace {

const QString kDefaultKey = QStringLiteral("vontuNetworkFileCache");
const QString kFallbackExtension = QStringLiteral("bin");

void fileCacheLog(const QString& line) {
    appLog(QStringLiteral("[NetworkFileCache] ") + line);
}

// An empty text, a dot, a slash or a capital letter does not match, so callers lower the case of
// outside input first.
bool isAcceptableExtension(const QString& extension) {
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9]{1,10}$"));
    return pattern.match(extension).hasMatch();
}

// The entry file of a stem in the folder: "<stem>.<extension>", or empty when there is none.
// Anything else that starts with the stem (a write in progress) is not an entry.
QString findEntry(const QString& folder, const QString& stem) {
    const QDir dir(folder);
    // The stem consists of hex digits, so it brings no wildcard of its own into the filter.
    const QStringList names = dir.entryList({stem + QStringLiteral(".*")}, QDir::Files);
    for (const QString& name : names) {
        // The text after the stem and its dot must be a bare extension: "png" passes, while a
        // temporary file of QSaveFile such as "png.AbC123" fails on its second dot.
        if (isAcceptableExtension(name.mid(stem.size() + 1))) return dir.filePath(name);
    }
    return {};
}

// Clears the stem under whatever extension it was stored, and leaves the temporary file of a
// running write alone.
void removeEntries(const QString& folder, const QString& stem) {
    const QDir dir(folder);
    for (const QString& name : dir.entryList({stem + QStringLiteral(".*")}, QDir::Files)) {
        if (isAcceptableExtension(name.mid(stem.size() + 1))) QFile::remove(dir.filePath(name));
    }
}

// The last use of an entry is its modification time, set from the program's clock.
bool touch(const QString& path, qint64 nowMs) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    return file.setFileTime(QDateTime::fromMSecsSinceEpoch(nowMs), QFileDevice::FileModificationTime);
}

// An entry exactly maxAgeMs old is still fresh, and so is one dated in the future, whose age comes
// out negative.
bool isStale(const QFileInfo& info, qint64 nowMs, qint64 maxAgeMs) {
    return nowMs - info.lastModified().toMSecsSinceEpoch() > maxAgeMs;
}

// Drops entries past their age, then the least recently used beyond the count. Runs on a worker.
void prune(const QString& folder, qint64 nowMs, qint64 maxAgeMs, int maxEntries) {
    // A SHA-256 hash is 32 bytes, hence 64 hex digits. Files with other names are neither deleted
    // nor counted.
    static const QRegularExpression entryName(QStringLiteral("^[0-9a-f]{64}\\.[a-z0-9]{1,10}$"));
    const QDir dir(folder);
    QFileInfoList entries;
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files)) {
        if (!entryName.match(info.fileName()).hasMatch()) continue;
        if (isStale(info, nowMs, maxAgeMs)) {
            QFile::remove(info.filePath());
        } else {
            entries.append(info);
        }
    }
    if (entries.size() <= maxEntries) return;
    // Newest first, so the entries to drop are at the end: with 203 entries and a limit of 200,
    // indexes 200 to 202 go.
    std::sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.lastModified() > b.lastModified();
    });
    for (qsizetype i = maxEntries; i < entries.size(); ++i) QFile::remove(entries.at(i).filePath());
}

// What a worker needs to store one entry, held by value so that the write does not depend on the
// cache staying alive.
struct WriteJob {
    QString folder;
    QString stem;
    QString extension;
    QByteArray bytes;
    qint64 nowMs = 0;
    qint64 maxAgeMs = 0;
    int maxEntries = 0;
};

// Writes the entry whole (the old one, under any extension, goes) and prunes the folder. Runs on
// a worker; the path, or empty on failure.
QString writeEntry(const WriteJob& job) {
    if (!QDir().mkpath(job.folder)) return {};
    const QString path = QDir(job.folder).filePath(job.stem + QLatin1Char('.') + job.extension);
    // Looked up before the commit; afterwards the old and the new file could both match the stem.
    const QString previous = findEntry(job.folder, job.stem);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    // QSaveFile puts the bytes in a temporary file and renames it on commit, so a short write or a
    // failed commit leaves the previous entry in place.
    if (file.write(job.bytes) != job.bytes.size() || !file.commit()) return {};
    // With the same extension the commit has already replaced the old file. Otherwise, as when
    // "png" becomes "webp", the old one has to go or the address would have two entries.
    if (!previous.isEmpty() && previous != path) QFile::remove(previous);
    // Stamped before pruning, so that prune compares this entry by the same clock as the others.
    touch(path, job.nowMs);
    prune(job.folder, job.nowMs, job.maxAgeMs, job.maxEntries);
    return path;
}

std::optional<QByteArray> readWhole(const QString& path) {
    QFile file(path);
    // nullopt means the file could not be opened; an empty file gives an empty array instead.
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

// The extension of a downloaded file: from its content type, else from its address's path, else
// "bin".
QString extensionOf(const QString& contentType, const QString& urlPath) {
    // Parameters after the semicolon are cut off: "Image/PNG; q=1" becomes "image/png" and gives
    // "png".
    const QString type = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    if (!type.isEmpty()) {
        const QMimeType mime = QMimeDatabase().mimeTypeForName(type);
        // The default type is the generic application/octet-stream, which tells nothing about the
        // content, so the address decides then.
        const QString suffix = mime.isValid() && !mime.isDefault() ? mime.preferredSuffix().toLower() : QString();
        if (isAcceptableExtension(suffix)) return suffix;
    }
    const QString suffix = QFileInfo(urlPath).suffix().toLower();
    return isAcceptableExtension(suffix) ? suffix : kFallbackExtension;
}

// A write whose extension is still open is named after the content type or the address.
QString writeFetchedEntry(WriteJob job, const QString& contentType, const QString& urlPath) {
    // The job is a copy and can be completed here; the type lookup thus also runs on the worker.
    if (job.extension.isEmpty()) job.extension = extensionOf(contentType, urlPath);
    return writeEntry(job);
}

}  // namespace

NetworkFileCache::NetworkFileCache(Settings settings, QObject* parent)
    : QObject(parent), _settings(std::move(settings)), _manager(new QNetworkAccessManager(this)) {
    // No cookies and no shared cache: the cache is its own client.
    _manager->setCookieJar(nullptr);
}

NetworkFileCache::~NetworkFileCache() {
    // Set before anything is completed or deleted, so that coroutines resumed from here on see it
    // and stop.
    _closing = true;
    while (!_waitingForSlot.empty()) {
        const Completion<bool> waiter = _waitingForSlot.front();
        _waitingForSlot.pop_front();
        waiter.complete(false);
    }
    // Deleting the client ends every download at once; they see the flag and stop.
    delete _manager;
    _manager = nullptr;
    // Moved out first, so that nothing resumed by a completion can change the hash during the
    // loop.
    const auto inFlight = std::move(_inFlight);
    for (const auto& done : inFlight) done.complete(std::nullopt);
}

NetworkFileCache& NetworkFileCache::defaultCache() {
    // Held by pointer, so its destructor is not run among the static objects at program exit.
    static NetworkFileCache* cache = new NetworkFileCache(Settings{kDefaultKey});
    return *cache;
}

QString NetworkFileCache::folder() const {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath(_settings.key);
}

QString NetworkFileCache::entryStem(const QString& url) {
    return QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex());
}

std::optional<QString> NetworkFileCache::cachedFile(const QString& url) const {
    if (url.isEmpty()) return std::nullopt;
    const QString path = findEntry(folder(), entryStem(url));
    if (path.isEmpty()) return std::nullopt;
    const qint64 now = Clock::instance().nowMs();
    // Checked here as well as in prune, because prune runs only after a write and an entry can
    // expire in between.
    if (isStale(QFileInfo(path), now, _settings.maxAgeMs)) {
        QFile::remove(path);
        return std::nullopt;
    }
    // A hit renews the entry: its age counts from this use, not from the download.
    touch(path, now);
    return path;
}

QCoro::Task<std::optional<QString>> NetworkFileCache::getFile(QString url) {
    if (auto path = cachedFile(url)) co_return path;
    co_return co_await downloadFile(std::move(url));
}

QCoro::Task<std::optional<QString>> NetworkFileCache::downloadFile(QString url) {
    const std::optional<Fetched> fetched = co_await fetch(std::move(url));
    // The download may have succeeded without leaving a file; a caller who wants a path gets
    // nothing then, while getBytes still returns the bytes.
    if (!fetched || fetched->path.isEmpty()) co_return std::nullopt;
    co_return fetched->path;
}

QCoro::Task<std::optional<QByteArray>> NetworkFileCache::getBytes(QString url) {
    QPointer<NetworkFileCache> self(this);
    if (const auto path = cachedFile(url)) {
        std::optional<QByteArray> bytes = co_await QtConcurrent::run(readWhole, *path);
        if (bytes) co_return bytes;
        // The file went away meanwhile: fetch it again.
        if (!self || _closing) co_return std::nullopt;
    }
    const std::optional<Fetched> fetched = co_await fetch(std::move(url));
    if (!fetched) co_return std::nullopt;
    co_return fetched->bytes;
}

QCoro::Task<std::optional<QString>> NetworkFileCache::putFile(QString url, QByteArray bytes, QString extension) {
    extension = extension.toLower();
    // Filled in before store is called, because store takes an empty extension as a request to
    // work it out itself.
    if (extension.isEmpty()) extension = kFallbackExtension;
    if (url.isEmpty() || !isAcceptableExtension(extension)) {
        fileCacheLog(QStringLiteral("refused to store an entry with the extension \"%1\"").arg(extension.left(16)));
        co_return std::nullopt;
    }
    co_return co_await store(std::move(url), std::move(bytes), std::move(extension), {});
}

void NetworkFileCache::removeFile(const QString& url) {
    if (url.isEmpty()) return;
    removeEntries(folder(), entryStem(url));
    // The generation moves on only when a download was running, say from 0 to 1. That download
    // still holds 0 and so knows its file is unwanted, and the next asker starts a new one.
    if (_inFlight.remove(url) > 0) ++_generations[url];
}

QCoro::Task<std::optional<QString>> NetworkFileCache::store(QString url, QByteArray bytes, QString extension,
                                                             QString contentType) {
    QPointer<NetworkFileCache> self(this);
    // Folder, clock and limits are read here, before the worker starts, so the write can finish
    // even if the cache is destroyed meanwhile.
    const WriteJob job{folder(), entryStem(url), extension, bytes, Clock::instance().nowMs(),
                 _settings.maxAgeMs, _settings.maxEntries};
    const QString path = co_await QtConcurrent::run(writeFetchedEntry, job, contentType, QUrl(url).path());
    if (path.isEmpty()) {
        if (self) fileCacheLog(QStringLiteral("cannot write an entry into ") + self->folder());
        co_return std::nullopt;
    }
    co_return path;
}

QCoro::Task<std::optional<NetworkFileCache::Fetched>> NetworkFileCache::fetch(QString url) {
    const QUrl address(url, QUrl::StrictMode);
    if (!isPlainDownloadAllowed(address)) {
        fileCacheLog(QStringLiteral("refused to download ") + (address.isValid() ? loggableAddress(address) : QStringLiteral("an invalid address")));
        co_return std::nullopt;
    }
    if (const auto it = _inFlight.constFind(url); it != _inFlight.cend()) {
        // Copied out of the hash before waiting, since the entry may be removed by the time the
        // result arrives.
        const Completion<std::optional<Fetched>> shared = it.value();
        co_return co_await shared;
    }
    const Completion<std::optional<Fetched>> done;
    // Registered before the download starts and without a wait since the lookup, so a second
    // request for the address finds it.
    _inFlight.insert(url, done);
    fireAndForget(runFetch(url, generationOf(url), done), QStringLiteral("NetworkFileCache.fetch"));
    co_return co_await done;
}

// Runs one download to its end and answers everyone waiting on done. It holds done by value, so it
// can still answer after the cache is gone.
QCoro::Task<> NetworkFileCache::runFetch(QString url, quint64 generation, Completion<std::optional<Fetched>> done) {
    QPointer<NetworkFileCache> self(this);
    std::optional<Download> downloaded = co_await download(QUrl(url, QUrl::StrictMode));
    if (!self || _closing) {
        done.complete(std::nullopt);
        co_return;
    }
    Fetched fetched;
    if (downloaded) {
        fetched.bytes = downloaded->bytes;
        // An entry removed while it downloaded stays removed; those who asked before still get
        // the bytes.
        if (generationOf(url) == generation) {
            const std::optional<QString> path = co_await store(url, downloaded->bytes, {}, downloaded->contentType);
            if (!self || _closing) {
                done.complete(std::nullopt);
                co_return;
            }
            // The write was another wait in which removeFile may have run, so the generation is
            // compared a second time.
            if (path && generationOf(url) != generation) {
                QFile::remove(*path);
            } else if (path) {
                fetched.path = *path;
            }
        }
    }
    // After a removal, the hash may hold a newer download of the same address, which must stay.
    // Dropping our own entry before completing keeps later askers from joining a finished
    // download.
    if (generationOf(url) == generation) _inFlight.remove(url);
    if (downloaded) {
        done.complete(std::move(fetched));
    } else {
        done.complete(std::nullopt);
    }
}

// Counts a download in, or queues the caller in order of arrival: with a limit of 10 the eleventh
// waits.
QCoro::Task<bool> NetworkFileCache::acquireSlot() {
    if (_activeDownloads < _settings.maxConcurrentDownloads) {
        ++_activeDownloads;
        co_return true;
    }
    const Completion<bool> turn;
    _waitingForSlot.push_back(turn);
    // A slot handed over keeps the count; false means the cache is going away.
    co_return co_await turn;
}

void NetworkFileCache::releaseSlot() {
    if (!_waitingForSlot.empty()) {
        // The slot passes straight to the first in the queue with the count unchanged. Lowering it
        // first would let a newcomer in before the waiter resumes, and one download too many would
        // run.
        const Completion<bool> next = _waitingForSlot.front();
        _waitingForSlot.pop_front();
        next.complete(true);
        return;
    }
    --_activeDownloads;
}

QCoro::Task<std::optional<NetworkFileCache::Download>> NetworkFileCache::download(QUrl url) {
    QPointer<NetworkFileCache> self(this);
    const bool slot = co_await acquireSlot();
    // Without a slot there is nothing to give back; self is tested before the member it guards.
    if (!slot || !self || _closing) co_return std::nullopt;
    PlainDownload got = co_await plainDownload(_manager, url, _settings.maxBytes);
    if (!self || _closing) co_return std::nullopt;
    // Given back before the result is judged, so a failed download frees its slot too, and writing
    // to disk does not occupy one.
    releaseSlot();
    if (!got.ok()) {
        fileCacheLog(QStringLiteral("download of %1 failed: %2").arg(loggableAddress(url), got.error));
        co_return std::nullopt;
    }
    co_return Download{std::move(got.bytes), std::move(got.contentType)};
}

}  // namespace vontu

#pragma once

#include "media/network_file_cache.h"
#include "platform/async.h"

#include <QCache>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>

#include <optional>

namespace vontu {

// The pictures of network addresses: files on disk in a network-file cache of its own, decoded
// pictures in memory. One instance per cache key; every network picture of the program goes
// through desktopImageCacheManager().
class PictureCache final : public QObject {
    Q_OBJECT
public:
    // Pictures of hostile size are refused: at most this many bytes per file and this many
    // megabytes for one decoded picture.
    static constexpr qint64 kMaxFileBytes = 20LL * 1024 * 1024;
    static constexpr int kDecodeLimitMiB = 128;
    // Decoded pictures kept in memory, by their size in bytes.
    static constexpr qint64 kMemoryBytes = 64LL * 1024 * 1024;

    explicit PictureCache(NetworkFileCache::Settings settings, QObject* parent = nullptr);
    ~PictureCache() override;

    // Key "desktopImageCache": entries kept 30 days, at most 200, 10 downloads at a time. Made on
    // first use and kept for the life of the process.
    static PictureCache& desktopImageCacheManager();

    // The decoded picture of an http(s) address, from disk when cached, else downloaded (once even
    // when asked concurrently), decoded off the main thread; nullopt on any failure.
    QCoro::Task<std::optional<QImage>> image(QString address);
    // Drops the entry of an address (memory and disk). A load of it still running is not shared
    // with later askers, so they fetch the address afresh.
    void evict(const QString& address);

    NetworkFileCache& files() { return _files; }
    // Forgets the decoded pictures (the files stay).
    void clearMemory() { _memory.clear(); }

private:
    QCoro::Task<> load(QString address, quint64 generation, Completion<std::optional<QImage>> done);

    NetworkFileCache _files;
    QCache<QString, QImage> _memory;
    QHash<QString, Completion<std::optional<QImage>>> _loading;
    QHash<QString, quint64> _generations;  // bumped by evict
    bool _closing = false;
};

}  // namespace vontu

#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>

#include <deque>
#include <optional>

#include "platform/async.h"

class QNetworkAccessManager;

namespace vontu {

// A disk cache of network files keyed by their address, in a folder of its own under the user's
// cache folder. Every entry is one file whose name is a hash of the address and an extension, so
// no address can steer where a file goes. An entry not used for longer than its age limit is
// gone; beyond the count limit the least recently used entries are. Files are written whole (a
// reader never sees half a file) on a worker thread.
//
// Downloads use a plain HTTP client of the cache's own: no base address, no credentials, server
// certificates checked against the system's trust store, plain http only towards this machine
// (also after a redirect), at most maxBytes per file and maxConcurrentDownloads at a time. The
// same address asked again while it downloads is fetched once.
class NetworkFileCache final : public QObject {
    Q_OBJECT
public:
    struct Settings {
        QString key;  // the folder's name under the cache folder
        qint64 maxAgeMs = 30LL * 24 * 60 * 60 * 1000;
        int maxEntries = 200;
        int maxConcurrentDownloads = 10;
        qint64 maxBytes = 50LL * 1024 * 1024;
    };

    explicit NetworkFileCache(Settings settings, QObject* parent = nullptr);
    ~NetworkFileCache() override;

    // The default cache of network files (stickers, avatars saved from the network, pictures
    // searched for QR codes), made on first use.
    static NetworkFileCache& defaultCache();

    // The local path of the address's file; downloads it when it is not cached. nullopt on any
    // failure, or when the entry was removed while it downloaded.
    QCoro::Task<std::optional<QString>> getFile(QString url);
    // The same, but asks the network even when the address is cached (the fresh file replaces
    // the cached one).
    QCoro::Task<std::optional<QString>> downloadFile(QString url);
    // The local path of a cached address, without any download; nullopt when it is not cached.
    std::optional<QString> cachedFile(const QString& url) const;
    // Stores the bytes as the address's file with the extension ("png", without the dot;
    // letters and digits only, empty gives "bin"). The path, or nullopt when it cannot be written
    // or the extension is not acceptable.
    QCoro::Task<std::optional<QString>> putFile(QString url, QByteArray bytes, QString extension);
    // Drops the address's entry. A download of it still running is no longer shared with later
    // askers and does not store its file.
    void removeFile(const QString& url);

    // The bytes of the address: read from its cached file, else downloaded (and stored). For
    // caches layered on top that decode what they get.
    QCoro::Task<std::optional<QByteArray>> getBytes(QString url);

    const Settings& settings() const { return _settings; }
    // The folder of the entries (it may not exist yet).
    QString folder() const;
    // The file name of an address without its extension: the hex SHA-256 of its text.
    static QString entryStem(const QString& url);

private:
    struct Fetched {
        QByteArray bytes;
        QString path;  // empty when the entry was removed while downloading or could not be stored
    };
    struct Download {
        QByteArray bytes;
        QString contentType;
    };

    QCoro::Task<std::optional<Fetched>> fetch(QString url);
    QCoro::Task<> runFetch(QString url, quint64 generation, Completion<std::optional<Fetched>> done);
    QCoro::Task<std::optional<Download>> download(QUrl url);
    // An empty extension is taken from the content type or the address.
    QCoro::Task<std::optional<QString>> store(QString url, QByteArray bytes, QString extension, QString contentType);
    QCoro::Task<bool> acquireSlot();
    void releaseSlot();
    quint64 generationOf(const QString& url) const { return _generations.value(url, 0); }

    Settings _settings;
    QNetworkAccessManager* _manager = nullptr;
    QHash<QString, Completion<std::optional<Fetched>>> _inFlight;
    QHash<QString, quint64> _generations;  // bumped by removeFile
    int _activeDownloads = 0;
    bool _closing = false;
    std::deque<Completion<bool>> _waitingForSlot;  // true: go on; false: the cache is going away
};

}  // namespace vontu

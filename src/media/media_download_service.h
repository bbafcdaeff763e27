#pragma once

#include "platform/async.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QVariantMap>

#include <optional>

class QNetworkAccessManager;

namespace vontu {

// Turns the encrypted map of a message into a decrypted local file: the blob of the full media or
// of its thumbnail is fetched once, streamed to disk as it arrives, decrypted on a worker and kept
// in the private cache folder as "<mediaId>[_t].<ext>" (mode 0600). A non-empty cached file is
// answered without network; concurrent requests for one media id and variant share one download.
// Every failure ends as none for the caller and one log line, and leaves no file behind, so the
// next request tries again.
//
// Blob addresses are pre-signed or public object-storage addresses: requests go through a client
// of its own, without base address or API headers, certificates checked against the system's
// trust store.
class MediaDownloadService final {
public:
    // The longest quiet time while waiting for the blob or between its chunks (the connection
    // itself has the plain downloads' 15 s).
    static constexpr int kReceiveTimeoutMs = 300 * 1000;
    static inline const QString kCacheFolderName = QStringLiteral("vontu_media_decrypted");

    static MediaDownloadService& instance();

    QCoro::Task<std::optional<QString>> downloadDecrypted(QVariantMap encrypted, QString extension, bool thumbnail);

    // "ossEndpoint" + "/" + "ossKey" (or "thumbOssKey"), with one slash between them.
    static std::optional<QString> objectStorageUrl(const QVariantMap& encrypted, bool thumbnail);
    // The shared download of one media id and variant.
    QCoro::Task<std::optional<QString>> cachedDecryptedFile(QString address, QString extension, bool thumbnail,
                                                            QString mediaId);
    QCoro::Task<std::optional<QString>> downloadAndDecrypt(QString address, QString extension, bool thumbnail,
                                                           QString mediaId);
    // The cache file's path; none unless media id and extension make a plain file name there.
    static std::optional<QString> decryptedFileName(const QString& mediaId, const QString& extension, bool thumbnail);
    // Inside the program's private temporary folder; empty when it cannot be had.
    static QString cacheDirectory();

    int inFlightCount() const { return static_cast<int>(_inFlight.size()); }

private:
    MediaDownloadService() = default;
    QNetworkAccessManager* client();

    QNetworkAccessManager* _client = nullptr;
    QHash<QString, Completion<std::optional<QString>>> _inFlight;
};

}  // namespace vontu

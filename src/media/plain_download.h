#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace vontu {

class ChunkWriter;

// What one plain download gave: the body and its content type, or why there is none.
struct PlainDownload {
    QByteArray bytes;
    QString contentType;
    QString error;  // empty on success
    bool cancelled = false;  // ended by the caller's cancel token
    bool ok() const { return error.isEmpty(); }
};

class ApiCancelToken;

// What a caller of a long file download follows and stops: the bytes received so far and the
// total (-1 when the server sent no length), and a token whose cancel() aborts it.
struct PlainDownloadControl {
    std::function<void(qint64 received, qint64 total)> onProgress;
    std::shared_ptr<ApiCancelToken> cancel;
};

// Downloads of pictures, avatars and files for caches and savers: a plain GET without base
// address or credentials through the caller's own client, so the API token never reaches a
// storage or a third-party host. Certificates are checked against the system's trust store,
// plain http goes only towards this machine (also after a redirect), and a body over maxBytes is
// refused while it arrives. Never throws.
QCoro::Task<PlainDownload> plainDownload(QNetworkAccessManager* manager, QUrl url, qint64 maxBytes);

// The same download with the body appended to the writer's file as it arrives (bytes stays
// empty), for bodies too large to hold; it ends once the body is on disk. receiveMs is the
// longest quiet time while waiting for the answer or between its chunks. A failing write aborts
// the download.
QCoro::Task<PlainDownload> plainDownloadTo(QNetworkAccessManager* manager, QUrl url, ChunkWriter* sink, qint64 maxBytes,
                                           int receiveMs, PlainDownloadControl control = {});

// Addresses a plain download may reach: https, and http towards loopback hosts.
bool isPlainDownloadAllowed(const QUrl& url);

// The address for log lines: without query, user part and fragment, where signed addresses keep
// their credentials.
QString loggableAddress(const QUrl& url);

// The client of the savers (not the caches, which have their own), made on first use.
QNetworkAccessManager* plainDownloadClient();

}  // namespace vontu

#pragma once

#include "net/api_types.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QUrl;

namespace vontu {

struct DirectUploadResult {
    bool success = false;
    QString fileUrl;
    std::optional<QString> objectKey;
    qint64 fileSize = 0;
    std::optional<QString> error;
};

// Uploads a file as it is (no encryption) to object storage: the IM server signs a PUT address
// for the category and the file's type, and the file goes there through a client of its own,
// without the API credentials. Errors are results, never exceptions.
// Pre-signed addresses carry no credentials, but the file itself must not cross the network in
// the clear: https, or plain http only towards this machine.
bool isAcceptableUploadAddress(const QUrl& url);

// The share of a PUT to report for a progress event: of the event's total, or of the file's size
// when the event knows none; at most 0.99. None while neither is known.
std::optional<double> directUploadProgress(qint64 sent, qint64 total, qint64 fileSize);

class DirectUploadService final {
public:
    static constexpr int kConnectTimeoutMs = 15 * 1000;
    static constexpr int kSendTimeoutMs = 1800 * 1000;
    static constexpr int kReceiveTimeoutMs = 300 * 1000;

    using Progress = std::function<void(double fraction)>;

    static DirectUploadService& instance();

    // extraQuery goes with the signing request ("requestId" of a log pull). progress gets the
    // share sent so far (at most 0.99 while the body is on its way) and exactly 1.0 once the
    // storage has answered.
    QCoro::Task<DirectUploadResult> uploadFile(QString category, QString filePath, QMap<QString, QString> extraQuery = {},
                                               Progress progress = {}, std::shared_ptr<ApiCancelToken> cancel = {});

    // The type the upload announces (and the server signs) for a lower-case extension;
    // "application/octet-stream" for an extension the table does not know.
    static QString mimeTypeForExtension(const QString& extension);
    // The object key of a file address: its path without the leading "/"; none when empty or
    // unparsable.
    static std::optional<QString> objectKeyOf(const QString& fileUrl);

private:
    DirectUploadService();
    QNetworkAccessManager* _manager = nullptr;
};

}  // namespace vontu

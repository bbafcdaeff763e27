#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vontu {

class ApiCancelToken;

struct DirectUploadResult {
    bool success = false;
    QString fileUrl;
    std::optional<QString> objectKey;  // the file URL's path without its leading "/"
    qint64 fileSize = 0;
    std::optional<QString> error;
};

// Uploads a local file unencrypted: the server hands out a pre-signed address for the category,
// and the file is put there by a client of this service's own (long time limits, no credentials
// of the API). Never throws; every failure ends in the result's error text and a log line.
class DirectUploadService final {
public:
    static constexpr int kConnectTimeoutMs = 300000;
    static constexpr int kSendTimeoutMs = 1800000;
    static constexpr int kReceiveTimeoutMs = 15000;

    using Progress = std::function<void(double fraction)>;

    static DirectUploadService& instance();

    QCoro::Task<DirectUploadResult> uploadFile(QString category, QString filePath, QHash<QString, QString> query = {},
                                               Progress onProgress = {},
                                               std::shared_ptr<ApiCancelToken> cancel = {});

    // The content type the upload declares for a file extension (without the dot, any case).
    static QString contentTypeFor(const QString& extension);

private:
    DirectUploadService() = default;
};

}  // namespace vontu

#pragma once

#include "net/api_types.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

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
class DirectUploadService final {
public:
    static constexpr int kConnectTimeoutMs = 300 * 1000;
    static constexpr int kSendTimeoutMs = 1800 * 1000;
    static constexpr int kReceiveTimeoutMs = 15 * 1000;

    using Progress = std::function<void(double fraction)>;

    static DirectUploadService& instance();

    // extraQuery goes with the signing request ("requestId" of a log pull). progress gets the
    // share sent so far and 1.0 at the end.
    QCoro::Task<DirectUploadResult> uploadFile(QString category, QString filePath, QMap<QString, QString> extraQuery = {},
                                               Progress progress = {}, std::shared_ptr<ApiCancelToken> cancel = {});

    // "application/octet-stream" for an extension without a known type.
    static QString contentTypeOf(const QString& extension);
    // The object key of a file address: its path without the leading "/"; none when empty or
    // unparsable.
    static std::optional<QString> objectKeyOf(const QString& fileUrl);

private:
    DirectUploadService();
    QNetworkAccessManager* _manager = nullptr;
};

}  // namespace vontu

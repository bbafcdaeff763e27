#pragma once

#include "media/message_content.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace vontu {

// Stores an image or video in object storage encrypted: the IM server assigns the media id and
// the object keys (presign), the file is encrypted under the current media key on a worker into a
// "VTE1" blob file in the program's private temporary folder, the blob (and the thumbnail's blob,
// made in memory) go to the pre-signed addresses through a client of its own without the API
// credentials, and finalize records the upload and names the addresses others fetch. Nothing is
// rolled back after a failure: a stored blob stays, and no finalize follows.
class EncryptedUploadService final {
public:
    static constexpr int kConnectTimeoutMs = 15 * 1000;
    static constexpr int kReceiveTimeoutMs = 60 * 1000;
    static constexpr int kSendTimeoutMs = 600 * 1000;

    using Progress = std::function<void(double fraction)>;
    using Status = std::function<void(const QString& text)>;

    struct Options {
        std::optional<QString> mimeType;  // the table by extension when none
        Status status;                    // "加密中..." and "上传中..."
    };

    static EncryptedUploadService& instance();

    // Never fails: every failure is a result with its error text. progress gets 0.3 after the
    // encryption, 0.3..0.8 while the blob is sent, 0.85 before finalize and 1.0 at the end; it is
    // not called after a failure.
    static QCoro::Task<EncryptedUploadResult> uploadEncrypted(QString category, std::optional<QString> conversationId,
                                                              QString filePath, Progress progress,
                                                              std::optional<QByteArray> thumbnailBytes, Options options = {});

    // The coroutine takes no std::optional parameters (an empty conversation id is none; the
    // thumbnail is there when hasThumbnail): GCC 12 destroys such a parameter of a coroutine twice.
    QCoro::Task<EncryptedUploadResult> uploadFile(QString category, QString conversationId, QString filePath, Progress progress,
                                                  bool hasThumbnail, QByteArray thumbnailBytes, QString mimeType, Status status);

private:
    EncryptedUploadService();
    QNetworkAccessManager* _manager = nullptr;
};

}  // namespace vontu

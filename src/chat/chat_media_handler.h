#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace vontu {

class ChatController;

// One picked, pasted or dropped file: its path and, when the source knows it, its MIME type.
struct MediaFile {
    QString path;
    std::optional<QString> mimeType;
};

// What the desktop's dialogs answer. Each is installed by the views; without one the step
// answers nothing (tests install their own).
struct ChatMediaDialogs {
    // Pictures and videos, several at once, at most maxItems, in the order picked.
    std::function<QCoro::Task<QList<MediaFile>>(ChatController& controller, int maxItems)> pick;
    // The image editor on a path with its confirm label: the path to send (the same one when
    // nothing was drawn), none when the user left it.
    std::function<QCoro::Task<std::optional<QString>>(ChatController& controller, QString path, QString confirmLabel)> edit;
    // The send-images preview: the paths to send (edited ones replaced), none when the user left.
    std::function<QCoro::Task<std::optional<QStringList>>(ChatController& controller, QStringList paths)> preview;
};

// Sends pictures and videos into the open conversation: checks the file, shows it at once as a
// pending row (处理中... for a video until its thumbnail exists, then 上传中..., 加密中...,
// 上传中... with the upload's progress), saves it as a pending message, measures it and makes its
// thumbnail on workers, uploads it encrypted and sends the chat message. Failures mark the row
// failed with a toast. Every send holds its own values (conversation, ids, link, store): when the
// page closes midway the upload and the send still complete, without toasts or row updates.
class ChatMediaHandler final {
public:
    static constexpr qint64 kMaxImageBytes = 104857600;  // 100 MiB
    static constexpr qint64 kMaxVideoBytes = 524288000;  // 500 MiB
    static constexpr int kMaxPickedItems = 9;
    static constexpr int kDefaultVideoWidth = 720;
    static constexpr int kDefaultVideoHeight = 1280;

    static void setDialogs(ChatMediaDialogs dialogs);

    static QCoro::Task<> pickAndSendMedia(ChatController& controller);
    // Completes when the message is sent or marked failed; never fails.
    static QCoro::Task<> sendMedia(ChatController& controller, const MediaFile& file, bool isVideo = false,
                                   const QString& source = QStringLiteral("media")) {
        // The coroutine takes plain values: its frame holds copies of them, never of the caller's
        // aggregate.
        return sendMediaFile(controller, file.path, file.mimeType.value_or(QString()), isVideo, source);
    }
    // An empty MIME type is none (no std::optional parameter in a coroutine: GCC 12 destroys it twice).
    static QCoro::Task<> sendMediaFile(ChatController& controller, QString path, QString mimeType, bool isVideo, QString source);
    // A picture goes through the editor (confirm label "发送"); a video, and a picture the send
    // refuses (a HEIC/HEIF name, over the limit, a header that does not decode), come back
    // unchanged, the latter for the send's toast.
    static QCoro::Task<std::optional<MediaFile>> reviewBeforeSend(ChatController& controller, MediaFile file,
                                                                  bool isVideo = false);

    static bool isVideoFile(const MediaFile& file, bool isVideo = false);
    static std::optional<QString> mediaMimeType(const QString& path, bool isVideo);
    // The bytes of the thumbnail file; none for no path or a missing file.
    static std::optional<QByteArray> readThumbnailBytes(const std::optional<QString>& path);
};

}  // namespace vontu

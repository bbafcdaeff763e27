#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace vontu {

class ChatController;

// What the desktop's dialogs answer for files. Each is installed by the views; without one the
// step answers nothing (tests install their own).
struct ChatFileDialogs {
    // The file picker: one file or several, of any type, in the order picked.
    std::function<QCoro::Task<QStringList>(ChatController& controller, bool several)> pick;
    // The send-files dialog over the files: the confirmed list, none when cancelled or emptied.
    std::function<QCoro::Task<std::optional<QStringList>>(ChatController& controller, QStringList files)> confirm;
};

// Files dropped, pasted or picked into the open conversation. Pictures and videos go to the media
// sender; everything else becomes a file message: a pending row at once, a pending message in the
// store, the plain upload ("files") with its cancel token under the client message id and its
// progress through the controller's throttle, then the chat message. Each send holds its own
// values: when the page closes midway the upload and the send still complete, without toasts.
class ChatFileSender final {
public:
    static constexpr qint64 kMaxFileBytes = 21474836480;  // 20 GiB; exactly this is accepted

    static void setDialogs(ChatFileDialogs dialogs);

    // The send-files dialog for dropped or pasted files, then the confirmed ones in order.
    static QCoro::Task<> confirmAndSendFiles(ChatController& controller, QStringList files);
    // Confirmed files one after the other: HEIC refused with a toast, pictures and videos to the
    // media sender with the source "paste.files", the rest as file messages.
    static QCoro::Task<> sendFiles(ChatController& controller, QStringList files);
    // The input bar's file button: one file of any type.
    static QCoro::Task<> sendPickedFile(ChatController& controller);
    // Completes when the file message is sent or marked failed; a missing file sends nothing.
    static QCoro::Task<> sendFileFromPath(ChatController& controller, QString path);

    // The name of a path: after the last forward slash, then after the last backslash of that.
    static QString fileNameOf(const QString& path);
};

}  // namespace vontu

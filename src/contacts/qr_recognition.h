#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace vontu {

// Recognition of a QR code in a picture a viewer shows, up to the decoded text: the gallery
// viewer's current item (a web address, a local path or an encrypted payload) and the image
// viewer's address. The viewers show the progress and the outcome and hand a text on with
// handleText(); this file owns no widget.
struct QrRecognition {
    enum class Outcome {
        skipped,        // a video: nothing happens
        proxyRefused,   // an address of the media proxy, which the client never fetches
        decryptFailed,  // the encrypted picture gave no file
        noCode,         // nothing found, or the picture could not be had or read
        text,           // a code's text
    };
    struct Result {
        Outcome outcome = Outcome::noCode;
        QString text;
    };

    // The gallery's current item. extension is the item's save extension ("jpg" when empty),
    // used for the decrypted file.
    static QCoro::Task<Result> recognizeGalleryItem(QString address, bool isVideo, QVariantMap encrypted, QString extension);
    // The image viewer's picture: always by address through the network-file cache (no local
    // paths, no decryption, no proxy refusal).
    static QCoro::Task<Result> recognizeImageUrl(QString url);

    // The toast of an outcome other than text: "proxy 下载已禁用", "解密失败，无法识别",
    // "未发现二维码或无法识别"; empty for skipped and text.
    static QString messageFor(Outcome outcome);

    // What the media subsystem supplies: the full-size decrypted file of an encrypted payload
    // (MediaDownloadService::downloadDecrypted), and its test for media-proxy addresses. Until
    // they are installed an encrypted item ends in decryptFailed and no address is a proxy's.
    using Decryptor = std::function<QCoro::Task<std::optional<QString>>(QVariantMap encrypted, QString extension)>;
    static void setDecryptor(Decryptor decryptor);
    using ProxyTest = std::function<bool(const QString& address)>;
    static void setProxyTest(ProxyTest test);

    // Where a recognised text goes (QrLinkHandler::handle, wired by src/app/ so that the media
    // views link no contacts pages); view is the viewer.
    using TextHandler = std::function<QCoro::Task<>(QPointer<QObject> view, QString text)>;
    static void setTextHandler(TextHandler handler);
    static QCoro::Task<> handleText(QPointer<QObject> view, QString text);
};

}  // namespace vontu

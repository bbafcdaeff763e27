/*
 * Gets the text of a QR code out of a picture: it picks the source, has QrImageDecoder read it and
 * turns the optional text into a Result. The decryptor, the proxy test and the text handler sit in
 * process-wide slots that the setters fill and that are read at the moment of use, so work started
 * before a slot is filled takes the fallback path. Recognition ends with the Result; passing a
 * text on is a separate call to handleText.
 */
#include "contacts/qr_recognition.h"

#include "contacts/qr_image_decoder.h"
#include "diagnostics/app_log.h"
#include "platform/async.h"

namespace vontu {

namespace {

QrRecognition::Decryptor& decryptor() {
    static QrRecognition::Decryptor slot;
    return slot;
}
QrRecognition::ProxyTest& proxyTest() {
    static QrRecognition::ProxyTest slot;
    return slot;
}
QrRecognition::TextHandler& textHandler() {
    static QrRecognition::TextHandler slot;
    return slot;
}

QrRecognition::Result fromDecoder(const std::optional<QString>& text) {
    if (!text) return {QrRecognition::Outcome::noCode, {}};
    return {QrRecognition::Outcome::text, *text};
}

}  // namespace

QCoro::Task<QrRecognition::Result> QrRecognition::recognizeGalleryItem(QString address, bool isVideo, QVariantMap encrypted,
                                                                        QString extension) {
    if (isVideo) co_return Result{Outcome::skipped, {}};
    if (encrypted.isEmpty()) {
        // "http" covers "https" too; other addresses, an empty one included, are taken as local
        // paths.
        if (address.startsWith(QLatin1String("http"))) {
            if (const auto& isProxy = proxyTest(); isProxy && isProxy(address)) co_return Result{Outcome::proxyRefused, {}};
            co_return fromDecoder(co_await QrImageDecoder::decodeUrl(address));
        }
        co_return fromDecoder(co_await QrImageDecoder::decodeFile(address));
    }
    // A copy, so that the callable stays alive while this coroutine is suspended, even if
    // setDecryptor replaces the slot meanwhile.
    const Decryptor decrypt = decryptor();
    std::optional<QString> file;
    if (decrypt) {
        try {
            // An exception from the call itself or from the awaited task lands in the catch below
            // and leaves file empty, which ends in decryptFailed just as a missing decryptor or an
            // empty answer does.
            QCoro::Task<std::optional<QString>> decrypting = decrypt(encrypted, extension.isEmpty() ? QStringLiteral("jpg") : extension);
            file = co_await std::move(decrypting);
        } catch (...) {
            appLog(QStringLiteral("[QrRecognition] decryption failed: ") + currentExceptionText());
        }
    }
    if (!file) co_return Result{Outcome::decryptFailed, {}};
    co_return fromDecoder(co_await QrImageDecoder::decodeFile(*file));
}

QCoro::Task<QrRecognition::Result> QrRecognition::recognizeImageUrl(QString url) {
    co_return fromDecoder(co_await QrImageDecoder::decodeUrl(url));
}

QString QrRecognition::messageFor(Outcome outcome) {
    switch (outcome) {
    case Outcome::proxyRefused: return QStringLiteral("proxy 下载已禁用");
    case Outcome::decryptFailed: return QStringLiteral("解密失败，无法识别");
    case Outcome::noCode: return QStringLiteral("未发现二维码或无法识别");
    case Outcome::skipped:
    case Outcome::text: break;
    }
    return {};
}

void QrRecognition::setDecryptor(Decryptor d) {
    decryptor() = std::move(d);
}

void QrRecognition::setProxyTest(ProxyTest test) {
    proxyTest() = std::move(test);
}

void QrRecognition::setTextHandler(TextHandler handler) {
    textHandler() = std::move(handler);
}

QCoro::Task<> QrRecognition::handleText(QPointer<QObject> view, QString text) {
    // Copied for the same reason as the decryptor: the slot may change during the await.
    const TextHandler handler = textHandler();
    if (!handler) {
        appLog(QStringLiteral("[QrRecognition] no handler for recognised texts"));
        co_return;
    }
    co_await handler(view, text);
}

}  // namespace vontu

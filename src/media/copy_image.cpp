/*
 * Fetches the picture of an image message, decodes it and puts it on the clipboard. The message
 * content decides the route: an encrypted payload goes through the media download service to a
 * decrypted file, any other address is downloaded into memory. Both routes end in one QImage, and
 * each failure becomes a text for the user.
 */
#include "media/copy_image.h"

#include "diagnostics/app_log.h"
#include "media/media_download_service.h"
#include "media/message_content.h"
#include "media/plain_download.h"

#include <QClipboard>
#include <QGuiApplication>

namespace vontu {

namespace {

constexpr qint64 kMaxPictureBytes = 100LL * 1024 * 1024;
const QString kDecryptFailed = QStringLiteral("图片解密失败");
const QString kCopyFailed = QStringLiteral("复制失败");

CopiedImage copyFailed(const QString& error) {
    return CopiedImage{QImage(), error};
}

}  // namespace

QCoro::Task<CopiedImage> copyImage(QVariantMap message) {
    const auto content = mediaContentMap(static_cast<int>(ContentType::image), messageContentText(message));
    if (!content) co_return copyFailed(kCopyFailed);
    const QString url = content->value(QStringLiteral("url")).toString();
    // Tested before either route starts, so a proxy address causes no download.
    if (isMediaProxyUrl(url)) co_return copyFailed(kProxyDownloadDisabled);
    QImage image;
    if (const auto encrypted = encryptedPayloadOf(*content)) {
        const auto file =
            co_await MediaDownloadService::instance().downloadDecrypted(*encrypted, imageExtension(encrypted, url), false);
        // A missing file and one that does not decode as a picture give the same text.
        if (!file || !image.load(*file)) co_return copyFailed(kDecryptFailed);
    } else {
        const PlainDownload fetched = co_await plainDownload(plainDownloadClient(), QUrl(url), kMaxPictureBytes);
        if (!fetched.ok()) {
            appLog(QStringLiteral("[CopyImage] download failed: ") + fetched.error);
            co_return copyFailed(kCopyFailed);
        }
        if (!image.loadFromData(fetched.bytes)) co_return copyFailed(kCopyFailed);
    }
    // The clipboard belongs to QGuiApplication; under a plain QCoreApplication this step is
    // skipped and the caller still gets the picture.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) QGuiApplication::clipboard()->setImage(image);
    co_return CopiedImage{image, QString()};
}

}  // namespace vontu

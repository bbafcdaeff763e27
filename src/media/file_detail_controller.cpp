/*
 * Drives one file's page through its states: a lookup for an existing copy, a download, then
 * saving or opening the local file. The state is derived from _localPath and _downloading, and
 * changed() tells the page to read it again. Both coroutines refuse to start twice and check after
 * their await that the controller still exists.
 */
#include "media/file_detail_controller.h"

#include "media/file_download.h"
#include "media/file_format.h"
#include "net/api_types.h"

#include <QFileInfo>
#include <QPointer>

namespace vontu {

FileDetailController::FileDetailController(QString url, QString name, qint64 size, std::optional<QVariantMap> encrypted,
                                           QObject* parent)
    : QObject(parent), _url(std::move(url)), _name(std::move(name)), _size(size), _encrypted(std::move(encrypted)) {}

FileDetailController::~FileDetailController() = default;

FileDetailController::Area FileDetailController::area() const {
    // A local path wins over a running download.
    if (_localPath) return Area::local;
    return _downloading ? Area::downloading : Area::remote;
}

QString FileDetailController::percentText() const {
    return QString::number(_progress * 100.0, 'f', 1) + u'%';
}

bool FileDetailController::offersPdfPreview() const {
    return isPdfName(_name);
}

void FileDetailController::checkDownloaded() {
    if (_url.startsWith(QLatin1String("http"))) {
        // The copy is looked up by file name alone; neither the address nor the size is compared.
        const QString candidate = downloadedCopyPath(_name);
        if (QFileInfo(candidate).isFile()) _localPath = candidate;
    } else {
        _localPath = _url;
    }
    // Emitted even when no copy was found, because the page draws its first state from it.
    emit changed();
}

void FileDetailController::setProgress(double progress) {
    _progress = progress;
    emit changed();
}

QCoro::Task<> FileDetailController::downloadAndDecrypt() {
    if (_downloading || _localPath) co_return;
    // The page may close during the await and delete this object; self then turns null and no
    // member may be touched.
    QPointer<FileDetailController> self(this);
    _downloading = true;
    _progress = 0;
    auto token = std::make_shared<ApiCancelToken>();
    _cancelToken = token;
    emit changed();

    FileDownloadResult result;
    if (_encrypted) {
        result = co_await downloadEncryptedFile(*_encrypted, _name);
        if (!self) co_return;
        if (result.path) _progress = 1;
    } else {
        PlainDownloadControl control;
        control.cancel = token;
        control.onProgress = [self](qint64 received, qint64 total) {
            // A total of zero or less gives no fraction, so progress stays put. 512 of 2048 bytes
            // gives 0.25, shown as "25.0%".
            if (self && total > 0) self->setProgress(static_cast<double>(received) / static_cast<double>(total));
        };
        result = co_await downloadPlainFile(_url, _name, std::move(control));
        if (!self) co_return;
    }
    _downloading = false;
    _cancelToken.reset();
    if (result.path) {
        _localPath = result.path;
    } else {
        _progress = 0;
        // A cancelled download returns to the remote state without a toast.
        if (!result.cancelled) emit toastRequested(QStringLiteral("下载失败: ") + result.error, true);
    }
    emit changed();
}

void FileDetailController::cancelDownload() {
    // Only signals the token; the state changes once the awaited download returns.
    if (_cancelToken) _cancelToken->cancel();
}

QCoro::Task<> FileDetailController::saveToDownloads() {
    if (_saving || !_localPath) co_return;
    QPointer<FileDetailController> self(this);
    _saving = true;
    emit changed();
    const FileSaveResult result = co_await saveFileToDownloads(*_localPath, _name);
    if (!self) co_return;
    _saving = false;
    if (result.target) {
        emit toastRequested(QStringLiteral("已保存到 ") + *result.target, false);
    } else {
        emit toastRequested(result.error, true);
    }
    emit changed();
}

void FileDetailController::openWithSystem() const {
    if (_localPath) openFileWithSystem(*_localPath);
}

}  // namespace vontu

#pragma once

// Getting a received file onto the disk and out of the program: the plain download into the
// documents folder (streamed under a hidden temporary name beside the target, renamed only when
// complete), the encrypted file through the decrypt cache, the copy into the downloads folder
// under a free name (on a worker, so a large file never stalls the window) and the hand-over to
// the system's opener.

#include "media/plain_download.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace vontu {

struct FileDownloadResult {
    std::optional<QString> path;  // the downloaded copy on success
    QString error;                // the description shown after "下载失败: "
    bool cancelled = false;       // stopped by the user: nothing is shown
};

struct FileSaveResult {
    std::optional<QString> target;  // where the copy went
    QString error;                  // the whole toast text otherwise
};

// Documents folder + "/" + the local name of the file.
QString downloadedCopyPath(const QString& name);
// Downloads folder + "/vontu"; none when the platform names no downloads folder.
std::optional<QString> fileSaveDirectory();

// http(s) only (plain http towards this machine); an existing file of the name is replaced only
// once the new one is complete. A failed or cancelled download leaves nothing behind.
QCoro::Task<FileDownloadResult> downloadPlainFile(QString url, QString name, PlainDownloadControl control = {});
// Through the decrypt cache, then copied (overwriting) to the documents folder. "解密失败" when
// the cache gives nothing.
QCoro::Task<FileDownloadResult> downloadEncryptedFile(QVariantMap encrypted, QString name);
// Copies localPath to the save folder under a free name made from the file's local name.
QCoro::Task<FileSaveResult> saveFileToDownloads(QString localPath, QString name);

// Copies from to a hidden temporary file beside to on a worker and renames it over to; the error
// text, empty on success.
QCoro::Task<QString> copyFileReplacing(QString from, QString to);

// Hands the file to the system's handler as one path (no shell parses it). The opener is
// replaceable for tests; the result is not examined.
void openFileWithSystem(const QString& path);
using FileOpener = std::function<void(const QString& path)>;
void setFileOpenerForTests(FileOpener opener);

}  // namespace vontu

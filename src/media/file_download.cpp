/*
 * Moves received files onto the disk and hands them to other programs. New content is written to a
 * hidden partial file next to its target and then renamed over it, so the target name holds either
 * the old file or the complete new one. Plain downloads stream into that partial file directly;
 * decrypted files and saved copies reach it through copyFileReplacing, which runs copyOnWorker on
 * a pool thread. The coroutines return a result whose path or target is set on success, while
 * error or cancelled tells why it is not.
 */
#include "media/file_download.h"

#include "diagnostics/print_hook.h"
#include "media/chunk_writer.h"
#include "media/file_format.h"
#include "media/media_download_service.h"
#include "platform/standard_folders.h"

#include <QCoroFuture>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdio>
#include <limits>

namespace vontu {

namespace {

// Quiet time allowed while waiting for the body or between its chunks.
constexpr int kFileReceiveTimeoutMs = 60 * 1000;
// Copying in pieces bounds the memory used: a 10 MiB file passes through as 4, 4 and 2 MiB.
constexpr qint64 kCopyChunkBytes = 4 * 1024 * 1024;

// Holds the replaceable opener for the whole process. It starts as an empty function, which
// openFileWithSystem takes to mean the desktop's own handler.
FileOpener& fileOpener() {
    static FileOpener opener;
    return opener;
}

// A hidden name in the target's folder: the listing of the documents folder leaves dot files out,
// and a rename within one folder replaces the target in one step.
QString partialPathFor(const QString& target) {
    const QFileInfo info(target);
    // For a target a.pdf this gives .a.pdf.<12 hex digits>.part in the same folder. The random
    // part keeps two transfers of the same name from writing into one partial file.
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + u'.' +
           QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".part");
}

// std::rename replaces an existing target in one step (QFile::rename refuses to).
bool replaceWith(const QString& from, const QString& to) {
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// Returns an empty string on success, otherwise the error text. Once the partial file is open,
// each failure path closes and removes it before returning, and the target stays untouched until
// the final rename.
QString copyOnWorker(const QString& from, const QString& to) {
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) return in.errorString();
    const QString partial = partialPathFor(to);
    QFile out(partial);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return out.errorString();
    QByteArray chunk;
    while (!(chunk = in.read(kCopyChunkBytes)).isEmpty()) {
        if (out.write(chunk) != chunk.size()) {
            const QString error = out.errorString();
            out.close();
            QFile::remove(partial);
            return error;
        }
    }
    // read() gives an empty array both at the end of the file and on an error, so only this check
    // tells a complete copy from a truncated one.
    if (in.error() != QFileDevice::NoError) {
        const QString error = in.errorString();
        out.close();
        QFile::remove(partial);
        return error;
    }
    // QFile buffers writes, so a full disk may show up only here; the check has to come before the
    // rename lets the copy replace a good file.
    if (!out.flush()) {
        const QString error = out.errorString();
        out.close();
        QFile::remove(partial);
        return error;
    }
    out.close();
    if (!replaceWith(partial, to)) {
        QFile::remove(partial);
        return QStringLiteral("无法写入 ") + to;
    }
    return {};
}

}  // namespace

// Only the last component of the name counts, so "x/a.pdf" and "y/a.pdf" share one path and the
// later download replaces the earlier.
QString downloadedCopyPath(const QString& name) {
    return StandardFolders::documents() + u'/' + fileLocalName(name);
}

std::optional<QString> fileSaveDirectory() {
    const QString downloads = StandardFolders::downloads();
    if (downloads.isEmpty()) return std::nullopt;
    return downloads + QStringLiteral("/vontu");
}

// The parameters are taken by value because the coroutine still uses them after it has suspended,
// when the caller's own strings may be gone.
QCoro::Task<FileDownloadResult> downloadPlainFile(QString url, QString name, PlainDownloadControl control) {
    FileDownloadResult result;
    const QString target = downloadedCopyPath(name);
    if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
        result.error = QStringLiteral("无法访问文档目录");
        co_return result;
    }
    const QString partial = partialPathFor(target);
    PlainDownload downloaded;
    {
        // The block destroys the writer before the partial file is removed or renamed below.
        ChunkWriter writer(partial);
        downloaded = co_await plainDownloadTo(plainDownloadClient(), QUrl(url), &writer, std::numeric_limits<qint64>::max(),
                                              kFileReceiveTimeoutMs, std::move(control));
        if (!downloaded.ok()) co_await writer.finish();
    }
    if (!downloaded.ok()) {
        QFile::remove(partial);
        result.cancelled = downloaded.cancelled;
        result.error = downloaded.error;
        // A cancellation is the user's choice and is not logged as a failure.
        if (!downloaded.cancelled) printHook(QStringLiteral("[FileDownload] download failed: ") + downloaded.error);
        co_return result;
    }
    if (!replaceWith(partial, target)) {
        QFile::remove(partial);
        result.error = QStringLiteral("无法写入 ") + target;
        co_return result;
    }
    result.path = target;
    co_return result;
}

// The decrypted file is copied, not moved, so it stays in place for the cache while the documents
// folder gets its own copy.
QCoro::Task<FileDownloadResult> downloadEncryptedFile(QVariantMap encrypted, QString name) {
    FileDownloadResult result;
    const std::optional<QString> decrypted =
        co_await MediaDownloadService::instance().downloadDecrypted(encrypted, decryptExtension(encrypted, name), false);
    if (!decrypted) {
        result.error = QStringLiteral("解密失败");
        co_return result;
    }
    const QString target = downloadedCopyPath(name);
    if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
        result.error = QStringLiteral("无法访问文档目录");
        co_return result;
    }
    const QString error = co_await copyFileReplacing(*decrypted, target);
    if (!error.isEmpty()) {
        result.error = error;
        co_return result;
    }
    result.path = target;
    co_return result;
}

QCoro::Task<QString> copyFileReplacing(QString from, QString to) {
    co_return co_await QtConcurrent::run(&copyOnWorker, from, to);
}

// Each failure leaves target unset and puts a complete message into error. The source is checked
// first, so a missing file, or a folder in its place, does not cause the save folder to be
// created.
QCoro::Task<FileSaveResult> saveFileToDownloads(QString localPath, QString name) {
    FileSaveResult result;
    if (!QFileInfo(localPath).isFile()) {
        result.error = QStringLiteral("文件不存在");
        co_return result;
    }
    const std::optional<QString> folder = fileSaveDirectory();
    if (!folder) {
        result.error = QStringLiteral("无法访问存储目录");
        co_return result;
    }
    if (!QDir().mkpath(*folder)) {
        result.error = QStringLiteral("保存失败: 无法创建目录 ") + *folder;
        co_return result;
    }
    // copyFileReplacing would overwrite an existing file, so the free name is what protects
    // earlier saves: with a.pdf present the copy becomes a(1).pdf.
    const QString target = uniqueSavePath(*folder + u'/' + fileLocalName(name));
    const QString error = co_await copyFileReplacing(localPath, target);
    if (!error.isEmpty()) {
        result.error = QStringLiteral("保存失败: ") + error;
        co_return result;
    }
    result.target = target;
    co_return result;
}

void openFileWithSystem(const QString& path) {
    if (fileOpener()) {
        fileOpener()(path);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

// Passing an empty function brings the desktop handler back.
void setFileOpenerForTests(FileOpener opener) {
    fileOpener() = std::move(opener);
}

}  // namespace vontu

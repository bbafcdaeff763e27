/*
 * Lists, sorts and deletes the files of the documents folder and tells its listeners through
 * changed. The folder is read on a worker thread, and the result is sorted and stored after the
 * coroutine resumes. Re-sorting works on the stored list without touching the disk, while a
 * successful delete lists the folder again.
 */
#include "media/my_files_controller.h"

#include "media/file_format.h"
#include "platform/standard_folders.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <optional>

namespace vontu {

namespace {

// None means the folder is missing or unnamed, which loadFiles treats differently from an empty
// list.
std::optional<QList<ListedFile>> listOnWorker(const QString& folder) {
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists()) return std::nullopt;
    QList<ListedFile> files;
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& info : entries) {
        // QDir::System also lets through entries such as broken links, which isFile() drops.
        if (!info.isFile() || isHiddenDocumentName(info.fileName())) continue;
        files.append({info.absoluteFilePath(), info.fileName(), info.size(), info.lastModified().toMSecsSinceEpoch()});
    }
    return files;
}

}  // namespace

void sortListedFiles(QList<ListedFile>& files, const QString& sortBy) {
    if (sortBy == QLatin1String("name")) {
        // The sorts are stable, so files with equal keys keep the order they had before.
        std::stable_sort(files.begin(), files.end(),
                         [](const ListedFile& a, const ListedFile& b) { return a.name.toLower() < b.name.toLower(); });
    } else if (sortBy == QLatin1String("size")) {
        std::stable_sort(files.begin(), files.end(), [](const ListedFile& a, const ListedFile& b) { return a.size > b.size; });
    } else {
        std::stable_sort(files.begin(), files.end(),
                         [](const ListedFile& a, const ListedFile& b) { return a.modifiedMs > b.modifiedMs; });
    }
}

// The folder is taken by value so that it lives in the coroutine frame while the worker runs.
QCoro::Task<std::optional<QList<ListedFile>>> listDocumentFiles(QString folder) {
    co_return co_await QtConcurrent::run(&listOnWorker, folder);
}

MyFilesController::MyFilesController(QObject* parent) : QObject(parent) {}

QString MyFilesController::sortLabel() const {
    if (_sortBy == QLatin1String("name")) return QStringLiteral("名称");
    if (_sortBy == QLatin1String("size")) return QStringLiteral("大小");
    return QStringLiteral("时间");
}

QCoro::Task<> MyFilesController::loadFiles() {
    QPointer<MyFilesController> self(this);
    _loading = true;
    emit changed();
    std::optional<QList<ListedFile>> listed = co_await listDocumentFiles(StandardFolders::documents());
    // The controller may have been destroyed during the wait, so no member is touched before this
    // test.
    if (!self) co_return;
    // When the folder could not be listed, the previous files stay. The sort key is read only now,
    // so a change made during the loading counts.
    if (listed) {
        sortListedFiles(*listed, _sortBy);
        _files = std::move(*listed);
    }
    _loading = false;
    emit changed();
}

void MyFilesController::changeSort(const QString& key) {
    if (key == _sortBy) return;
    _sortBy = key;
    QList<ListedFile> copy = _files;
    sortListedFiles(copy, _sortBy);
    _files = std::move(copy);
    emit changed();
}

QCoro::Task<bool> MyFilesController::deleteFile(QString path) {
    QPointer<MyFilesController> self(this);
    if (!QFile::remove(path)) co_return false;
    // The reload finishes before the result is given, so a caller that gets true already sees the
    // new list.
    if (self) co_await loadFiles();
    co_return true;
}

}  // namespace vontu

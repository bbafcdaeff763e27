#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

namespace vontu {

// One file of the documents folder, measured once when the folder was listed.
struct ListedFile {
    QString path;
    QString name;
    qint64 size = 0;
    qint64 modifiedMs = 0;
};

// Orders by "name" (lower-cased, ascending), "size" (largest first) or anything else by time
// (newest first). It compares the values read at listing time, never the disk, so a file that
// changes meanwhile cannot break the order the sort relies on.
void sortListedFiles(QList<ListedFile>& files, const QString& sortBy);

// The files lying directly in a folder, without sub-folders and the program's own names, read on
// a worker.
QCoro::Task<std::optional<QList<ListedFile>>> listDocumentFiles(QString folder);

// The state of 我的文件: the documents folder's files in the chosen order.
class MyFilesController final : public QObject {
    Q_OBJECT
public:
    explicit MyFilesController(QObject* parent = nullptr);

    const QList<ListedFile>& files() const { return _files; }
    bool loading() const { return _loading; }
    QString sortBy() const { return _sortBy; }
    // "时间", "名称" or "大小".
    QString sortLabel() const;

    QCoro::Task<> loadFiles();
    void changeSort(const QString& key);
    // Deletes the file and lists again; false (nothing reloaded) when it could not be deleted.
    QCoro::Task<bool> deleteFile(QString path);

signals:
    void changed();

private:
    QList<ListedFile> _files;
    bool _loading = true;
    QString _sortBy = QStringLiteral("date");
};

}  // namespace vontu

#pragma once

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace vontu {

// What the send-files dialog offers: its own copy of the files (the caller's list is never
// changed), the sizes read in the background one at a time, removal and additions through the
// picker. The dialog sends what is left; emptied, it closes with nothing.
class SendFilesDialogState final : public QObject {
    Q_OBJECT
public:
    // Several files of any type; empty when none were picked.
    using Picker = std::function<QCoro::Task<QStringList>()>;

    SendFilesDialogState(QStringList files, Picker picker, QObject* parent = nullptr);

    const QStringList& files() const { return _files; }
    // The size read for the path, none while it has not been read; -1 for a missing file.
    std::optional<qint64> sizeOf(const QString& path) const;
    // The header's count: "<n> 个文件".
    QString countText() const;

    // Reads the sizes of the files, each on a worker, over a copy of the list taken now: the user
    // may remove or add files meanwhile.
    QCoro::Task<> loadSizes();
    // "添加": the picked files are appended (one already listed is listed twice), then their sizes.
    QCoro::Task<> addFiles();
    // Removes file i; emits emptied when no file is left.
    void removeAt(int index);

    // The file's size on a worker (-1 when it does not exist).
    static QFuture<qint64> readSize(const QString& path);

signals:
    void changed();
    void emptied();

private:
    QCoro::Task<> readSizesOf(QStringList paths);

    QStringList _files;
    Picker _picker;
    QHash<QString, qint64> _sizes;
};

}  // namespace vontu

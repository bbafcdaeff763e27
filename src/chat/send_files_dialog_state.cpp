/*
 * Keeps the dialog's file list beside a cache of sizes keyed by path. loadSizes and addFiles both
 * end in readSizesOf, which waits for one worker read at a time, stores the result and emits
 * changed. Removing a file leaves its cached size, so the same path added again is not read twice.
 */
#include "chat/send_files_dialog_state.h"

#include <QCoro/QCoroFuture>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace vontu {

SendFilesDialogState::SendFilesDialogState(QStringList files, Picker picker, QObject* parent)
    : QObject(parent), _files(std::move(files)), _picker(std::move(picker)) {}

std::optional<qint64> SendFilesDialogState::sizeOf(const QString& path) const {
    const auto it = _sizes.constFind(path);
    if (it == _sizes.constEnd()) return std::nullopt;
    return *it;
}

QString SendFilesDialogState::countText() const {
    return QString::number(_files.size()) + QStringLiteral(" 个文件");
}

QFuture<qint64> SendFilesDialogState::readSize(const QString& path) {
    // The worker holds its own copy of the path and touches no member, so it may outlive the state
    // object.
    return QtConcurrent::run([path] {
        const QFileInfo info(path);
        return info.exists() ? info.size() : qint64(-1);
    });
}

QCoro::Task<> SendFilesDialogState::readSizesOf(QStringList paths) {
    // The object can be destroyed during a wait; the pointer is then null and must be tested after
    // each co_await before a member is used.
    QPointer<SendFilesDialogState> self(this);
    for (const QString& path : paths) {
        if (!self) co_return;
        if (_sizes.contains(path)) continue;
        // A future, not a coroutine taking the path: this compiler released the copy of a string
        // parameter of such an awaited call once too often.
        QFuture<qint64> reading = readSize(path);
        const qint64 size = co_await reading;
        if (!self) co_return;
        _sizes.insert(path, size);
        emit changed();
    }
}

QCoro::Task<> SendFilesDialogState::loadSizes() {
    const QStringList snapshot = _files;
    co_await readSizesOf(snapshot);
}

QCoro::Task<> SendFilesDialogState::addFiles() {
    if (!_picker) co_return;
    QPointer<SendFilesDialogState> self(this);
    const QStringList picked = co_await _picker();
    if (!self || picked.isEmpty()) co_return;
    _files.append(picked);
    emit changed();
    co_await readSizesOf(picked);
}

void SendFilesDialogState::removeAt(int index) {
    if (index < 0 || index >= _files.size()) return;
    _files.removeAt(index);
    emit changed();
    // Sent after changed, and only when a removal took the last file.
    if (_files.isEmpty()) emit emptied();
}

}  // namespace vontu

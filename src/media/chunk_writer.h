#pragma once

#include "platform/async.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QThread>

namespace vontu {

class ChunkWriterWorker;

// Appends chunks to a file on a thread of its own, in order, so that the main loop never waits
// for the disk (a writer throttled by the kernel's dirty-page limits stalls for tens of
// milliseconds). What is queued and not yet written is pending(); drained() tells when it has
// fallen below the low-water mark, so that a reader can stop taking data while the disk lags.
class ChunkWriter final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kHighWaterBytes = 4 * 1024 * 1024;

    // The file is opened for appending (created 0600 when missing).
    explicit ChunkWriter(const QString& path, QObject* parent = nullptr);
    ~ChunkWriter() override;

    void append(QByteArray chunk);
    qint64 pending() const { return _pending; }
    bool hasRoom() const { return _pending < kHighWaterBytes; }
    // Waits until everything queued is on disk and the file is closed; false (with error()) when a
    // write failed.
    QCoro::Task<bool> finish();
    QString error() const { return _error; }

signals:
    void drained();

private:
    void written(qint64 bytes, const QString& error);

    QThread _thread;
    ChunkWriterWorker* _worker = nullptr;
    qint64 _pending = 0;
    QString _error;
    Completion<> _closed;
};

}  // namespace vontu

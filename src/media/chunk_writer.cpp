/*
 * Moves file appends to a worker object living on its own thread and counts the bytes still
 * queued. Each append() posts a write to the worker, which posts the result back to written() on
 * the owner's thread; only there do the byte count and the error change, so they need no lock. The
 * worker's event queue keeps the order: open first, then the writes, then the close that finish()
 * posts.
 */
#include "media/chunk_writer.h"

#include <QFile>
#include <QPointer>

namespace vontu {

class ChunkWriterWorker final : public QObject {
public:
    explicit ChunkWriterWorker(const QString& path) : _file(path) {}

    QString open() {
        if (!_file.open(QIODevice::WriteOnly | QIODevice::Append)) return _file.errorString();
        _file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return {};
    }
    // The first failure sticks: later chunks are not written, so the file never continues after a
    // gap.
    QString write(const QByteArray& chunk) {
        if (!_failed.isEmpty()) return _failed;
        if (!_file.isOpen()) _failed = QStringLiteral("file not open");
        else if (_file.write(chunk) != chunk.size()) _failed = _file.errorString();
        return _failed;
    }
    QString close() {
        if (_file.isOpen() && !_file.flush() && _failed.isEmpty()) _failed = _file.errorString();
        _file.close();
        return _failed;
    }

private:
    QFile _file;
    QString _failed;
};

namespace {
// Half of the high-water mark, 2 MiB, so a reader that stopped at 4 MiB resumes only after a real
// drop instead of toggling with every chunk.
constexpr qint64 kLowWaterBytes = ChunkWriter::kHighWaterBytes / 2;
}

ChunkWriter::ChunkWriter(const QString& path, QObject* parent) : QObject(parent), _worker(new ChunkWriterWorker(path)) {
    _worker->moveToThread(&_thread);
    connect(&_thread, &QThread::finished, _worker, &QObject::deleteLater);
    _thread.start();
    QPointer<ChunkWriter> self(this);
    QMetaObject::invokeMethod(_worker, [worker = _worker, self] {
        const QString error = worker->open();
        if (!error.isEmpty())
            QMetaObject::invokeMethod(self, [self, error] {
                if (self) self->written(0, error);
            });
    });
}

ChunkWriter::~ChunkWriter() {
    _thread.quit();
    _thread.wait();
}

void ChunkWriter::append(QByteArray chunk) {
    if (chunk.isEmpty()) return;
    _pending += chunk.size();
    QPointer<ChunkWriter> self(this);
    QMetaObject::invokeMethod(_worker, [worker = _worker, self, chunk = std::move(chunk)] {
        const QString error = worker->write(chunk);
        const qint64 bytes = chunk.size();
        QMetaObject::invokeMethod(self, [self, bytes, error] {
            if (self) self->written(bytes, error);
        });
    });
}

// Bytes of a failed write are subtracted too, so pending() still falls to zero after an error.
// drained() fires only on crossing the mark: 2.5 MiB pending less a 1 MiB chunk gives 1.5 MiB and
// emits, the next chunk does not.
void ChunkWriter::written(qint64 bytes, const QString& error) {
    const bool wasFull = _pending >= kLowWaterBytes;
    _pending -= bytes;
    if (_error.isEmpty()) _error = error;
    if (wasFull && _pending < kLowWaterBytes) emit drained();
}

QCoro::Task<bool> ChunkWriter::finish() {
    QPointer<ChunkWriter> self(this);
    const Completion<> closed = _closed;
    QMetaObject::invokeMethod(_worker, [worker = _worker, self, closed] {
        const QString error = worker->close();
        QMetaObject::invokeMethod(self, [self, error, closed] {
            if (self && self->_error.isEmpty()) self->_error = error;
            closed.complete();
        });
    });
    co_await closed;
    co_return self && self->_error.isEmpty();
}

}  // namespace vontu

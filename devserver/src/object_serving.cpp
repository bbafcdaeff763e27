/*
 * Answers a download of a stored object in two steps. serveObject turns the key and the Range
 * header into a reply that names a file, an offset and a length but holds no body bytes;
 * streamFileBody then sends that stretch over the socket. A FileStreamer does the sending: it
 * fills the socket up to a limit, returns to the event loop and carries on when bytesWritten
 * reports progress.
 */
#include "object_serving.h"

#include "object_store.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpSocket>

#include <optional>

namespace devserver {

namespace {

constexpr qint64 kChunkBytes = 256 * 1024;
// Reading pauses once this much waits in the socket. The test comes before a chunk is added, so
// the queue can pass the mark by just under one chunk.
constexpr qint64 kHighWater = 1024 * 1024;

struct ByteRange {
    qint64 first = 0;
    qint64 length = 0;
};

enum class RangeAsk { none, satisfiable, unsatisfiable };

// One range of the "bytes" unit; anything else (several ranges, other units, bad syntax) is read
// as no range at all, which answers the whole object.
RangeAsk parseRange(const QByteArray& header, qint64 size, ByteRange* range) {
    static const QRegularExpression pattern(QStringLiteral("^\\s*bytes\\s*=\\s*(\\d*)\\s*-\\s*(\\d*)\\s*$"));
    if (header.isEmpty()) return RangeAsk::none;
    const auto match = pattern.match(QString::fromLatin1(header));
    if (!match.hasMatch()) return RangeAsk::none;
    const QString a = match.captured(1);
    const QString b = match.captured(2);
    if (a.isEmpty() && b.isEmpty()) return RangeAsk::none;
    bool ok = true;
    // A suffix range asks for the last bytes: "bytes=-500" on 2000 bytes gives length 500 and
    // first 1500. A suffix longer than the object is cut to the whole object.
    if (a.isEmpty()) {
        const qint64 suffix = b.toLongLong(&ok);
        if (!ok) return RangeAsk::none;
        if (suffix == 0 || size == 0) return RangeAsk::unsatisfiable;
        range->length = std::min(suffix, size);
        range->first = size - range->length;
        return RangeAsk::satisfiable;
    }
    const qint64 first = a.toLongLong(&ok);
    if (!ok) return RangeAsk::none;
    qint64 last = size - 1;
    if (!b.isEmpty()) {
        last = b.toLongLong(&ok);
        // The ends are compared before last is cut to the object. For 100 bytes, "200-300" passes
        // here and is then found unsatisfiable; cutting first would make last 99 and turn the
        // request into no range at all.
        if (!ok || last < first) return RangeAsk::none;
        last = std::min(last, size - 1);
    }
    if (first >= size) return RangeAsk::unsatisfiable;
    range->first = first;
    // Both ends are inclusive, so "bytes=0-99" is 100 bytes.
    range->length = last - first + 1;
    return RangeAsk::satisfiable;
}

// Lives on the socket it feeds: a socket that goes away mid-body takes it along.
class FileStreamer final : public QObject {
public:
    FileStreamer(QTcpSocket* socket, const QString& path, qint64 length, bool closeAfter)
        : QObject(socket), _socket(socket), _file(path), _left(length), _closeAfter(closeAfter) {}

    bool start(qint64 offset) {
        if (!_file.open(QIODevice::ReadOnly) || !_file.seek(offset)) return false;
        // Connected before the first pump, because a short body is finished inside that call and
        // its disconnect must find the connection already made.
        connect(_socket, &QTcpSocket::bytesWritten, this, &FileStreamer::pump);
        pump();
        return true;
    }

private:
    void pump() {
        while (_left > 0 && _socket->bytesToWrite() < kHighWater) {
            const QByteArray chunk = _file.read(std::min(_left, kChunkBytes));
            // Nothing was read although bytes are still owed, so the promised length cannot be met
            // and the connection is cut.
            if (chunk.isEmpty()) {
                _socket->abort();
                return;
            }
            _socket->write(chunk);
            _left -= chunk.size();
        }
        if (_left > 0) return;
        // Queued bytes will still raise bytesWritten, and deleteLater acts only back in the event
        // loop; without this disconnect pump could run its ending again.
        disconnect(_socket, nullptr, this, nullptr);
        // Unlike abort, this lets the queued bytes go out before the connection closes.
        if (_closeAfter) _socket->disconnectFromHost();
        deleteLater();
    }

    QTcpSocket* _socket;
    QFile _file;
    qint64 _left;
    bool _closeAfter;
};

}  // namespace

HttpReply serveObject(const ObjectStore& objects, const HttpRequest& request, const QString& key) {
    const std::optional<QString> path = objects.filePath(key);
    if (!path) return HttpReply::error(404, QStringLiteral("no such object"), "not_found");
    const qint64 size = QFileInfo(*path).size();
    HttpReply reply;
    reply.contentType = objects.contentType(key);
    reply.extraHeaders.append(qMakePair(QByteArray("Accept-Ranges"), QByteArray("bytes")));
    // parseRange writes to the range only when it is satisfiable, so these values stand for a
    // request without one.
    ByteRange range{0, size};
    switch (parseRange(request.header("range"), size, &range)) {
    case RangeAsk::unsatisfiable:
        // The assignment throws away the headers gathered above, so Content-Range has to be added
        // after it.
        reply = HttpReply::error(416, QStringLiteral("range outside the object"), "bad_range");
        reply.extraHeaders.append(qMakePair(QByteArray("Content-Range"), "bytes */" + QByteArray::number(size)));
        return reply;
    case RangeAsk::satisfiable:
        reply.status = 206;
        reply.extraHeaders.append(qMakePair(QByteArray("Content-Range"),
                                            "bytes " + QByteArray::number(range.first) + '-' +
                                                QByteArray::number(range.first + range.length - 1) + '/' +
                                                QByteArray::number(size)));
        break;
    case RangeAsk::none: reply.status = 200; break;
    }
    reply.bodyFile = *path;
    reply.fileOffset = range.first;
    reply.fileLength = range.length;
    return reply;
}

void streamFileBody(QTcpSocket* socket, const QString& path, qint64 offset, qint64 length, bool closeAfter) {
    auto* streamer = new FileStreamer(socket, path, length, closeAfter);
    // start fails only before it connects or pumps, so no deleteLater is pending when the streamer
    // is deleted directly.
    if (!streamer->start(offset)) {
        // The head promised a length that cannot come: the client must not take a short body.
        delete streamer;
        socket->abort();
    }
}

}  // namespace devserver

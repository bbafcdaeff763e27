#pragma once

#include "http_types.h"

class QTcpSocket;

namespace devserver {

class ObjectStore;

// GET /oss/<key>: the object from disk, streamed in chunks rather than read whole, with single
// byte ranges ("Range: bytes=a-b", "a-", "-n") answered 206 with Content-Range, and 416 with
// "Content-Range: bytes */size" for a range outside the object. Players seek through it.
HttpReply serveObject(const ObjectStore& objects, const HttpRequest& request, const QString& key);

// Writes the file part of a reply after its head, a chunk whenever the socket has drained, so a
// large object never sits whole in memory.
void streamFileBody(QTcpSocket* socket, const QString& path, qint64 offset, qint64 length, bool closeAfter);

}  // namespace devserver

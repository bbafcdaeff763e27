#pragma once

#include "support/dev_server_fixture.h"

#include <QByteArray>
#include <QColor>
#include <QSize>
#include <QString>

namespace vontu::test {

// Pictures on the test server for the tests of views and caches that show network pictures.

// An encoded picture of one colour ("PNG", "JPEG" ...).
QByteArray encodedPicture(QSize size, QColor color, const char* format = "PNG");

// Stores the bytes as an object of the server's storage and returns its address (/oss/<key>).
QString putObject(DevServerFixture& server, const QString& key, const QByteArray& bytes,
                  const QByteArray& contentType = "image/png");

// How many requests of the method for exactly this path (no query) the server has received.
int requestCount(DevServerFixture& server, const QString& path, const QString& method = QStringLiteral("GET"));

}  // namespace vontu::test

#pragma once

// The child side of the peer processes of the end-to-end tests: one JSON command per line on
// standard input, one JSON report per line on standard output.

#include <QByteArray>
#include <QJsonObject>
#include <QObject>

#include <functional>

namespace vontu::test {

// Writes one report line and flushes it.
void reportLine(const QJsonObject& event);

// Calls onLine for each line that arrives on standard input, for as long as context lives; the
// end of the input quits the application.
void readCommandLines(QObject* context, std::function<void(const QByteArray& line)> onLine);

}  // namespace vontu::test

/*
 * Writes JSON reports to standard output and cuts standard input into command lines, driven by a
 * socket notifier on the event loop.
 */
#include "support/peer_process_io.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QSocketNotifier>

#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>

namespace vontu::test {

void reportLine(const QJsonObject& event) {
    std::cout << QJsonDocument(event).toJson(QJsonDocument::Compact).toStdString() << std::endl;
}

void readCommandLines(QObject* context, std::function<void(const QByteArray& line)> onLine) {
    auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, context);
    auto pending = std::make_shared<std::string>();
    QObject::connect(input, &QSocketNotifier::activated, context, [pending, onLine = std::move(onLine)] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // Zero is the end of the input, a negative value a read error; an unfinished last line is
        // dropped in both cases.
        if (n <= 0) {
            QCoreApplication::exit(0);
            return;
        }
        // A read can end in the middle of a line: after "a\nb" the line "a" is delivered and "b"
        // waits for its newline.
        pending->append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = pending->find('\n')) != std::string::npos) {
            onLine(QByteArray::fromStdString(pending->substr(0, end)));
            pending->erase(0, end + 1);
        }
    });
}

}  // namespace vontu::test

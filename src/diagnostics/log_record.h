#pragma once

#include "diagnostics/log_tail.h"

#include <QString>
#include <QVariantMap>

#include <optional>

namespace vontu {

// One record the leveled logger accepted. Immutable once built; the data map is implicitly
// shared, so handing the record to the sinks copies no entries.
struct LogRecord {
    qint64 timeUs = 0;  // local wall clock, Unix microseconds (not corrected by the server offset)
    QString level;      // "DEBUG", "INFO", "WARN", "ERROR"
    QString tag;        // "APP", "PULL_LOG", "IM_ENV" …
    QString message;
    std::optional<QVariantMap> data;
    // The rest of the message when it is written out only once read (see LogTail): the whole
    // message is message followed by the tail's text.
    SharedLogTail tail = {};

    QString text() const { return tail ? message + tail->text() : message; }
};

}  // namespace vontu

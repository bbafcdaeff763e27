#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <vector>

namespace vontu {

// One file of a log archive.
struct LogArchiveEntry {
    QString name;  // path inside the archive ("device_info.json", "startup/startup.log")
    QByteArray data;
};

// A gzip-compressed tar stream (ustar headers, regular files of mode 0644 owned by 0:0, all with
// the same modification time), built in memory. Throws std::runtime_error when the archive
// library refuses an entry or cannot be opened.
QByteArray buildTarGz(const std::vector<LogArchiveEntry>& entries, qint64 modifiedAtSecs);

}  // namespace vontu

#pragma once

#include "diagnostics/log_archive.h"

namespace vontu {

// The table of the log-archive module (libvontu_log_archive.so, see platform/program_module.h):
// libarchive and the compression libraries it needs, loaded at the first log pull instead of at
// every start.
struct LogArchiveModule {
    static constexpr const char* kModule = "vontu_log_archive";
    static constexpr const char* kEntry = "vontu_log_archive_module";
    static constexpr int kVersion = 1;

    int version;
    // buildTarGz (log_archive.h).
    QByteArray (*buildTarGz)(const std::vector<LogArchiveEntry>& entries, qint64 modifiedAtSecs);
};

}  // namespace vontu

/*
 * Hands the archive building to a module loaded on demand; when that cannot be opened, the
 * loader's error text becomes the exception's message.
 */
#include "diagnostics/log_archive.h"

#include "diagnostics/log_archive_module.h"
#include "platform/program_module.h"

#include <stdexcept>

namespace vontu {

QByteArray buildTarGz(const std::vector<LogArchiveEntry>& entries, qint64 modifiedAtSecs) {
    QString error;
    const LogArchiveModule* module = programModule<LogArchiveModule>(&error);
    if (!module) throw std::runtime_error("no archive library: " + error.toStdString());
    return module->buildTarGz(entries, modifiedAtSecs);
}

}  // namespace vontu

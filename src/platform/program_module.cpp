#include "platform/program_module.h"

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <mutex>
#include <string>

namespace vontu {

namespace {

struct Opened {
    const void* table = nullptr;
    QString error;
};

// The executable as the kernel started it (links resolved), not as argv[0] names it.
QString executablePath() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    return QString::fromLocal8Bit(buffer, length);
}

// A module is trusted as far as the executable beside it: a regular file that belongs to the
// executable's owner or to root, and that no one but its owner and group may write.
QString refusalOf(const QString& path, const QString& executable) {
    struct stat module {};
    struct stat program {};
    const QByteArray file = QFile::encodeName(path);
    if (stat(file.constData(), &module) != 0) return QStringLiteral("%1 is missing").arg(path);
    if (!S_ISREG(module.st_mode)) return QStringLiteral("%1 is not a regular file").arg(path);
    if (module.st_mode & S_IWOTH) return QStringLiteral("%1 may be written by anyone").arg(path);
    if (stat(QFile::encodeName(executable).constData(), &program) != 0) return QStringLiteral("the program's file is gone");
    if (module.st_uid != 0 && module.st_uid != program.st_uid)
        return QStringLiteral("%1 belongs to another user than the program").arg(path);
    return {};
}

Opened open(const char* module, const char* entry, int version) {
    Opened opened;
    const QString executable = executablePath();
    if (executable.isEmpty()) {
        opened.error = QStringLiteral("the program's own path is unknown");
        return opened;
    }
    const QString path = QFileInfo(executable).absolutePath() + QStringLiteral("/lib") + QLatin1String(module) +
                         QStringLiteral(".so");
    opened.error = refusalOf(path, executable);
    if (!opened.error.isEmpty()) return opened;
    // A path with a slash is opened as it is, without a search.
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        opened.error = QString::fromLocal8Bit(dlerror());
        return opened;
    }
    using Entry = const void* (*)();
    const auto function = reinterpret_cast<Entry>(dlsym(handle, entry));
    if (!function) {
        opened.error = QStringLiteral("%1 has no %2").arg(path, QLatin1String(entry));
        return opened;
    }
    const void* table = function();
    if (!table || *static_cast<const int*>(table) != version) {
        opened.error = QStringLiteral("%1 is of another build (table version %2, expected %3)")
                           .arg(path)
                           .arg(table ? *static_cast<const int*>(table) : -1)
                           .arg(version);
        return opened;
    }
    // The handle stays open for the life of the process: the program keeps the module's code.
    opened.table = table;
    return opened;
}

}  // namespace

namespace detail {

const void* openProgramModule(const char* module, const char* entry, int version, QString* error) {
    // Never destroyed: threads that run on during the process's exit may still ask.
    static auto* mutex = new std::mutex;
    static auto* modules = new std::map<std::string, Opened>;
    std::lock_guard lock(*mutex);
    auto found = modules->find(module);
    if (found == modules->end()) found = modules->emplace(module, open(module, entry, version)).first;
    if (!found->second.table && error) *error = found->second.error;
    return found->second.table;
}

}  // namespace detail

QString programModuleFolder() {
    const QString executable = executablePath();
    return executable.isEmpty() ? QString() : QFileInfo(executable).absolutePath();
}

}  // namespace vontu

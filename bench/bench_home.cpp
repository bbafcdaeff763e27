#include "bench_home.h"

#include "diagnostics/file_sink.h"
#include "platform/connectivity.h"
#include "platform/secret_store.h"

#include <QCoreApplication>
#include <QFile>
#include <QtGlobal>

#include <memory>

namespace vontu::bench {

void useHomeOf(const QString& folder) {
    qputenv("HOME", folder.toUtf8());
    qputenv("XDG_CONFIG_HOME", (folder + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (folder + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CACHE_HOME", (folder + QStringLiteral("/.cache")).toUtf8());
    // The day log writes on its own thread: its last lines must reach the folder before the
    // benchmark's temporary home is removed, which happens after the application has gone.
    qAddPostRoutine([] { FileSink::instance().waitIdle(); });
}

void useTestPlatform() {
    SecretStore::setInstance(std::make_unique<MemorySecretStore>());
    Connectivity::instance().ignoreSystemForTests();
}

long long statusKiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(static_cast<qsizetype>(qstrlen(field))).trimmed().split(' ').front().toLongLong();
    return 0;
}

void resetPeakMemory() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

}  // namespace vontu::bench

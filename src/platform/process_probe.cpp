#include "platform/process_probe.h"

#include <QCoreApplication>
#include <QFileInfo>

#if defined(Q_OS_LINUX)
#include <climits>
#include <unistd.h>
#endif

namespace vontu {

namespace {

#if defined(Q_OS_LINUX)
QString readExeLink(const QByteArray& link) {
    char buffer[PATH_MAX + 1];
    const ssize_t n = ::readlink(link.constData(), buffer, PATH_MAX);
    if (n <= 0) return {};
    QString path = QString::fromLocal8Bit(buffer, static_cast<qsizetype>(n));
    // The file of a running program that was replaced (a rebuild, an update) is shown with this
    // suffix; it is still the same program.
    const QLatin1String deleted(" (deleted)");
    if (path.endsWith(deleted)) path.chop(deleted.size());
    return path;
}
#endif

}  // namespace

QString executableOfProcess(qint64 pid) {
    if (pid <= 0) return {};
#if defined(Q_OS_LINUX)
    return readExeLink("/proc/" + QByteArray::number(pid) + "/exe");
#else
    // Other systems ask their own process interface (on Windows: OpenProcess with limited query
    // rights and QueryFullProcessImageNameW); not built on this platform.
    return {};
#endif
}

bool isInstanceOfThisProgramRunning(qint64 pid) {
    if (pid <= 0) return false;
    if (pid == QCoreApplication::applicationPid()) return true;
    const QString other = executableOfProcess(pid);
    if (other.isEmpty()) return false;
    static const QString self = executableOfProcess(QCoreApplication::applicationPid());
    if (self.isEmpty()) return false;
    return other == self;
}

}  // namespace vontu

/*
 * Picks one private temporary folder per process and hands out subfolders of it; the other folders
 * are plain QStandardPaths lookups. temporary() tries a fixed per-user name, falls back to a
 * random one, and remembers the choice for later calls. Whatever mkdir reports, a fixed-name
 * folder or subfolder is returned only after isPrivateFolder() has examined what is on disk. One
 * mutex guards the remembered choice and the log hook.
 */
#include "platform/standard_folders.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace vontu {

namespace {

std::mutex gMutex;
QString gChosen;  // the private folder in use by this process
std::function<void(const QString&)> gLog;

// Called with gMutex held, which is not recursive: a hook must not call temporary(),
// privateSubfolder() or setLogHook().
void log(const QString& line) {
    if (gLog) {
        gLog(line);
    } else {
        std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    }
}

QString freshPrivateFolder(const QString& base) {
    QByteArray pattern = QFile::encodeName(QDir(base).filePath(QStringLiteral("vontu-%1-XXXXXX").arg(::getuid())));
    // mkdtemp makes the folder 0700 under a name nobody could have taken first.
    if (!::mkdtemp(pattern.data())) {
        log(QStringLiteral("[StandardFolders] cannot make a private temporary folder in %1: %2")
                .arg(base, QString::fromLocal8Bit(std::strerror(errno))));
        return {};
    }
    // mkdtemp has replaced the X's in place, so pattern now holds the real name.
    return QFile::decodeName(pattern);
}

}  // namespace

bool StandardFolders::isPrivateFolder(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    // The mask covers the setuid, setgid and sticky bits too, so 0750 fails and so does 01700.
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 07777) == 0700;
}

QString StandardFolders::temporary() {
    const std::lock_guard lock(gMutex);
    // Checked again on each call: a folder deleted or changed since then is not reused, and the
    // choice starts over.
    if (!gChosen.isEmpty() && isPrivateFolder(gChosen)) return gChosen;
    const QString base = QDir::tempPath();
    const QString wanted = QDir(base).filePath(QStringLiteral("vontu-%1").arg(::getuid()));
    const QByteArray native = QFile::encodeName(wanted);
    // EEXIST is the normal case from the second run on; the check below decides whether that
    // folder will do.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        log(QStringLiteral("[StandardFolders] cannot make %1: %2").arg(wanted, QString::fromLocal8Bit(std::strerror(errno))));
    }
    if (isPrivateFolder(wanted)) {
        gChosen = wanted;
    } else {
        log(QStringLiteral("[StandardFolders] %1 is not a private folder of this user (a link, another owner or "
                           "another mode); using a fresh one")
                .arg(wanted));
        // Empty on failure, so the next call tries the fixed name again.
        gChosen = freshPrivateFolder(base);
    }
    return gChosen;
}

QString StandardFolders::privateSubfolder(const QString& name) {
    const QString root = temporary();
    // The name must be a single path component, so the result lies directly inside root.
    if (root.isEmpty() || name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String("..") ||
        name == QLatin1String("."))
        return {};
    const QString path = QDir(root).filePath(name);
    ::mkdir(QFile::encodeName(path).constData(), 0700);
    return isPrivateFolder(path) ? path : QString();
}

QString StandardFolders::documents() {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString StandardFolders::downloads() {
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

QString StandardFolders::applicationSupport() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

QString StandardFolders::pictures() {
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
}

QString StandardFolders::videos() {
    return QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
}

void StandardFolders::setLogHook(std::function<void(const QString&)> hook) {
    const std::lock_guard lock(gMutex);
    gLog = std::move(hook);
}

void StandardFolders::resetForTests() {
    const std::lock_guard lock(gMutex);
    // Only the memory of the folder goes; the folder stays on disk, and the next temporary() may
    // choose it again.
    gChosen.clear();
    gLog = nullptr;
}

}  // namespace vontu

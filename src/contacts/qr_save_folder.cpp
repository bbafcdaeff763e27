#include "contacts/qr_save_folder.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <unistd.h>

namespace vontu {

QString QrSaveFolder::path() {
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QDir().mkpath(downloads)) return downloads;
    return privateTemporaryFolder();
}

QString QrSaveFolder::filePathFor(const QString& folder, const QString& prefix, qint64 unixMs) {
    return folder + QLatin1Char('/') + prefix + QString::number(unixMs) + QStringLiteral(".png");
}

QString QrSaveFolder::privateTemporaryFolder() {
    // One folder per user: another local user must neither read what is written there nor plant
    // a folder of the same name first.
    const QString folder = QDir::temp().filePath(QStringLiteral("vontu-") + QString::number(getuid()));
    QDir().mkpath(folder);
    QFile dir(folder);
    if (!dir.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) return {};
    const QFileInfo info(folder);
    if (!info.isDir() || info.isSymLink() || info.ownerId() != getuid()) return {};
    return folder;
}

}  // namespace vontu

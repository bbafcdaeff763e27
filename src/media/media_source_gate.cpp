/*
 * Decides whether an address may be opened and in what form. Network addresses are settled by
 * syntax alone and returned as given. A local path is resolved on disk first, and the resolved
 * form, not the address, is what gets compared with the folders and returned.
 */
#include "media/media_source_gate.h"

#include "platform/standard_folders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

namespace vontu {

namespace {

bool insideFolder(const QString& canonicalPath, const QString& folder) {
    if (folder.isEmpty()) return false;
    // The folder is resolved as well, because the path compared with it already has its links
    // resolved; a folder that does not exist resolves to an empty string and contains nothing.
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty()) return false;
    // The added "/" keeps siblings out: with root "/tmp/app", "/tmp/app/x" matches and
    // "/tmp/app2/x" does not.
    return canonicalPath.startsWith(root + QLatin1Char('/'));
}

}  // namespace

bool isInsideProgramFolders(const QString& canonicalPath) {
    return insideFolder(canonicalPath, StandardFolders::temporary()) ||
           insideFolder(canonicalPath, QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
}

std::optional<MediaSource> checkedMediaSource(const QString& address, bool ownPendingRow) {
    if (address.isEmpty()) return std::nullopt;
    if (address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
        address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        const QUrl url(address, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
        return MediaSource{MediaSource::Kind::network, address};
    }
    // A local path is absolute and names no scheme; "file://…" is refused like every other scheme.
    if (!address.startsWith(QLatin1Char('/'))) return std::nullopt;
    const QFileInfo info(address);
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo(canonical).isFile()) return std::nullopt;
    if (!ownPendingRow && !isInsideProgramFolders(canonical)) return std::nullopt;
    return MediaSource{MediaSource::Kind::localFile, canonical};
}

}  // namespace vontu

/*
 * Checks a web address and hands it to the system's browser, or to the opener a test has set.
 */
#include "shell/external_links.h"

#include "diagnostics/app_log.h"

#include <QDesktopServices>

namespace vontu {

namespace {
std::function<bool(const QUrl&)>& testOpener() {
    static std::function<bool(const QUrl&)> opener;
    return opener;
}
}  // namespace

bool isOpenableExternalUrl(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

bool openExternalUrl(const QUrl& url) {
    if (!isOpenableExternalUrl(url)) {
        // The query is left out of the log, as it can carry private values.
        appLog(QStringLiteral("[ExternalLink] refused to open: ") + url.toDisplayString(QUrl::RemoveQuery));
        return false;
    }
    // Placed after the check, so a test's opener receives accepted addresses only.
    if (const auto& opener = testOpener()) return opener(url);
    const bool opened = QDesktopServices::openUrl(url);
    if (!opened) appLog(QStringLiteral("[ExternalLink] the system could not open: ") + url.toDisplayString(QUrl::RemoveQuery));
    return opened;
}

void setExternalUrlOpenerForTests(std::function<bool(const QUrl&)> opener) {
    testOpener() = std::move(opener);
}

}  // namespace vontu

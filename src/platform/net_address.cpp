/*
 * Tells whether a URL would carry plain text off this machine, first by its scheme and then by its
 * host, parsed as an address.
 */
#include "platform/net_address.h"

#include <QHostAddress>

namespace vontu {

bool isLoopbackHost(const QString& host) {
    QString h = host;
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']'))) h = h.mid(1, h.size() - 2);
    if (h.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(h);
    // Names that are no address parse to null and so count as remote.
    return !address.isNull() && address.isLoopback();
}

bool isRemoteCleartext(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("ws")) return false;
    return !isLoopbackHost(url.host());
}

}  // namespace vontu

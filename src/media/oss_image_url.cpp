/*
 * Appends the resize query to addresses that qualify and passes the others through.
 */
#include "media/oss_image_url.h"

#include "platform/build_settings.h"

namespace vontu {

QString ossResizedImageUrl(const QString& address, int size) {
    if (address.isEmpty()) return {};
    if (!address.startsWith(QLatin1String("http"))) return address;
    const QString domain = build::ossPublicDomain();
    // An empty domain would be "contained" in every address.
    if (domain.isEmpty() || !address.contains(domain)) return address;
    // An address that was already resized passes through unchanged, so repeated calls are
    // harmless.
    if (address.contains(QLatin1String("x-oss-process"))) return address;
    // Both %1 take the size: 100 gives w_100,h_100.
    return address + QStringLiteral("?x-oss-process=image/resize,m_fill,w_%1,h_%1/quality,q_80").arg(size);
}

}  // namespace vontu

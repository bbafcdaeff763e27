/*
 * Asks the server whether a newer client exists and turns the loosely typed answer into an
 * AppUpdateInfo, and holds the debug overlay's switch. checkForUpdate turns failures into an empty
 * optional, so callers need no error handling of their own.
 */
#include "settings/app_update.h"

#include "accounts/device_identity.h"
#include "diagnostics/app_log.h"
#include "net/api_client.h"

#include <cmath>

namespace vontu {

namespace {

// Absent, null and non-string values give none, while an empty string is still a value.
std::optional<QString> textOf(const QVariantMap& map, const char* key) {
    const QVariant v = map.value(QLatin1String(key));
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    return v.toString();
}

// Only a real boolean counts: the number 1 or the text "true" reads as false.
bool trueOf(const QVariantMap& map, const char* key) {
    const QVariant v = map.value(QLatin1String(key));
    return v.typeId() == QMetaType::Bool && v.toBool();
}

}  // namespace

AppUpdateInfo AppUpdateInfo::fromMap(const QVariantMap& map) {
    AppUpdateInfo info;
    info.hasUpdate = trueOf(map, "hasUpdate");
    info.forceUpdate = trueOf(map, "forceUpdate");
    info.latestVersion = textOf(map, "latestVersion");
    const QVariant build = map.value(QStringLiteral("buildNumber"));
    if (build.typeId() == QMetaType::Double || build.typeId() == QMetaType::LongLong || build.typeId() == QMetaType::Int) {
        const double d = build.toDouble();
        // Casting a double outside the qint64 range is undefined, so the bound sits just under the
        // maximum of about 9.223e18; NaN and infinity are dropped too. A fraction is cut off:
        // 103.9 gives 103.
        if (std::isfinite(d) && std::fabs(d) < 9.2e18) info.buildNumber = static_cast<qint64>(d);
    }
    info.downloadUrl = textOf(map, "downloadUrl");
    info.releaseNotes = textOf(map, "releaseNotes");
    return info;
}

QCoro::Task<std::optional<AppUpdateInfo>> checkForUpdate(ApiClient* api) {
    ApiClient& client = api ? *api : ApiClient::instance();
    // The query is taken as already encoded: a bare "+" would reach the server as a blank.
    QString version = clientVersion();
    // "1.0.3+103" becomes "1.0.3%2B103".
    version.replace(QLatin1Char('+'), QStringLiteral("%2B"));
    const QVariantMap query{{QStringLiteral("platform"), QStringLiteral("windows")}, {QStringLiteral("version"), version}};
    const QString path = QStringLiteral("/api/open/version/check");
    ApiResult result;
    try {
        result = co_await client.get(path, query);
    } catch (...) {
        co_return std::nullopt;
    }
    // ok() is tested first, so the response is dereferenced only for a successful result.
    if (!result.ok() || result.response->statusCode != 200 || result.data().typeId() != QMetaType::QVariantMap) {
        if (result.error) appLog(QStringLiteral("[Update] version check failed: ") + result.error->message);
        co_return std::nullopt;
    }
    QVariantMap body = result.data().toMap();
    if (body.contains(QStringLiteral("data"))) {
        const QVariant data = body.value(QStringLiteral("data"));
        // A "data" entry that is not a map, null included, means no answer; the outer map is not
        // read in its place.
        if (data.typeId() != QMetaType::QVariantMap) co_return std::nullopt;
        body = data.toMap();
    }
    co_return AppUpdateInfo::fromMap(body);
}

DebugOverlaySwitch& DebugOverlaySwitch::instance() {
    static DebugOverlaySwitch holder;
    return holder;
}

void DebugOverlaySwitch::setVisible(bool visible) {
    if (visible == _visible) return;
    // Stored before the signal, so slots that call visible() get the new value.
    _visible = visible;
    emit visibleChanged(visible);
}

}  // namespace vontu

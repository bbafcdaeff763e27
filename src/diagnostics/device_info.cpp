/*
 * Builds the device snapshot as ordered JSON: program version, system, locale, time zone, network,
 * shortened user id and screen size. collectDeviceInfo gathers the values first, several under a
 * try block of their own so that a failed read costs just its own field, and then writes the keys
 * in a fixed order. The user id comes from the preferences or else from a process-wide callback,
 * which has to be set before a snapshot is taken for its id to appear there.
 */
#include "diagnostics/device_info.h"

#include "accounts/device_identity.h"
#include "diagnostics/app_log.h"
#include "diagnostics/clock_sync.h"
#include "diagnostics/log_time.h"
#include "platform/async.h"
#include "platform/build_settings.h"
#include "platform/clock.h"
#include "platform/preferences.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QLocale>
#include <QNetworkInformation>
#include <QSysInfo>
#include <QWindow>

#include <cmath>

namespace vontu {

namespace {

const QString kPackageId = QStringLiteral("com.morvask.vontumsg");
const QString kUserIdKey = QStringLiteral("userId");

// Built on the first call, so the setter and the reader share one slot whatever the order of
// static initialisation. It starts as an empty function, which tests false.
CurrentUserIdSource& userSource() {
    static CurrentUserIdSource source;
    return source;
}

struct ScreenMetrics {
    double width = 0.0;
    double height = 0.0;
    double pixelRatio = 1.0;
};

// The first window the program shows; its logical size is what the snapshot calls the screen.
ScreenMetrics screenMetrics() {
    ScreenMetrics out;
    // Without a GUI application there are no windows to ask, so the defaults stand: size 0 x 0 at
    // ratio 1.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return out;
    QWindow* first = nullptr;
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
        if (w->isVisible()) {
            first = w;
            break;
        }
    }
    if (!first) return out;
    const double ratio = first->devicePixelRatio();
    // Written as a negation so that NaN is turned away along with zero and negatives; the ratio is
    // a divisor below.
    if (!(ratio > 0)) return out;
    out.pixelRatio = ratio;
    // Rounds to whole physical pixels and goes back to logical units, so the result may be
    // fractional: 333 at ratio 1.25 is 416.25, rounded to 416, which gives 332.8.
    out.width = std::round(first->width() * ratio) / ratio;
    out.height = std::round(first->height() * ratio) / ratio;
    return out;
}

QString currentUserId() {
    QString id;
    try {
        id = Preferences::instance().getString(kUserIdKey).value_or(QString());
        // The callback is asked just when the preference is missing or empty, and its nullopt ends
        // up as an empty id too.
        if (id.isEmpty() && userSource()) id = userSource()().value_or(QString());
    } catch (...) {
        id.clear();
    }
    return shortenId(id);
}

}  // namespace

void setCurrentUserIdSource(CurrentUserIdSource source) {
    userSource() = std::move(source);
}

PackageInfo packageInfo() {
    // The release name is "version+build".
    const QString release = build::release();
    // Splits at the first plus sign: "1.0.3+103" has it at index 5, giving version "1.0.3" and
    // build "103". Without one the whole name is the version and the build stays empty.
    const qsizetype plus = release.indexOf(QLatin1Char('+'));
    PackageInfo info;
    info.version = plus < 0 ? release : release.left(plus);
    info.build = plus < 0 ? QString() : release.mid(plus + 1);
    info.bundleId = kPackageId;
    return info;
}

QStringList currentConnectionKinds() {
    auto* info = QNetworkInformation::instance();
    // Qt has no instance until a backend is loaded, so the first call loads one and later calls
    // reuse it.
    if (!info) {
        if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) return {};
        info = QNetworkInformation::instance();
        if (!info) return {};
    }
    switch (info->reachability()) {
    case QNetworkInformation::Reachability::Unknown: return {};
    case QNetworkInformation::Reachability::Disconnected: return {QStringLiteral("none")};
    // Any reachability short of full internet access still counts as connected, and the medium
    // then names the kind. Just one kind is returned at a time.
    default: break;
    }
    switch (info->transportMedium()) {
    case QNetworkInformation::TransportMedium::Ethernet: return {QStringLiteral("ethernet")};
    case QNetworkInformation::TransportMedium::WiFi: return {QStringLiteral("wifi")};
    case QNetworkInformation::TransportMedium::Cellular: return {QStringLiteral("mobile")};
    case QNetworkInformation::TransportMedium::Bluetooth: return {QStringLiteral("bluetooth")};
    // Also taken when the backend can't tell the medium, since loading it asked for reachability
    // alone.
    default: return {QStringLiteral("other")};
    }
}

QString networkTypeOf(const QStringList& kinds) {
    if (kinds.isEmpty()) return QStringLiteral("unknown");
    QStringList active;
    for (const QString& k : kinds)
        if (k != QLatin1String("none")) active << k;
    // "none" was dropped above, so {"none", "wifi"} gives "wifi", and a list of nothing but "none"
    // ends here. Repeats are not merged: two "wifi" entries count as "mixed".
    if (active.isEmpty()) return QStringLiteral("none");
    if (active.size() > 1) return QStringLiteral("mixed");
    static const QStringList known = {QStringLiteral("wifi"), QStringLiteral("mobile"), QStringLiteral("ethernet"),
                                      QStringLiteral("vpn"), QStringLiteral("bluetooth")};
    return known.contains(active.first()) ? active.first() : QStringLiteral("other");
}

QCoro::Task<OrderedJson> collectDeviceInfo() {
    PackageInfo package;
    try {
        package = packageInfo();
    } catch (...) {
        package = {};
    }
    ScreenMetrics screen;
    try {
        screen = screenMetrics();
    } catch (...) {
        screen = {};
    }
    QString locale;
    try {
        // Qt writes the locale as "en_US"; the snapshot carries "en-US".
        locale = QLocale::system().name().replace(QLatin1Char('_'), QLatin1Char('-'));
    } catch (...) {
        locale.clear();
    }
    const qint64 nowUs = Clock::instance().nowUs();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(nowUs / 1000);
    const QString zoneName = local.timeZoneAbbreviation();
    // The offset holds for this instant, daylight saving included: 19800 seconds give 330, and
    // -12600 give -210.
    const int offsetMinutes = local.offsetFromUtc() / 60;  // truncates toward zero
    QString networkType;
    try {
        networkType = networkTypeOf(currentConnectionKinds());
    } catch (...) {
        networkType = QStringLiteral("unknown");
    }
    const QString userId = currentUserId();
    QString deviceId;
    try {
        deviceId = DeviceId::resolve();
    } catch (...) {
        deviceId.clear();
    }

    OrderedJson out = OrderedJson::object();
    out["os"] = "Windows";
    out["osVersion"] = QSysInfo::prettyProductName().toStdString();
    out["appVersion"] = package.version.toStdString();
    out["appBuild"] = package.build.toStdString();
    out["bundleId"] = package.bundleId.toStdString();
    out["version"] = package.version.toStdString();
    out["build"] = package.build.toStdString();
    out["locale"] = locale.toStdString();
    out["timezone"] = zoneName.toStdString();
    out["timezoneOffsetMinutes"] = offsetMinutes;
    out["userId"] = userId.toStdString();
    out["deviceId"] = deviceId.toStdString();
    out["deviceModel"] = "";
    out["deviceName"] = "";
    out["isPhysicalDevice"] = true;
    out["screenWidth"] = screen.width;
    out["screenHeight"] = screen.height;
    out["pixelRatio"] = screen.pixelRatio;
    out["networkType"] = networkType.toStdString();
    // Uses the clock reading taken above for the zone, whereas snapshotAt reads the clock again
    // once the other values are in.
    out["localTime"] = isoUtcTime(nowUs).toStdString();
    out["serverTimeOffsetMs"] = ClockSync::instance().offsetMs();
    out["monotonicMs"] = ClockSync::instance().monotonicMs();
    out["snapshotAt"] = isoUtcTime(Clock::instance().nowUs()).toStdString();
    co_return out;
}

QCoro::Task<QVariantMap> collectDeviceInfoMap() {
    const OrderedJson info = co_await collectDeviceInfo();
    co_return toVariantMap(info);
}

}  // namespace vontu

/*
 * Builds the values the client reports about itself and settles on one device id. The id is looked
 * up in order: the copy held by the process, the stored preference, a keyed hash of the machine
 * id, and last a host name with a time stamp. A value from the last three passes through
 * normalizeDeviceId before it is kept, and a newly made id is written to the preferences so that
 * later runs find it at the second step.
 */
#include "accounts/device_identity.h"

#include "diagnostics/print_hook.h"
#include "platform/build_settings.h"
#include "platform/clock.h"
#include "platform/preferences.h"

#include <QCryptographicHash>
#include <QHostInfo>
#include <QMessageAuthenticationCode>
#include <QSysInfo>

namespace vontu {

namespace {

const QString kDeviceIdKey = QStringLiteral("device_unique_id");
constexpr int kMaxDeviceIdLength = 100;
constexpr int kLoginFieldLength = 50;

std::optional<QString>& resolvedId() {
    static std::optional<QString> id;
    return id;
}

// The machine id hashed with a key of this application, so that the value sent to the server
// cannot be matched with the machine id other programs see.
QString hashedMachineId() {
    const QByteArray machine = QSysInfo::machineUniqueId();
    // An empty result is the signal on which resolve() turns to the host name; hashing empty input
    // would give a valid-looking id instead.
    if (machine.isEmpty()) return {};
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(machine, QByteArrayLiteral("vontu-device-id-v1"), QCryptographicHash::Sha256)
            .toHex());
}

QString (*gMachineIdSource)() = hashedMachineId;

}  // namespace

QString clientVersion() {
    const QString release = build::release();
    return release.isEmpty() ? QStringLiteral("unknown") : release;
}

QString clientPlatform() {
    return QStringLiteral("windows");
}

QString deviceDisplayName() {
    QString name = QSysInfo::machineHostName();
    if (name.isEmpty()) name = QHostInfo::localHostName();
    if (name.isEmpty()) name = QStringLiteral("Unknown Device");
    return name;
}

QString normalizeDeviceId(const QString& raw) {
    const QString id = raw.trimmed();
    if (id.isEmpty()) return QStringLiteral("unknown-device");
    // The limit counts UTF-16 units: 100 units pass unchanged, while 101 are replaced by 32 hex
    // digits.
    if (id.size() > kMaxDeviceIdLength)
        return QString::fromLatin1(QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Md5).toHex());
    return id;
}

QString DeviceId::resolve() {
    auto& resolved = resolvedId();
    if (resolved) return *resolved;
    auto& prefs = Preferences::instance();
    const auto stored = prefs.getString(kDeviceIdKey);
    if (stored && !stored->isEmpty()) {
        const QString id = normalizeDeviceId(*stored);
        // Writes back only when normalizing altered the stored text, for example when it had
        // spaces around it.
        if (id != *stored) prefs.setString(kDeviceIdKey, id);
        resolved = id;
        return id;
    }
    QString raw = gMachineIdSource();
    if (raw.isEmpty()) {
        printHook(QStringLiteral("[DeviceId] error resolving: machine id unavailable"));
        // The time stamp makes this id differ from run to run, so it stays stable only through the
        // preference written below.
        raw = QHostInfo::localHostName() + QLatin1Char('-') + QString::number(Clock::instance().nowUs());
    }
    const QString id = normalizeDeviceId(raw);
    prefs.setString(kDeviceIdKey, id);
    resolved = id;
    printHook(QStringLiteral("[DeviceId] resolved: ") + id);
    return id;
}

std::optional<QString> DeviceId::cached() {
    return resolvedId();
}

void DeviceId::resetForTests() {
    // Clears the copy in memory but not the preference, so the next resolve() can still find a
    // stored id.
    resolvedId().reset();
    gMachineIdSource = hashedMachineId;
}

void DeviceId::setMachineIdSourceForTests(QString (*source)()) {
    gMachineIdSource = source ? source : hashedMachineId;
}

QString cutTo50(const QString& text) {
    return text.size() <= kLoginFieldLength ? text : text.left(kLoginFieldLength);
}

QString cleanLoginDeviceName(const QString& name) {
    const QString t = name.trimmed();
    return t.isEmpty() ? QStringLiteral("Unknown Device") : cutTo50(t);
}

QString cleanLoginClientVersion(const QString& version) {
    const QString t = version.trimmed();
    return t.isEmpty() ? QStringLiteral("unknown") : cutTo50(t);
}

}  // namespace vontu

#pragma once

#include "diagnostics/ordered_json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace vontu {

// The signed-in user as the link knows it (the "id" of its current user), for the device
// snapshot when the preference "userId" is empty. The start-up wires it; until then there is none.
using CurrentUserIdSource = std::function<std::optional<QString>()>;
void setCurrentUserIdSource(CurrentUserIdSource source);

// What the program says about itself: "1.0.3", "103" and its package identifier.
struct PackageInfo {
    QString version;
    QString build;
    QString bundleId;
};
PackageInfo packageInfo();

// The kinds of the machine's current connections ("wifi", "ethernet", "mobile", "bluetooth",
// "other", or "none" when it has none); empty when the platform cannot tell.
QStringList currentConnectionKinds();
// No kinds at all: "unknown"; only "none": "none"; one kind: that kind (unknown kinds "other");
// several: "mixed".
QString networkTypeOf(const QStringList& kinds);

// The device snapshot: program, system, screen, network and device, with the user id shortened.
// Never fails; whatever cannot be read keeps its fallback. It is written as device_info.json
// into pulled log archives and is the logger's session header.
QCoro::Task<OrderedJson> collectDeviceInfo();
// The same as a map, for the logger's session header (which keeps no key order).
QCoro::Task<QVariantMap> collectDeviceInfoMap();

}  // namespace vontu

#pragma once

#include <QString>

#include <optional>

namespace vontu {

// How the client introduces itself to the server: in the login request, the link's "auth"
// message and the HTTP headers.

// Version name, "+", build number ("1.0.3+103").
QString clientVersion();
// The platform name the server knows this client by.
QString clientPlatform();
// The computer's name, else the local host name, else "Unknown Device".
QString deviceDisplayName();

// The stable device id of this installation, resolved once per process and kept under the
// preference "device_unique_id". The machine id never leaves the process raw: the id derived
// from it is an application-specific hash.
class DeviceId final {
public:
    static QString resolve();
    // The id resolved by this process, or nullopt before the first resolve().
    static std::optional<QString> cached();
    static void resetForTests();
    // Where the machine identifier comes from; tests replace it. An empty result counts as
    // unreadable.
    static void setMachineIdSourceForTests(QString (*source)());
};

// Trimmed; empty gives "unknown-device"; longer than 100 UTF-16 units gives the MD5 hex of its
// UTF-8 bytes.
QString normalizeDeviceId(const QString& raw);

// Clean-ups applied to the login request's fields only.
QString cutTo50(const QString& text);
QString cleanLoginDeviceName(const QString& name);
QString cleanLoginClientVersion(const QString& version);

}  // namespace vontu

#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace vontu {

class ApiClient;

// What the version check answered.
struct AppUpdateInfo {
    bool hasUpdate = false;
    bool forceUpdate = false;
    std::optional<QString> latestVersion;
    std::optional<qint64> buildNumber;
    std::optional<QString> downloadUrl;
    std::optional<QString> releaseNotes;

    // Reads the answer's map (missing flags are false, values of another kind none).
    static AppUpdateInfo fromMap(const QVariantMap& map);
};

// GET "/api/open/version/check" with "platform" "windows" and "version" the client version
// ("1.0.3+103"). Completes with the answer for status 200 and a map body (its "data" map when it
// has one); with none for any other status, body or failure. Never fails.
QCoro::Task<std::optional<AppUpdateInfo>> checkForUpdate(ApiClient* api = nullptr);

// The switch of the hidden debug overlay: false at start, flipped by the home page's seven taps.
class DebugOverlaySwitch final : public QObject {
    Q_OBJECT
public:
    static DebugOverlaySwitch& instance();
    bool visible() const { return _visible; }
    void setVisible(bool visible);
    void toggle() { setVisible(!_visible); }

signals:
    void visibleChanged(bool visible);

private:
    DebugOverlaySwitch() = default;
    bool _visible = false;
};

}  // namespace vontu

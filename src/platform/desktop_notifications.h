#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QDBusConnection;
class QDBusServiceWatcher;

namespace vontu {

// What identifies the program to the desktop's notification service.
struct DesktopNotificationSettings {
    QString appName;
    QString appUserModelId;  // the desktop entry's name
    QString activatorGuid;   // kept for the platforms whose service needs one
};

// The desktop's notifications: a notification has an id of ours, a title, a body and a text
// payload; a tap on it reports the payload. Every operation completes on the main loop and never
// blocks it.
class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    using TapHandler = std::function<void(const QString& payload)>;
    using QObject::QObject;

    // False when the facility cannot show anything for now (it may later).
    virtual QCoro::Task<bool> initialize(DesktopNotificationSettings settings, TapHandler onTap) = 0;
    // False when nothing was shown.
    virtual QCoro::Task<bool> show(int id, QString title, QString body, QString payload) = 0;
};

// The freedesktop notification service ("org.freedesktop.Notifications") on a D-Bus connection.
// The service numbers its notifications itself: its ids map to our payloads, so that the action
// signals it sends to every client only tap ours. Its ids start again when another process takes
// the name, and the map empties then. Calls time out after 5 s.
class BusDesktopNotifications final : public DesktopNotifications {
    Q_OBJECT
public:
    // On the session bus.
    explicit BusDesktopNotifications(QObject* parent = nullptr);
    // On another connection (tests use a bus of their own).
    explicit BusDesktopNotifications(const QDBusConnection& connection, QObject* parent = nullptr);
    ~BusDesktopNotifications() override;

    QCoro::Task<bool> initialize(DesktopNotificationSettings settings, TapHandler onTap) override;
    // False when the bus has no notification service (or no bus is there at all); a service that
    // does not answer in time counts as shown, since it may well have shown it.
    QCoro::Task<bool> show(int id, QString title, QString body, QString payload) override;

    bool isConnected() const;
    // What the service said it can do; nullopt until it answered.
    std::optional<QStringList> capabilities() const { return _capabilities; }
    int trackedCount() const { return static_cast<int>(_payloads.size()); }

    // The body with "&", "<" and ">" escaped, for services that read markup in bodies.
    static QString escapeMarkup(const QString& body);

    static constexpr int kCallTimeoutMs = 5000;
    // Ids kept at most; the oldest go first when a service never reports closing them.
    static constexpr int kMaxTracked = 1000;

private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    QCoro::Task<bool> queryCapabilities();
    void onOwnerChanged();

    QDBusConnection& connection() const;

    // Made at the first use for the session bus.
    mutable std::unique_ptr<QDBusConnection> _connection;
    DesktopNotificationSettings _settings;
    TapHandler _onTap;
    std::optional<QStringList> _capabilities;
    QHash<uint, QString> _payloads;
    QList<uint> _order;  // ids oldest first
    QDBusServiceWatcher* _watcher = nullptr;
    bool _signalsConnected = false;
};

// The tray icon's balloon: the newest message is the one a click on the balloon taps. The tray
// itself belongs to the window; showMessage answers false when there is no tray.
class TrayDesktopNotifications final : public DesktopNotifications {
    Q_OBJECT
public:
    using ShowMessage = std::function<bool(const QString& title, const QString& body)>;
    explicit TrayDesktopNotifications(ShowMessage showMessage, QObject* parent = nullptr);

    QCoro::Task<bool> initialize(DesktopNotificationSettings settings, TapHandler onTap) override;
    QCoro::Task<bool> show(int id, QString title, QString body, QString payload) override;
    // The tray says its balloon was clicked.
    void messageClicked();

private:
    ShowMessage _showMessage;
    TapHandler _onTap;
    QString _latestPayload;
};

// The bus first; when it has no notification service, the tray, with one log line the first time.
// Every message tries the bus again, since the service may start later.
class FallbackDesktopNotifications final : public DesktopNotifications {
    Q_OBJECT
public:
    FallbackDesktopNotifications(std::unique_ptr<DesktopNotifications> primary, std::unique_ptr<DesktopNotifications> fallback,
                                 QObject* parent = nullptr);

    void setLogSink(std::function<void(const QString&)> sink) { _log = std::move(sink); }
    QCoro::Task<bool> initialize(DesktopNotificationSettings settings, TapHandler onTap) override;
    QCoro::Task<bool> show(int id, QString title, QString body, QString payload) override;

    DesktopNotifications* primary() const { return _primary.get(); }
    DesktopNotifications* fallback() const { return _fallback.get(); }

private:
    std::unique_ptr<DesktopNotifications> _primary;
    std::unique_ptr<DesktopNotifications> _fallback;
    std::function<void(const QString&)> _log;
    bool _fellBack = false;
};

// Records what it is asked to show, for the tests of the services above.
class FakeDesktopNotifications final : public DesktopNotifications {
    Q_OBJECT
public:
    struct Shown {
        int id = 0;
        QString title;
        QString body;
        QString payload;
    };
    using DesktopNotifications::DesktopNotifications;

    QCoro::Task<bool> initialize(DesktopNotificationSettings settings, TapHandler onTap) override;
    QCoro::Task<bool> show(int id, QString title, QString body, QString payload) override;
    // A tap on a shown notification.
    void tap(const QString& payload) const;

    std::optional<DesktopNotificationSettings> settings() const { return _settings; }
    int initializeCount() const { return _initializeCount; }
    const QList<Shown>& shown() const { return _shown; }
    void clear() { _shown.clear(); }

private:
    std::optional<DesktopNotificationSettings> _settings;
    TapHandler _onTap;
    int _initializeCount = 0;
    QList<Shown> _shown;
};

}  // namespace vontu

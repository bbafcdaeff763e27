#pragma once

#include <QDBusConnection>
#include <QJsonArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace vontu::test {

// A session bus of the test's own (a dbus-daemon child), so that tests which own the desktop
// notification service's name never meet each other or the desktop's real service.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool isRunning() const { return !_address.isEmpty(); }
    QString address() const { return _address; }
    // A connection of this process to the bus under a name of its own.
    QDBusConnection connect(const QString& name) const;

private:
    QProcess _daemon;
    QString _address;
    QStringList _names;
};

// The notification_recorder program on a bus: what it was asked to show, and the signals a
// notification service sends on command.
class NotificationRecorderProcess {
public:
    struct Options {
        QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")};
        int replyDelayMs = 0;
    };
    NotificationRecorderProcess(const PrivateSessionBus& bus, Options options);
    explicit NotificationRecorderProcess(const PrivateSessionBus& bus) : NotificationRecorderProcess(bus, Options{}) {}
    // On the session bus in force (DBUS_SESSION_BUS_ADDRESS), where the programs under test look
    // for the service too.
    explicit NotificationRecorderProcess(Options options);
    ~NotificationRecorderProcess();

    // Whether it owns the name.
    bool isReady() const { return _ready; }
    QJsonArray records();
    // Emits ActionInvoked(id, key) / NotificationClosed(id, reason) from the service's object.
    void invoke(uint id, const QString& actionKey);
    void close(uint id, uint reason = 2);
    void stop();

private:
    void start(const QProcessEnvironment& environment, const Options& options);

    std::unique_ptr<QProcess> _process;
    QDBusConnection _control;
    bool _ready = false;
};

}  // namespace vontu::test

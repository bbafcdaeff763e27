#pragma once

#include <QDBusContext>
#include <QDBusMessage>
#include <QJsonArray>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace vontu::test {

// A stand-in for the desktop's notification service, owning "org.freedesktop.Notifications" on
// the session bus it was started on. It records every Notify (app name, replaced id, summary,
// body, actions, hints), answers with rising ids, optionally after a delay, and on command emits
// the service's ActionInvoked and NotificationClosed signals. Tests read and drive it through
// the interface "org.vontu.NotificationRecorder" at "/recorder".
class NotificationRecorder final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    NotificationRecorder(QStringList capabilities, int replyDelayMs, QObject* parent = nullptr);

    QJsonArray records() const { return _records; }
    void invoke(uint id, const QString& actionKey);
    void close(uint id, uint reason);

public slots:
    QStringList GetCapabilities();
    QString GetServerInformation(QString& vendor, QString& version, QString& protocolVersion);
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int expireTimeout);
    void CloseNotification(uint id);

private:
    void emitSignal(const QString& name, const QVariantList& arguments);
    void replyLater(const QDBusMessage& reply);

    QStringList _capabilities;
    int _replyDelayMs;
    uint _nextId = 1;
    QJsonArray _records;
};

// The recorder's control face.
class RecorderControl final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.vontu.NotificationRecorder")
public:
    explicit RecorderControl(NotificationRecorder* recorder) : QObject(recorder), _recorder(recorder) {}

public slots:
    // The Notify calls so far as a JSON array of objects.
    QString Records();
    int Count();
    void Invoke(uint id, const QString& actionKey) { _recorder->invoke(id, actionKey); }
    void Close(uint id, uint reason) { _recorder->close(id, reason); }

private:
    NotificationRecorder* _recorder;
};

}  // namespace vontu::test

#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>

namespace vontu {

class WsService;

// The state of the devices page (设备管理): the user's sessions as the server last listed them.
// It talks to the server only over the link: it asks for the list when the page opens, sends the
// terminations, and reloads the list whenever the server confirms one, whoever caused it. A
// termination changes nothing here by itself; a refused one is simply never confirmed.
class DevicesPageState final : public QObject {
    Q_OBJECT
public:
    // What the state needs of the link; defaults() is the process's WsService.
    struct Link {
        std::function<void()> getActiveSessions;
        std::function<void(const QString& sessionId)> terminateSession;
        std::function<void()> terminateAllOtherSessions;
        // Connects the handler to the session event stream; the connection is dropped on close.
        std::function<QMetaObject::Connection(QObject* context, std::function<void(const QVariantMap&)>)> listen;
        static Link of(WsService& ws);
        static Link defaults();
    };

    explicit DevicesPageState(Link link = Link::defaults(), QObject* parent = nullptr);
    ~DevicesPageState() override;

    // Subscribes to the session events, then asks for the list. close() ends the subscription;
    // later answers are not looked at.
    void open();
    void close();
    bool isShown() const { return _shown; }

    const QVariantList& sessions() const { return _sessions; }
    bool isLoading() const { return _isLoading; }
    // Those whose "isCurrent" is exactly true, and all the rest in the server's order.
    QVariantList currentSessions() const;
    QVariantList otherSessions() const;

    void onSessionEvent(const QVariantMap& message);
    // Sends the termination of that session; nothing for a session without an id.
    void terminate(const QVariantMap& session);
    void terminateAllOthers();

    // Texts and rules of the rows.
    static QString deviceNameOf(const QVariantMap& session);  // "Unknown Device" when missing
    static QString platformOf(const QVariantMap& session);    // "unknown" when missing
    static QString platformLabel(const QString& platform);
    enum class PlatformIcon { phone, desktop, web, generic };
    static PlatformIcon platformIcon(const QString& platform);
    // "lastActiveAt" (Unix milliseconds or none) against now, in local time.
    static QString formatLastActive(const QVariant& value, const QDateTime& now);
    // The grey line of another session: the time, then " · " and the address when there is one.
    static QString detailLine(const QVariantMap& session, const QDateTime& now);
    static QString terminateMessage(const QString& deviceName);

signals:
    void changed();

private:
    Link _link;
    QVariantList _sessions;
    bool _isLoading = true;
    bool _shown = false;
    QMetaObject::Connection _subscription;
};

}  // namespace vontu

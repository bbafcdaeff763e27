#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <utility>

namespace vontu {

// The engine's broadcast streams: the signals below. They keep no history and are delivered after
// the emitting step has returned, in emission order: listeners must connect with
// Qt::QueuedConnection, which listen() does for them. Only the engine emits on them.
class WsStreams : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Subscribes fn to one of the streams, delivered from the event loop (never inside dispatch).
    template <typename Signal, typename Fn>
    QMetaObject::Connection listen(Signal signal, const QObject* context, Fn&& fn) {
        return QObject::connect(this, signal, context, std::forward<Fn>(fn), Qt::QueuedConnection);
    }

signals:
    // Messages of the message family, "profile_updated", every "error", "message_deleted_local".
    void syncEventStream(const QVariantMap& message);
    void groupEventStream(const QVariantMap& message);
    void walletEventStream(const QVariantMap& message);
    void sessionEventStream(const QVariantMap& message);
    void pinEventStream(const QVariantMap& message);
    void userInfoStream(const QVariantMap& message);
    // Every message no route took (meeting signals and any type not named elsewhere).
    void eventStream(const QVariantMap& message);
    void callEventStream(const QVariantMap& message);
    // The "data" maps of friend requests and acceptances.
    void friendEventStream(const QVariantMap& data);
    void friendListChangedStream();
    void typingStream(const QVariantMap& data);
    void presenceStream(const QVariantMap& data);
    void momentDeletedStream(const QString& momentId);
    void forceLogoutStream(const QString& reason);
    void authSuccessStream();
    void groupSettingsStream(const QVariantMap& data);
    void groupReadStream(const QVariantMap& data);
    void unackedOnDisconnectStream(const QStringList& clientMessageIds);
    void newDeviceLoginStream(const QVariantMap& data);
};

}  // namespace vontu

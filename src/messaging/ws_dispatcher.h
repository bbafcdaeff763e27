#pragma once

#include "messaging/value_holder.h"
#include "messaging/ws_request_tracker.h"
#include "messaging/ws_router.h"
#include "messaging/ws_types.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace vontu {

class Clock;
class ClockSync;
class LocalDatabase;
class MeetingStatusNotifier;
class StoredSession;
class WsAcknowledgements;
class WsCatchUp;
class WsGapSync;
class WsLink;
class WsOutbox;
class WsRecentEvents;
class WsStoreWriter;
class WsStreams;
struct WsHooks;
struct WsSession;

// Every received frame becomes one message map (large ones parsed on a worker), and its "type"
// decides what happens: link control (pong, the authentication result, forced logouts, server
// errors) is handled here; some types go straight to another subsystem (media keys, meetings,
// the friend list, the remote log pull) or to their stream; message, conversation and group
// events are handed to the store writer first and then, with acknowledgements and in-flight
// bookkeeping, routed onto the topic streams.
class WsDispatcher final : public QObject {
    Q_OBJECT
public:
    // What the dispatcher hands received messages to.
    struct Parts {
        WsLink& link;
        WsOutbox& outbox;
        WsAcknowledgements& acknowledgements;
        WsRecentEvents& recentEvents;
        WsGapSync& gapSync;
        WsStoreWriter& storeWriter;
        WsCatchUp& catchUp;
        LocalDatabase& store;
        WsStreams& streams;
        const WsHooks& hooks;
        // The engine's session: a first profile names its user; a forced logout ends it.
        WsSession& session;
        StoredSession& storedSession;
        ClockSync& clockSync;
        MeetingStatusNotifier& meetings;
        Clock& clock;
    };
    explicit WsDispatcher(Parts parts, QObject* parent = nullptr);

    // Decodes one received frame and dispatches it. generation is the connection generation the
    // frame's socket was bound to: frames of an older socket are dropped. Never fails.
    QCoro::Task<> handleFrame(WsFrame frame, int generation);
    // Acts on one message map by its type. Throws when the message is malformed where it is read;
    // steps already taken stay done.
    void dispatch(const QVariantMap& message);
    // Closes the link for good, clears the stored session and announces the reason.
    QCoro::Task<> forceLogout(QString reason);

    // The signed-in user's profile, from the last "userInfo".
    ValueHolder<std::optional<QVariantMap>>& currentUserNotifier() { return _currentUserNotifier; }
    WsRouter& router() { return _router; }
    WsRequestTracker& requestTracker() { return _requestTracker; }
    int textFramesReceived() const { return _textFramesReceived; }
    int binaryFramesReceived() const { return _binaryFramesReceived; }

private:
    void dispatchMessage(const QVariantMap& message, const QString* description);
    void dispatchBinary(const QByteArray& bytes, std::optional<QVariantMap> decoded, const QString& decodeError,
                        const QString* description);
    void handleAuthSuccess(const QVariantMap& message);
    void handleServerError(const QVariantMap& message);
    void handleFriendAccepted(const QVariantMap& message);
    void handleFriendDeleted(const QVariantMap& message);
    void handleMeetingEnded(const QVariantMap& message);
    void handleEndedMeetingsSync(const QVariantMap& message);
    void handlePullLogCommand(const QVariantMap& message);
    void handleUserInfo(const QVariantMap& message);
    void handleDefaultPath(const QVariant& type, const QVariantMap& message);
    void startForceLogout(const QString& reason);

    Parts _parts;
    WsRouter _router;
    WsRequestTracker _requestTracker;
    ValueHolder<std::optional<QVariantMap>> _currentUserNotifier;
    int _textFramesReceived = 0;
    int _binaryFramesReceived = 0;
    // The head of the last received type's log line: messages of one kind come in runs, and
    // their lines share one head string.
    QString _headType;
    QString _head;
};

}  // namespace vontu

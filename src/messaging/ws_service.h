#pragma once

#include "messaging/gap_detector.h"
#include "messaging/read_point_batcher.h"
#include "messaging/value_holder.h"
#include "messaging/ws_hooks.h"
#include "messaging/ws_request_tracker.h"
#include "messaging/ws_types.h"
#include "platform/async.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <deque>
#include <memory>
#include <optional>

class QWebSocket;

namespace vontu {

class LocalDatabase;
class Timer;

// One received event kept for a chat page that opens a moment later.
struct BufferedWsEvent {
    QString conversationId;
    QVariantMap payload;
    qint64 receivedAt = 0;  // wall clock, Unix ms
};

// The named arguments of a chat send. senderId and replyToJson (the quoted message as JSON text)
// go only into the pending row.
struct ChatSendOptions {
    std::optional<QString> clientMessageId;
    std::optional<QString> replyToMessageId;
    int contentType = 0;
    std::optional<QString> senderId;
    std::optional<QString> replyToJson;
};

// The preference "im_resync_dirty_convs_v1" as a list of texts; nullopt when the key is absent.
std::optional<QStringList> readResyncDirtyConversationIds();

// The one WebSocket link to the IM server. It opens the socket, authenticates with the first
// frame, frames outgoing messages as JSON text or (once the server agreed) as binary WsEnvelopes,
// holds messages back while authentication is pending, keeps the link alive with a ping that also
// measures the round-trip time, reconnects with back-off, decodes every received frame and
// publishes each message on its topic stream.
//
// Everything runs on the main event loop; timers come from the injectable clock.
//
// Streams are the signals below. They keep no history and are delivered after the emitting step
// has returned, in emission order: listeners must connect with Qt::QueuedConnection, which
// listen() does for them. Value holders notify synchronously, and only on change.
class WsService final : public QObject {
    Q_OBJECT
public:
    // The process-wide link, created on first use and never destroyed.
    static WsService& instance();

    // Tests make their own; everything else uses instance().
    explicit WsService(QObject* parent = nullptr);
    ~WsService() override;

    void setHooks(WsHooks hooks) { _hooks = std::move(hooks); }
    WsHooks& hooks() { return _hooks; }

    // Subscribes fn to one of the streams, delivered from the event loop (never inside dispatch).
    template <typename Signal, typename Fn>
    QMetaObject::Connection listen(Signal signal, const QObject* context, Fn&& fn) {
        return QObject::connect(this, signal, context, std::forward<Fn>(fn), Qt::QueuedConnection);
    }

    // ---- The link -------------------------------------------------------------------------------

    // The node service's WebSocket base address. One trailing "/v3" is dropped; a changed address
    // reconnects at once, the same address changes nothing. A plain ws:// address of another
    // machine is refused with a log line (the link carries the token and every message) and the
    // address stays as it was; false then.
    bool setBaseUrl(const QString& url);
    QString wsBaseUrl() const { return _wsBaseUrl; }
    QString wsUrl() const { return _wsUrl; }

    // Opens and authenticates a socket unless one is open or opening. Without a token the stored
    // one is used; without either the socket stays open and unauthenticated.
    QCoro::Task<> connect(std::optional<QString> token = std::nullopt);
    // The one entry through which every component sends a message (its JSON text): written at
    // once, held back while authentication is pending, or dropped without a socket.
    void send(const QString& jsonText);
    // Frames and writes at once, bypassing the queue (authentication, pings, the queue's release).
    void writeFrame(const QString& jsonText);
    static QString describePayload(const QVariantMap& message);

    void startHeartbeat();
    // Clean-up after the socket was lost; a reconnect is scheduled.
    void handleDisconnect();
    void scheduleReconnect();
    // Drops whatever socket there is and connects at once with a fresh back-off.
    void forceReconnectNow();
    // Logout: closes the link; nothing reconnects until resetSession().
    void disconnect();
    // Before a new login: back to the initial state. Does not connect.
    void resetSession();
    void watchConnectivity();
    // The root view hands every change of the application state; Qt::ApplicationActive is the
    // return to the foreground.
    void onAppLifecycleChanged(Qt::ApplicationState state);
    void requestRecentConversations();
    void sendCheckPendingCall();

    // ---- Incoming -------------------------------------------------------------------------------

    // Decodes one received frame and dispatches it. generation is the connection generation the
    // frame's socket was bound to: frames of an older socket are dropped. Never fails.
    QCoro::Task<> handleFrame(WsFrame frame, int generation);
    // Acts on one message map by its type. Throws when the message is malformed where it is read;
    // steps already taken stay done.
    void dispatch(const QVariantMap& message);
    // Closes the link for good, clears the stored session and announces the reason.
    QCoro::Task<> forceLogout(QString reason);
    void releasePendingAuthSuccess();
    // Picks the stream of a message by its type; false when no route took it.
    bool routeEvent(const QString& type, const QVariantMap& message);
    void applyGroupMemberSettings(const QVariantMap& message);
    WsRequestTracker& requestTracker() { return _requestTracker; }

    // ---- Store writer ---------------------------------------------------------------------------

    // The store the engine writes; LocalDatabase::instance() unless a test or a second engine
    // gives its own (it must outlive the service).
    void setStore(LocalDatabase* store) { _store = store; }
    LocalDatabase& store();

    // Starts the store writer for one received event and returns at once. Events of one
    // conversation are applied one after another in arrival order; a failure is logged as
    // "[DB] persist error type=...". A "new_message" is acknowledged only once its row is
    // committed.
    void persistEvent(const QString& type, const QVariantMap& message);
    // Applies one event to the store; completes when its awaited steps have. Throws what a store
    // step or a reading of the event throws.
    QCoro::Task<> applyToStore(QString type, QVariantMap message);
    // Store-writer tasks not finished yet (tests and the catch-up measurement wait for 0).
    int pendingStoreWrites() const { return _pendingStoreWrites; }
    // Catch-up sequences after authentication still running.
    int catchUpsRunning() const { return _catchUpsRunning; }

    // ---- Acknowledgements and read points ------------------------------------------------------

    // Appends an acknowledgement; everything queued within 500 ms of the first goes out together.
    void queueAck(const QVariant& seqId, const QVariant& conversationId);
    void flushAcks();
    // Writes the messages held back while authentication was pending, in order.
    void flushAuthPendingQueue();
    void scheduleReadPoint(const QString& conversationId, qint64 seqId);
    void flushReadPoints();
    // The batcher's send callback: "update_read_point", and this device's stored read point.
    void sendReadPoint(const QString& conversationId, qint64 seqId);
    // Sends every stored read point in chunks of 50; failures are logged, never thrown.
    QCoro::Task<> syncReadPoints(LocalDatabase& database);
    ReadPointBatcher& readPointBatcher() { return _readPointBatcher; }
    qsizetype ackQueueSize() const { return _ackQueue.size(); }

    // ---- Outgoing chat messages and requests ---------------------------------------------------

    // Records the message in flight, writes its pending row, then sends it. Returns at once; the
    // outcome arrives as "message_sent_ack", "message_send_failed" or unackedOnDisconnectStream.
    void sendChatMessage(const QString& conversationId, const QString& content, ChatSendOptions options = {});
    void sendChatMessageWithMentions(const QString& conversationId, const QString& content,
                                     const QString& clientMessageId, const QStringList& mentions,
                                     std::optional<QString> replyToMessageId, ChatSendOptions options = {});
    void requestLatestMessages(const QString& conversationId);
    void requestHistoryBefore(const QString& conversationId, qint64 beforeSeqId, int maxCount = 30);
    void queryPresence(const QString& targetUserId);
    void requestGroupMembers(const QString& conversationId);
    void requestJoinRequests(const QString& conversationId);
    void sendTyping(const QString& conversationId);
    void sendPinMessage(const QString& conversationId, const QString& messageId);
    void sendUnpinMessage(const QString& conversationId, const QString& messageId);
    void terminateSession(const QString& sessionId);
    void terminateAllOtherSessions();
    void notifyFriendListChanged();
    void refreshAfterFriendAccepted();

    // ---- Gap detection, gap sync, background paging, recent events -------------------------------

    GapDetector& gapDetector() { return _gapDetector; }
    // Refills the detector from the store's highest sequence numbers; failures are logged.
    QCoro::Task<> initGapDetector(LocalDatabase& database);
    // Asks for the missing range: a "v3_sync" up to 50 messages, else the newest 50 of it.
    void requestGapSync(const QString& conversationId, qint64 from, qint64 to);
    // A page of catch-up: paced, like every catch-up "v3_sync" (see sendPacedSync).
    void requestV3Sync(const QString& conversationId, qint64 afterSeqId, int limit = 200);
    // Asks for the next page after afterSeqId unless that page (or a later one) was claimed or the
    // conversation hit its page cap; true when a request was sent.
    bool requestBackgroundPage(const QString& conversationId, qint64 afterSeqId, const QString& source);
    void resetBackgroundPaging(const QString& conversationId);
    // Forgets the claims, the page caps and the paced requests (sent or waiting).
    void clearBackgroundPaging();
    // Sends a catch-up "v3_sync" once fewer than a few are unanswered, else queues it.
    void sendPacedSync(const QString& conversationId, const QString& request);
    // A "sync_response" of the conversation arrived: its request no longer counts as unanswered.
    void onPacedSyncAnswered(const QString& conversationId);
    // Frees the place of that request and sends the next waiting; false when it was already free.
    bool releasePacedSync(const QString& conversationId, quint64 ticket);
    // Publishes on syncEventStream, keeping a copy of events that name a conversation for 180 s.
    void emitSyncEvent(const QVariantMap& message);
    void pruneEventBuffer();
    static std::optional<QString> extractConversationId(const QVariantMap& message);
    // Copies of the recent events of the conversation, oldest first.
    QList<QVariantMap> bufferedEventsFor(const QString& conversationId);
    qsizetype eventBufferSize() const { return _eventBuffer.size(); }

    // ---- Synchronisation after authentication --------------------------------------------------

    // Opens the user's store, asks for the profile, sends read points, asks for the conversation
    // list or the changes since the last sync, refills the gap detector, resends what was never
    // acknowledged, warms the store and starts the friend sync.
    QCoro::Task<> onAuthenticated();
    QCoro::Task<> resendPendingMessages(LocalDatabase& database);
    // Fetches on the conversations whose stored messages end below the server's highest number.
    QCoro::Task<> resumeUnfinishedCatchUp(LocalDatabase& database);
    QCoro::Task<> warmCache(LocalDatabase& database);
    QCoro::Task<> syncStaleConversations(QVariantList serverList, LocalDatabase& database);
    QCoro::Task<> prefetchConversations(QVariantList serverList, LocalDatabase& database);

    // ---- State ----------------------------------------------------------------------------------

    ValueHolder<WsStatus>& statusNotifier() { return _statusNotifier; }
    ValueHolder<std::optional<int>>& rttNotifier() { return _rttNotifier; }
    ValueHolder<std::optional<QString>>& nodeIdNotifier() { return _nodeIdNotifier; }
    ValueHolder<std::optional<QVariantMap>>& currentUserNotifier() { return _currentUserNotifier; }

    bool isAuthenticated() const { return _isAuthenticated; }
    // The conversation whose chat page is open; the chat page sets and clears it.
    std::optional<QString> activeConversationId() const { return _activeConversationId; }
    void setActiveConversationId(std::optional<QString> id) { _activeConversationId = std::move(id); }
    bool authSuccessPending() const { return _authSuccessPending; }
    void setAuthSuccessPending(bool pending) { _authSuccessPending = pending; }
    // Client message id -> the chat message as sent.
    QHash<QString, QVariantMap>& inFlight() { return _inFlight; }

    WsProtocol protocol() const { return _protocol; }
    int connectionGeneration() const { return _connectionGeneration; }
    int reconnectAttempts() const { return _reconnectAttempts; }
    bool isManuallyClosed() const { return _manualClose; }
    bool hasChannel() const { return _channel != nullptr; }
    qsizetype authPendingQueueSize() const { return static_cast<qsizetype>(_authPendingQueue.size()); }
    int textFramesReceived() const { return _textFramesReceived; }
    int binaryFramesReceived() const { return _binaryFramesReceived; }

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

private:
    struct OpenResult {
        bool opened = false;
        QString error;
    };

    // The link's teardown steps, shared by the operations that close it.
    void detachChannel(bool closeSink);
    void cancelReconnectTimer();
    void stopHeartbeat();
    void stopAuthTimer();
    void clearLinkValues(bool clearCurrentUser);
    void setStatus(WsStatus status);
    void onHeartbeatTick();
    void onAuthTimeout(int generation);
    void onSocketData(int generation, WsFrame frame);
    void onSocketError(int generation, const QString& error);
    void onSocketDone(int generation);
    void armReconnectTimer(int delayMs);

    // Dispatch cases.
    void dispatchMessage(const QVariantMap& message, const QString* description);
    void handleAuthSuccess(const QVariantMap& message);
    void handleServerError(const QVariantMap& message);
    void handleFriendAccepted(const QVariantMap& message);
    void handleFriendDeleted(const QVariantMap& message);
    void handleMeetingEnded(const QVariantMap& message);
    void handleEndedMeetingsSync(const QVariantMap& message);
    void handlePullLogCommand(const QVariantMap& message);
    void handleUserInfo(const QVariantMap& message);
    void handleDefaultPath(const QVariant& type, const QVariantMap& message);
    QCoro::Task<> refreshFriendsThenNotify();
    QCoro::Task<> persistThenSend(QString clientMessageId, QString content, int contentType, QString conversationId,
                                  QString payload, std::optional<QString> senderId, std::optional<QString> replyToJson);
    void startChatSend(const QString& conversationId, const QString& content, const QStringList* mentions,
                       ChatSendOptions options);
    QCoro::Task<> runStoreWrite(QString lane, QString type, QVariantMap message);
    QCoro::Task<> applySyncResponse(LocalDatabase& db, QVariantMap message);
    QCoro::Task<> applyListResponse(LocalDatabase& db, QVariantMap message);
    QCoro::Task<> applyMemberJoined(LocalDatabase& db, QVariantMap data);
    QCoro::Task<> applyGroupCreated(LocalDatabase& db, QVariantMap data);
    QCoro::Task<> onAuthenticatedSteps();
    void cancelAckTimer();
    void dispatchBinary(const QByteArray& bytes, std::optional<QVariantMap> decoded, const QString& decodeError,
                        const QString* description);

    WsHooks _hooks;

    // Link state.
    QWebSocket* _channel = nullptr;
    QString _wsBaseUrl;
    QString _wsUrl;
    WsProtocol _protocol = WsProtocol::json;
    bool _isAuthenticated = false;
    bool _manualClose = false;
    int _reconnectAttempts = 0;
    int _connectionGeneration = 0;
    std::unique_ptr<Timer> _reconnectTimer;
    std::unique_ptr<Timer> _heartbeatTimer;
    std::unique_ptr<Timer> _authTimer;
    int _missedPongs = 0;
    qint64 _lastActivityMs = 0;
    std::optional<qint64> _pingSentAt;
    std::deque<QString> _authPendingQueue;
    bool _connectivityWatched = false;
    bool _lastOnline = true;
    int _textFramesReceived = 0;
    int _binaryFramesReceived = 0;
    // Completed when the socket of this generation opens or fails to; teardowns complete it too,
    // so that connect() never waits on a socket that is gone.
    std::optional<Completion<OpenResult>> _opening;

    ValueHolder<WsStatus> _statusNotifier{WsStatus::disconnected};
    ValueHolder<std::optional<int>> _rttNotifier;
    ValueHolder<std::optional<QString>> _nodeIdNotifier;
    ValueHolder<std::optional<QVariantMap>> _currentUserNotifier;

    // Shared with the next layers of the engine.
    std::optional<QString> _activeConversationId;
    bool _authSuccessPending = false;
    QHash<QString, QVariantMap> _inFlight;
    WsRequestTracker _requestTracker;
    GapDetector _gapDetector;
    LocalDatabase* _store = nullptr;

    // Acknowledgements.
    QVariantList _ackQueue;
    std::unique_ptr<Timer> _ackTimer;

    // Store writer: one lane per conversation; an event waits for the lane's earlier events.
    struct WriterLane {
        bool busy = false;
        std::deque<Completion<>> waiters;
    };
    QHash<QString, WriterLane> _writerLanes;
    int _pendingStoreWrites = 0;
    int _catchUpsRunning = 0;

    // Background paging: last claimed afterSeqId and pages asked for, per conversation.
    QHash<QString, qint64> _pagingClaims;
    QHash<QString, int> _pagingHops;
    // Catch-up requests: the tickets of those sent and not yet answered, per conversation, and
    // those waiting for one of them to be answered, oldest first.
    struct PacedSync {
        QString conversationId;
        QString request;
    };
    QHash<QString, std::deque<quint64>> _pacedInFlight;
    int _pacedInFlightCount = 0;
    quint64 _nextPacedTicket = 0;
    std::deque<PacedSync> _pacedQueue;
    std::deque<BufferedWsEvent> _eventBuffer;

    // Last: its timers call back into the members above.
    ReadPointBatcher _readPointBatcher;
};

}  // namespace vontu

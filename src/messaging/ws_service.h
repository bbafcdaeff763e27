#pragma once

#include "messaging/value_holder.h"
#include "messaging/ws_acknowledgements.h"
#include "messaging/ws_catch_up.h"
#include "messaging/ws_dispatcher.h"
#include "messaging/ws_gap_sync.h"
#include "messaging/ws_hooks.h"
#include "messaging/ws_link.h"
#include "messaging/ws_outbox.h"
#include "messaging/ws_recent_events.h"
#include "messaging/ws_session.h"
#include "messaging/ws_store_writer.h"
#include "messaging/ws_streams.h"
#include "messaging/ws_types.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace vontu {

class ClockSync;
class Clock;
class Connectivity;
class LocalDatabase;
class MeetingStatusNotifier;
class StoredSession;

// What an engine is built on outside itself. Never null; everything must outlive the engine.
struct WsEnvironment {
    LocalDatabase* store = nullptr;
    StoredSession* storedSession = nullptr;
    Clock* clock = nullptr;
    Connectivity* connectivity = nullptr;
    ClockSync* clockSync = nullptr;
    MeetingStatusNotifier* meetings = nullptr;

    // The process's own: its store, its stored session, the clock in force at each call, the
    // machine's connectivity, its clock offset and its ended meetings.
    static WsEnvironment process();
};

// The messaging engine: the one link to the IM server, everything that is received published on
// the topic streams (the signals of WsStreams) and value holders, and every message that is sent
// going through it. It is the face of a few collaborators, each with one duty:
//
//   WsLink              the socket: connect, authentication, framing, back-off, the queue held
//                       while authentication is pending, connectivity; WsHeartbeat, its silence
//                       rule and round-trip time
//   WsDispatcher        received frames to message maps, and each type to its collaborator or
//                       stream (WsRouter picks the topic stream); forced logouts
//   WsStoreWriter       received events into the user's store, per conversation in order
//   WsAcknowledgements  acknowledgements after commit and read points
//   WsGapSync           gap detection, gap sync, background paging and the pacing of catch-up
//   WsRecentEvents      the recent events a chat page opened late replays
//   WsOutbox            chat messages in flight with their pending rows, and the request builders
//   WsCatchUp           the catch-up after each authentication
//
// The signed-in user comes as a session value (beginSession) instead of from process-wide
// stores, so that several engines with their own users and stores can live in one process.
// Everything runs on the main event loop.
class WsService final : public WsStreams {
    Q_OBJECT
public:
    // The process-wide engine, created on first use and never destroyed.
    static WsService& instance();

    explicit WsService(WsEnvironment environment = WsEnvironment::process(), QObject* parent = nullptr);
    ~WsService() override;

    // Calls into subsystems the engine does not link; src/app/ fills them, tests fill fakes.
    WsHooks& hooks() { return _hooks; }
    void setHooks(WsHooks hooks) { _hooks = std::move(hooks); }

    // ---- The session ----------------------------------------------------------------------------

    // Sign-in: the link is reset (resetSession) and the new user's session taken; connect()
    // follows.
    void beginSession(WsSession session);
    // Logout: the link closes (disconnect) and the session is forgotten.
    void endSession();
    const WsSession& session() const { return _session; }

    // ---- The link -------------------------------------------------------------------------------

    // A plain ws:// address of another machine is refused (false), see WsLink::setBaseUrl.
    bool setBaseUrl(const QString& url) { return _link.setBaseUrl(url); }
    QCoro::Task<> connect(std::optional<QString> token = std::nullopt) { return _link.connect(std::move(token)); }
    // The one entry through which every component sends a message (its JSON text).
    void send(const QString& jsonText) { _link.send(jsonText); }
    void forceReconnectNow() { _link.forceReconnectNow(); }
    void disconnect() { _link.disconnect(); }
    // Before a new login: back to the initial state (queues, in-flight messages and the current
    // user forgotten). Does not connect.
    void resetSession();
    // The root view hands every change of the application state; Qt::ApplicationActive is the
    // return to the foreground.
    void onAppLifecycleChanged(Qt::ApplicationState state);
    void sendCheckPendingCall() { _outbox.sendCheckPendingCall(); }

    ValueHolder<WsStatus>& statusNotifier() { return _link.statusNotifier(); }
    ValueHolder<std::optional<int>>& rttNotifier() { return _link.rttNotifier(); }
    ValueHolder<std::optional<QString>>& nodeIdNotifier() { return _link.nodeIdNotifier(); }
    ValueHolder<std::optional<QVariantMap>>& currentUserNotifier() { return _dispatcher.currentUserNotifier(); }
    bool isAuthenticated() const { return _link.isAuthenticated(); }
    // A socket is open (it may still be authenticating).
    bool hasChannel() const { return _link.hasChannel(); }

    // ---- Incoming -------------------------------------------------------------------------------

    QCoro::Task<> handleFrame(WsFrame frame, int generation) { return _dispatcher.handleFrame(std::move(frame), generation); }
    void dispatch(const QVariantMap& message) { _dispatcher.dispatch(message); }
    QCoro::Task<> forceLogout(QString reason) { return _dispatcher.forceLogout(std::move(reason)); }

    // ---- The chat page --------------------------------------------------------------------------

    // The conversation whose chat page is open; the chat page sets and clears it.
    std::optional<QString> activeConversationId() const { return _activeConversationId; }
    // Tells activeConversationIdChanged, synchronously, when the id differs from the held one.
    void setActiveConversationId(std::optional<QString> id) {
        if (id == _activeConversationId) return;
        _activeConversationId = std::move(id);
        emit activeConversationIdChanged();
    }
    // Completes once the store writer applied the events of the conversation it was handed before
    // this call (see WsStoreWriter::settled): a reader of the store then sees them.
    QCoro::Task<> storeWritesSettled(QString lane) { return _storeWriter.settled(std::move(lane)); }
    void scheduleReadPoint(const QString& conversationId, qint64 seqId) { _acknowledgements.scheduleReadPoint(conversationId, seqId); }
    void flushReadPoints() { _acknowledgements.flushReadPoints(); }
    // The open conversation's sync goes out at once; others wait their turn in the catch-up's pace.
    void requestV3Sync(const QString& conversationId, qint64 afterSeqId, int limit = 200) {
        _gapSync.requestV3Sync(conversationId, afterSeqId, limit, _activeConversationId != conversationId);
    }
    bool requestBackgroundPage(const QString& conversationId, qint64 afterSeqId, const QString& source) {
        return _gapSync.requestBackgroundPage(conversationId, afterSeqId, source);
    }
    void resetBackgroundPaging(const QString& conversationId) { _gapSync.resetBackgroundPaging(conversationId); }
    QList<QVariantMap> bufferedEventsFor(const QString& conversationId) { return _recentEvents.bufferedEventsFor(conversationId); }

    // ---- Outgoing chat messages and requests ---------------------------------------------------

    void sendChatMessage(const QString& conversationId, const QString& content, ChatSendOptions options = {}) {
        _outbox.sendChatMessage(conversationId, content, std::move(options));
    }
    void sendChatMessageWithMentions(const QString& conversationId, const QString& content,
                                     const QString& clientMessageId, const QStringList& mentions,
                                     std::optional<QString> replyToMessageId, ChatSendOptions options = {}) {
        _outbox.sendChatMessageWithMentions(conversationId, content, clientMessageId, mentions,
                                            std::move(replyToMessageId), std::move(options));
    }
    void requestLatestMessages(const QString& conversationId) { _outbox.requestLatestMessages(conversationId); }
    void requestHistoryBefore(const QString& conversationId, qint64 beforeSeqId, int maxCount = 30) {
        _outbox.requestHistoryBefore(conversationId, beforeSeqId, maxCount);
    }
    void queryPresence(const QString& targetUserId) { _outbox.queryPresence(targetUserId); }
    void requestGroupMembers(const QString& conversationId) { _outbox.requestGroupMembers(conversationId); }
    void requestJoinRequests(const QString& conversationId) { _outbox.requestJoinRequests(conversationId); }
    void sendTyping(const QString& conversationId) { _outbox.sendTyping(conversationId); }
    void sendPinMessage(const QString& conversationId, const QString& messageId) {
        _outbox.sendPinMessage(conversationId, messageId);
    }
    void sendUnpinMessage(const QString& conversationId, const QString& messageId) {
        _outbox.sendUnpinMessage(conversationId, messageId);
    }
    void sendMessageRecall(const QString& messageId) { _outbox.sendMessageRecall(messageId); }
    void sendMessageDelete(const QString& messageId, bool forAll) { _outbox.sendMessageDelete(messageId, forAll); }
    void sendMessageForward(const QString& messageId, const QString& toConversationId) {
        _outbox.sendMessageForward(messageId, toConversationId);
    }
    void getActiveSessions() { _outbox.getActiveSessions(); }
    void terminateSession(const QString& sessionId) { _outbox.terminateSession(sessionId); }
    void terminateAllOtherSessions() { _outbox.terminateAllOtherSessions(); }
    void notifyFriendListChanged() { _outbox.notifyFriendListChanged(); }

    // ---- The collaborators ----------------------------------------------------------------------

    // No store write and no catch-up in flight (the store may close).
    bool isIdle() const { return _storeWriter.pendingWrites() == 0 && _catchUp.running() == 0; }
    WsLink& link() { return _link; }
    WsDispatcher& dispatcher() { return _dispatcher; }
    WsStoreWriter& storeWriter() { return _storeWriter; }
    WsAcknowledgements& acknowledgements() { return _acknowledgements; }
    WsGapSync& gapSync() { return _gapSync; }
    WsCatchUp& catchUp() { return _catchUp; }
    WsOutbox& outbox() { return _outbox; }

signals:
    // The conversation open in the chat page changed (emitted inside setActiveConversationId).
    void activeConversationIdChanged();

private:
    void onLinkLost();

    // First: the collaborators below hold references to them.
    WsHooks _hooks;
    WsSession _session;
    std::optional<QString> _activeConversationId;

    WsLink _link;
    WsOutbox _outbox;
    WsAcknowledgements _acknowledgements;
    WsRecentEvents _recentEvents;
    WsGapSync _gapSync;
    WsCatchUp _catchUp;
    WsStoreWriter _storeWriter;
    WsDispatcher _dispatcher;
};

}  // namespace vontu

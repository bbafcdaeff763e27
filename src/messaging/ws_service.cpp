/*
 * The engine is wired together here: the constructor links the collaborators by reference and
 * connects the socket's signals, so that received frames go to the dispatcher and a lost link to
 * onLinkLost. The session methods keep the shared _session in step with the link, and a return to
 * the foreground either reconnects or refreshes. Calls that return tasks are started here without
 * waiting for them.
 */
#include "messaging/ws_service.h"

#include "accounts/stored_session.h"
#include "diagnostics/clock_sync.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/connectivity.h"
#include "rtc/meeting_status_notifier.h"
#include "store/local_database.h"

namespace vontu {

WsEnvironment WsEnvironment::process() {
    return WsEnvironment{&LocalDatabase::instance(), &StoredSession::instance(), &Clock::current(),
                         &Connectivity::instance(),  &ClockSync::instance(),     &MeetingStatusNotifier::instance()};
}

WsService& WsService::instance() {
    static auto* service = new WsService();  // never destroyed: its streams stay open for the process
    return *service;
}

// Members are built in the order of their declaration, not of this list, so a new collaborator
// must be declared after those it takes. The WsStreams base is complete before them, which lets
// *this be passed as the streams. The environment's pointers are dereferenced unchecked, so none
// may be null.
WsService::WsService(WsEnvironment environment, QObject* parent)
    : WsStreams(parent),
      _link(*environment.clock, *environment.connectivity, *environment.storedSession, _session),
      _outbox(_link, *environment.store, *this, _hooks),
      _acknowledgements(_link, *environment.store, *environment.clock),
      _recentEvents(*this, *environment.clock),
      _gapSync(_link, *environment.clock),
      _catchUp(_link, *environment.store, _outbox, _acknowledgements, _gapSync, *this, _hooks, _session,
               *environment.storedSession, *environment.clock),
      _storeWriter(*environment.store, *this, _acknowledgements, _gapSync, _catchUp, _session, _activeConversationId,
                   *environment.clock),
      _dispatcher(WsDispatcher::Parts{.link = _link,
                                      .outbox = _outbox,
                                      .acknowledgements = _acknowledgements,
                                      .recentEvents = _recentEvents,
                                      .gapSync = _gapSync,
                                      .storeWriter = _storeWriter,
                                      .catchUp = _catchUp,
                                      .store = *environment.store,
                                      .streams = *this,
                                      .hooks = _hooks,
                                      .session = _session,
                                      .storedSession = *environment.storedSession,
                                      .clockSync = *environment.clockSync,
                                      .meetings = *environment.meetings,
                                      .clock = *environment.clock}) {
    // Connected in the body, when the dispatcher and the other members the handlers use exist.
    QObject::connect(&_link, &WsLink::frameReceived, this, [this](const WsFrame& frame, int generation) {
        fireAndForget(_dispatcher.handleFrame(frame, generation), QStringLiteral("WsService.handleFrame"));
    });
    QObject::connect(&_link, &WsLink::lost, this, [this] { onLinkLost(); });
}

WsService::~WsService() = default;

void WsService::onLinkLost() {
    // Waiting requests end with this error and ok() false instead of waiting on a socket that is
    // gone.
    _dispatcher.requestTracker().failAll(QStringLiteral("WebSocket disconnected"));
    // Queued acknowledgements stay: the flush after the next "auth_success" sends them.
    _acknowledgements.stopTimers();
    _outbox.reportUnacked();
}

void WsService::beginSession(WsSession session) {
    // The reset does not touch _session, so the previous user's value stays in place until the
    // link and queues are cleared.
    resetSession();
    _session = std::move(session);
}

void WsService::endSession() {
    // The link holds a reference to _session, so it is closed while the session is still filled
    // in.
    _link.disconnect();
    _session = WsSession{};
}

void WsService::resetSession() {
    _link.resetSession();
    _outbox.clearInFlight();
    _acknowledgements.reset();
    _dispatcher.currentUserNotifier().set(std::nullopt);
}

void WsService::onAppLifecycleChanged(Qt::ApplicationState state) {
    // A link closed on purpose stays closed when the application returns to the foreground, and
    // the push hook is not called either.
    if (state != Qt::ApplicationActive || _link.isManuallyClosed()) return;
    // The hook may be unset. When set it runs whatever the state of the socket.
    if (_hooks.pushOnResume) fireAndForget(_hooks.pushOnResume(), QStringLiteral("PushService.onResume"));
    // A socket that is open but still authenticating gets neither branch: it is not restarted, and
    // no requests are sent on it yet.
    if (!_link.hasChannel()) {
        _link.forceReconnectNow();
    } else if (_link.isAuthenticated()) {
        _outbox.sendCheckPendingCall();
        _outbox.requestRecentConversations();
    }
}

}  // namespace vontu

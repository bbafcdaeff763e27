/*
 * Takes an outgoing call from idle to ringing and back to idle when nobody answers in time.
 * startCall fills in the call's fields, switches the state to outgoing, starts the ringtone and
 * the timer and sends the invite over the link; onRingOutEnded stops the ringtone, releases the
 * screen and forgets the target. The state gates both: startCall works only from idle, the timeout
 * only on an outgoing call. Ringtone, screen, camera and page are reached through hooks that
 * setHooks never leaves empty.
 */
#include "rtc/call_service.h"

#include "diagnostics/app_log.h"
#include "messaging/ws_service.h"
#include "platform/clock.h"
#include "platform/preferences.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vontu {

namespace {

void logLine(const QString& text) {
    appLog(QStringLiteral("[CallService] ") + text);
}

CallService::Hooks loggingHooks() {
    CallService::Hooks hooks;
    hooks.startRingtone = [] { logLine(QStringLiteral("ringtone: start")); };
    hooks.stopRingtone = [] { logLine(QStringLiteral("ringtone: stop")); };
    hooks.keepScreenOn = [](bool on) { logLine(on ? QStringLiteral("wake lock: on") : QStringLiteral("wake lock: off")); };
    hooks.loadCameraState = [] { logLine(QStringLiteral("camera state: loaded (front camera, on)")); };
    hooks.showCallPage = [] { logLine(QStringLiteral("call page: shown")); };
    return hooks;
}

// A slot left empty by the caller keeps its logging default.
template <typename Fn>
void fill(Fn& slot, const Fn& fallback) {
    // An empty std::function tests false, and calling one throws std::bad_function_call; the call
    // steps below use the slots unchecked.
    if (!slot) slot = fallback;
}

}  // namespace

QString toString(CallState state) {
    switch (state) {
    case CallState::idle: return QStringLiteral("idle");
    case CallState::outgoing: return QStringLiteral("outgoing");
    case CallState::incoming: return QStringLiteral("incoming");
    case CallState::accepting: return QStringLiteral("accepting");
    case CallState::connecting: return QStringLiteral("connecting");
    case CallState::active: return QStringLiteral("active");
    case CallState::ended: return QStringLiteral("ended");
    }
    // Reached only by a value outside the enumerators; with no default label the compiler can warn
    // about a state that lacks a case.
    return QStringLiteral("idle");
}

CallService& CallService::instance() {
    static CallService* service = new CallService(WsService::instance());  // lives for the whole process
    return *service;
}

CallService::CallService(WsService& ws, QObject* parent) : QObject(parent), _ws(ws), _hooks(loggingHooks()) {}

// Defined here because the header only declares Timer, and destroying the unique_ptr needs the
// complete type.
CallService::~CallService() = default;

void CallService::setHooks(Hooks hooks) {
    const Hooks defaults = loggingHooks();
    fill(hooks.startRingtone, defaults.startRingtone);
    fill(hooks.stopRingtone, defaults.stopRingtone);
    fill(hooks.keepScreenOn, defaults.keepScreenOn);
    fill(hooks.loadCameraState, defaults.loadCameraState);
    fill(hooks.showCallPage, defaults.showCallPage);
    _hooks = std::move(hooks);
}

bool CallService::requestPermissions(bool video) {
    logLine(video ? QStringLiteral("permissions: camera and microphone granted") : QStringLiteral("permissions: microphone granted"));
    return true;
}

void CallService::startCall(const QString& targetUserId, int callType, const QString& name, const QString& avatar) {
    if (state() != CallState::idle || targetUserId.isEmpty()) {
        logLine(QStringLiteral("startCall ignored: state=%1 target=%2").arg(toString(state()), shortenId(targetUserId)));
        return;
    }
    if (const auto stored = Preferences::instance().getString(QStringLiteral("userId"))) ownUserId = *stored;
    const bool video = callType == 1;
    if (!requestPermissions(video)) return;
    _targetUserId = targetUserId;
    // Any type but 1 is stored and sent as 0: a callType of 2 becomes a voice call.
    _callType = video ? 1 : 0;
    peerName = name;
    peerAvatar = avatar;
    if (video) _hooks.loadCameraState();
    // Set after the target, type and peer fields, so code that reacts to outgoing reads this
    // call's values.
    _state.set(CallState::outgoing);
    _hooks.keepScreenOn(true);
    _hooks.startRingtone();
    // A timer of its own for every call, on the clock in force when the call starts.
    _ringOut = std::make_unique<Timer>();
    _ringOut->setSingleShot(true);
    connect(_ringOut.get(), &Timer::timeout, this, &CallService::onRingOutEnded);
    _ringOut->start(kRingOutMs);
    const QJsonObject invite{{QStringLiteral("type"), QStringLiteral("call_invite")},
                             {QStringLiteral("targetUserId"), targetUserId},
                             {QStringLiteral("callType"), _callType}};
    _ws.send(QString::fromUtf8(QJsonDocument(invite).toJson(QJsonDocument::Compact)));
    logLine(QStringLiteral("call_invite sent: target=%1 type=%2").arg(shortenId(targetUserId)).arg(_callType));
    _hooks.showCallPage();
}

void CallService::onRingOutEnded() {
    // A timeout that finds the call in another state must leave it alone.
    if (state() != CallState::outgoing) return;
    logLine(QStringLiteral("no answer within %1 s: call over").arg(kRingOutMs / 1000));
    _hooks.stopRingtone();
    _hooks.keepScreenOn(false);
    _targetUserId.clear();
    // Idle comes last because it lets startCall in again. The timer is kept, being the sender of
    // this signal; the next startCall replaces it.
    _state.set(CallState::idle);
}

}  // namespace vontu

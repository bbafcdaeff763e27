// The points where the link hands received events to the store writer, acknowledgements, gap sync
// and the synchronisation after authentication. Dispatch calls all of them already; the bodies
// marked NEXT ISSUE are filled when those parts of the engine arrive.

#include "messaging/ws_service.h"

#include "diagnostics/app_log.h"
#include "diagnostics/print_hook.h"
#include "messaging/gap_detector.h"
#include "messaging/read_point_batcher.h"

namespace vontu {

void WsService::persistEvent(const QString& type, const QVariantMap& message) {
    // NEXT ISSUE: starts the store writer for the event, not awaited.
    Q_UNUSED(type);
    Q_UNUSED(message);
}

void WsService::emitSyncEvent(const QVariantMap& message) {
    // NEXT ISSUE: the event is also kept in the per-conversation buffer of recent events.
    emit syncEventStream(message);
}

void WsService::queueAck(const QVariant& seqId, const QVariant& conversationId) {
    // NEXT ISSUE: appended to the acknowledgement queue, flushed after 500 ms.
    Q_UNUSED(seqId);
    Q_UNUSED(conversationId);
}

void WsService::flushAcks() {
    // NEXT ISSUE: sends what the acknowledgement queue holds.
}

void WsService::flushAuthPendingQueue() {
    if (_authPendingQueue.empty()) return;
    appLog(QStringLiteral("[WS] flushing %1 queued messages after auth").arg(_authPendingQueue.size()));
    const auto queued = std::exchange(_authPendingQueue, {});
    // Written directly: framed in the protocol just negotiated and never queued again.
    for (const QString& text : queued) writeFrame(text);
}

void WsService::requestGapSync(const QString& conversationId, qint64 from, qint64 to) {
    // NEXT ISSUE: asks the server for the missing range.
    Q_UNUSED(conversationId);
    Q_UNUSED(from);
    Q_UNUSED(to);
}

void WsService::clearBackgroundPaging() {
    // NEXT ISSUE: forgets the background-paging claims and hop counts.
}

QCoro::Task<> WsService::onAuthenticated() {
    // Both before anything is awaited: the dispatcher relies on them right after starting this.
    _isAuthenticated = true;
    _reconnectAttempts = 0;
    // The server keeps no call-notification token for a desktop session.
    if (_hooks.pushOnResume) fireAndForget(_hooks.pushOnResume(), QStringLiteral("PushService.onResume"));
    printHook(QStringLiteral("[Push] WS 连接建立，发送清除 PushKit token 指令"));
    if (_hooks.clearVoipToken) fireAndForget(_hooks.clearVoipToken(), QStringLiteral("PushService.clearVoipToken"));
    // NEXT ISSUE: open the user's store, ask for the profile, sync read points, the conversation
    // list or sync (then authSuccessPending), the gap detector, resend pending messages, warm the
    // store, and finally hooks().startContactSync().
    co_return;
}

void WsService::notifyFriendListChanged() {
    emit friendListChangedStream();
}

void WsService::refreshAfterFriendAccepted() {
    fireAndForget(refreshFriendsThenNotify(), QStringLiteral("FriendApi.refreshFriendList"));
    if (_isAuthenticated) requestRecentConversations();
}

GapCheckResult GapDetector::check(const QString& conversationId, qint64 seqId) {
    // NEXT ISSUE: the highest sequence number per conversation and the gap check.
    Q_UNUSED(conversationId);
    Q_UNUSED(seqId);
    return {};
}

void GapDetector::reset() {}

void ReadPointBatcher::schedule(const QString& conversationId, qint64 seqId) {
    // NEXT ISSUE: debounced per conversation (800 ms), highest value wins.
    Q_UNUSED(conversationId);
    Q_UNUSED(seqId);
}

void ReadPointBatcher::flushAll() {}

void ReadPointBatcher::cancelTimers() {}

}  // namespace vontu

// The chat controller's list: merge, order, failure marks, acknowledgement timers, upload
// progress, notifications and disposal. The opening, the live events, paging and the group
// signals live in the chat_*.cpp files beside this one.
#include "chat/chat_controller.h"

#include "contacts/friend_api.h"
#include "diagnostics/app_log.h"
#include "diagnostics/print_hook.h"
#include "messaging/ws_service.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/preferences.h"
#include "store/local_database.h"

namespace vontu {

namespace {

// Counted from the latest startAckTimer call for a client id, because a new call replaces the
// timer still running.
constexpr int kAckTimeoutMs = 30000;
// The least gap between two progress writes of one row. After a write at 1000 ms, one at 1060 is
// dropped and one at 1100 passes, as 100 is not below the limit.
constexpr qint64 kUploadProgressIntervalMs = 100;

}  // namespace

// Each service falls back on its own, so a caller can replace just the clock and keep the other
// shared instances. The controller owns none of them, and they must outlive it because disposal
// still calls the link.
ChatController::ChatController(QVariantMap conversation, std::optional<qint64> targetSeqId, bool fromNotification,
                               ChatServices services, QObject* parent)
    : QObject(parent),
      _link(services.link ? services.link : &WsService::instance()),
      _store(services.store ? services.store : &LocalDatabase::instance()),
      _friends(services.friends ? services.friends : &FriendApi::instance()),
      _preferences(services.preferences ? services.preferences : &Preferences::instance()),
      _clock(services.clock ? services.clock : &Clock::instance()),
      _conversation(std::move(conversation)),
      _targetSeqId(targetSeqId),
      _fromNotification(fromNotification) {}

// Disposal needs the link, the timers and the connections, so it runs here, while the members
// still exist.
ChatController::~ChatController() {
    if (!_disposed) dispose();
}

qint64 ChatController::nowMs() const {
    return _clock->nowMs();
}

Timer* ChatController::makeTimer(QObject* parent) {
    return new Timer(*_clock, parent);
}

// The result points into _members and _conversation instead of copying them, so it is built for
// one call and not kept. Until the user id is resolved it carries an empty one.
MessageContext ChatController::context() const {
    return MessageContext{_myUserId.value_or(QString()), &_members, &_conversation, nowMs()};
}

QVariantMap ChatController::normaliseStoreRow(const QVariantMap& row) const {
    // The namespace is required: inside the class the plain name finds this one-argument method,
    // which hides the free function.
    return vontu::normaliseStoreRow(row, context());
}

QVariantMap ChatController::normaliseWireMessage(const QVariantMap& payload) const {
    return vontu::normaliseWireMessage(payload, context());
}

// Only type 1 conversations can block; a missing type counts as 0 and never does. A personal mute
// holds even for an owner or admin, while mute-all lets both through.
bool ChatController::isSendingBlocked() const {
    if (asInteger(_conversation.value(QStringLiteral("type")), 0) != 1) return false;
    return _iAmMuted || (_muteAll && !_iAmOwner && !_iAmAdmin);
}

// ---- The list -------------------------------------------------------------------------------------

void ChatController::mergeMessages(const QList<QVariantMap>& incoming) {
    _rows.merge(incoming, ChatRows::Log{[](const QString& line) { printHook(line); }, [](const QString& line) { appLog(line); }});
}

void ChatController::resortMessages() {
    _rows.resort();
}

// Neither reorders nor notifies, so the caller does both afterwards. The index must come from a
// lookup made just before, since a merge or resort can move the row.
void ChatController::markRowFailed(qsizetype index, bool keepTime, bool keepUploadProgress) {
    QVariantMap row = _rows.at(index);
    row.insert(QStringLiteral("sendFailed"), true);
    // Stored as a fixed value: a row that fails while the newest loaded seqId is 120 keeps 120
    // when later messages raise the maximum.
    row.insert(QStringLiteral("failedAtMaxSeqId"), _rows.maxLoadedSeqId());
    if (!keepTime) row.remove(QStringLiteral("time"));
    if (!keepUploadProgress) row.remove(QStringLiteral("uploadProgress"));
    _rows.replace(index, std::move(row));
}

// While the user id is unknown the sender cannot be compared, so the client id alone decides.
// Callers treat a negative result as no such row.
qsizetype ChatController::ownRowOf(const QString& clientMessageId) const {
    if (!_myUserId) return _rows.indexOfClientId(clientMessageId);
    return _rows.indexOfSenderClientId(clientMessageId, *_myUserId);
}

void ChatController::markSendFailed(const QString& clientMessageId) {
    // Written before the disposed check, so a send that fails after the page has closed is still
    // recorded as failed in the store.
    fireAndForget(_store->updatePendingSendStatus(clientMessageId, 1), QStringLiteral("[ChatController] markSendFailed"));
    if (_disposed) return;
    const qsizetype i = ownRowOf(clientMessageId);
    if (i < 0) return;
    markRowFailed(i, false, false);
    resortMessages();
    notifyChanged();
}

// Differs from markSendFailed in keeping the row's upload progress.
void ChatController::markResendFailed(const QString& clientMessageId) {
    fireAndForget(_store->updatePendingSendStatus(clientMessageId, 1), QStringLiteral("[ChatController] markResendFailed"));
    const qsizetype i = ownRowOf(clientMessageId);
    if (i < 0) return;
    markRowFailed(i, false, true);
    resortMessages();
    notifyListeners();
    notifyMessages();
}

void ChatController::cancelAckTimer(const QString& clientMessageId) {
    const QPointer<Timer> timer = _ackTimers.take(clientMessageId);
    // An unknown id or a timer already destroyed yields null, which delete accepts. Deleting at
    // once also ensures the timeout cannot run later.
    delete timer.data();
}

void ChatController::startAckTimer(const QString& clientMessageId) {
    cancelAckTimer(clientMessageId);
    Timer* timer = makeTimer(this);
    timer->setSingleShot(true);
    _ackTimers.insert(clientMessageId, timer);
    QObject::connect(timer, &Timer::timeout, this, [this, timer, clientMessageId] {
        // The entry is removed only if it still holds this timer, so a newer one under the same id
        // stays registered.
        if (_ackTimers.value(clientMessageId) == timer) _ackTimers.remove(clientMessageId);
        // The timer is still emitting its signal here, so its deletion waits for the event loop.
        timer->deleteLater();
        const qsizetype i = ownRowOf(clientMessageId);
        if (i >= 0 && !_rows.pendingAt(i)) return;  // the server's copy came meanwhile
        if (i >= 0) {
            markRowFailed(i, false, true);
            resortMessages();
            notifyListeners();
            notifyMessages();
        }
        // Also reached when the row is not in the list, so the store does not keep the send as
        // waiting.
        fireAndForget(_store->updatePendingSendStatus(clientMessageId, 1), QStringLiteral("[ChatController] ack timeout"));
    });
    timer->start(kAckTimeoutMs);
}

void ChatController::updateUploadProgress(const QString& clientMessageId, double fraction) {
    if (_disposed) return;
    const qint64 now = _clock->monotonicMs();
    const auto stamp = uploadProgressTimes.constFind(clientMessageId);
    // A fraction of 1.0 skips the throttle, so the final state is shown however soon it follows.
    // The monotonic clock keeps changes of the system time out of the interval.
    if (fraction < 1.0 && stamp != uploadProgressTimes.constEnd() && now - *stamp < kUploadProgressIntervalMs) return;
    uploadProgressTimes.insert(clientMessageId, now);
    const qsizetype i = ownRowOf(clientMessageId);
    if (i < 0) return;
    QVariantMap row = _rows.at(i);
    row.insert(QStringLiteral("uploadProgress"), fraction);
    _rows.replace(i, std::move(row));
    notifyChanged();
}

void ChatController::setResendProgress(const QString& clientMessageId, double fraction) {
    const qsizetype i = ownRowOf(clientMessageId);
    if (i < 0) return;
    QVariantMap row = _rows.at(i);
    row.insert(QStringLiteral("uploadProgress"), fraction);
    _rows.replace(i, std::move(row));
    notifyListeners();
    notifyMessages();
}

// The text takes the place of the row's "time" value, which is why clearUploadProgress and
// markRowFailed remove that key.
void ChatController::setPendingStatusText(const QString& clientMessageId, const QString& text) {
    if (_disposed) return;
    const qsizetype i = ownRowOf(clientMessageId);
    if (i < 0) return;
    QVariantMap row = _rows.at(i);
    row.insert(QStringLiteral("time"), text);
    _rows.replace(i, std::move(row));
    notifyChanged();
}

void ChatController::clearUploadProgress(const QString& clientMessageId) {
    if (_disposed) return;
    const qsizetype i = ownRowOf(clientMessageId);
    if (i < 0) return;
    QVariantMap row = _rows.at(i);
    row.remove(QStringLiteral("uploadProgress"));
    row.remove(QStringLiteral("time"));
    _rows.replace(i, std::move(row));
    notifyChanged();
}

void ChatController::updateOwnRow(const QString& clientMessageId, const QVariantMap& changes) {
    if (_disposed) return;
    const qsizetype i = ownRowOf(clientMessageId);
    if (i < 0) return;
    QVariantMap row = _rows.at(i);
    // Given keys overwrite and the others stay; a key cannot be removed this way. The list is not
    // sorted again afterwards.
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) row.insert(it.key(), it.value());
    _rows.replace(i, std::move(row));
    notifyChanged();
}

void ChatController::removeLocalRow(const QString& idOrClientId) {
    _rows.removeIf([&idOrClientId](const QVariantMap& row) {
        return valueText(row.value(QStringLiteral("id"))) == idOrClientId ||
               valueText(row.value(QStringLiteral("clientMessageId"))) == idOrClientId;
    });
    resortMessages();
    notifyListeners();
    notifyMessages();
}

void ChatController::resetAfterHistoryCleared(qint64 clearedBeforeSeqId) {
    // The mark only rises: with 500 held, a call with 300 leaves 500.
    _clearedBeforeSeqId = std::max(_clearedBeforeSeqId, clearedBeforeSeqId);
    _rows.clear();
    _seenMessageIds.clear();
    highlightedMessageId.reset();
    replyTarget.reset();
    _hasMoreBefore = false;
    _loadingMore = false;
    _isLoading = false;
    _awaitingFirstServerPage = false;
    _pendingHistoryConvId.reset();
    mentionActive = false;
    mentionQuery.clear();
    mentionStart = -1;
    mentionedUserIds.clear();
    mentionTexts.clear();
    _conversation.insert(QStringLiteral("lastMessageContent"), QString());
    _conversation.insert(QStringLiteral("lastMessageContentType"), 0);
    _conversation.insert(QStringLiteral("lastMessageTime"), 0);
    _conversation.insert(QStringLiteral("unreadCount"), 0);
    notifyListeners();
    notifyMessages();
}

void ChatController::notifyListeners() {
    if (_disposed) return;
    emit changed();
}

void ChatController::notifyChanged() {
    if (_disposed) return;
    emit changed();
    // Runs after changed(), so a directly connected slot still reads the previous version. If that
    // slot disposes the controller, the version is not raised.
    notifyMessages();
}

void ChatController::notifyMessages() {
    if (_disposed) return;
    // Raised on every call, so holders see a new value even when the number of rows is unchanged.
    const qint64 version = _messagesVersion.value() + 1;
    _messagesVersion.set(version);
    if (!notifyVersionLogged(version)) return;
    // Rows run newest first, so index 0 is the top; an empty list has no such row and logs 0.
    const qint64 topSeq = _rows.isEmpty() ? 0 : _rows.seqAt(0);
    appLog(QStringLiteral("[CHAT_UI] notifyMessages convId=%1 version=%2 count=%3 topSeq=%4 maxLoaded=%5")
               .arg(_conversationId.value_or(QString()))
               .arg(version)
               .arg(_rows.size())
               .arg(topSeq)
               .arg(_rows.maxLoadedSeqId()));
}

void ChatController::toast(const QString& text, AppToastType type) {
    if (_disposed || !_toastSink) return;
    _toastSink(text, type);
}

void ChatController::scheduleReadPoint(qint64 seqId) {
    if (!_conversationId) return;
    _link->scheduleReadPoint(*_conversationId, seqId);
}

// ---- Disposal ---------------------------------------------------------------------------------------

void ChatController::dispose() {
    if (_disposed) return;
    // Set before the steps below, so signals they trigger find the controller disposed and a
    // nested call returns at once.
    _disposed = true;
    _pendingHistoryConvId.reset();
    _link->flushReadPoints();
    // Another chat may already have made itself active; clearing only our own id leaves that one
    // in place.
    if (_conversationId && _link->activeConversationId() == _conversationId) _link->setActiveConversationId(std::nullopt);
    // Connections never made are default ones, for which disconnect simply returns false.
    for (QMetaObject::Connection* c : {&_chatEvents, &_chainEvents, &_authSuccess, &_unacked, &_groupEvents, &_groupRead, &_groupSettings,
                                       &_pinEvents, &_friendList, &_typing, &_presence, &_scrollConnection})
        QObject::disconnect(*c);
    delete _typingResetTimer.data();
    delete _catchUpTimer.data();
    delete _activeSyncTimer.data();
    const auto timers = _ackTimers.values();
    _ackTimers.clear();
    for (const QPointer<Timer>& t : timers) delete t.data();
    voiceRecorder.reset();
    uploadProgressTimes.clear();
    // The cancel functions are dropped without being called, so disposal itself does not stop a
    // running upload.
    uploadCancelTokens.clear();
}

}  // namespace vontu

// Opening a conversation: the subscriptions, the user id, the stored row and messages, the
// restored pending rows, the group's settings or the peer's friendship, and the first server
// fetch the route decision picks.
#include "chat/chat_controller.h"

#include "chat/chat_scroll_position.h"
#include "contacts/friend_api.h"
#include "diagnostics/app_log.h"
#include "diagnostics/print_hook.h"
#include "messaging/ws_service.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/preferences.h"
#include "store/local_database.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vontu {

namespace {

constexpr int kUserInfoWaitMs = 3000;
constexpr int kInitialPageSize = 30;
constexpr int kTargetPageSize = 60;
constexpr int kRecentLimit = 100;

QCoro::Task<QString> awaitText(Completion<QString> done) {
    co_return co_await done;
}

QCoro::Task<> refreshFriends(FriendApi* friends) {
    co_await friends->refreshFriendList();
}

// The quoted message of a pending record, as a map. Empty text, text that is not JSON and JSON
// other than an object, such as [1], all give an invalid QVariant, so a damaged quote does not
// keep the message from being restored.
QVariant replyOfRecord(const QVariant& json) {
    const QString text = valueText(json);
    if (text.isEmpty()) return {};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    return doc.isObject() ? QVariant(doc.object().toVariantMap()) : QVariant();
}

}  // namespace

// The first key holding a non-null value wins, even when that value is empty text: peerId "" with
// peerUserId "42" gives "". Callers therefore test for both none and empty.
std::optional<QString> ChatController::peerId() const {
    for (const char* key : {"peerId", "peerUserId", "peer_user_id"}) {
        const QVariant v = _conversation.value(QLatin1String(key));
        if (v.isValid() && !v.isNull()) return v.toString();
    }
    return std::nullopt;
}

// Drops the earlier connections first, so calling it again does not deliver each signal twice.
void ChatController::subscribePeerSignals() {
    QObject::disconnect(_typing);
    QObject::disconnect(_presence);
    _typing = _link->listen(&WsStreams::typingStream, this, [this](const QVariantMap& data) { onTyping(data); });
    _presence = _link->listen(&WsStreams::presenceStream, this, [this](const QVariantMap& data) { onPresence(data); });
}

// Runs once per controller; a second call returns at once. The steps depend on each other: the
// user id marks restored rows as mine, the conversation row gives the cleared mark and the
// counters, and the route decision needs the stored maximum that the first load leaves. The
// controller can be gone after any co_await, hence the check after each: self first, because
// reading _disposed on a destroyed controller would be invalid.
QCoro::Task<> ChatController::start(ChatScrollPosition* scroll) {
    if (_started || _disposed) co_return;
    _started = true;
    QPointer<ChatController> self(this);
    _pendingHistoryConvId.reset();
    const QString fromConversation = valueText(_conversation.value(QStringLiteral("conversationId")));
    const QString id = !fromConversation.isEmpty() ? fromConversation : valueText(_conversation.value(QStringLiteral("id")));
    if (!id.isEmpty()) _conversationId = id;
    _link->setActiveConversationId(_conversationId);

    // Subscribed before the first co_await, so events that come in while the user id and the
    // conversation row are being read are handled and not lost.
    QObject::disconnect(_chatEvents);
    _chatEvents = _link->listen(&WsStreams::syncEventStream, this, [this](const QVariantMap& event) { onChatEvent(event); });
    // The engine's router puts "chain_updated" on its general stream.
    QObject::disconnect(_chainEvents);
    _chainEvents = _link->listen(&WsStreams::eventStream, this, [this](const QVariantMap& event) {
        if (valueText(event.value(QStringLiteral("type"))) == QLatin1String("chain_updated")) onChatEvent(event);
    });

    appLog(QStringLiteral("[CHAT_INIT] controller start convId=%1 contactId=%2 contactConv=%3 hash=%4")
               .arg(_conversationId.value_or(QString()), valueText(_conversation.value(QStringLiteral("id"))), fromConversation)
               .arg(quintptr(this), 0, 16));

    startCatchUpTimer();
    startActiveSyncTimer();

    co_await resolveMyUserId();
    if (!self || _disposed) co_return;
    co_await loadConversationRow();
    if (!self || _disposed) co_return;
    replayRecentEvents();
    if (_disposed) co_return;

    // 1 is a group, 2 takes neither branch below, and everything else, a missing type included, is
    // handled as a chat with one peer.
    const qint64 type = asInteger(_conversation.value(QStringLiteral("type")), 0);
    if (type == 1 && _conversationId) fireAndForget(_store->clearMentions(*_conversationId), QStringLiteral("[CHAT_INIT] clearMentions"));

    _scroll = scroll;
    if (scroll) _scrollConnection = QObject::connect(scroll, &ChatScrollPosition::changed, this, [this] { onScroll(); });

    if (type == 1) {
        if (_conversationId) {
            co_await loadGroupSettings();
            if (!self || _disposed) co_return;
        }
    } else if (type != 2) {
        const std::optional<QString> peer = peerId();
        if (peer && !peer->isEmpty()) _link->queryPresence(*peer);
        // Awaited, so the messages load after the friendship is settled; when the peer is not in
        // the local list, that includes the server's answer.
        co_await checkFriendStatus(peer);
        if (!self || _disposed) co_return;
        QObject::disconnect(_friendList);
        _friendList = _link->listen(&WsStreams::friendListChangedStream, this, [this, peer] {
            if (!peer) return;
            fireAndForget(checkFriendStatus(peer), QStringLiteral("[FriendCheck]"));
        });
    }

    // A failure in here is logged and the opening goes on, so the page still subscribes, asks the
    // server and ends its loading state.
    try {
        if (_conversationId) {
            QList<QVariantMap> pins = co_await _store->getPinnedMessages(*_conversationId);
            if (!self || _disposed) co_return;
            _pinnedMessages = std::move(pins);
        }
        QObject::disconnect(_pinEvents);
        _pinEvents = _link->listen(&WsStreams::pinEventStream, this, [this](const QVariantMap& event) { onPinEvent(event); });
        if (_conversationId) {
            // Must come before loadInitialMessages, which passes this mark to the store queries;
            // decideFirstFetch uses it for the gaps as well.
            const qint64 cleared = co_await _store->getClearedBeforeSeq(*_conversationId);
            if (!self || _disposed) co_return;
            _clearedBeforeSeqId = cleared;
        }
        co_await loadInitialMessages();
        if (!self || _disposed) co_return;
    } catch (...) {
        if (!self || _disposed) co_return;
        appLog(QStringLiteral("[CHAT_INIT] initial load failed convId=%1 err=%2").arg(_conversationId.value_or(QString()), currentExceptionText()));
    }
    _firstLoadDone = true;
    printHook(QStringLiteral("[chat-init] _loadInitialMessages done, messages.length=%1").arg(_rows.size()));

    subscribeLinkSignals();
    if (_conversationId) decideFirstFetch();
    _isLoading = false;
    notifyListeners();
}

// Tries the preferences, then the link's current user, then waits up to 3 seconds for a userInfo
// message. Only an id from that message is written to the preferences. When the time runs out,
// _myUserId stays as it was and the opening goes on without it.
QCoro::Task<> ChatController::resolveMyUserId() {
    QPointer<ChatController> self(this);
    QString id = _preferences->getString(QStringLiteral("userId")).value_or(QString());
    if (id.isEmpty()) {
        const std::optional<QVariantMap>& user = _link->currentUserNotifier().value();
        if (user) id = valueText(user->value(QStringLiteral("id")));
    }
    if (!id.isEmpty()) {
        _myUserId = id;
        co_return;
    }
    appLog(QStringLiteral("[ChatController] myUserId is null/empty, waiting for userInfo..."));
    try {
        // The listener holds a copy of the completion and completes the same wait. Messages of
        // another type, without a data map or with an empty id leave it waiting.
        Completion<QString> done;
        const QMetaObject::Connection c = _link->listen(&WsStreams::userInfoStream, this, [done](const QVariantMap& message) {
            const QString type = valueText(message.value(QStringLiteral("type")));
            if (type != QLatin1String("userInfo") && type != QLatin1String("userInfo_response")) return;
            const QVariant data = message.value(QStringLiteral("data"));
            if (data.typeId() != QMetaType::QVariantMap) return;
            const QString answer = valueText(data.toMap().value(QStringLiteral("id")));
            if (!answer.isEmpty()) done.complete(answer);
        });
        const std::optional<QString> answer = co_await withTimeout(awaitText(done), kUserInfoWaitMs);
        // Lets the waiting frame end when the time ran out.
        done.complete(QString());
        QObject::disconnect(c);
        if (!self || _disposed) co_return;
        const QString resolved = answer.value_or(QString());
        if (resolved.isEmpty()) co_return;
        _myUserId = resolved;
        appLog(QStringLiteral("[ChatController] myUserId resolved from userInfo: %1").arg(resolved));
        co_await _preferences->setString(QStringLiteral("userId"), resolved);
    } catch (...) {
        appLog(QStringLiteral("[ChatController] userInfo wait failed: %1").arg(currentExceptionText()));
    }
}

// Without an id the counters are zeroed. A failed read or a missing row leaves the fields as they
// were, and the opening goes on.
QCoro::Task<> ChatController::loadConversationRow() {
    QPointer<ChatController> self(this);
    if (!_conversationId) {
        _peerReadSeqId = 0;
        _serverMaxSeqId = 0;
        _unreadCount = 0;
        co_return;
    }
    std::optional<QVariantMap> row;
    try {
        row = co_await _store->getConversation(*_conversationId);
    } catch (...) {
        if (!self) co_return;
        appLog(QStringLiteral("[CHAT_INIT] conversation row failed convId=%1 err=%2").arg(*_conversationId, currentExceptionText()));
    }
    if (!self || _disposed || !row) co_return;
    _serverMaxSeqId = asInteger(row->value(QStringLiteral("server_max_seq_id")), 0);
    _unreadCount = asInteger(row->value(QStringLiteral("unread_count")), 0);
    _peerReadSeqId = asInteger(row->value(QStringLiteral("peer_read_seq_id")), 0);
    // The cleared mark is read again before the first load; already here, so that the recent
    // events replayed next do not show cleared messages for a moment.
    _clearedBeforeSeqId = std::max(_clearedBeforeSeqId, asInteger(row->value(QStringLiteral("cleared_before_seq_id")), 0));
    // Below 1 counts as unset. With my_device_read_seq_id 0, read_seq_id 40 and 5 unread, the
    // anchor becomes 40; with nothing unread, or both points 0, the anchor is not touched.
    qint64 readPoint = asInteger(row->value(QStringLiteral("my_device_read_seq_id")), 0);
    if (readPoint < 1) readPoint = asInteger(row->value(QStringLiteral("read_seq_id")), 0);
    if (_unreadCount > 0 && readPoint > 0) _unreadAnchorSeqId = readPoint;
}

void ChatController::replayRecentEvents() {
    if (!_conversationId || _conversationId->isEmpty()) return;
    const QList<QVariantMap> events = _link->bufferedEventsFor(*_conversationId);
    if (events.isEmpty()) return;
    appLog(QStringLiteral("[chat-init] replaying %1 recent chat events for %2").arg(events.size()).arg(*_conversationId));
    for (const QVariantMap& event : events) {
        // Tested before each event, in case handling the previous one closed the page.
        if (_disposed) return;
        onChatEvent(event);
    }
}

// Needs _conversationId, which it dereferences; start calls it only with one. The settings come
// from the conversation map and the members from the store, and then the link is asked for the
// members too. A failed store read just leaves the list of members empty.
QCoro::Task<> ChatController::loadGroupSettings() {
    QPointer<ChatController> self(this);
    const QVariantMap& c = _conversation;
    // Both flags may come as a camelCase boolean or a snake_case number, and either one turns them
    // on: muteAll false with mute_all 1 still gives a muted group.
    _muteAll = isTrue(c.value(QStringLiteral("muteAll"))) || asInteger(c.value(QStringLiteral("mute_all")), 0) == 1;
    _blockLinks = isTrue(c.value(QStringLiteral("blockLinks"))) || asInteger(c.value(QStringLiteral("block_links")), 0) == 1;
    // A key present with a null value counts as absent, so the other spelling and then the default
    // 1 are tried.
    if (c.contains(QStringLiteral("addFriendMode")) && !c.value(QStringLiteral("addFriendMode")).isNull())
        _addFriendMode = int(asInteger(c.value(QStringLiteral("addFriendMode")), 1));
    else if (c.contains(QStringLiteral("add_friend_mode")) && !c.value(QStringLiteral("add_friend_mode")).isNull())
        _addFriendMode = int(asInteger(c.value(QStringLiteral("add_friend_mode")), 1));
    else
        _addFriendMode = 1;
    _announcement = valueText(c.value(QStringLiteral("announcement")));
    _showAnnouncement = !latestAnnouncementText().isEmpty() && !isTrue(c.value(QStringLiteral("announcementRead")));

    QList<QVariantMap> members;
    try {
        members = co_await _store->getGroupMembers(*_conversationId);
    } catch (...) {
        if (!self) co_return;
        appLog(QStringLiteral("[CHAT_INIT] group members failed convId=%1 err=%2").arg(*_conversationId, currentExceptionText()));
    }
    if (!self || _disposed) co_return;
    for (const QVariantMap& m : members) _members.insert(valueText(m.value(QStringLiteral("user_id"))), m);

    // Listening starts before the members are requested, so that no group event the request causes
    // goes unheard.
    QObject::disconnect(_groupEvents);
    _groupEvents = _link->listen(&WsStreams::groupEventStream, this, [this](const QVariantMap& event) { onGroupEvent(event); });
    _link->requestGroupMembers(*_conversationId);

    // Takes everything as parameters and captures nothing: the coroutine may go on after this
    // method has returned and the closure is gone. Captures would die with the closure, while
    // parameters are kept in the coroutine's frame.
    auto readCache = [](QPointer<ChatController> self, LocalDatabase* store, QString id) -> QCoro::Task<> {
        const QHash<QString, qint64> map = co_await store->getGroupReadCache(id);
        if (!self || self->_disposed) co_return;
        self->_groupReadMap = map;
    };
    fireAndForget(readCache(self, _store, *_conversationId), QStringLiteral("[CHAT_INIT] group read cache"));

    const QVariant muted = c.value(QStringLiteral("mutedMembers"));
    // A QVariant can hold the list as a QVariantList or as a QStringList, which are different
    // types. This line covers the first and gives false for the second, which the next line then
    // decides. Without a user id the result is false.
    _iAmMuted = _myUserId && muted.typeId() == QMetaType::QVariantList && muted.toList().contains(QVariant(*_myUserId));
    if (_myUserId && muted.typeId() == QMetaType::QStringList) _iAmMuted = muted.toStringList().contains(*_myUserId);

    QObject::disconnect(_groupRead);
    QObject::disconnect(_groupSettings);
    _groupRead = _link->listen(&WsStreams::groupReadStream, this, [this](const QVariantMap& data) { onGroupRead(data); });
    _groupSettings = _link->listen(&WsStreams::groupSettingsStream, this, [this](const QVariantMap& data) { onGroupSettings(data); });
}

// Looks in the local friends first, then asks the server, and takes the peer for a friend when
// neither gives a clear answer. The result goes to _isFriend and to the conversation map alike.
// start awaits it once and the friend list stream runs it again without waiting, so peer is taken
// by value to live in the coroutine's frame.
QCoro::Task<> ChatController::checkFriendStatus(std::optional<QString> peer) {
    QPointer<ChatController> self(this);
    const QString peerText = peer.value_or(QStringLiteral("null"));
    appLog(QStringLiteral("[FriendCheck] START peerId=%1, contact.type=%2, contact.keys=[%3]")
               .arg(peerText, valueText(_conversation.value(QStringLiteral("type"))), _conversation.keys().join(QStringLiteral(", "))));
    auto settle = [this](bool isFriend) {
        _isFriend = isFriend;
        _conversation.insert(QStringLiteral("isFriend"), isFriend);
    };
    if (!peer || peer->isEmpty()) {
        appLog(QStringLiteral("[FriendCheck] ABORT: peerId is null or empty, defaulting isFriend=true"));
        settle(true);
        co_return;
    }
    bool found = false;
    try {
        const QList<QVariantMap> friends = co_await _friends->getLocalFriends();
        if (!self || _disposed) co_return;
        appLog(QStringLiteral("[FriendCheck] local friends count=%1").arg(friends.size()));
        for (const QVariantMap& f : friends) {
            const QVariant userId = f.value(QStringLiteral("userId"));
            appLog(QStringLiteral("[FriendCheck]   friend: userId=%1, id=%2").arg(valueText(userId), valueText(f.value(QStringLiteral("id")))));
            // id stands in only when userId is missing or null; an empty userId does not fall
            // back. The loop runs on after a hit, which keeps every friend in the log.
            const QString key = userId.isValid() && !userId.isNull() ? userId.toString() : valueText(f.value(QStringLiteral("id")));
            if (key == *peer) found = true;
        }
    } catch (...) {
        if (!self || _disposed) co_return;
        // A failed local read counts as not found, and the server is asked.
        appLog(QStringLiteral("[FriendCheck] local friends failed: %1").arg(currentExceptionText()));
    }
    appLog(QStringLiteral("[FriendCheck] localFound=%1 for peerId=%2").arg(flagText(found), *peer));
    if (found) {
        settle(true);
        notifyListeners();
        appLog(QStringLiteral("[FriendCheck] RESULT: isFriend=true (local cache hit)"));
        co_return;
    }
    const QVariantMap result = co_await _friends->checkFriend(*peer);
    if (!self || _disposed) co_return;
    const QVariant data = result.value(QStringLiteral("data"));
    appLog(QStringLiteral("[FriendCheck] API checkResult=%1").arg(QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(result)).toJson(QJsonDocument::Compact))));
    appLog(QStringLiteral("[FriendCheck] checkData=%1, type=%2")
               .arg(data.typeId() == QMetaType::QVariantMap
                        ? QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(data.toMap())).toJson(QJsonDocument::Compact))
                        : valueText(data),
                    QString::fromLatin1(data.typeName() ? data.typeName() : "null")));
    // Only a successful answer whose data map does not say that isFriend is true turns the
    // friendship off. A failed call, or data that is missing or not a map, settles on true.
    if (FriendApi::succeeded(result) && data.typeId() == QMetaType::QVariantMap) {
        if (isTrue(data.toMap().value(QStringLiteral("isFriend")))) {
            settle(true);
            // The local list lacked this friend; refreshing it can let a later check be answered
            // without the server.
            fireAndForget(refreshFriends(_friends), QStringLiteral("[FriendCheck] refresh"));
            appLog(QStringLiteral("[FriendCheck] RESULT: isFriend=true (API confirmed)"));
        } else {
            settle(false);
            appLog(QStringLiteral("[FriendCheck] RESULT: isFriend=false (API denied)"));
        }
    } else {
        appLog(QStringLiteral("[FriendCheck] API call failed, defaulting isFriend=true (server validates)"));
        settle(true);
    }
    notifyListeners();
}

// Builds the opening list from the store in two parts, the delivered rows and then the pending
// records, and merges both in one go. Leaves _localMaxFromDb and _storeHoleBelowOpening for
// decideFirstFetch. Returns without a notification when there is nothing to show.
QCoro::Task<> ChatController::loadInitialMessages() {
    QPointer<ChatController> self(this);
    if (!_conversationId) co_return;
    const QString id = *_conversationId;
    // Two statements: GCC 12 ends the temporaries of a co_await inside ?: too early.
    QList<QVariantMap> stored;
    if (_targetSeqId)
        stored = co_await _store->getMessagesAround(id, *_targetSeqId, _clearedBeforeSeqId);
    else
        stored = co_await _store->getMessagesPage(id, kInitialPageSize, std::nullopt, _clearedBeforeSeqId);
    if (!self || _disposed) co_return;
    // Online, the newest page stops at a hole in the store; the opening asks the server for the
    // page below it (decideFirstFetch), and the older stored rows join once the list reaches them.
    _storeHoleBelowOpening.reset();
    if (!_targetSeqId && _link->isAuthenticated()) {
        QList<qint64> seqs;
        seqs.reserve(stored.size());
        for (const QVariantMap& row : stored) seqs.append(asInteger(row.value(QStringLiteral("seq_id")), 0));
        // The rows run from newest to oldest. With seqs 50, 49, 48, 40, 39 three are kept, the
        // hole is 41 to 47, and 40 and 39 are left out of this opening. Offline, or with a target,
        // the page stays whole.
        const qsizetype kept = rowsWithoutHole(seqs, std::nullopt);
        if (kept > 0 && kept < stored.size()) {
            _storeHoleBelowOpening = SeqGap{seqs.at(kept) + 1, seqs.at(kept - 1) - 1};
            stored.resize(kept);
        }
    }
    QList<QVariantMap> collected;
    collected.reserve(stored.size());
    qint64 localMax = 0;
    for (const QVariantMap& row : stored) {
        collected.append(normaliseStoreRow(row));
        localMax = std::max(localMax, asInteger(row.value(QStringLiteral("seq_id")), 0));
    }
    if (!stored.isEmpty()) _awaitingFirstServerPage = false;
    _localMaxFromDb = localMax;

    const QList<QVariantMap> records = co_await _store->getPendingMessages(id);
    if (!self || _disposed) co_return;
    QSet<QString> known;
    for (const QVariantMap& m : collected) {
        const QString cmid = valueText(m.value(QStringLiteral("clientMessageId")));
        // Rows with a real sequence number have been delivered, so a pending record with the same
        // client id is a leftover, which the loop below deletes instead of adding a second row.
        if (!cmid.isEmpty() && asInteger(m.value(QStringLiteral("seqId"))) != kPendingSeqId) known.insert(cmid);
    }
    // Bounds the anchor search to the stored messages, as the loop below appends pending rows to
    // the same list.
    const qsizetype delivered = collected.size();
    QStringList timers;
    for (const QVariantMap& record : records) {
        const QString cmid = valueText(record.value(QStringLiteral("client_message_id")));
        if (known.contains(cmid)) {
            co_await _store->deletePendingMessage(cmid);
            if (!self || _disposed) co_return;
            continue;
        }
        const QString stored_sender = valueText(record.value(QStringLiteral("sender_id")));
        const QString sender = stored_sender.isEmpty() ? _myUserId.value_or(QString()) : stored_sender;
        const QVariant sentAt = record.value(QStringLiteral("sent_at"));
        const qint64 createdAt = isJsonNumber(sentAt) ? asInteger(sentAt) : nowMs();
        qint64 anchor = 0;
        // The anchor is the highest sequence number among the messages no newer than the record.
        // With 10 at 1000, 11 at 2000 and 12 at 3000, a record of 2500 gets 11. One older than all
        // of them finds none and takes _localMaxFromDb, here 12.
        for (qsizetype i = 0; i < delivered; ++i) {
            const QVariantMap& m = collected.at(i);
            if (asInteger(m.value(QStringLiteral("createdAt")), 0) <= createdAt)
                anchor = std::max(anchor, asInteger(m.value(QStringLiteral("seqId")), 0));
        }
        if (anchor < 1) anchor = _localMaxFromDb;
        const bool failed = asInteger(record.value(QStringLiteral("send_status")), 0) == 1;
        QVariantMap row;
        row.insert(QStringLiteral("id"), cmid);
        row.insert(QStringLiteral("clientMessageId"), cmid);
        row.insert(QStringLiteral("text"), record.value(QStringLiteral("content")));
        row.insert(QStringLiteral("contentType"), asInteger(record.value(QStringLiteral("content_type")), 0));
        row.insert(QStringLiteral("senderId"), sender);
        row.insert(QStringLiteral("isMe"), _myUserId && sender == *_myUserId);
        row.insert(QStringLiteral("seqId"), kPendingSeqId);
        row.insert(QStringLiteral("createdAt"), createdAt);
        row.insert(QStringLiteral("failedAtMaxSeqId"), anchor);
        row.insert(QStringLiteral("time"), failed ? QStringLiteral("发送失败") : QStringLiteral("上传中..."));
        row.insert(QStringLiteral("sendFailed"), failed);
        row.insert(QStringLiteral("replyTo"), replyOfRecord(record.value(QStringLiteral("reply_to_json"))));
        collected.append(row);
        // Failed rows wait for no acknowledgement. The other timers start only after the merge,
        // when their rows have been handed to the list.
        if (!failed) timers.append(cmid);
    }
    if (collected.isEmpty()) co_return;
    mergeMessages(collected);
    // The members may have come while the pending records were read, after these rows were named.
    if (!_members.isEmpty()) refreshSenderProfiles();
    // Walks the merged list, not just what was collected here, so rows that were in it before
    // count as seen too.
    for (qsizetype i = 0; i < _rows.size(); ++i) _seenMessageIds.insert(valueText(_rows.at(i).value(QStringLiteral("id"))));
    for (const QString& cmid : timers) startAckTimer(cmid);
    notifyChanged();
}

void ChatController::subscribeLinkSignals() {
    QObject::disconnect(_authSuccess);
    QObject::disconnect(_unacked);
    _authSuccess = _link->listen(&WsStreams::authSuccessStream, this, [this] { onAuthSuccess(); });
    _unacked = _link->listen(&WsStreams::unackedOnDisconnectStream, this,
                             [this](const QStringList& ids) { onUnackedOnDisconnect(ids); });
}

// Picks the first request: the page up to a target that is not loaded, else what the route
// decision asks for. Then, unless the list is in recent history mode, one more request may go out
// for a gap. Needs _conversationId, which it dereferences untested.
void ChatController::decideFirstFetch() {
    const QString id = *_conversationId;
    scheduleReadPoint(_rows.maxLoadedSeqId());
    _pendingHistoryConvId = id;
    // Decided on the store's maximum, as the later requests start from it; the list's own maximum
    // goes to the read point and the log.
    const OpenRouteDecision decision = openRouteDecision(_localMaxFromDb, _serverMaxSeqId, _fromNotification);
    appLog(QStringLiteral("[CHAT_INIT] route decision convId=%1 localMaxFromDb=%2 memMax=%3 serverMax=%4 gap=%5 cachedCount=%6 "
                          "hasTarget=%7 fromNotification=%8")
               .arg(id)
               .arg(_localMaxFromDb)
               .arg(_rows.maxLoadedSeqId())
               .arg(_serverMaxSeqId)
               .arg(decision.gap)
               .arg(_rows.size())
               .arg(flagText(_targetSeqId.has_value()), flagText(_fromNotification)));
    bool targetLoaded = false;
    if (_targetSeqId)
        for (qsizetype i = 0; i < _rows.size() && !targetLoaded; ++i) targetLoaded = _rows.seqAt(i) == *_targetSeqId;
    if (_targetSeqId && !targetLoaded) {
        _targetFetchPending = true;
        // The bound is exclusive, so one is added to get the target itself: for 500 this asks for
        // 60 messages before 501.
        _link->requestHistoryBefore(id, *_targetSeqId + 1, kTargetPageSize);
    } else {
        switch (decision.route) {
        case OpenRoute::recentHistory:
            openRecentHistory();
            break;
        case OpenRoute::recentWithBackfill:
            // Two requests: the newest page to show, and in the background the messages after the
            // stored maximum. openRecentHistory empties the list but leaves _localMaxFromDb, so
            // the background page can still start from it.
            openRecentHistory();
            appLog(QStringLiteral("[IM_SYNC] long offline backfill middle convId=%1 afterSeqId=%2 recentLimit=%3 gap=%4")
                       .arg(id)
                       .arg(_localMaxFromDb)
                       .arg(kRecentLimit)
                       .arg(decision.gap));
            _backgroundPagingHops.reset();
            _link->requestBackgroundPage(id, _localMaxFromDb, QStringLiteral("long_offline_backfill"));
            break;
        case OpenRoute::syncAfterLocal:
            _backgroundPagingHops.reset();
            _link->requestV3Sync(id, _localMaxFromDb, kSyncLimit);
            break;
        case OpenRoute::none:
            break;
        }
    }
    // In this mode the list has been emptied to await the newest page, so there are no rows left
    // to look for gaps between.
    if (_recentHistoryMode) return;
    QList<SeqGap> gaps = findGaps(_clearedBeforeSeqId);
    if (_storeHoleBelowOpening) gaps.append(*_storeHoleBelowOpening);
    if (gaps.isEmpty()) return;
    // One gap is asked for here, the first; the store's hole stands last, so it is taken when the
    // list itself has none. For a gap from 41 to 47 the request is for messages before 48, which
    // includes the upper end.
    const SeqGap first = gaps.first();
    appLog(QStringLiteral("[IM_SYNC] initial load gap detected convId=%1 gapFrom=%2 gapTo=%3 size=%4 totalGaps=%5")
               .arg(id)
               .arg(first.from)
               .arg(first.to)
               .arg(first.to - first.from + 1)
               .arg(gaps.size()));
    _pendingHistoryConvId = id;
    _link->requestHistoryBefore(id, first.to + 1);
}

// Starts over from the server's newest page. The rows leave the list, but nothing is deleted from
// the store here. The flags are set before the notification, so listeners that see the empty list
// find it already awaiting its first page.
void ChatController::openRecentHistory() {
    _recentHistoryMode = true;
    _recentAwaitingFirstPage = true;
    _rows.clear();
    _seenMessageIds.clear();
    notifyChanged();
    _link->requestLatestMessages(*_conversationId);
}

}  // namespace vontu

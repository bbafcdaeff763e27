/*
 * Keeps the conversation list in memory in step with the local database, the server's list
 * answers, live events and the user's own actions. Stored rows are loaded first; the server is
 * asked for a first page when they are missing, and its answers are merged into memory, written to
 * the store and then merged back from there. Revisions decide conflicts: a database read notes the
 * list's revision before it starts, and rows changed or removed after that are not overwritten by
 * it. Coroutines hold a QPointer and check it, and often _disposed, after a suspension before they
 * touch members. The sync and page flags are ended by an answer, an error or a timer.
 */
#include "chat_list/chat_list_controller.h"

#include "accounts/secure_storage.h"
#include "chat_list/chat_list_events.h"
#include "chat_list/conversation_map.h"
#include "contacts/friend_api.h"
#include "diagnostics/app_log.h"
#include "messaging/ws_service.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/preferences.h"
#include "store/local_database.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace vontu {

namespace cm = conversationmap;

namespace {

constexpr int kPageSize = 20;
constexpr int kListTimeoutMs = 15000;
constexpr int kRefreshTimeoutMs = 20000;
constexpr int kConnectTimeoutMs = 15000;
// A page request of its own gets the same patience as the first page.
constexpr int kPageTimeoutMs = 15000;
// Counts unasked-for list requests while the list is empty; a new connection and refresh both
// start the count again.
constexpr int kMaxFallbacks = 3;
// Together with kCatchUpLimit this bounds a catch-up after connecting: at most 50 requests, each
// with a limit of 200.
constexpr int kMaxCatchUpConversations = 50;
constexpr int kCatchUpLimit = 200;

QString boolText(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

// A service left null is replaced by the shared instance. The pointers are not owned here, so a
// passed service must outlive the controller.
ChatListController::ChatListController(ChatListServices services, QObject* parent)
    : QObject(parent),
      _link(services.link ? services.link : &WsService::instance()),
      _store(services.store ? services.store : &LocalDatabase::instance()),
      _friends(services.friends ? services.friends : &FriendApi::instance()),
      _sessionUserId(std::move(services.sessionUserId)),
      _events(std::make_unique<ChatListEvents>(*this)) {}

// dispose may have run earlier; its second call returns at once.
ChatListController::~ChatListController() {
    dispose();
}

std::optional<QString> ChatListController::activeConversationId() const {
    return _link->activeConversationId();
}

QString ChatListController::displayNameOf(const QVariantMap& map) {
    return cm::displayNameOf(map);
}

void ChatListController::send(const QVariantMap& frame) {
    _link->send(QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(frame)).toJson(QJsonDocument::Compact)));
}

// Takes the store's column names, such as mentioned_seq_ids, not the list's keys, such as
// mentionedSeqIds. The write is not awaited, so the list may show a change before it is stored. An
// empty id or an empty set of columns writes nothing, which lets callers pass an empty update.
void ChatListController::writeConversation(const QString& id, const QVariantMap& columns) {
    if (id.isEmpty() || columns.isEmpty()) return;
    fireAndForget(_store->updateConversation(id, columns), QStringLiteral("[ChatList] updateConversation"));
}

// ---- Life ------------------------------------------------------------------------------------------

void ChatListController::init() {
    appLog(QStringLiteral("[ChatList] init | wsConnected=") + boolText(_link->link().hasChannel()) + QStringLiteral(" | wsAuth=") +
           boolText(_link->isAuthenticated()));
    if (!_link->isAuthenticated()) _isSyncing.set(true);
    // Runs beside bootstrap without a fixed order between them. Until the id is known,
    // correctSelfPeerConversations leaves the list alone.
    fireAndForget(loadMyUserId(), QStringLiteral("[ChatList] _loadMyUserId"));
    fireAndForget(bootstrap(), QStringLiteral("[ChatList] bootstrap"));

    _subscriptions << _link->listen(&WsService::authSuccessStream, this, [this] {
        if (!_disposed) fireAndForget(onAuthSuccess(), QStringLiteral("[ChatList] authSuccessStream"));
    });
    // Read before listening, so that the first change has something to compare with. A link
    // connected already at this point brings no change to connected; bootstrap then asks for the
    // list if it is empty.
    _lastWsStatus = _link->statusNotifier().value();
    _subscriptions << _link->statusNotifier().listen(this, [this](WsStatus status) { onWsStatusChanged(status); });
    _subscriptions << _link->listen(&WsService::friendListChangedStream, this, [this] {
        if (_disposed) return;
        appLog(QStringLiteral("[ChatList] friendListChangedStream fired → loadConversations()"));
        loadConversations();
    });
    subscribeSyncEvents();
    _subscriptions << _link->listen(&WsService::groupEventStream, this, [this](const QVariantMap& event) {
        if (!_disposed) _events->onGroupEvent(event);
    });
    _subscriptions << QObject::connect(_store, &LocalDatabase::mentionsClearedStream, this, [this](const QString& id) {
        if (!_disposed) _events->onMentionsCleared(id);
    });
    // The chat page stores the input as the draft when it closes and clears it on sending; on the
    // wide layout the list stands beside the page and shows it at once.
    _subscriptions << QObject::connect(_store, &LocalDatabase::draftSavedStream, this,
                                       [this](const QString& id, const QVariant& draft) {
                                           if (!_disposed) _events->onDraftSaved(id, draft);
                                       });
    // The chat information page stores the pin, the mute and the remark it sends; the server
    // tells only the user's other devices.
    _subscriptions << QObject::connect(_store, &LocalDatabase::conversationColumnsStoredStream, this,
                                       [this](const QString& id, const QVariantMap& columns) {
                                           if (!_disposed) _events->onSettingsStored(id, columns);
                                       });
    // The open conversation shows no unread count, however it was opened.
    _subscriptions << QObject::connect(_link, &WsService::activeConversationIdChanged, this, [this] {
        if (!_disposed) onActiveConversationChanged();
    });
}

void ChatListController::subscribeSyncEvents() {
    // Cutting the former connection first keeps a single listener. This runs in init and again
    // after each authentication, and a second listener would handle every event twice. The handle
    // stays out of _subscriptions because it is replaced, so dispose cuts it separately.
    QObject::disconnect(_syncEvents);
    _syncEvents = _link->listen(&WsService::syncEventStream, this, [this](const QVariantMap& event) {
        if (!_disposed) _events->onChatEvent(event);
    });
}

void ChatListController::dispose() {
    if (_disposed) return;
    // Set before anything is cut: a coroutine still waiting for the store can resume later while
    // the object lives, and finds the flag.
    _disposed = true;
    for (const auto& c : std::as_const(_subscriptions)) QObject::disconnect(c);
    _subscriptions.clear();
    QObject::disconnect(_syncEvents);
    cancelSlot(_timeoutTimer);
    cancelSlot(_pageTimer);
}

// The first source with an id wins: the one passed in, the link's session, the credential store,
// then the preferences. A failing credential store counts as having none, so the preferences are
// still tried.
QCoro::Task<> ChatListController::loadMyUserId() {
    QPointer<ChatListController> self(this);
    QString id = _sessionUserId.isEmpty() ? _link->session().userId : _sessionUserId;
    if (id.isEmpty()) {
        std::optional<QString> stored;
        try {
            stored = co_await SecureStorage::instance().readUserId();
        } catch (...) {
            if (self) appLog(QStringLiteral("[ChatList] _loadMyUserId: credential store failed: ") + currentExceptionText());
        }
        // Checked after the catch as well as after a normal read, because the controller may have
        // gone in either case.
        if (!self) co_return;
        id = stored.value_or(QString());
        if (id.isEmpty()) id = Preferences::instance().getString(QStringLiteral("userId")).value_or(QString());
    }
    _myUserId = id;
    appLog(QStringLiteral("[ChatList] _myUserId=") + id);
}

// The order matters: requestFallback asks the server when the list is empty, which is known only
// after the stored rows have been read.
QCoro::Task<> ChatListController::bootstrap() {
    QPointer<ChatListController> self(this);
    co_await loadLocalConversations();
    if (!self) co_return;
    requestFallback(QStringLiteral("bootstrap"));
}

// ---- Loading --------------------------------------------------------------------------------------

QCoro::Task<> ChatListController::loadLocalConversations() {
    QPointer<ChatListController> self(this);
    // Marks the moment of the read. With 7 noted here, a row changed at revision 9 is newer than
    // the read and keeps its live fields, while one at 7 or below gives way.
    const quint64 issued = _list.revision();
    SqlTable rows;
    try {
        rows = co_await _store->getConversationList();
    } catch (...) {
        if (!self) co_return;
        appLog(QStringLiteral("[DB] Error loading local conversations: ") + currentExceptionText());
        // A failed read leaves the rows held so far and still ends the loading state, which would
        // otherwise never clear here.
        if (!_disposed && _isLoading) {
            _isLoading = false;
            notifyListeners();
        }
        co_return;
    }
    if (!self) co_return;
    appLog(QStringLiteral("[ChatList] loadLocalConversations | count=") + QString::number(rows.rowCount()));
    if (_disposed) co_return;
    // An empty read does not clear the list; rows that came from events or the server stay.
    if (!rows.isEmpty()) {
        // Rows changed by events or actions after the read was issued keep what those changed; a
        // conversation removed meanwhile stays removed, one added meanwhile stays. The rows are
        // the read's rows: their maps are built when something asks for them.
        const auto read = std::make_shared<const StoredConversations>(std::move(rows));
        QList<ConversationRow> listed;
        QList<quint64> revisions;
        listed.reserve(read->rowCount());
        revisions.reserve(read->rowCount());
        for (qsizetype r = 0; r < read->rowCount(); ++r) listed.append(ConversationRow(read, r));
        // 0 marks the rows as not changed live, so a later read may replace them.
        revisions.resize(listed.size(), 0);
        // Every live change and removal hands out a revision: without one since the read was
        // issued, the read's rows are the list.
        if (_list.revision() != issued) {
            QSet<QString> stored;
            stored.reserve(listed.size());
            qsizetype kept = 0;
            for (qsizetype r = 0; r < listed.size(); ++r) {
                ConversationRow row = std::move(listed[r]);
                const QString& id = row.id();
                if (_list.removedAt(id) > issued) continue;
                stored.insert(id);
                const qsizetype held = _list.indexOf(id);
                quint64 revision = 0;
                if (held >= 0 && _list.revisionAt(held) > issued) {
                    // The read row is the base and the held row supplies the fields changed live.
                    // Its revision is carried over, so that another read issued before that change
                    // still treats it as newer.
                    row = ConversationRow(cm::keepLiveFields(row.map(), _list.at(held)));
                    revision = _list.revisionAt(held);
                }
                // Closes gaps in place: kept never exceeds r, so no unread row is overwritten.
                // With A, B, C and B removed, A stays at 0, C moves to 1 and both lists are cut to
                // two.
                listed[kept] = std::move(row);
                revisions[kept] = revision;
                ++kept;
            }
            listed.resize(kept);
            revisions.resize(kept);
            for (qsizetype i = 0; i < _list.size(); ++i) {
                // Adds rows that came in after the read was issued and are not in it. Older held
                // rows missing from the read are dropped here.
                if (_list.revisionAt(i) <= issued || stored.contains(_list.rowAt(i).id())) continue;
                listed.append(_list.rowAt(i));
                revisions.append(_list.revisionAt(i));
            }
        }
        _list.reset(std::move(listed), std::move(revisions));
        _list.sort();
    }
    _isLoading = false;
    notifyListeners();
}

// Asks for the first page and marks the list as syncing. The answer ends that through endSync,
// otherwise the timer does after 15 seconds. Without a channel nothing changes, so no sync is left
// hanging.
void ChatListController::loadConversations() {
    if (!_link->link().hasChannel()) {
        appLog(QStringLiteral("[ChatList] loadConversations SKIPPED: WS not connected"));
        return;
    }
    appLog(QStringLiteral("[ChatList] loadConversations → sending conversation_list request (paginated, limit=20)"));
    _isSyncing.set(true);
    _hasMore = true;
    send({{QStringLiteral("type"), QStringLiteral("v3_conversation_list")}, {QStringLiteral("limit"), kPageSize}});
    armTimeout(kListTimeoutMs, [this] {
        appLog(QStringLiteral("[ChatList] loadConversations TIMEOUT (15s) → isSyncing=false | chats.length=") +
               QString::number(_list.size()));
        _isSyncing.set(false);
        // A sync that timed out counts as done once too, although no row arrived.
        _hasSyncedOnce = true;
    });
}

void ChatListController::loadMoreConversations() {
    // One page at a time: the flag stays set until an answer, a server error or the page timer
    // clears it. An empty list has no last row to continue from.
    if (_isLoadingMore || !_hasMore || !_link->link().hasChannel() || _list.isEmpty()) return;
    // The last row's time is the cursor of the next page. A row without a time gives none, so
    // nothing is sent.
    const QVariant last = _list.at(_list.size() - 1).value(QStringLiteral("lastMessageTime"));
    if (last.isNull()) return;
    const qint64 before = cm::number(last);
    appLog(QStringLiteral("[ChatList] loadMoreConversations → beforeTimestamp=") + QString::number(before));
    _isLoadingMore = true;
    notifyListeners();
    send({{QStringLiteral("type"), QStringLiteral("v3_conversation_list")},
          {QStringLiteral("limit"), kPageSize},
          {QStringLiteral("beforeTimestamp"), before}});
    armPageTimeout();
}

// Clears the answer mark and the attempts, so that the new connection may ask for the list again.
// When the link reports connected, onWsStatusChanged puts its own 15 seconds in place of the 20
// armed here.
void ChatListController::refresh() {
    _hasListResponse = false;
    _fallbackAttempts = 0;
    appLog(QStringLiteral("[ChatList] refresh → 断开连接并重连"));
    _isSyncing.set(true);
    _hasMore = true;
    _link->forceReconnectNow();
    armTimeout(kRefreshTimeoutMs, [this] {
        appLog(QStringLiteral("[ChatList] refresh TIMEOUT (20s) → isSyncing=false"));
        _isSyncing.set(false);
        if (onSyncFinished) onSyncFinished();
    });
}

void ChatListController::onWsStatusChanged(WsStatus status) {
    if (_disposed) return;
    appLog(QStringLiteral("[ChatList] WS status changed: ") + toText(_lastWsStatus) + QStringLiteral(" → ") + toText(status));
    // Acts on the step into connected, not on the state: a repeated connected report does not
    // reset a sync that is running.
    if (_lastWsStatus != WsStatus::connected && status == WsStatus::connected) {
        appLog(QStringLiteral("[ChatList] WS just connected → marking isSyncing, resetting conversation request state"));
        _hasListResponse = false;
        _fallbackAttempts = 0;
        // Allows one catch-up of messages for this connection; settleListResponse uses it up with
        // the first answer it stores.
        _needsBatchSync = true;
        _isSyncing.set(true);
        armTimeout(kConnectTimeoutMs, [this] {
            appLog(QStringLiteral("[ChatList] _onWsStatusChanged sync TIMEOUT (15s)"));
            _isSyncing.set(false);
            _hasSyncedOnce = true;
            // Helps when no list answer came and nothing is held; with rows in the list or an
            // answer received it does nothing.
            requestFallback(QStringLiteral("sync_timeout"));
        });
    } else if (status == WsStatus::disconnected && _isSyncing.value()) {
        appLog(QStringLiteral("[ChatList] WS disconnected → clearing isSyncing"));
        cancelSlot(_timeoutTimer);
        // A dropped connection brings no answer, so the sync ends here instead of waiting for its
        // timer.
        _isSyncing.set(false);
    }
    _lastWsStatus = status;
    // Tried on each status change, since the channel may be there before the status says
    // connected. It does nothing while there is no channel or nothing waits.
    flushUnsentSettings();
}

void ChatListController::requestFallback(const QString& reason) {
    if (_disposed || _hasListResponse || !_list.isEmpty() || !_link->link().hasChannel()) return;
    // The attempt is counted before sending, whether or not an answer follows. The third call logs
    // 3/3 and sends; a fourth only logs, until the count is reset.
    if (_fallbackAttempts < kMaxFallbacks) {
        ++_fallbackAttempts;
        appLog(QStringLiteral("[ChatList] ") + reason + QStringLiteral(" fallback → local empty, requesting conversation_list (attempt ") +
               QString::number(_fallbackAttempts) + QStringLiteral("/") + QString::number(kMaxFallbacks) + QStringLiteral(")"));
        loadConversations();
        return;
    }
    appLog(QStringLiteral("[ChatList] ") + reason + QStringLiteral(" fallback → max retries (") + QString::number(kMaxFallbacks) +
           QStringLiteral(") reached, skipping conversation_list request"));
}

// Joins the event stream before the slow read, so that events during the read reach the list.
// Their rows get newer revisions, which loadLocalConversations respects.
QCoro::Task<> ChatListController::onAuthSuccess() {
    QPointer<ChatListController> self(this);
    appLog(QStringLiteral("[ChatList] authSuccessStream fired → re-subscribe + reload"));
    subscribeSyncEvents();
    co_await loadLocalConversations();
    if (!self || _disposed) co_return;
    requestFallback(QStringLiteral("auth_success"));
}

void ChatListController::onActiveConversationChanged() {
    const std::optional<QString> active = _link->activeConversationId();
    if (!active) return;
    const qsizetype i = _list.indexOf(*active);
    // A conversation that is not listed or already shows 0 needs neither a repaint nor a write.
    if (i < 0 || cm::number(_list.at(i).value(QStringLiteral("unreadCount"))) == 0) return;
    QVariantMap map = _list.at(i);
    map.insert(QStringLiteral("unreadCount"), 0);
    // Replaced as a live change, so a read already under way cannot bring the old count back.
    _list.replace(i, std::move(map), true);
    notifyListeners();
    // The stored count too: a later read of the stored row (a sync, an update of the
    // conversation) would otherwise bring the count back while the chat is open.
    fireAndForget(_store->clearUnread(*active), QStringLiteral("[ChatList] clearUnread"));
}

// ---- List answers ---------------------------------------------------------------------------------

void ChatListController::onConversationListResponse(const QVariantMap& event) {
    // Set even for an empty answer: a user without conversations must not be asked for again by
    // the fallback.
    _hasListResponse = true;
    const QVariant data = event.value(QStringLiteral("data"));
    // Data of another type counts as no rows, and a hasMore that is missing or not a boolean
    // counts as false, which stops further paging.
    const QVariantList rows = data.typeId() == QMetaType::QVariantList ? data.toList() : QVariantList();
    const bool hasMore = event.value(QStringLiteral("hasMore")).typeId() == QMetaType::Bool && event.value(QStringLiteral("hasMore")).toBool();
    appLog(QStringLiteral("[ChatList] v3_conversation_list_response received | count=") + QString::number(rows.size()) +
           QStringLiteral(" | hasMore=") + boolText(hasMore));
    // The rows are shown before they are stored, so a slow database does not hold the list back.
    // The store gets its own copy below.
    if (!rows.isEmpty() && mergeServerRows(rows)) notifyListeners();
    QVariantList stored;
    stored.reserve(rows.size());
    for (const QVariant& row : rows) stored.append(row.typeId() == QMetaType::QVariantMap ? QVariant(cm::withListTime(row.toMap())) : row);
    fireAndForget(settleListResponse(std::move(stored), hasMore), QStringLiteral("[ChatList] onConversationListResponse"));
}

// Stores an answer's rows, then reads the store back into the list. The sync ends after a failed
// write too, so the busy state does not depend on the database.
QCoro::Task<> ChatListController::settleListResponse(QVariantList rows, bool hasMore) {
    QPointer<ChatListController> self(this);
    bool written = false;
    try {
        co_await _store->upsertConversations(rows);
        written = true;
    } catch (...) {
        if (!self) co_return;
        appLog(QStringLiteral("[ChatList] upsertConversations ERROR: ") + currentExceptionText());
    }
    if (!self) co_return;
    if (written) {
        appLog(QStringLiteral("[ChatList] upsertConversations done → merging local"));
        // Awaited before the two steps below, as both work on the list it completes.
        co_await mergeLocalConversations();
        if (!self) co_return;
        fireAndForget(correctSelfPeerConversations(), QStringLiteral("[ChatList] _correctSelfPeerConversations"));
        if (_needsBatchSync) {
            // Cleared before the start, so that a further page on this connection does not begin a
            // second catch-up.
            _needsBatchSync = false;
            fireAndForget(batchSyncLocalConversations(), QStringLiteral("[ChatList] _batchSyncLocalConversations"));
        }
    } else if (!_disposed && !rows.isEmpty()) {
        appLog(QStringLiteral("[ChatList] fallback: merging server data directly"));
        if (mergeServerRows(rows)) notifyListeners();
    }
    if (_disposed) co_return;
    endSync(hasMore);
}

// Without a value, as after a server error, _hasMore and _hasSyncedOnce keep their state and
// paging can go on. The sync timer may still be running; it finds _isSyncing false and does
// nothing.
void ChatListController::endSync(std::optional<bool> hasMore) {
    _isSyncing.set(false);
    _isLoadingMore = false;
    cancelSlot(_pageTimer);
    if (hasMore) {
        _hasMore = *hasMore;
        _hasSyncedOnce = true;
    }
    notifyListeners();
    if (onSyncFinished) onSyncFinished();
}

void ChatListController::onServerError() {
    appLog(QStringLiteral("[ChatList] server error received → ending sync state"));
    endSync(std::nullopt);
}

// Returns whether at least one row had a usable id, so the caller knows when to repaint. Sorting
// waits until all rows are in; entries that are no maps or have no id are skipped.
bool ChatListController::mergeServerRows(const QVariantList& rows) {
    bool taken = false;
    const qint64 now = Clock::instance().nowMs();
    const std::optional<QString> active = _link->activeConversationId();
    for (const QVariant& value : rows) {
        if (value.typeId() != QMetaType::QVariantMap) continue;
        const QVariantMap row = value.toMap();
        QVariant idValue = row.value(QStringLiteral("id"));
        // Answers may name the id either way; conversationId is read when id is missing or null.
        if (idValue.isNull()) idValue = row.value(QStringLiteral("conversationId"));
        const QString id = cm::text(idValue);
        if (id.isEmpty()) continue;
        taken = true;
        const qsizetype i = _list.indexOf(id);
        if (i < 0) {
            // Added as not live, so the stored row read back after the write may take its place.
            _list.append(cm::fromServerRow(row, now), false);
            continue;
        }
        cm::ServerUpdate update = cm::applyServerFields(_list.at(i), row, id, active);
        _list.replace(i, std::move(update.map), false);
        // What the merge wants corrected in the store. For most callers' purposes an empty set is
        // normal: writeConversation ignores it.
        writeConversation(id, update.storeWrites);
    }
    if (taken) _list.sort();
    return taken;
}

// Merges the stored rows into the held ones. Unlike loadLocalConversations it drops nothing: a
// held row that is missing from the read stays.
QCoro::Task<> ChatListController::mergeLocalConversations() {
    QPointer<ChatListController> self(this);
    const quint64 issued = _list.revision();
    SqlTable rows;
    try {
        rows = co_await _store->getConversationList();
    } catch (...) {
        // The sync still ends; the next load brings the stored rows.
        if (self) appLog(QStringLiteral("[DB] Error loading local conversations: ") + currentExceptionText());
        co_return;
    }
    if (!self || _disposed) co_return;
    bool touched = false;
    const auto read = std::make_shared<const StoredConversations>(std::move(rows));
    for (qsizetype r = 0; r < read->rowCount(); ++r) {
        ConversationRow stored(read, r);
        const QString id = stored.id();
        // A conversation deleted while the read was under way must not come back through its old
        // row.
        if (id.isEmpty() || _list.removedAt(id) > issued) continue;
        touched = true;
        const qsizetype i = _list.indexOf(id);
        if (i < 0) {
            _list.append(std::move(stored), false);
            continue;
        }
        const ConversationRow& held = _list.rowAt(i);
        const bool live = _list.revisionAt(i) > issued;
        // A held row that is itself a stored row has the same keys: the merge is the stored row
        // whenever its preview may replace the held one.
        const bool clearedSince = stored.keys().clearedBefore > held.keys().clearedBefore;
        // Saves building maps for rows nothing has touched. Held at time 1000 and stored at 1200,
        // the stored row is taken whole; stored at 900 with no later clearing, it goes through the
        // field merge below.
        if (!live && held.isStoredRow() && (clearedSince || stored.keys().time >= held.keys().time)) {
            _list.replace(i, std::move(stored), false);
            continue;
        }
        QVariantMap map = stored.map();
        // Live fields are put over the stored map first, so the merge that follows cannot bring
        // back the older values from the read.
        if (live) map = cm::keepLiveFields(std::move(map), held.map());
        _list.replace(i, cm::mergeStoredRow(held.map(), map), false);
    }
    if (touched) {
        _list.sort();
        notifyListeners();
    }
}

// Finds conversations of type 0 whose peer is missing or is the user, and fills in the peer from
// the local friends. Without the user's own id the comparison means nothing, so it waits for a
// later answer.
QCoro::Task<> ChatListController::correctSelfPeerConversations() {
    QPointer<ChatListController> self(this);
    if (_myUserId.isEmpty() || _disposed) co_return;
    // Ids, not positions: the list can change while the friends are being read, so the row is
    // looked up again afterwards.
    QStringList bad;
    for (const ConversationRow& row : _list.rows()) {
        if (row.keys().type != 0) continue;
        const QString& peer = row.keys().peerUserId;
        if (peer.isEmpty() || peer == _myUserId) bad << row.id();
    }
    if (bad.isEmpty()) co_return;
    appLog(QStringLiteral("[ChatList] _correctSelfPeerConversations: found ") + QString::number(bad.size()) + QStringLiteral(" bad conversations"));
    QList<QVariantMap> friends;
    try {
        friends = co_await _friends->getLocalFriends();
    } catch (...) {
        if (self) appLog(QStringLiteral("[ChatList] _correctSelfPeer: failed to load friends: ") + currentExceptionText());
        co_return;
    }
    if (!self || _disposed) co_return;
    bool replaced = false;
    for (const QString& id : std::as_const(bad)) {
        if (id.isEmpty()) continue;
        const std::optional<ChatListEvents::FriendPeer> found = ChatListEvents::friendOfConversation(friends, id);
        if (!found) {
            appLog(QStringLiteral("[ChatList] _correctSelfPeer: no friend found for conv=") + id);
            continue;
        }
        const ChatListEvents::FriendPeer& peer = *found;
        // Such a friend would put the same wrong peer back.
        if (peer.userId.isEmpty() || peer.userId == _myUserId) continue;
        appLog(QStringLiteral("[ChatList] _correctSelfPeer: fixing conv=") + id + QStringLiteral(" → peerId=") + peer.userId +
               QStringLiteral(" name=") + peer.name);
        const qsizetype i = _list.indexOf(id);
        if (i >= 0) {
            QVariantMap map = _list.at(i);
            ChatListEvents::setPeer(map, peer);
            _list.replace(i, std::move(map), false);
            replaced = true;
        }
        // Stored even when the row has left the list meanwhile; the list part above is skipped
        // then.
        writeConversation(id, ChatListEvents::peerColumns(peer));
    }
    if (replaced) notifyListeners();
}

QCoro::Task<> ChatListController::batchSyncLocalConversations() {
    QPointer<ChatListController> self(this);
    if (_disposed) co_return;
    QHash<QString, qint64> highest;
    try {
        highest = co_await _store->getMaxSeqIds();
    } catch (...) {
        if (self) appLog(QStringLiteral("[ChatList] _batchSyncLocalConversations ERROR: ") + currentExceptionText());
        co_return;
    }
    // The link is checked after the read, because it may have dropped while waiting.
    if (!self || highest.isEmpty() || _disposed || !_link->link().hasChannel() || !_link->isAuthenticated()) co_return;
    // The store's answer has no order; the conversations nearest the top of the list go first.
    QList<QPair<QString, qint64>> picked;
    for (const ConversationRow& row : _list.rows()) {
        if (picked.size() >= kMaxCatchUpConversations) break;
        const QString& id = row.id();
        const auto it = highest.constFind(id);
        if (it != highest.cend()) picked.append({id, *it});
    }
    // Fills the places left with stored conversations that are not in the list. With 30 picked
    // above and 40 others, 20 of those are added, in no particular order. The contains check keeps
    // a listed one from being asked for twice.
    for (auto it = highest.cbegin(); it != highest.cend() && picked.size() < kMaxCatchUpConversations; ++it)
        if (!_list.contains(it.key())) picked.append({it.key(), it.value()});
    appLog(QStringLiteral("[ChatList] _batchSyncLocalConversations | count=") + QString::number(picked.size()));
    // Paced by the engine, so that fifty answers never arrive in one burst.
    for (const auto& [id, seq] : std::as_const(picked)) _link->requestV3Sync(id, seq, kCatchUpLimit);
}

// ---- Time-outs ------------------------------------------------------------------------------------

void ChatListController::armSlot(QPointer<Timer>& slot, int ms, std::function<void()> onExpiry) {
    // A slot holds one timer at most: arming again restarts the wait and drops the former
    // callback.
    cancelSlot(slot);
    Timer* timer = new Timer(this);
    timer->setSingleShot(true);
    QObject::connect(timer, &Timer::timeout, this, std::move(onExpiry));
    timer->start(ms);
    slot = timer;
}

void ChatListController::cancelSlot(QPointer<Timer>& slot) {
    if (!slot) return;
    // Possibly inside its own timeout signal: stopped now, deleted later.
    slot->stop();
    slot->deleteLater();
    // Emptied at once, because the deferred deletion has not cleared the pointer yet and a new
    // timer may go in right after.
    slot = nullptr;
}

// All sync waits share one slot, so the latest replaces the one before. The state is checked at
// expiry: a sync that has ended meanwhile makes the callback do nothing.
void ChatListController::armTimeout(int ms, std::function<void()> onExpiry) {
    armSlot(_timeoutTimer, ms, [this, onExpiry = std::move(onExpiry)] {
        if (_disposed || !_isSyncing.value()) return;
        onExpiry();
    });
}

void ChatListController::armPageTimeout() {
    // A slot of its own: a list request or a reconnect does not cut short the wait for a page.
    armSlot(_pageTimer, kPageTimeoutMs, [this] {
        if (_disposed || !_isLoadingMore) return;
        appLog(QStringLiteral("[ChatList] loadMoreConversations TIMEOUT (15s) → isLoadingMore=false"));
        // _hasMore stays as it was, so the same page can be asked for again.
        _isLoadingMore = false;
        notifyListeners();
    });
}

// ---- The user's actions ---------------------------------------------------------------------------

void ChatListController::sendSetting(const QString& key, const QVariantMap& frame) {
    if (_link->link().hasChannel()) {
        send(frame);
        return;
    }
    // Without a socket the link would drop it and the next list would undo the change.
    for (auto& entry : _unsentSettings) {
        // The last choice wins: pinning and then unpinning the same conversation without a channel
        // leaves one frame, the unpin.
        if (entry.first == key) {
            entry.second = frame;
            return;
        }
    }
    _unsentSettings.append({key, frame});
}

void ChatListController::flushUnsentSettings() {
    if (_unsentSettings.isEmpty() || !_link->link().hasChannel()) return;
    // Sent through the queue held during authentication: ahead of the engine's list request.
    const auto pending = std::exchange(_unsentSettings, {});
    for (const auto& entry : pending) send(entry.second);
}

// Flips one flag in the frame, the store and the list. The key serves as the frame's field, the
// column and the map key alike, so it must be valid for all three. Sorting and repainting are left
// to the caller.
void ChatListController::toggleFlag(const QString& id, const char* key, const char* type) {
    const qsizetype i = _list.indexOf(id);
    if (i < 0) return;
    const QString name = QLatin1String(key);
    // A muted row gives false: the frame carries false and the column 0. The key for waiting
    // frames is then "muted:" followed by the id.
    const bool next = !cm::flag(_list.at(i).value(name));
    sendSetting(name + QLatin1Char(':') + id, {{QStringLiteral("type"), QLatin1String(type)},
                                               {QStringLiteral("conversationId"), cm::idOf(_list.at(i))},
                                               {name, next}});
    writeConversation(id, {{name, next ? 1 : 0}});
    QVariantMap map = _list.at(i);
    map.insert(name, next);
    _list.replace(i, std::move(map), true);
}

void ChatListController::togglePin(const QString& id) {
    if (_list.indexOf(id) < 0) return;
    toggleFlag(id, "pinned", "set_conversation_pin");
    // Pinning changes a row's place; toggleMute leaves the order alone and skips this.
    _list.sort();
    notifyListeners();
}

void ChatListController::toggleMute(const QString& id) {
    if (_list.indexOf(id) < 0) return;
    toggleFlag(id, "muted", "set_conversation_mute");
    notifyListeners();
}

void ChatListController::markRead(const QString& id) {
    const qsizetype i = _list.indexOf(id);
    if (i >= 0) {
        QVariantMap map = _list.at(i);
        map.insert(QStringLiteral("unreadCount"), 0);
        _list.replace(i, std::move(map), true);
        notifyListeners();
    }
    // Runs for a conversation outside the list too, so its stored count is cleared even when no
    // row shows it.
    fireAndForget(_store->clearUnread(id), QStringLiteral("[ChatList] clearUnread"));
}

void ChatListController::clearMentions(const QString& id) {
    const qsizetype i = _list.indexOf(id);
    if (i >= 0) {
        // Nothing to clear means no repaint and no write. Without a listed row the stored value is
        // unknown here, so it is written regardless.
        if (cm::hasNoMentions(_list.at(i).value(QStringLiteral("mentionedSeqIds")))) return;
        QVariantMap map = _list.at(i);
        map.insert(QStringLiteral("mentionedSeqIds"), QVariantList());
        _list.replace(i, std::move(map), true);
        notifyListeners();
    }
    writeConversation(id, {{QStringLiteral("mentioned_seq_ids"), QStringLiteral("[]")}});
}

void ChatListController::markAnnouncementRead(const QString& id) {
    const qsizetype i = _list.indexOf(id);
    if (i >= 0) {
        // The same pattern as clearMentions: a listed row that is already marked ends the call, an
        // unlisted one is still written.
        if (cm::flag(_list.at(i).value(QStringLiteral("announcementRead")))) return;
        QVariantMap map = _list.at(i);
        map.insert(QStringLiteral("announcementRead"), true);
        _list.replace(i, std::move(map), true);
        notifyListeners();
    }
    writeConversation(id, {{QStringLiteral("announcement_read"), 1}});
}

// Takes the row out at once and deletes it from the store afterwards; a failed deletion puts it
// back. The id is a copy, because the caller's string may be gone when the coroutine resumes. True
// means that both deletions went through.
QCoro::Task<bool> ChatListController::deleteConversation(QString id) {
    QPointer<ChatListController> self(this);
    const qsizetype index = _list.indexOf(id);
    if (index < 0) co_return false;
    const QVariantMap kept = _list.removeAt(index);
    notifyListeners();
    // Leaves the conversation if it is the open one, so the link no longer treats a deleted one as
    // active.
    if (_link->activeConversationId() == id) _link->setActiveConversationId(std::nullopt);
    try {
        co_await _store->deleteMessagesOfConversation(id);
        co_await _store->deleteConversation(id);
        co_return true;
    } catch (...) {
        if (self) appLog(QStringLiteral("[ChatList] deleteConversation ERROR: ") + currentExceptionText());
    }
    // If the conversation has come back during the wait, inserting the kept row would list it
    // twice.
    if (!self || _disposed || _list.contains(id)) co_return false;
    // The list may have shrunk: taken from 9 with 6 rows left, the row goes in at 6. Sorting then
    // gives it its proper place.
    _list.insert(std::min(index, _list.size()), kept, true);
    _list.sort();
    notifyListeners();
    co_return false;
}

}  // namespace vontu

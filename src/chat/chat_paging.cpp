// Keeping the open list complete: older pages from the store and the server while scrolling, the
// store catch-up every 800 ms, the server sync every 2 s, the unread jump and the gap log.
#include "chat/chat_controller.h"

#include "chat/chat_scroll_position.h"
#include "diagnostics/app_log.h"
#include "messaging/ws_service.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "store/local_database.h"

namespace vontu {

namespace {

constexpr int kCatchUpIntervalMs = 800;
constexpr int kActiveSyncIntervalMs = 2000;
// The sync timer ticks every 2 s, but an unchanged position is asked for again only after this
// long. With a request at 2 s, the ticks at 4 s and 6 s are skipped and the one at 8 s asks again.
constexpr qint64 kActiveSyncRepeatMs = 5000;
constexpr qint64 kGapLogIntervalMs = 5000;
constexpr int kGapLogLines = 5;
// Both edges are distances in pixels: this one from the newest end, where the offset is 0, the
// next one from the oldest end, at maxExtent.
constexpr double kActiveEdgePx = 150;
constexpr double kLoadMoreEdgePx = 300;
constexpr int kUnreadJumpLimit = 100;

// Conversation id and trigger to the monotonic time of their last gap log, for every controller of
// the process.
QHash<QString, qint64>& gapLogTimes() {
    static QHash<QString, qint64> times;
    return times;
}

}  // namespace

void ChatController::resetGapLogThrottle() {
    gapLogTimes().clear();
}

// Each scroll report settles three things: whether the reader is at the newest end, whether the
// unread anchor has served its purpose, and whether an older page is due.
void ChatController::onScroll() {
    if (_disposed || !_scroll) return;
    const std::optional<double> offset = _scroll->offset();
    // A move needs two known offsets that differ, so the first report after opening is only
    // remembered. A report without an offset leaves the remembered one in place.
    const bool moved = offset && _lastScrollOffset && *offset != *_lastScrollOffset;
    if (offset) _lastScrollOffset = offset;
    // Without an offset the list counts as not active, and the catch-up then leaves the read point
    // alone.
    _isActive = offset && *offset < kActiveEdgePx;
    // Opened at the newest end, the rows landing there are no reading yet: the divider and the
    // unread jump keep the read point until the list is scrolled.
    if (_isActive && moved && _unreadAnchorSeqId) clearUnreadAnchor();
    // With a maxExtent of 2000 this holds from offset 1700 on. A list shorter than the edge passes
    // at every report, so the guards in maybeLoadMore have to hold back repeated loads.
    if (offset && *offset >= _scroll->maxExtent() - kLoadMoreEdgePx) maybeLoadMore();
}

void ChatController::clearUnreadAnchor() {
    if (!_unreadAnchorSeqId) return;
    _unreadAnchorSeqId.reset();
    notifyMessages();
}

// Starts one older page at a time. _loadingMore is set before the task runs, so further scroll
// reports return at the first check until the page has been dealt with.
void ChatController::maybeLoadMore() {
    if (_disposed || _loadingMore || !_hasMoreBefore || _rows.isEmpty() || !_conversationId) return;
    // Rows are kept newest first, so the last one is the oldest loaded.
    const qint64 oldest = _rows.seqAt(_rows.size() - 1);
    // A mark below 1 means nothing was cleared. With a mark of 100 and an oldest row of 102,
    // number 101 may still exist and is loaded; with an oldest row of 101 nothing visible is left,
    // and the else branch ends the paging.
    if (_clearedBeforeSeqId < 1 || oldest > _clearedBeforeSeqId + 1) {
        _loadingMore = true;
        notifyChanged();
        fireAndForget(loadMoreFromDb(oldest), QStringLiteral("[IM_DB] load more"));
    } else {
        _hasMoreBefore = false;
        notifyChanged();
    }
}

void ChatController::askServerBefore(qint64 beforeSeqId) {
    _pendingHistoryConvId = _conversationId;
    _link->requestHistoryBefore(*_conversationId, beforeSeqId, kOlderPageSize);
}

// Reads one page from the store, merges what joins the list without a hole, and turns to the
// server when that is not enough. Paths that end here release _loadingMore; paths that ask the
// server leave it set, since the page is still on its way. The caller must have checked that
// _conversationId is set.
QCoro::Task<> ChatController::loadMoreFromDb(qint64 beforeSeqId) {
    QPointer<ChatController> self(this);
    const QString id = *_conversationId;
    if (_recentHistoryMode) {
        appLog(QStringLiteral("[ChatController] _loadMoreFromDb skip DB for recent_history path, beforeSeqId=%1").arg(beforeSeqId));
        askServerBefore(beforeSeqId);
        co_return;
    }
    const qint64 minSeqId = loadMoreWindowStart(beforeSeqId);
    appLog(QStringLiteral("[IM_DB] load more window convId=%1 beforeSeqId=%2 minSeqId=%3 pageSize=%4")
               .arg(id)
               .arg(beforeSeqId)
               .arg(minSeqId)
               .arg(kOlderPageSize));
    QList<QVariantMap> rows;
    try {
        rows = co_await _store->getMessagesPage(id, kOlderPageSize, beforeSeqId, _clearedBeforeSeqId, minSeqId);
    } catch (...) {
        // The controller may be destroyed during the read, so self is tested before any member is
        // touched. Disposal alone leaves the object alive but ends its work.
        if (!self || _disposed) co_return;
        appLog(QStringLiteral("[IM_DB] load more failed convId=%1 err=%2").arg(id, currentExceptionText()));
        // Releasing the flag lets the next scroll to the edge try again; _hasMoreBefore stays true
        // because a failed read says nothing about older rows.
        _loadingMore = false;
        notifyChanged();
        co_return;
    }
    if (!self || _disposed) co_return;
    const int n = int(rows.size());
    // Only logged: a short page should reach down to the window's start. With minSeqId 100, an
    // oldest row of 101 does, while one of 140 leaves numbers unaccounted for.
    if (n > 0 && n < kOlderPageSize) {
        const qint64 dbOldest = asInteger(rows.last().value(QStringLiteral("seq_id")), 0);
        if (dbOldest > minSeqId + 1)
            appLog(QStringLiteral("[IM_DB] load more db window cut-off convId=%1 requested=%2 returned=%3 dbOldestSeqId=%4 minSeqId=%5 "
                                  "beforeSeqId=%6")
                       .arg(id)
                       .arg(kOlderPageSize)
                       .arg(n)
                       .arg(dbOldest)
                       .arg(minSeqId)
                       .arg(beforeSeqId));
    }
    // Online, the rows past a hole wait: the server's page below the oldest loaded row comes
    // instead, and the store's rows join once the list reaches them. Offline the store's page is
    // all there is.
    qsizetype kept = n;
    if (_link->isAuthenticated()) {
        QList<qint64> seqs;
        seqs.reserve(n);
        for (const QVariantMap& row : rows) seqs.append(asInteger(row.value(QStringLiteral("seq_id")), 0));
        kept = rowsWithoutHole(seqs, beforeSeqId);
        if (kept < n)
            appLog(QStringLiteral("[IM_DB] load more db hole convId=%1 beforeSeqId=%2 kept=%3 returned=%4 holeAbove=%5")
                       .arg(id)
                       .arg(beforeSeqId)
                       .arg(kept)
                       .arg(n)
                       .arg(seqs.at(kept)));
    }
    // The decision counts the rows kept, not those returned, so a page cut at a hole is judged by
    // its usable part.
    const LoadMoreDecision decision = loadMoreDecision(false, int(kept));
    if (kept > 0) {
        QList<QVariantMap> converted;
        converted.reserve(kept);
        for (qsizetype i = 0; i < kept; ++i) converted.append(normaliseStoreRow(rows.at(i)));
        mergeMessages(converted);
        notifyChanged();
    }
    if (!decision.needServer) {
        _loadingMore = false;
        notifyListeners();
        co_return;
    }
    // _hasMoreBefore is read again because it may have changed while the store was being read.
    if (!_hasMoreBefore) {
        _loadingMore = false;
        notifyChanged();
        co_return;
    }
    // The request starts at the same beforeSeqId even when store rows were just merged, so the
    // server's page can overlap them; the merge in ChatRows recognises rows it already holds.
    askServerBefore(beforeSeqId);
}

// Deleting the previous timer first keeps a second call from leaving two of them running. The
// first catch-up runs at once instead of after the first interval.
void ChatController::startCatchUpTimer() {
    delete _catchUpTimer.data();
    _catchUpTimer = makeTimer(this);
    QObject::connect(_catchUpTimer, &Timer::timeout, this, [this] { fireAndForget(catchUpFromDb(), QStringLiteral("[IM_DB] catch-up")); });
    _catchUpTimer->start(kCatchUpIntervalMs);
    fireAndForget(catchUpFromDb(), QStringLiteral("[IM_DB] catch-up"));
}

// Compares the store's highest sequence number with the list's and merges the rows in between.
// _catchUpRunning turns away ticks that arrive while a slow read is still under way.
QCoro::Task<> ChatController::catchUpFromDb() {
    // Before the first load has read the cleared mark, and while the recent-history path waits for
    // its first page, the list is no measure of what the store is ahead by: merging then would
    // bring in cleared rows or the oldest stored ones.
    if (_disposed || _catchUpRunning || !_conversationId || !_firstLoadDone || _recentAwaitingFirstPage) co_return;
    QPointer<ChatController> self(this);
    const QString id = *_conversationId;
    _catchUpRunning = true;
    try {
        const qint64 dbMax = co_await _store->getMaxSeqId(id);
        if (!self) co_return;
        // Read after the wait, so rows merged in the meantime are counted and not fetched again.
        const qint64 maxLoaded = _rows.maxLoadedSeqId();
        if (maxLoaded < dbMax)
            appLog(QStringLiteral("[IM_DB] catch-up needed convId=%1 dbMaxSeq=%2 maxLoaded=%3 myUserId=%4")
                       .arg(id)
                       .arg(dbMax)
                       .arg(maxLoaded)
                       .arg(_myUserId.value_or(QStringLiteral("null"))));
        if (!_disposed && maxLoaded < dbMax) {
            const QList<QVariantMap> rows = co_await _store->getMessagesAfter(id, maxLoaded, _clearedBeforeSeqId);
            if (!self) co_return;
            if (!_disposed && !rows.isEmpty()) {
                // Taken again after the second wait, for the log: the list may have advanced past
                // maxLoaded by then.
                const qint64 fromSeq = _rows.maxLoadedSeqId();
                QList<QVariantMap> converted;
                converted.reserve(rows.size());
                for (const QVariantMap& row : rows) converted.append(normaliseStoreRow(row));
                mergeMessages(converted);
                // The rows are taken as running from oldest to newest here, the reverse of the
                // older pages, so the last one supplies the conversation's preview.
                const QVariantMap& newest = rows.last();
                const QVariant createdAt = newest.value(QStringLiteral("created_at"));
                const QVariant seq = newest.value(QStringLiteral("seq_id"));
                // The task does not wait for this write. A row without a numeric created_at gives
                // the current time, and one without a numeric seq_id gives dbMax.
                fireAndForget(_store->updateConversation(
                                  id, QVariantMap{{QStringLiteral("last_message_content"), valueText(newest.value(QStringLiteral("content")))},
                                                  {QStringLiteral("last_message_content_type"),
                                                   asInteger(newest.value(QStringLiteral("content_type")), 0)},
                                                  {QStringLiteral("last_message_time"), isJsonNumber(createdAt) ? asInteger(createdAt) : nowMs()},
                                                  {QStringLiteral("server_max_seq_id"), isJsonNumber(seq) ? asInteger(seq) : dbMax}}),
                              QStringLiteral("[IM_DB] catch-up updateConversation"));
                appLog(QStringLiteral("[IM_DB] catch-up merged convId=%1 fromSeq=%2 toSeq=%3 dbMaxSeq=%4 rows=%5")
                           .arg(id)
                           .arg(fromSeq)
                           .arg(_rows.maxLoadedSeqId())
                           .arg(dbMax)
                           .arg(rows.size()));
                logInMemoryGaps(QStringLiteral("db_catch_up"), _clearedBeforeSeqId);
                notifyChanged();
                // The read point advances only while the reader is at the newest end; someone
                // reading further up has not seen these rows.
                if (_isActive) scheduleReadPoint(_rows.maxLoadedSeqId());
            }
        }
    } catch (...) {
        if (!self) co_return;
        appLog(QStringLiteral("[IM_DB] catch-up failed convId=%1 err=%2").arg(id, currentExceptionText()));
    }
    // Success, failure and disposal during the read all come through here. If the flag stayed set,
    // no later tick would get past the first check.
    _catchUpRunning = false;
}

// Unlike the catch-up, nothing is sent at once: the first request goes out one interval after the
// start.
void ChatController::startActiveSyncTimer() {
    delete _activeSyncTimer.data();
    _activeSyncTimer = makeTimer(this);
    QObject::connect(_activeSyncTimer, &Timer::timeout, this, [this] { activeDetailSync(); });
    _activeSyncTimer->start(kActiveSyncIntervalMs);
}

// Asks the server for what follows the highest number held. A changed position is asked for at the
// next tick, an unchanged one only after the repeat interval, so an idle chat sends less.
void ChatController::activeDetailSync() {
    if (_disposed || !_conversationId || _conversationId->isEmpty()) return;
    const qint64 now = _clock->monotonicMs();
    // An emptied list after a clearing asks from the cleared mark, not for the whole history.
    const qint64 maxLoaded = std::max(_rows.maxLoadedSeqId(), _clearedBeforeSeqId);
    if (maxLoaded == _lastActiveSyncAfterSeqId && now - _lastActiveSyncAtMs < kActiveSyncRepeatMs) return;
    _lastActiveSyncAfterSeqId = maxLoaded;
    _lastActiveSyncAtMs = now;
    _pendingHistoryConvId = _conversationId;
    _backgroundPagingHops.reset();
    appLog(QStringLiteral("[IM_SYNC] active detail sync request convId=%1 afterSeqId=%2 reason=timer").arg(*_conversationId).arg(maxLoaded));
    _link->requestV3Sync(*_conversationId, maxLoaded, kSyncLimit);
}

// Asks for the messages after the last read one. With an anchor of 57 the request starts after 57
// and the target is 58. Once the anchor is cleared, _peerReadSeqId stands in for it; a value of 0
// or less gives no starting point and nothing is sent.
void ChatController::requestUnreadJump() {
    const qint64 anchor = _unreadAnchorSeqId.value_or(_peerReadSeqId);
    if (!_conversationId || anchor <= 0) return;
    _unreadJumpPending = true;
    _unreadJumpTargetSeqId = anchor + 1;
    _backgroundPagingHops.reset();
    _link->requestV3Sync(*_conversationId, anchor, kUnreadJumpLimit);
}

// Logs missing sequence ranges at most once per interval for each pair of conversation and
// trigger, so one trigger does not silence another.
void ChatController::logInMemoryGaps(const QString& trigger, qint64 clearedBefore) {
    const QString fromMap = valueText(_conversation.value(QStringLiteral("conversationId")));
    const QString id = !fromMap.isEmpty() ? fromMap : valueText(_conversation.value(QStringLiteral("id")));
    if (id.isEmpty()) return;
    const QString key = id + QLatin1Char('|') + trigger;
    const qint64 now = _clock->monotonicMs();
    const auto last = gapLogTimes().constFind(key);
    // Both sides are whole seconds: 4999 ms counts as 4 and is held back, 5000 ms counts as 5 and
    // is logged.
    if (last != gapLogTimes().constEnd() && (now - *last) / 1000 < kGapLogIntervalMs / 1000) return;
    // The time is stored before the search and even when no gap turns up, so the search itself is
    // throttled along with the log lines.
    gapLogTimes().insert(key, now);
    const QList<SeqGap> gaps = findGaps(clearedBefore);
    // At most five gaps are written, each with the total so that a cut list can be recognised.
    // Both ends of a gap are missing numbers: 10 to 12 has size 3.
    for (int rank = 0; rank < std::min<int>(kGapLogLines, int(gaps.size())); ++rank) {
        const SeqGap& gap = gaps.at(rank);
        appLog(QStringLiteral("[IM_SYNC] in-memory gap detected convId=%1 triggeredBy=%2 gapFrom=%3 gapTo=%4 size=%5 totalGaps=%6 rank=%7")
                   .arg(id, trigger)
                   .arg(gap.from)
                   .arg(gap.to)
                   .arg(gap.to - gap.from + 1)
                   .arg(gaps.size())
                   .arg(rank + 1));
    }
}

}  // namespace vontu

/*
 * Holds the loaded messages newest first and finds them by id, client id, sender with client id,
 * and sequence number through four hash indexes. Incoming maps are parsed once into rows, matched
 * against the loaded ones in merge, then either replace a row, are skipped or are appended, after
 * which the list is sorted. An index names the first position for a key but can go stale when a
 * row is replaced, so position lookups check the row they land on and scan if it does not match.
 * The highest loaded number must be current before sorting, because failed rows may take their
 * place from it.
 */
#include "chat/chat_rows.h"

#include "chat/chat_rules.h"
#include "chat/message_list_rules.h"

#include <algorithm>

namespace vontu {

// Reads the fields that sorting and matching need out of the map once, so that comparisons do not
// go through map lookups. A missing number becomes 0.
ChatRows::Row ChatRows::make(QVariantMap map) {
    Row row;
    row.seq = asInteger(map.value(QStringLiteral("seqId")), 0);
    row.failed = isTrue(map.value(QStringLiteral("sendFailed")));
    const QVariant failedAt = map.value(QStringLiteral("failedAtMaxSeqId"));
    // Kept apart from the value because a missing mark and a mark of 0 both read as 0 but place
    // the row differently in effectiveSeq.
    row.hasFailedAt = failedAt.isValid() && !failedAt.isNull();
    row.failedAt = asInteger(failedAt, 0);
    row.createdAt = asInteger(map.value(QStringLiteral("createdAt")), 0);
    row.id = valueText(map.value(QStringLiteral("id")));
    row.clientId = valueText(map.value(QStringLiteral("clientMessageId")));
    row.senderId = valueText(map.value(QStringLiteral("senderId")));
    // A key equal to that of an empty map means that the map has nothing to identify it by. The
    // row's key then stays empty, and keyAt forms one from the current position.
    const QString key = messageRowKey(map, -1);
    if (key != messageRowKey(QVariantMap(), -1)) row.key = key;
    row.map = std::move(map);
    return row;
}

QString ChatRows::keyAt(qsizetype i) const {
    const Row& row = _rows[size_t(i)];
    return row.key.isEmpty() ? messageRowKey(row.map, int(i)) : row.key;
}

bool ChatRows::pendingAt(qsizetype i) const {
    return _rows[size_t(i)].seq == kPendingSeqId;
}

QList<QVariantMap> ChatRows::maps() const {
    QList<QVariantMap> out;
    out.reserve(size());
    for (const Row& row : _rows) out.append(row.map);
    return out;
}

QList<qint64> ChatRows::seqIds() const {
    QList<qint64> out;
    out.reserve(size());
    for (const Row& row : _rows) out.append(row.seq);
    return out;
}

// A failed row takes the place just above the newest message at the time it failed: with failedAt
// 40 it sorts as 41. Without that mark it follows _maxLoaded and moves up as newer messages
// arrive. Other rows sort by their own number, pending ones by kPendingSeqId.
qint64 ChatRows::effectiveSeq(const Row& row) const {
    if (row.seq >= kPendingSeqId && row.failed) return (row.hasFailedAt ? row.failedAt : _maxLoaded) + 1;
    return row.seq;
}

// Higher numbers come first, and on a tie the later createdAt does, which settles a failed row
// placed at 41 against the real message 41. Rows equal in both are not before each other, as the
// standard sorts require.
bool ChatRows::before(const Row& a, const Row& b) const {
    const qint64 ea = effectiveSeq(a);
    const qint64 eb = effectiveSeq(b);
    if (ea != eb) return ea > eb;
    return a.createdAt > b.createdAt;
}

// Adds a row's keys and keeps the smallest position when several rows share one. It never removes
// the keys of a row that stood here before; those entries go stale and are caught at lookup.
void ChatRows::indexRow(qsizetype i) {
    const Row& row = _rows[size_t(i)];
    auto note = [i](QHash<QString, qsizetype>& index, const QString& key) {
        auto it = index.find(key);
        if (it == index.end()) {
            index.insert(key, i);
        } else if (*it > i) {
            *it = i;
        }
    };
    note(_firstById, row.id);
    // Rows without a client id would all share the empty key, so they are left out.
    if (!row.clientId.isEmpty()) {
        note(_firstByClientId, row.clientId);
        note(_firstBySenderClient, senderKey(row.senderId, row.clientId));
    }
    // All pending rows carry the same number, which therefore identifies none of them.
    if (row.seq != kPendingSeqId) {
        auto it = _firstBySeq.find(row.seq);
        if (it == _firstBySeq.end()) {
            _firstBySeq.insert(row.seq, i);
        } else if (*it > i) {
            *it = i;
        }
    }
}

void ChatRows::rebuildIndexes() {
    _firstById.clear();
    _firstByClientId.clear();
    _firstBySenderClient.clear();
    _firstBySeq.clear();
    _firstById.reserve(size());
    _firstBySeq.reserve(size());
    for (qsizetype i = 0; i < size(); ++i) indexRow(i);
}

// A missing entry settles the matter, because every row with a client id is indexed. An entry that
// points to another row is stale, and the scan then finds the first true match.
qsizetype ChatRows::indexOfClientId(const QString& clientMessageId) const {
    if (clientMessageId.isEmpty()) return -1;
    const auto it = _firstByClientId.constFind(clientMessageId);
    if (it == _firstByClientId.constEnd()) return -1;
    if (*it < size() && _rows[size_t(*it)].clientId == clientMessageId) return *it;
    for (qsizetype i = 0; i < size(); ++i)
        if (_rows[size_t(i)].clientId == clientMessageId) return i;
    return -1;
}

qsizetype ChatRows::indexOfId(const QString& id) const {
    const auto it = _firstById.constFind(id);
    if (it == _firstById.constEnd()) return -1;
    if (*it < size() && _rows[size_t(*it)].id == id) return *it;
    for (qsizetype i = 0; i < size(); ++i)
        if (_rows[size_t(i)].id == id) return i;
    return -1;
}

// Finds the loaded copy of a message: same sender, and the client id stored either as the row's id
// or as its clientId. Both indexes are asked and the lower position wins, so hits at 7 and 3 give
// 3, as a scan from the top would.
qsizetype ChatRows::findGhost(const QString& cmid, const QString& senderId) const {
    auto matches = [&](qsizetype i) {
        const Row& row = _rows[size_t(i)];
        return row.senderId == senderId && (row.id == cmid || row.clientId == cmid);
    };
    bool exact = true;
    qsizetype best = -1;
    auto consider = [&](const QHash<QString, qsizetype>& index, const QString& key) {
        const auto it = index.constFind(key);
        if (it == index.constEnd()) return;
        // The id index ignores the sender, so the row it names may be someone else's while the
        // right one stands further down. Only a scan can tell then.
        if (*it >= size() || !matches(*it)) {
            exact = false;
            return;
        }
        if (best < 0 || *it < best) best = *it;
    };
    consider(_firstById, cmid);
    consider(_firstBySenderClient, senderKey(senderId, cmid));
    if (exact) return best;
    for (qsizetype i = 0; i < size(); ++i)
        if (matches(i)) return i;
    return -1;
}

// Tries the matches in a fixed order: sender with client id, then id, then sequence number, and
// appends what is left. Each row is indexed as soon as it is placed, so repeats within one batch
// are found as well.
MergeStats ChatRows::merge(const QList<QVariantMap>& incoming, const Log& log) {
    MergeStats stats;
    stats.incoming = int(incoming.size());
    const qsizetype firstAppended = size();
    bool replacedAny = false;
    auto ghost = [&log](const QString& line) {
        if (log.ghost) log.ghost(line);
    };
    for (const QVariantMap& map : incoming) {
        Row row = make(map);
        const bool pending = row.seq == kPendingSeqId;
        // The range in the summary covers real numbers only; a minSeq of 0 means that none has
        // been seen yet.
        if (!pending && row.seq > 0) {
            stats.minSeq = stats.minSeq == 0 ? row.seq : std::min(stats.minSeq, row.seq);
            stats.maxSeq = std::max(stats.maxSeq, row.seq);
        }
        // A client id names a message only together with its sender: every member receives it,
        // and another sender's message may carry the same one.
        if (!row.clientId.isEmpty()) {
            const qsizetype found = findGhost(row.clientId, row.senderId);
            if (found >= 0) {
                // A numbered message replaces any copy, and a pending one only another pending
                // one. A pending copy arriving after the server's version is therefore skipped and
                // cannot turn the message back to pending.
                if (!pending || _rows[size_t(found)].seq == kPendingSeqId) {
                    ghost(QStringLiteral("[GHOST] merge REPLACE idx=%1, id=%2, clientMsgId=%3, pending=%4, oldId=%5")
                              .arg(found)
                              .arg(row.id, row.clientId, flagText(pending), _rows[size_t(found)].id));
                    _rows[size_t(found)] = std::move(row);
                    indexRow(found);
                    replacedAny = true;
                    ++stats.replacedGhost;
                } else {
                    ghost(QStringLiteral("[GHOST] merge SKIP_PENDING_GHOST id=%1, clientMsgId=%2").arg(row.id, row.clientId));
                    ++stats.skippedDup;
                }
                continue;
            }
        }
        if (_firstById.contains(row.id)) {
            ghost(QStringLiteral("[GHOST] merge SKIP_DUP id=%1, clientMsgId=%2").arg(row.id, row.clientId));
            ++stats.skippedDup;
            continue;
        }
        // Pending rows skip the number check, since they share one number and would replace each
        // other.
        if (pending || !_firstBySeq.contains(row.seq)) {
            ghost(QStringLiteral("[GHOST] merge ADD id=%1, clientMsgId=%2, pending=%3, contentType=%4")
                      .arg(row.id, row.clientId, flagText(pending), valueText(row.map.value(QStringLiteral("contentType")))));
            _rows.push_back(std::move(row));
            indexRow(size() - 1);
            ++stats.added;
            continue;
        }
        // A different id under a known number: the incoming row takes the place of the loaded one.
        // The indexed position is checked first, as an earlier replacement may have left it stale.
        qsizetype at = _firstBySeq.value(row.seq, -1);
        if (at < 0 || at >= size() || _rows[size_t(at)].seq != row.seq) {
            at = -1;
            for (qsizetype i = 0; i < size(); ++i)
                if (_rows[size_t(i)].seq == row.seq) {
                    at = i;
                    break;
                }
        }
        if (at < 0) continue;  // its number is known but no row carries it any more
        ghost(QStringLiteral("[GHOST] merge REPLACE_SEQ seq=%1, id=%2, oldId=%3").arg(row.seq).arg(row.id, _rows[size_t(at)].id));
        _rows[size_t(at)] = std::move(row);
        indexRow(at);
        replacedAny = true;
        ++stats.replacedSeq;
    }
    ghost(QStringLiteral("[GHOST] merge DONE total=%1").arg(size()));
    if (stats.incoming > 0 && log.summary) {
        const QString range = stats.maxSeq > 0 ? QStringLiteral("%1..%2").arg(stats.minSeq).arg(stats.maxSeq) : QStringLiteral("pending-only");
        log.summary(QStringLiteral("[IM_MSG] merge summary incoming=%1 added=%2 replacedGhost=%3 replacedSeq=%4 skippedDup=%5 "
                                   "totalAfter=%6 incomingRange=%7")
                        .arg(stats.incoming)
                        .arg(stats.added)
                        .arg(stats.replacedGhost)
                        .arg(stats.replacedSeq)
                        .arg(stats.skippedDup)
                        .arg(size())
                        .arg(range));
    }
    // Must come before the sort, which reads _maxLoaded to place failed rows that have no mark of
    // their own.
    recomputeMaxLoadedSeqId();
    // A replaced row may belong anywhere now, for example when a pending one received its number,
    // so everything is sorted. Otherwise only the appended part needs placing.
    sortFrom(replacedAny ? 0 : firstAppended);
    return stats;
}

// Changes the row where it stands: neither the order nor _maxLoaded is updated. When the new map
// alters the number or the failed state, resort brings both up to date.
void ChatRows::replace(qsizetype i, QVariantMap map) {
    _rows[size_t(i)] = make(std::move(map));
    indexRow(i);
}

// Every row behind the gap moves up by one, so the indexes are rebuilt. The remaining rows stay in
// order, and _maxLoaded keeps its value until the next merge or resort.
void ChatRows::removeAt(qsizetype i) {
    _rows.erase(_rows.begin() + i);
    rebuildIndexes();
}

// The order of the remaining rows is kept, so no sort is needed, and the indexes are rebuilt only
// if something was removed.
qsizetype ChatRows::removeIf(const std::function<bool(const QVariantMap&)>& pred) {
    const auto end = std::remove_if(_rows.begin(), _rows.end(), [&pred](const Row& row) { return pred(row.map); });
    const qsizetype removed = qsizetype(_rows.end() - end);
    if (removed == 0) return 0;
    _rows.erase(end, _rows.end());
    rebuildIndexes();
    return removed;
}

void ChatRows::clear() {
    _rows.clear();
    _maxLoaded = 0;
    rebuildIndexes();
}

// Pending rows are left out, as their number is no position in the conversation. An empty or
// wholly pending list gives 0.
void ChatRows::recomputeMaxLoadedSeqId() {
    qint64 max = 0;
    for (const Row& row : _rows)
        if (row.seq != kPendingSeqId) max = std::max(max, row.seq);
    _maxLoaded = max;
}

void ChatRows::resort() {
    recomputeMaxLoadedSeqId();
    sortFrom(0);
}

void ChatRows::sortFrom(qsizetype firstAppended) {
    auto less = [this](const Row& a, const Row& b) { return before(a, b); };
    const auto mid = _rows.begin() + firstAppended;
    // Rows already loaded are usually still in order (a failed row without its own placement
    // moves with maxLoadedSeqId): then only the appended rows are sorted and merged in.
    const bool prefixSorted = std::is_sorted(_rows.begin(), mid, less);
    if (prefixSorted && firstAppended > 0) {
        // Nothing was appended and the order holds, so the indexes can stay as they are.
        if (mid == _rows.end()) return;
        std::sort(mid, _rows.end(), less);
        // Rows before the place of the first appended one keep their positions (an older page
        // lands below all of them): only the rows from there on are indexed again.
        const qsizetype unchanged = std::upper_bound(_rows.begin(), mid, *mid, less) - _rows.begin();
        // With 50 to 41 loaded and 40 to 31 appended, the first ten positions are unchanged and
        // only the rest are indexed again. A new message 51 goes to the top, which gives 0 and a
        // full rebuild. The count has to be taken before merging, while mid still points to the
        // first appended row.
        std::inplace_merge(_rows.begin(), mid, _rows.end(), less);
        reindexFrom(unchanged);
    } else {
        std::sort(_rows.begin(), _rows.end(), less);
        rebuildIndexes();
    }
}

// Works in two passes because indexRow only ever lowers a position. A row pushed from 5 to 6 would
// keep its old entry 5, so all affected entries are dropped before any are added again.
void ChatRows::reindexFrom(qsizetype from) {
    if (from == 0) return rebuildIndexes();
    // Entries at or past `from` may name a row that moved; entries before it are still right.
    auto drop = [from](QHash<QString, qsizetype>& index, const QString& key) {
        const auto it = index.find(key);
        if (it != index.end() && *it >= from) index.erase(it);
    };
    for (qsizetype i = from; i < size(); ++i) {
        const Row& row = _rows[size_t(i)];
        drop(_firstById, row.id);
        if (!row.clientId.isEmpty()) {
            drop(_firstByClientId, row.clientId);
            drop(_firstBySenderClient, senderKey(row.senderId, row.clientId));
        }
        if (row.seq != kPendingSeqId) {
            const auto it = _firstBySeq.find(row.seq);
            if (it != _firstBySeq.end() && *it >= from) _firstBySeq.erase(it);
        }
    }
    for (qsizetype i = from; i < size(); ++i) indexRow(i);
}

}  // namespace vontu

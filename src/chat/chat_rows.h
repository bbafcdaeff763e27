#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <vector>

namespace vontu {

// Counts of one merge, for its summary line.
struct MergeStats {
    int incoming = 0;
    int added = 0;
    int replacedGhost = 0;
    int replacedSeq = 0;
    int skippedDup = 0;
    qint64 minSeq = 0;  // 0: no delivered row came in
    qint64 maxSeq = 0;
};

// The open conversation's Message maps, newest first, with what ordering and identification read
// kept beside each map (sequence number, failure placement, creation time, id, client id,
// sender), so that sorting and the duplicate tests never look into a map, plus hash indexes of the
// first row by id, by (sender, client id) and by delivered sequence number.
//
// Invariants: after merge() and resort() the list is in display order (effective sequence number
// descending, then createdAt descending) and maxLoadedSeqId() is the highest delivered seqId. A
// map is never changed in place: replace() stores a new map at the index.
class ChatRows final {
public:
    // Where the merge writes its lines (print hook and application log in the controller).
    struct Log {
        std::function<void(const QString&)> ghost;    // "[GHOST] merge ..." lines
        std::function<void(const QString&)> summary;  // the "[IM_MSG] merge summary" line
    };

    qsizetype size() const { return qsizetype(_rows.size()); }
    bool isEmpty() const { return _rows.empty(); }
    const QVariantMap& at(qsizetype i) const { return _rows[size_t(i)].map; }
    qint64 seqAt(qsizetype i) const { return _rows[size_t(i)].seq; }
    // The row's key in the message list (messageRowKey), made when the row was stored: the list
    // asks it of every row on each change.
    QString keyAt(qsizetype i) const;
    bool pendingAt(qsizetype i) const;
    QList<QVariantMap> maps() const;
    QList<qint64> seqIds() const;
    qint64 maxLoadedSeqId() const { return _maxLoaded; }

    // First row (list order) whose clientMessageId equals the id, -1 when none.
    qsizetype indexOfClientId(const QString& clientMessageId) const;
    // First row of the sender whose id or clientMessageId equals the id, -1 when none: another
    // sender's message may carry the same client id.
    qsizetype indexOfSenderClientId(const QString& clientMessageId, const QString& senderId) const {
        return findGhost(clientMessageId, senderId);
    }
    // First row whose id equals the id.
    qsizetype indexOfId(const QString& id) const;
    bool containsId(const QString& id) const { return _firstById.contains(id); }

    // Merges incoming maps in (see ChatController::mergeMessages), then resort().
    MergeStats merge(const QList<QVariantMap>& incoming, const Log& log);
    // Stores map at i (seqId may change; call resort() afterwards when it did).
    void replace(qsizetype i, QVariantMap map);
    void removeAt(qsizetype i);
    // Removes every row for which pred is true; the number removed.
    qsizetype removeIf(const std::function<bool(const QVariantMap&)>& pred);
    void clear();
    // recomputeMaxLoadedSeqId, then sort.
    void resort();
    void recomputeMaxLoadedSeqId();

private:
    struct Row {
        QVariantMap map;
        qint64 seq = 0;
        bool failed = false;
        bool hasFailedAt = false;
        qint64 failedAt = 0;
        qint64 createdAt = 0;
        QString id;
        QString clientId;
        QString senderId;
        QString key;  // empty when the key is the row's index
    };
    static Row make(QVariantMap map);
    qint64 effectiveSeq(const Row& row) const;
    bool before(const Row& a, const Row& b) const;
    void rebuildIndexes();
    // Indexes again the rows from `from` on, after those before it kept their places.
    void reindexFrom(qsizetype from);
    void indexRow(qsizetype i);
    // The first row whose id or clientMessageId is cmid and whose sender is senderId.
    qsizetype findGhost(const QString& cmid, const QString& senderId) const;
    static QString senderKey(const QString& senderId, const QString& clientId) { return senderId + QChar(0x1f) + clientId; }
    // Sorts after rows from firstAppended on were appended to a sorted list where possible by
    // merging the sorted tail in.
    void sortFrom(qsizetype firstAppended);

    std::vector<Row> _rows;
    qint64 _maxLoaded = 0;
    QHash<QString, qsizetype> _firstById;
    QHash<QString, qsizetype> _firstByClientId;
    QHash<QString, qsizetype> _firstBySenderClient;
    QHash<qint64, qsizetype> _firstBySeq;  // delivered rows only
};

}  // namespace vontu

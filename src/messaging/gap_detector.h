#pragma once

#include <QHash>
#include <QString>

namespace vontu {

// The answer of GapDetector::check.
struct GapCheckResult {
    bool hasGap = false;
    qint64 from = 0;
    qint64 to = 0;
};

// The highest sequence number seen per conversation and the check for skipped numbers. Sequence
// numbers of a conversation grow by one per message, so a jump means messages the link never
// delivered.
class GapDetector final {
public:
    // Remembers seqId when it is higher than the stored number. A gap is reported only against a
    // number seen before: the first number of a conversation never counts as a gap.
    GapCheckResult check(const QString& conversationId, qint64 seqId);
    // A stored page of the conversation from lowest to highest: when it continues the stored
    // number (from 1 when there is none), the number moves up to the page's end. A page that
    // starts beyond the number leaves it, so the hole below the page still shows at the next
    // message.
    void raiseThrough(const QString& conversationId, qint64 lowest, qint64 highest);
    void reset();
    // Stores the value as it is (the refill from the store after authentication).
    void set(const QString& conversationId, qint64 seqId) { _highest.insert(conversationId, seqId); }
    qint64 highest(const QString& conversationId) const { return _highest.value(conversationId, 0); }
    qsizetype size() const { return _highest.size(); }

private:
    QHash<QString, qint64> _highest;
};

}  // namespace vontu

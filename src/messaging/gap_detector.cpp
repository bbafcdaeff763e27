/*
 * Keeps the highest number of each conversation, 0 standing for none, moved up by single messages
 * and by stored pages.
 */
#include "messaging/gap_detector.h"

namespace vontu {

GapCheckResult GapDetector::check(const QString& conversationId, qint64 seqId) {
    const qint64 last = _highest.value(conversationId, 0);
    if (last > 0 && last + 1 < seqId) {
        // With 5 stored, 9 reports 6 to 8 and becomes the stored number, so 10 then reports
        // nothing.
        _highest.insert(conversationId, seqId);
        return {true, last + 1, seqId - 1};
    }
    if (last < seqId) _highest.insert(conversationId, seqId);
    return {};
}

void GapDetector::raiseThrough(const QString& conversationId, qint64 lowest, qint64 highest) {
    if (lowest < 1 || highest < lowest) return;
    const qint64 last = _highest.value(conversationId, 0);
    // With 5 stored, a page 4 to 8 gives 8, while 7 to 9 changes nothing.
    if (highest > last && lowest <= last + 1) _highest.insert(conversationId, highest);
}

void GapDetector::reset() {
    _highest.clear();
}

}  // namespace vontu

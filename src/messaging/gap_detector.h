#pragma once

#include <QString>

namespace vontu {

// The answer of GapDetector::check.
struct GapCheckResult {
    bool hasGap = false;
    qint64 from = 0;
    qint64 to = 0;
};

// The highest sequence number seen per conversation and the check for skipped numbers.
// NEXT ISSUE: the detector itself comes with gap sync and background paging; until then every
// check reports no gap.
class GapDetector final {
public:
    GapCheckResult check(const QString& conversationId, qint64 seqId);
    void reset();
};

}  // namespace vontu

/*
 * Reduces what is known of a message to one status mark, its animation key and its text, and turns
 * an upload's progress into the ring's and the label's numbers.
 */
#include "message_views/status_mark.h"

#include <algorithm>
#include <cmath>

namespace vontu {

QString StatusMark::key() const {
    switch (kind) {
    case StatusMarkKind::none: return {};
    case StatusMarkKind::failed: return QStringLiteral("failed");
    case StatusMarkKind::sending: return QStringLiteral("sending");
    // The count is part of the key, so going from 2 to 3 readers changes it and counts as a new
    // mark.
    case StatusMarkKind::groupRead: return QStringLiteral("group_read_%1").arg(readCount);
    case StatusMarkKind::read: return QStringLiteral("read");
    case StatusMarkKind::sent: return QStringLiteral("sent");
    }
    return {};
}

QString StatusMark::text() const {
    if (kind != StatusMarkKind::groupRead) return {};
    if (readCount < 1) return QStringLiteral("未读");
    return QStringLiteral("已读 %1 人").arg(readCount);
}

StatusMark statusMarkOf(const StatusLineInput& input) {
    if (!input.own) return {};
    if (input.sendFailed) return {StatusMarkKind::failed};
    // The pending test comes before the group and read tests, so a message still on its way shows
    // no read state.
    if (input.seqId == kPendingSeqId) return {StatusMarkKind::sending};
    if (input.group) return {StatusMarkKind::groupRead, input.readCount};
    if (input.read) return {StatusMarkKind::read};
    return {StatusMarkKind::sent};
}

double uploadRingValue(double progress) {
    // clamp would pass NaN through, and converting NaN to int in uploadPercent is undefined.
    if (std::isnan(progress)) return 0.0;
    return std::clamp(progress, 0.0, 1.0);
}

int uploadPercent(double progress) {
    // Scaled before truncating so that 0.456 gives 45 and 0.999 gives 99, as the text promises.
    return static_cast<int>(std::trunc(uploadRingValue(progress) * 100.0));
}

}  // namespace vontu

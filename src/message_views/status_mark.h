#pragma once

#include "chat/pending_seq_id.h"

#include <QString>

#include <optional>

namespace vontu {

// What the status line under a message knows of it.
struct StatusLineInput {
    bool own = false;
    bool read = false;  // the peer's read point is at or past the message
    qint64 seqId = 0;
    bool group = false;
    int readCount = 0;  // other members whose read point reached the message
    bool sendFailed = false;
};

enum class StatusMarkKind { none, failed, sending, groupRead, read, sent };

struct StatusMark {
    StatusMarkKind kind = StatusMarkKind::none;
    int readCount = 0;  // groupRead only
    // Changes whenever the mark should animate: "failed", "sending", "group_read_<n>", "read",
    // "sent"; empty without a mark.
    QString key() const;
    // The text of a group mark: "未读" or "已读 N 人"; empty for the icons.
    QString text() const;
    bool operator==(const StatusMark& other) const { return kind == other.kind && readCount == other.readCount; }
};

// The first rule that holds: failed, pending, group count, read, sent. Others' messages: none.
StatusMark statusMarkOf(const StatusLineInput& input);

// The upload overlay's number: progress × 100 clamped to 0..100 and truncated. A progress that
// is not a number gives 0.
int uploadPercent(double progress);
// The value the ring shows, clamped to 0..1 (0 for NaN).
double uploadRingValue(double progress);

}  // namespace vontu

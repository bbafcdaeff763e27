/*
 * Remembers ended meeting ids in a set and announces an id when it is first added.
 */
#include "rtc/meeting_status_notifier.h"

#include "diagnostics/print_hook.h"

namespace vontu {

MeetingStatusNotifier& MeetingStatusNotifier::instance() {
    static MeetingStatusNotifier notifier;
    return notifier;
}

void MeetingStatusNotifier::markEnded(const QString& meetingId) {
    if (_ended.contains(meetingId)) return;
    // Inserted before the signal goes out, so a directly connected slot already sees isEnded as
    // true.
    _ended.insert(meetingId);
    printHook(QStringLiteral("[MeetingStatusNotifier] meeting ended: ") + meetingId);
    emit meetingEnded(meetingId);
}

void MeetingStatusNotifier::markAllEnded(const QStringList& meetingIds) {
    for (const QString& id : meetingIds) markEnded(id);
}

}  // namespace vontu

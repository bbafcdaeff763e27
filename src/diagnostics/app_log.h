#pragma once

#include "diagnostics/log_tail.h"

#include <QString>

namespace vontu {

// The one call through which every component writes a diagnostic line. By convention the line
// starts with a bracketed component tag ("[WS] ...", "[NodeService] ..."); appLog neither adds nor
// checks it. The line goes to the in-memory event log, to the leveled logger as a DEBUG record
// with the tag "APP" (ring and daily file) and to the crash-report breadcrumbs ("app.log").
// Cheap and synchronous: the file write happens on a worker thread.
void appLog(const QString& line);
// The line head + tail, its tail written out once read: by the day file's worker, or by the
// event log when its lines are read first. Every destination gets the same text as from the
// call above; should the day file not take the line, the tail is written out here.
void appLog(const QString& head, SharedLogTail tail);

// Shortens an identifier for diagnostic snapshots: "" stays "", up to 8 characters stay, longer
// ones keep their first and last 4 characters around "...".
QString shortenId(const QString& id);

}  // namespace vontu

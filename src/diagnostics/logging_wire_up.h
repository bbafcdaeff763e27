#pragma once

#include "diagnostics/device_info.h"
#include "diagnostics/local_state_snapshotter.h"
#include "diagnostics/pull_log_executor.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace vontu {

// What the logging wire-up needs from the layers above diagnostics; the start-up fills it.
struct LoggingWiring {
    PullLogSend send;                   // a reply as JSON text to the link's one send operation
    PullLogUpload upload;               // the direct upload of the archive
    LocalStateProviders providers;      // the six parts of the local-state snapshot
    CurrentUserIdSource currentUserId;  // the link's current user
    // Called once the executor exists: from then on the link may hand it pull commands.
    std::function<void()> executorReady;
};

// The start-up step "logging.wire_up": the daily log files and the stored log level, the
// log-pull executor with everything it talks to, the device snapshot as the logger's session
// header, the local-state snapshotter, the pulls an earlier run left pending and the session
// header record. Failures of the sink and the level stay inside them; any other ends the step,
// and the parts not yet reached stay unset.
QCoro::Task<> wireUpLogging(LoggingWiring wiring);

}  // namespace vontu

#pragma once

#include "diagnostics/logging_wire_up.h"

namespace vontu {

class LocalDatabase;
class WsService;

// What the logging wire-up talks to, taken from the link, the store, the sign-in and the direct
// upload: replies go out through the link's one send operation, archives through the direct
// upload with the category "debug_log", and the snapshot parts read the current user's store and
// link each time they run. Once the executor exists the link hands it every "pull_log_cmd".
LoggingWiring makeLoggingWiring(WsService& link, LocalDatabase& store);

// The snapshot part of the link: {isConnected, isAuthenticated, status, nodeId}.
OrderedJson linkSnapshot(WsService& link);

}  // namespace vontu

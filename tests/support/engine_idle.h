#pragma once

#include "messaging/ws_service.h"
#include "support/run_task.h"

namespace vontu::test {

// Waits until the engine has no store write and no catch-up in flight. Tests call it before they
// close the store: an answer of the store still on its way then would stay suspended for ever.
inline bool waitForEngineIdle(const WsService& ws) {
    return runUntil([&ws] { return ws.isIdle(); });
}

}  // namespace vontu::test

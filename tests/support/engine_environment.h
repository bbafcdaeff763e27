#pragma once

#include "messaging/ws_service.h"

namespace vontu::test {

// What a test's engine is built on: its own store and, when given, its own clock and network; the
// rest is the process's.
inline WsEnvironment engineEnvironment(LocalDatabase& store, Clock* clock = nullptr, Connectivity* network = nullptr) {
    WsEnvironment environment = WsEnvironment::process();
    environment.store = &store;
    if (clock) environment.clock = clock;
    if (network) environment.connectivity = network;
    return environment;
}

}  // namespace vontu::test

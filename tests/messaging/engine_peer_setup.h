#pragma once

// What every peer program of the end-to-end tests does to run one signed-in engine: the store
// of the user opened before the link starts, the session handed to the engine, and the link's
// authentication reported as it comes and goes.

#include "messaging/ws_service.h"
#include "platform/connectivity.h"
#include "store/local_database.h"
#include "support/peer_process_io.h"

#include <QTimer>

namespace vontu::test {

// The peer's engine on the store, with a network that never changes under it. Never destroyed,
// like the program's engine: the process ends with it running.
inline WsService& processEngine(LocalDatabase* store) {
    static const std::unique_ptr<Connectivity> network = Connectivity::manual();
    WsEnvironment environment = WsEnvironment::process();
    environment.store = store;
    environment.connectivity = network.get();
    static WsService* const engine = new WsService(environment);
    return *engine;
}

// As the application does after sign-in: the user's store is open before the link starts, so a
// message written before the authentication lands in that user's file.
inline QCoro::Task<> startSignedIn(LocalDatabase* store, WsService* ws, QString url, QString token, QString user) {
    co_await store->openForUser(user);
    ws->beginSession(WsSession{user, token});
    ws->setBaseUrl(url);
}

// Reports {"event":"authenticated"} and {"event":"lost"} as the link's state changes.
inline void reportAuthentication(QObject* context, const WsService* ws) {
    auto* poll = new QTimer(context);
    auto was = std::make_shared<bool>(false);
    QObject::connect(poll, &QTimer::timeout, context, [was, ws] {
        const bool now = ws->isAuthenticated();
        if (now == *was) return;
        *was = now;
        reportLine({{"event", now ? "authenticated" : "lost"}});
    });
    poll->start(20);
}

}  // namespace vontu::test

#pragma once

// What every peer program of the end-to-end tests does to run one signed-in engine: the store
// of the user opened before the link starts, the credentials stored, and the link's
// authentication reported as it comes and goes.

#include "accounts/secure_storage.h"
#include "messaging/ws_service.h"
#include "platform/preferences.h"
#include "store/local_database.h"
#include "support/peer_process_io.h"

#include <QTimer>

namespace vontu::test {

// As the application does after sign-in: the user's store is open before the link starts, so a
// message written before the authentication lands in that user's file.
inline QCoro::Task<> startSignedIn(LocalDatabase* store, QString url, QString token, QString user) {
    co_await store->openForUser(user);
    co_await SecureStorage::instance().writeToken(token);
    co_await SecureStorage::instance().writeUserId(user);
    co_await Preferences::instance().setString(QStringLiteral("userId"), user);
    WsService::instance().setBaseUrl(url);
}

// Reports {"event":"authenticated"} and {"event":"lost"} as the link's state changes.
inline void reportAuthentication(QObject* context) {
    auto* poll = new QTimer(context);
    auto was = std::make_shared<bool>(false);
    QObject::connect(poll, &QTimer::timeout, context, [was] {
        const bool now = WsService::instance().isAuthenticated();
        if (now == *was) return;
        *was = now;
        reportLine({{"event", now ? "authenticated" : "lost"}});
    });
    poll->start(20);
}

}  // namespace vontu::test

#pragma once

// What the account tests share: a link for the devices state that records what it sends and
// lets the test deliver session events, two signed-in devices of one user on their own engines,
// and plain sign-in requests to the test server.

#include "accounts/devices_page_state.h"
#include "messaging/ws_service.h"
#include "store/local_database.h"
#include "support/dev_server_fixture.h"
#include "support/engine_environment.h"
#include "support/signed_in_client.h"

#include <QTemporaryDir>

#include <memory>

namespace vontu::test {

struct FakeSessionLink {
    int asked = 0;
    QStringList terminated;
    int terminatedAll = 0;
    std::function<void(const QVariantMap&)> deliver;
    DevicesPageState::Link link() {
        DevicesPageState::Link l;
        l.getActiveSessions = [this] { ++asked; };
        l.terminateSession = [this](const QString& id) { terminated << id; };
        l.terminateAllOtherSessions = [this] { ++terminatedAll; };
        l.listen = [this](QObject*, std::function<void(const QVariantMap&)> handler) {
            deliver = std::move(handler);
            return QMetaObject::Connection();
        };
        return l;
    }
};

// One signed-in device: its own store folder, store and engine.
struct Device {
    Device(DevServerFixture& server, const QString& username, const QString& password)
        : store(LocalDatabaseOptions{folder.path()}), link(engineEnvironment(store)),
          client(std::make_unique<SignedInClient>(server, username, password, &link, &store)) {}
    QTemporaryDir folder;
    LocalDatabase store;
    WsService link;
    std::unique_ptr<SignedInClient> client;
};

// POST /api/auth/login with the JSON text; the HTTP status.
inline int signInStatus(DevServerFixture& server, const QByteArray& body) {
    return httpRequest("POST", QUrl(server.url("/api/auth/login")), body, {{"Content-Type", "application/json"}}).status;
}

}  // namespace vontu::test

/*
 * Takes a seed account from an HTTP login to an authenticated link with its store open, and closes
 * both on destruction. The token and user id of the reply are put in place first, and only then
 * does the link connect. sent() and push() bypass the client and ask the server's test control
 * instead.
 */
#include "support/signed_in_client.h"

#include "accounts/secure_storage.h"
#include "messaging/ws_service.h"
#include "net/api_client.h"
#include "platform/preferences.h"
#include "store/local_database.h"
#include "support/engine_idle.h"
#include "support/run_task.h"

#include <QJsonDocument>

namespace vontu::test {

SignedInClient::SignedInClient(DevServerFixture& server, const QString& username, const QString& password,
                               WsService* ws, LocalDatabase* store)
    : _server(server), _ws(ws ? ws : &WsService::instance()), _store(store ? store : &LocalDatabase::instance()) {
    const QJsonObject login = loginOverHttp(server, username, password);
    _token = login.value("token").toString();
    _userId = login.value("user").toObject().value("id").toString();
    // Leaves ok() false with nothing connected, yet the destructor still runs in full.
    if (_token.isEmpty() || _userId.isEmpty()) return;
    // The API client is shared by the whole process, so a client with a link of its own leaves it
    // untouched.
    if (_ws == &WsService::instance()) {
        ApiClient::instance().setBaseUrl(server.httpBase());
        ApiClient::instance().setToken(_token);
    }
    runTask(Preferences::instance().setString(QStringLiteral("userId"), _userId));
    // A new address connects at once, with the stored token; a link closed by an earlier sign-out
    // starts afresh.
    runTask(SecureStorage::instance().writeToken(_token));
    _ws->beginSession(WsSession{_userId, _token});
    _ws->setBaseUrl(server.wsBase());
    runTask(_ws->connect(_token));
    // Authentication alone is not enough: the link must also have gone idle, and the store must
    // belong to this very user and not to an earlier one.
    _ok = runUntil([this] {
        return _ws->isAuthenticated() && _ws->isIdle() && _store->currentUserId() == _userId;
    });
}

SignedInClient::~SignedInClient() {
    // The order matters: the engine finishes its work while the link and store are still there,
    // then the link closes, and the store goes last.
    waitForEngineIdle(*_ws);
    _ws->disconnect();
    _ws->setBaseUrl(QString());
    runTask(_store->closeForLogout());
}

QJsonArray SignedInClient::sent(const QString& type) const {
    QJsonArray out;
    const QJsonArray sessions = httpGet(QUrl(_server.url(QStringLiteral("/__test/link/sessions")))).json().value("data").toArray();
    for (const auto& s : sessions) {
        const QJsonObject session = s.toObject();
        // The server lists everybody's sessions. Those of this user are joined into one list, in
        // the order the server gives them.
        if (session.value("userId").toString() != _userId) continue;
        for (const auto& r : session.value("received").toArray())
            if (type.isEmpty() || r.toObject().value("type").toString() == type) out.append(r);
    }
    return out;
}

void SignedInClient::push(const QJsonObject& frame) const {
    httpRequest(QStringLiteral("POST"), _server.url(QStringLiteral("/__test/link/push")),
                QJsonDocument(QJsonObject{{"userId", _userId}, {"frame", frame}}).toJson(QJsonDocument::Compact));
}

}  // namespace vontu::test

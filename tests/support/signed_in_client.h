#pragma once

// A seed account signed in against the test server the way the sign-in flow leaves the client:
// the API client carries its token, the preference "userId" holds its id and the link is
// authenticated with the catch-up done, so that the user's store is open.

#include "support/session_token.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace vontu {
class LocalDatabase;
class WsService;
}  // namespace vontu

namespace vontu::test {

class SignedInClient {
public:
    // Signs in and waits (with a time limit) for the link's authentication and catch-up; ok()
    // says whether that worked. A link of its own must be built on the store given with it
    // (test::engineEnvironment).
    SignedInClient(DevServerFixture& server, const QString& username, const QString& password,
                   WsService* ws = nullptr, LocalDatabase* store = nullptr);
    // Waits for the engine to go idle, closes the link and the store.
    ~SignedInClient();
    SignedInClient(const SignedInClient&) = delete;
    SignedInClient& operator=(const SignedInClient&) = delete;

    bool ok() const { return _ok; }
    QString userId() const { return _userId; }
    QString token() const { return _token; }
    WsService& ws() const { return *_ws; }
    LocalDatabase& store() const { return *_store; }

    // The messages this user's sockets sent, as the server logged them ({"type", "binary",
    // "message"}), oldest first; only those of the type when one is given.
    QJsonArray sent(const QString& type = {}) const;
    // Pushes one frame to this user's sockets through the server's test control.
    void push(const QJsonObject& frame) const;

private:
    DevServerFixture& _server;
    WsService* _ws;
    LocalDatabase* _store;
    QString _userId;
    QString _token;
    bool _ok = false;
};

}  // namespace vontu::test

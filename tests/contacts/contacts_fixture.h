#pragma once

// Alice signed in against the in-process test server: the API client carries her token and her
// store is open. The contacts tests build on it.

#include "support/engine_idle.h"
#include "messaging/ws_service.h"
#include "net/net_fixture.h"
#include "store/local_database.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace vontu::test {

// Closes the process's link for the next test: a closed link still reports the
// authentication it had, so the session is reset first and then closed (nothing reconnects
// before a test connects again).
inline void closeLink() {
    WsService& ws = WsService::instance();
    test::waitForEngineIdle(ws);
    ws.resetSession();
    ws.disconnect();
    ws.setHooks({});
    ws.setBaseUrl(QString());
}

class ContactsTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        ApiClient::instance().setBaseUrl(server.httpBase());
        ApiClient::instance().setToken(tokenFor(QStringLiteral("alice"), QStringLiteral("alice-pass-1")));
        runTask(LocalDatabase::instance().openForUser(QStringLiteral("10001")));
    }
    void TearDown() override {
        processEventsFor(20);
        runTask(LocalDatabase::instance().closeForLogout());
        NetTest::TearDown();
    }

    QString tokenFor(const QString& username, const QString& password) {
        const QJsonObject body{{"username", username}, {"password", password}, {"clientVersion", "1.0.3+103"}};
        return httpRequest("POST", server.url("/api/auth/login"), QJsonDocument(body).toJson(QJsonDocument::Compact),
                           {{"Content-Type", "application/json"}})
            .json()
            .value("token")
            .toString();
    }
    // The test server answers the next request to path with this status and body.
    void scriptReply(const QString& path, int status, const QJsonValue& body) {
        const QByteArray text = body.isObject() ? QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact)
                                : body.isArray() ? QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact)
                                                 : body.toString().toUtf8();
        server.addFault({{"path", path}, {"status", status}, {"body", QString::fromUtf8(text)}, {"times", 1}});
    }
    // The ids of the friends in the open store, in table order.
    static QStringList localFriendIds() {
        QStringList ids;
        for (const QVariantMap& f : runTask(LocalDatabase::instance().getFriends()))
            ids.append(f.value(QStringLiteral("userId"), f.value(QStringLiteral("id"))).toString());
        return ids;
    }
    // The last request the server saw whose path starts with prefix.
    QJsonObject lastRequestTo(const QString& prefix) {
        const QJsonArray seen = requestsTo(server, prefix);
        return seen.isEmpty() ? QJsonObject() : seen.last().toObject();
    }

    DevServerFixture server;
};

}  // namespace vontu::test

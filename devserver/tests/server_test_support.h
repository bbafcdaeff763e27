#pragma once

// Small tools of the test server's own tests: signed-in API calls (the raw link client is in
// raw_link_client.h).

#include "raw_link_client.h"
#include "support/dev_server_fixture.h"
#include "support/run_task.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>


namespace devserver::test {

using vontu::test::DevServerFixture;
using vontu::test::HttpResponse;
using vontu::test::runUntil;

// POST /api/auth/login of a seed account; the session token, or "" when it failed.
inline QString tokenOf(DevServerFixture& server, const QString& username, const QString& password) {
    const QJsonObject body{{"username", username}, {"password", password}, {"deviceId", "d-test"}, {"clientVersion", "1.0.3+103"}};
    return vontu::test::httpRequest(QStringLiteral("POST"), server.url(QStringLiteral("/api/auth/login")),
                                    QJsonDocument(body).toJson(QJsonDocument::Compact), {{"Content-Type", "application/json"}})
        .json()
        .value("token")
        .toString();
}

// One API request with the token (none when empty) and a JSON body (none when empty). path may
// carry a query.
inline HttpResponse apiCall(DevServerFixture& server, const QString& method, const QString& path, const QString& token,
                            const QJsonObject& body = {}) {
    QHash<QByteArray, QByteArray> headers{{"Content-Type", "application/json"}};
    if (!token.isEmpty()) headers.insert("Authorization", "Bearer " + token.toUtf8());
    return vontu::test::httpRequest(method, QUrl(server.url(path)), body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact),
                                    headers);
}

}  // namespace devserver::test

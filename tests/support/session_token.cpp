/*
 * Signs in with a bare HTTP request, without the client's API code, and picks the token out of the
 * reply.
 */
#include "support/session_token.h"

namespace vontu::test {

QJsonObject loginOverHttp(DevServerFixture& server, const QString& username, const QString& password) {
    const QJsonObject credentials{{"username", username}, {"password", password}, {"clientVersion", "1.0.3+103"}};
    const HttpResponse reply = httpRequest(QStringLiteral("POST"), server.url(QStringLiteral("/api/auth/login")),
                                           QJsonDocument(credentials).toJson(QJsonDocument::Compact),
                                           {{"Content-Type", "application/json"}});
    // Any other status gives an empty object, in which sessionToken then finds no token and
    // returns an empty string.
    return reply.status == 200 ? reply.json() : QJsonObject();
}

QString sessionToken(DevServerFixture& server, const QString& username, const QString& password) {
    return loginOverHttp(server, username, password).value(QStringLiteral("token")).toString();
}

}  // namespace vontu::test

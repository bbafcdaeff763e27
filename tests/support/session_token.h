#pragma once

#include "support/dev_server_fixture.h"

#include <QJsonObject>

namespace vontu::test {

// POST /api/auth/login of a seed account: the reply ({"token", "user"}), or an empty object when
// the sign-in failed.
QJsonObject loginOverHttp(DevServerFixture& server, const QString& username, const QString& password);

// Signs a seed account in on the test server (POST /api/auth/login) and returns its session
// token, or an empty text when the sign-in failed.
QString sessionToken(DevServerFixture& server, const QString& username, const QString& password);

}  // namespace vontu::test

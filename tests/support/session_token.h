#pragma once

#include "support/dev_server_fixture.h"

namespace vontu::test {

// Signs a seed account in on the test server (POST /api/auth/login) and returns its session
// token, or an empty text when the sign-in failed.
QString sessionToken(DevServerFixture& server, const QString& username, const QString& password);

}  // namespace vontu::test

/*
 * Points the process-wide API client at the test server for the lifetime of one object, so two of
 * these should not overlap.
 */
#include "support/signed_in_api.h"

#include "net/api_client.h"
#include "store/local_database.h"
#include "support/dev_server_fixture.h"
#include "support/run_task.h"
#include "support/session_token.h"

namespace vontu::test {

SignedInApi::SignedInApi(DevServerFixture& server, Options options) {
    ApiClient::instance().resetForTests();
    ApiClient::instance().setBaseUrl(server.httpBase());
    // A failed sign-in does not stop the constructor: the token is empty and a requested store is
    // still opened.
    _token = sessionToken(server, options.username, options.password);
    ApiClient::instance().setToken(_token);
    if (options.storeFolder.isEmpty()) return;
    _store = std::make_unique<LocalDatabase>(LocalDatabaseOptions{options.storeFolder});
    runTask(_store->openForUser(options.userId));
}

SignedInApi::~SignedInApi() {
    ApiClient::instance().abortRequestsUnderWay();
    // Gives the callers of the aborted requests time to run.
    processEventsFor(100);
    if (_store) runTask(_store->closeForLogout());
    ApiClient::instance().resetForTests();
}

}  // namespace vontu::test

// Signing in against a server that speaks only TLS: trusted through VONTU_EXTRA_CA_FILE the API
// and the link work; without that authority the handshake fails before anything is sent.

#include "accounts/login_page_state.h"
#include "accounts/saved_accounts_service.h"
#include "accounts/secure_storage.h"
#include "dev_server.h"
#include "link_hub.h"
#include "diagnostics/app_event_log.h"
#include "messaging/ws_service.h"
#include "net/net_fixture.h"
#include "platform/connectivity.h"
#include "platform/tls_trust.h"
#include "store/local_database.h"
#include "support/engine_idle.h"
#include "support/test_certificates.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runTask;
using test::runUntil;

class TlsSignInTest : public test::NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        ASSERT_TRUE(certs.ok()) << certs.error().toStdString();
        QString error;
        server = test::startTlsDevServer(certs, data.path(), &error);
        ASSERT_TRUE(server) << error.toStdString();
        Connectivity::instance().ignoreSystemForTests();
        ApiClient::instance().setBaseUrl(server->httpBase());
        WsService::instance().setBaseUrl(server->wsBase());
    }
    void TearDown() override {
        test::waitForEngineIdle(WsService::instance());
        WsService::instance().disconnect();
        WsService::instance().setBaseUrl(QString());
        runTask(LocalDatabase::instance().closeForLogout());
        runTask(SecureStorage::instance().clearSession());
        SavedAccountsService::instance().waitIdle();
        qunsetenv("VONTU_EXTRA_CA_FILE");
        applyTlsTrust();
        NetTest::TearDown();
    }
    std::unique_ptr<LoginPageState> signIn() {
        auto state = std::make_unique<LoginPageState>();
        state->setUsername(QStringLiteral("alice"));
        state->setPassword(QStringLiteral("alice-pass-1"));
        state->setAgreed(true);
        runTask(state->submitLogin());
        return state;
    }
    int requestsSeen(const QString& path) const {
        int n = 0;
        for (const auto& r : server->recordedRequests()) n += r.toObject().value("path").toString() == path ? 1 : 0;
        return n;
    }

    test::TestCertificates certs;
    QTemporaryDir data;
    std::unique_ptr<devserver::DevServer> server;
};

// With the test server's authority named in VONTU_EXTRA_CA_FILE, on top of the system's, the
// sign-in goes over https and the link authenticates over wss.
TEST_F(TlsSignInTest, SignsInWithTheExtraAuthority) {
    qputenv("VONTU_EXTRA_CA_FILE", certs.caFile().toUtf8());
    EXPECT_TRUE(applyTlsTrust().contains(QLatin1String("trusting 1 extra certificate authorities")));
    const auto state = signIn();
    EXPECT_FALSE(state->errorText().has_value()) << state->errorText().value_or("").toStdString();
    EXPECT_EQ(requestsSeen(QStringLiteral("/api/auth/login")), 1);
    ASSERT_TRUE(runUntil([] { return WsService::instance().isAuthenticated(); }, 10000));
    EXPECT_TRUE(WsService::instance().link().wsUrl().startsWith(QLatin1String("wss://")));
}

// Without it the certificate is not trusted: the sign-in ends with a network error, and neither
// the password nor the stored token ever reaches the server.
TEST_F(TlsSignInTest, UntrustedServerGetsNothing) {
    EXPECT_TRUE(applyTlsTrust().isEmpty());
    const auto state = signIn();
    ASSERT_TRUE(state->errorText().has_value());
    EXPECT_FALSE(state->errorText()->isEmpty());
    EXPECT_FALSE(state->isLoading());

    // A token from an earlier sign-in would go out with the link's "auth": the link never opens.
    runTask(SecureStorage::instance().writeToken(QStringLiteral("stored-token")));
    WsService::instance().resetSession();
    fireAndForget(WsService::instance().connect(), QStringLiteral("test.connect"));
    ASSERT_TRUE(runUntil([] { return test::NetTest::loggedStart(QStringLiteral("Error starting WS: ")); }, 10000));
    EXPECT_FALSE(WsService::instance().isAuthenticated());
    EXPECT_EQ(server->context().hub->connectionCount(), 0);
    EXPECT_TRUE(server->recordedRequests().isEmpty());
}

// A file that holds no certificate widens nothing and says so.
TEST_F(TlsSignInTest, UnreadableAuthorityFileIsReported) {
    qputenv("VONTU_EXTRA_CA_FILE", certs.keyFile().toUtf8());
    EXPECT_TRUE(applyTlsTrust().contains(QLatin1String("names no readable PEM certificate")));
    const auto state = signIn();
    EXPECT_TRUE(state->errorText().has_value());
    EXPECT_EQ(requestsSeen(QStringLiteral("/api/auth/login")), 0);
}

}  // namespace
}  // namespace vontu

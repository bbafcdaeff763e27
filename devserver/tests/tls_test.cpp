// The test server over TLS: everything, the link included, behind one certificate; nothing in
// the clear; the node list names https and wss addresses.

#include "raw_link_client.h"

#include "dev_server.h"
#include "support/test_certificates.h"

#include <QJsonArray>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using devserver::test::login;
using devserver::test::RawClient;
using vontu::test::httpGet;
using vontu::test::TestCertificates;

// Trust of this test process: the toolkit default, or that plus one authority.
class ScopedTrust {
public:
    explicit ScopedTrust(const QString& caFile) : _before(QSslConfiguration::defaultConfiguration()) {
        QSslConfiguration config = _before;
        config.setCaCertificates(QSslCertificate::fromPath(caFile, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString));
        QSslConfiguration::setDefaultConfiguration(config);
    }
    ~ScopedTrust() { QSslConfiguration::setDefaultConfiguration(_before); }

private:
    QSslConfiguration _before;
};

class TlsServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(certs.ok()) << certs.error().toStdString();
        QString error;
        server = vontu::test::startTlsDevServer(certs, data.path(), &error);
        ASSERT_TRUE(server) << error.toStdString();
    }
    TestCertificates certs;
    QTemporaryDir data;
    std::unique_ptr<devserver::DevServer> server;
};

// A client that trusts the server's authority reads the node list (https and wss nodes only),
// signs in and authenticates the link over wss.
TEST_F(TlsServerTest, ServesApiAndLinkOverTls) {
    ScopedTrust trust(certs.caFile());
    EXPECT_TRUE(server->httpBase().startsWith(QLatin1String("https://127.0.0.1:")));
    EXPECT_TRUE(server->wsBase().startsWith(QLatin1String("wss://127.0.0.1:")));
    const auto config = httpGet(QUrl(server->httpBase() + QStringLiteral("/config/cdn.json")));
    ASSERT_EQ(config.status, 200) << config.error.toStdString();
    for (const char* region : {"international", "china", "staging"}) {
        for (const auto& n : config.json().value(region).toArray()) {
            const QJsonObject node = n.toObject();
            EXPECT_TRUE(node.value("appServerUrl").toString().startsWith(QLatin1String("https://"))) << region;
            EXPECT_TRUE(node.value("websocketUrl").toString().startsWith(QLatin1String("wss://"))) << region;
            EXPECT_TRUE(node.value("speedTestUrl").toString().startsWith(QLatin1String("https://"))) << region;
        }
    }
    const QString token = login(server->httpBase(), {{"username", "alice"}, {"password", "alice-pass-1"}}).json().value("token").toString();
    ASSERT_FALSE(token.isEmpty());
    RawClient link(server->wsBase());
    EXPECT_EQ(link.authenticate(token).message.value("type").toString(), QStringLiteral("auth_success"));
}

// Nothing is answered in the clear, and a client that does not trust the certificate gets no
// answer either: the handshake fails before a request is read.
TEST_F(TlsServerTest, RefusesCleartextAndUntrustingClients) {
    const QString plain = server->httpBase().replace(QLatin1String("https://"), QLatin1String("http://"));
    EXPECT_EQ(httpGet(QUrl(plain + QStringLiteral("/api/health"))).status, 0);
    {
        ScopedTrust wrong(certs.otherCaFile());
        const auto refused = httpGet(QUrl(server->httpBase() + QStringLiteral("/api/health")));
        EXPECT_EQ(refused.status, 0);
        EXPECT_FALSE(refused.error.isEmpty());
    }
    EXPECT_TRUE(server->recordedRequests().isEmpty());
}

// The program: --tls-cert and --tls-key serve over TLS with an https ready line; one without the
// other, or a file that holds no certificate, is a start error.
TEST(TlsServerProcess, ReadyLineAndBadOptions) {
    TestCertificates certs;
    ASSERT_TRUE(certs.ok()) << certs.error().toStdString();
    QTemporaryDir data;
    QProcess proc;
    proc.start(QStringLiteral(VONTU_DEVSERVER_BIN), {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                                     QStringLiteral("--data"), data.path(), QStringLiteral("--tls-cert"),
                                                     certs.certFile(), QStringLiteral("--tls-key"), certs.keyFile()});
    ASSERT_TRUE(proc.waitForStarted(10000));
    ASSERT_TRUE(vontu::test::runUntil([&] { return proc.canReadLine() || proc.state() == QProcess::NotRunning; }, 20000));
    const QString line = QString::fromUtf8(proc.readLine()).trimmed();
    EXPECT_TRUE(line.startsWith(QLatin1String("vontu-devserver listening on https://127.0.0.1:"))) << line.toStdString();
    {
        ScopedTrust trust(certs.caFile());
        EXPECT_EQ(httpGet(QUrl(line.section(' ', 3) + QStringLiteral("/api/health"))).status, 200);
    }
    ::kill(static_cast<pid_t>(proc.processId()), SIGTERM);
    ASSERT_TRUE(proc.waitForFinished(10000));
    EXPECT_EQ(proc.exitCode(), 0);

    const QStringList bad[] = {
        {QStringLiteral("--tls-cert"), certs.certFile()},
        {QStringLiteral("--tls-key"), certs.keyFile()},
        {QStringLiteral("--tls-cert"), certs.keyFile(), QStringLiteral("--tls-key"), certs.keyFile()},
        {QStringLiteral("--tls-cert"), certs.certFile(), QStringLiteral("--tls-key"), certs.certFile()},
    };
    for (const QStringList& options : bad) {
        QProcess refused;
        refused.start(QStringLiteral(VONTU_DEVSERVER_BIN),
                      QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--data"), data.path()} + options);
        ASSERT_TRUE(refused.waitForFinished(10000));
        EXPECT_EQ(refused.exitCode(), 2) << options.join(' ').toStdString();
        EXPECT_FALSE(refused.readAllStandardError().isEmpty());
    }
}

}  // namespace

/*
 * Makes short-lived certificates by running the openssl program, and starts a TLS server on them.
 * Two unrelated authorities are created but only the first signs the server's certificate, so a
 * client that trusts just the other one has to refuse it. The first step that fails leaves its
 * message in _error and the later steps do not run.
 */
#include "support/test_certificates.h"

#include "dev_server.h"
#include "support/dev_server_fixture.h"

#include <QFile>
#include <QProcess>

namespace vontu::test {

TestCertificates::TestCertificates() {
    if (!_dir.isValid()) {
        _error = QStringLiteral("no temporary folder");
        return;
    }
    const auto path = [this](const char* name) { return _dir.filePath(QString::fromLatin1(name)); };
    QFile extensions(path("server.ext"));
    if (!extensions.open(QIODevice::WriteOnly)) {
        _error = QStringLiteral("cannot write the extension file");
        return;
    }
    extensions.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                     "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n");
    // Closing flushes the text to disk before openssl reads it.
    extensions.close();
    // With -nodes the private key is stored without a passphrase, so openssl does not stop to ask
    // for one.
    const QStringList ecKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    const QStringList caExtensions{QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                   QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")};
    const QStringList ca = QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-days"), QStringLiteral("2")} +
                           ecKey + caExtensions;
    // Each step runs only if the one before succeeded. The last needs the files of earlier ones:
    // the first authority's certificate and key, and the signing request made along with the
    // server's key.
    run(ca + QStringList{QStringLiteral("-keyout"), path("ca.key"), QStringLiteral("-out"), caFile(),
                         QStringLiteral("-subj"), QStringLiteral("/CN=Vontu Test CA")}) &&
        run(ca + QStringList{QStringLiteral("-keyout"), path("other-ca.key"), QStringLiteral("-out"), otherCaFile(),
                             QStringLiteral("-subj"), QStringLiteral("/CN=Vontu Other CA")}) &&
        run(QStringList{QStringLiteral("req")} + ecKey +
            QStringList{QStringLiteral("-keyout"), keyFile(), QStringLiteral("-out"), path("server.csr"),
                        QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")}) &&
        run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), path("server.csr"),
             QStringLiteral("-CA"), caFile(), QStringLiteral("-CAkey"), path("ca.key"), QStringLiteral("-CAcreateserial"),
             QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), path("server.ext"),
             QStringLiteral("-out"), certFile()});
}

bool TestCertificates::run(const QStringList& arguments) {
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), arguments);
    // waitForFinished also returns false when openssl could not be started or is still running
    // after 30 seconds; the message may then end with nothing after the colon.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        _error = QStringLiteral("openssl %1 failed: %2")
                     .arg(arguments.value(0), QString::fromUtf8(openssl.readAllStandardError()).trimmed());
        return false;
    }
    return true;
}

// Returns null when the server does not start, with the reason left to start() to put in error.
// Only the paths of the certificate and key are passed on, so the files of certs must still exist
// at that moment.
std::unique_ptr<devserver::DevServer> startTlsDevServer(const TestCertificates& certs, const QString& dataDir, QString* error) {
    devserver::ServerOptions options;
    options.dataDir = dataDir;
    options.seedPath = DevServerFixture::defaultSeedPath();
    options.testControl = true;
    options.tlsCertFile = certs.certFile();
    options.tlsKeyFile = certs.keyFile();
    auto server = std::make_unique<devserver::DevServer>(options);
    if (!server->start(error)) return nullptr;
    return server;
}

}  // namespace vontu::test

#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace devserver {
class DevServer;
}

namespace vontu::test {

// A private certificate authority and a server certificate it signed for 127.0.0.1 and
// localhost, made with the openssl program into a temporary folder that goes with the object.
// PEM files; the keys are unencrypted. ok() is false (with error()) when openssl failed.
class TestCertificates {
public:
    TestCertificates();

    bool ok() const { return _error.isEmpty(); }
    QString error() const { return _error; }
    QString caFile() const { return _dir.filePath(QStringLiteral("ca.pem")); }
    QString certFile() const { return _dir.filePath(QStringLiteral("server.pem")); }
    QString keyFile() const { return _dir.filePath(QStringLiteral("server.key")); }
    // A second authority that signed nothing here: trusting it is not enough.
    QString otherCaFile() const { return _dir.filePath(QStringLiteral("other-ca.pem")); }

private:
    bool run(const QStringList& arguments);
    QTemporaryDir _dir;
    QString _error;
};

// The test server with the seed accounts and test control, serving over TLS with these
// certificates from a free loopback port, its state in dataDir; null (with error) when it did
// not start.
std::unique_ptr<devserver::DevServer> startTlsDevServer(const TestCertificates& certs, const QString& dataDir, QString* error);

}  // namespace vontu::test

#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace devserver {
class DevServer;
}

namespace vontu::test {

// The test server, started inside the test process on a free loopback port with the seed
// accounts and test control on. Its state lives in a temporary folder that goes with it.
class DevServerFixture {
public:
    // seedPath empty: the project's seed file.
    explicit DevServerFixture(const QString& seedPath = {});
    ~DevServerFixture();

    devserver::DevServer& server() { return *_server; }
    quint16 port() const;
    QString httpBase() const;  // http://127.0.0.1:PORT
    QString wsBase() const;    // ws://127.0.0.1:PORT
    QString url(const QString& path) const { return httpBase() + path; }
    QString dataDir() const { return _data.path(); }

    // Test control over HTTP, as an external test would do it; each waits for the answer.
    QJsonObject addFault(const QJsonObject& fault);
    void clearFaults();
    QJsonArray recordedRequests();

    // Stops the server and starts it again on the same port and data folder.
    void restart();

    static QString defaultSeedPath();
    // The project's seed without its official channels, whose posts are messages every follower
    // receives: for tests that count all the messages a client holds or the server stores.
    static QString seedWithoutChannels();

private:
    void start();
    QTemporaryDir _data;
    QString _seedPath;
    quint16 _port = 0;
    std::unique_ptr<devserver::DevServer> _server;
};

// Plain HTTP for tests, on a real event loop with a time limit.
struct HttpResponse {
    int status = 0;  // 0: no answer (transport error)
    QByteArray body;
    QString error;
    QHash<QByteArray, QByteArray> headers;  // lower-case names
    QJsonObject json() const;
};
HttpResponse httpRequest(const QString& method, const QUrl& url, const QByteArray& body = {},
                         const QHash<QByteArray, QByteArray>& headers = {}, int limitMs = 10000);
inline HttpResponse httpGet(const QUrl& url) {
    return httpRequest(QStringLiteral("GET"), url);
}

}  // namespace vontu::test

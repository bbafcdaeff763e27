/*
 * Runs a DevServer within the test's own process and talks to it over HTTP. The constructor and
 * restart() both go through start(), which throws when the server does not come up, so a finished
 * fixture has a running server. The port and the data folder outlive the server object, which is
 * how a restart keeps address and state. The test control calls are ordinary requests sent through
 * httpRequest(), which reports failures in its result instead of throwing.
 */
#include "support/dev_server_fixture.h"

#include "dev_server.h"
#include "support/run_task.h"

#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>
#include <stdexcept>

namespace vontu::test {

QString DevServerFixture::defaultSeedPath() {
    return QStringLiteral(VONTU_DEVSERVER_SEED);
}

QString DevServerFixture::seedWithoutChannels() {
    // Kept for the fixtures that read their seed again when they restart. The temporary folder is
    // wherever the running test's fresh home put it, and it goes with that home: a later test of
    // the same process writes the seed again.
    static std::unique_ptr<QTemporaryDir> folder;
    static QString path;
    if (!path.isEmpty() && QFile::exists(path)) return path;
    folder = std::make_unique<QTemporaryDir>();
    QFile original(defaultSeedPath());
    if (!folder->isValid() || !original.open(QIODevice::ReadOnly)) throw std::runtime_error("seed not readable");
    QJsonObject seed = QJsonDocument::fromJson(original.readAll()).object();
    seed.remove(QStringLiteral("channels"));
    const QString out = folder->filePath(QStringLiteral("seed.json"));
    QFile file(out);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(seed).toJson()) < 0) throw std::runtime_error("seed not written");
    // Set last, so a call that threw leaves no path to a file half written and the next call tries
    // again.
    path = out;
    return path;
}

DevServerFixture::DevServerFixture(const QString& seedPath)
    : _seedPath(seedPath.isEmpty() ? defaultSeedPath() : seedPath) {
    start();
}

// Defined here because the header only declares DevServer, and unique_ptr needs the whole type to
// delete it. _server is the last member, so it goes before the folder it works in.
DevServerFixture::~DevServerFixture() = default;

void DevServerFixture::start() {
    devserver::ServerOptions options;
    // 0 at the first start asks for a free port. The port taken is stored below, so a later
    // start() asks for that same one.
    options.port = _port;
    options.dataDir = _data.path();
    options.seedPath = _seedPath;
    options.testControl = true;
    _server = std::make_unique<devserver::DevServer>(options);
    QString error;
    if (!_server->start(&error)) throw std::runtime_error("test server did not start: " + error.toStdString());
    _port = _server->port();
}

void DevServerFixture::restart() {
    // The old server has to go first: it holds the port and the data folder that start() uses
    // again.
    _server.reset();
    processEventsFor(10);
    start();
}

quint16 DevServerFixture::port() const {
    return _server->port();
}

QString DevServerFixture::httpBase() const {
    return _server->httpBase();
}

QString DevServerFixture::wsBase() const {
    return _server->wsBase();
}

QJsonObject DevServerFixture::addFault(const QJsonObject& fault) {
    return httpRequest(QStringLiteral("POST"), url(QStringLiteral("/__test/faults")),
                       QJsonDocument(fault).toJson(QJsonDocument::Compact))
        .json();
}

void DevServerFixture::clearFaults() {
    httpRequest(QStringLiteral("DELETE"), url(QStringLiteral("/__test/faults")));
}

QJsonArray DevServerFixture::recordedRequests() {
    return httpGet(url(QStringLiteral("/__test/requests"))).json().value("data").toArray();
}

// A body that is empty or not a JSON object gives an empty object, so a timed-out call reads like
// an empty answer here.
QJsonObject HttpResponse::json() const {
    return QJsonDocument::fromJson(body).object();
}

HttpResponse httpRequest(const QString& method, const QUrl& url, const QByteArray& body,
                         const QHash<QByteArray, QByteArray>& headers, int limitMs) {
    QNetworkAccessManager nam;
    QNetworkRequest request(url);
    if (!body.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) request.setRawHeader(it.key(), it.value());
    QNetworkReply* reply = nam.sendCustomRequest(request, method.toLatin1(), body);
    const bool finished = runUntil([reply] { return reply->isFinished(); }, limitMs);
    HttpResponse out;
    if (!finished) {
        reply->abort();
        out.error = QStringLiteral("timed out");
    } else {
        out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        out.body = reply->readAll();
        // An HTTP error such as 404 sets the error too, but its status and body are kept. Without
        // any HTTP answer the attribute is invalid and toInt() gives 0.
        if (reply->error() != QNetworkReply::NoError) out.error = reply->errorString();
        for (const auto& [name, value] : reply->rawHeaderPairs()) out.headers.insert(name.toLower(), value);
    }
    delete reply;
    return out;
}

}  // namespace vontu::test

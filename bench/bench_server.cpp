#include "bench_server.h"

#include "dev_server.h"

#include <algorithm>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace vontu::bench {

ServerThread::ServerThread(const QString& dataDir) {
    _thread.start();
    _host = new QObject;
    _host->moveToThread(&_thread);
    QMetaObject::invokeMethod(
        _host,
        [this, dataDir] {
            devserver::ServerOptions options;
            options.dataDir = dataDir;
            options.seedPath = QStringLiteral(VONTU_DEVSERVER_SEED);
            options.testControl = true;
            _server = new devserver::DevServer(options);
            if (_server->start(&_error)) _base = _server->httpBase();
            _ws = _server->wsBase();
        },
        Qt::BlockingQueuedConnection);
}

ServerThread::~ServerThread() {
    QMetaObject::invokeMethod(
        _host,
        [this] {
            delete _server;
            delete _host;
        },
        Qt::BlockingQueuedConnection);
    _thread.quit();
    _thread.wait();
}

QJsonObject postJson(const QString& url, const QJsonObject& body) {
    QNetworkAccessManager nam;
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    QNetworkReply* reply = nam.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();
    const QJsonObject out = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return out;
}

QString login(const QString& base, const QString& username, const QString& password) {
    const QJsonObject body{{"username", username}, {"password", password}, {"deviceName", "bench"},
                           {"platform", "windows"}, {"deviceId", "dev-bench"}, {"clientVersion", "1.0.3+103"}};
    return postJson(base + QStringLiteral("/api/auth/login"), body).value("token").toString();
}

MeasuredRun runMeasured(const std::function<QCoro::Task<>()>& start) {
    QEventLoop loop;
    bool done = false;
    QElapsedTimer total;
    QElapsedTimer sinceTurn;
    qint64 longestNs = 0;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, &loop, [&] {
        longestNs = std::max(longestNs, sinceTurn.nsecsElapsed());
        sinceTurn.restart();
    });
    total.start();
    sinceTurn.start();
    turn.start();
    auto driver = captureVoid(start(), &loop, &done);
    if (!done) loop.exec();
    turn.stop();
    // The last stretch up to the end counts too.
    longestNs = std::max(longestNs, sinceTurn.nsecsElapsed());
    return {static_cast<double>(total.nsecsElapsed()) / 1e9, static_cast<double>(longestNs) / 1e6};
}

}  // namespace vontu::bench

/*
 * Starts a test server, either on a thread of this process or as a child process, and gives
 * callers its addresses, plain JSON requests and timings. Both kinds are ready or have failed by
 * the time their constructor returns, so a caller checks for an empty HTTP base before it sends
 * anything. A login is one such JSON request, and a measured run turns a local event loop until
 * the given task ends.
 */
#include "bench_server.h"

#include "dev_server.h"

#include <algorithm>

#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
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
    // The server is built on the thread it will run on. The blocking call returns after the lambda
    // has written the addresses and the error, so reading them later needs no lock.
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

ServerProcess::ServerProcess(const QString& program, const QString& dataDir, const QString& seedPath) {
    _process.setProgram(program);
    _process.setArguments({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--data"), dataDir,
                           QStringLiteral("--seed"), seedPath, QStringLiteral("--test-control")});
    // Only stderr is passed through; stdout stays readable here, because the server announces its
    // address on it.
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _process.start();
    if (!_process.waitForStarted(10000) || !_process.waitForReadyRead(20000)) {
        _error = QStringLiteral("%1 did not start").arg(program);
        return;
    }
    // "vontu-devserver listening on http://127.0.0.1:PORT"
    _base = QString::fromUtf8(_process.readLine()).trimmed().section(QLatin1Char(' '), 3);
    // Fields count from 0, so the address is field 3 of the line. Anything else there is kept in
    // the error text and the base is emptied.
    if (!_base.startsWith(QLatin1String("http://"))) {
        _error = QStringLiteral("unexpected first line of %1: %2").arg(program, _base);
        _base.clear();
        return;
    }
    _ws = QStringLiteral("ws://") + _base.mid(7);
}

ServerProcess::~ServerProcess() {
    _process.terminate();
    if (!_process.waitForFinished(10000)) _process.kill();
    _process.waitForFinished(5000);
}

double procCpuSeconds(const QString& statPath) {
    QFile file(statPath);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    // "pid (comm) state ...": utime and stime are fields 14 and 15, counted after the name, which
    // may hold spaces itself.
    const QByteArray stat = file.readAll();
    // The last parenthesis is sought since the name may contain one too.
    const qsizetype end = stat.lastIndexOf(')');
    if (end < 0) return 0;
    // Skipping ") " makes index 0 field 3, so fields 14 and 15 are at 11 and 12. With 100 ticks a
    // second, 250 and 50 ticks give 3 seconds.
    const QList<QByteArray> fields = stat.mid(end + 2).split(' ');
    if (fields.size() < 13) return 0;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / ticks;
}

double ServerProcess::cpuSeconds() const {
    const qint64 pid = _process.processId();
    return pid > 0 ? procCpuSeconds(QStringLiteral("/proc/%1/stat").arg(pid)) : 0;
}

ServerThread::~ServerThread() {
    // The server is deleted on its own thread while that thread's loop still runs; quitting first
    // would leave this blocking call waiting forever.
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
        // Turns at 0, 3 and 10 ms leave gaps of 3 and 7, so 7 is kept.
        longestNs = std::max(longestNs, sinceTurn.nsecsElapsed());
        sinceTurn.restart();
    });
    total.start();
    sinceTurn.start();
    turn.start();
    auto driver = captureVoid(start(), &loop, &done);
    // A task that ended without suspending has already set done; entering the loop then would wait
    // for a quit that has passed.
    if (!done) loop.exec();
    turn.stop();
    // The last stretch up to the end counts too.
    longestNs = std::max(longestNs, sinceTurn.nsecsElapsed());
    return {static_cast<double>(total.nsecsElapsed()) / 1e9, static_cast<double>(longestNs) / 1e6};
}

}  // namespace vontu::bench

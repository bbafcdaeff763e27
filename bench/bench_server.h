#pragma once

// What the benchmarks against the test server share: the server on a thread of its own (so that
// its work never counts as a stall of the client's event loop), plain JSON requests to it, and
// running a coroutine to its end on the event loop while measuring the loop's stalls.

#include "bench_drive.h"
#include "bench_home.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QThread>

#include <functional>
#include <string>

namespace devserver {
class DevServer;
}

namespace vontu::bench {

class ServerThread {
public:
    explicit ServerThread(const QString& dataDir);
    ~ServerThread();
    QString httpBase() const { return _base; }
    QString wsBase() const { return _ws; }
    QString error() const { return _error; }

private:
    QThread _thread;
    QObject* _host = nullptr;
    devserver::DevServer* _server = nullptr;
    QString _base;
    QString _ws;
    QString _error;
};

// The test server as a process of its own (program, data folder, seed file, test controls on):
// nothing it does takes a core or an allocator lock from the process measured.
class ServerProcess {
public:
    ServerProcess(const QString& program, const QString& dataDir, const QString& seedPath);
    ~ServerProcess();
    QString httpBase() const { return _base; }
    QString wsBase() const { return _ws; }
    QString error() const { return _error; }
    // The server's CPU time so far (user and system), in seconds; 0 when it cannot be read.
    double cpuSeconds() const;

private:
    QProcess _process;
    QString _base;
    QString _ws;
    QString _error;
};

// CPU time (user and system) of a process or of one of its threads, read from /proc, in seconds;
// 0 when it cannot be read.
double procCpuSeconds(const QString& statPath);

// POST of a JSON body; the answer's JSON object (empty on failure).
QJsonObject postJson(const QString& url, const QJsonObject& body);
// POST /api/auth/login of a seed account; the session token or empty.
QString login(const QString& base, const QString& username, const QString& password);


// The task of start run to its end on a local event loop that a zero-interval timer keeps turning:
// how long it took and the longest gap between two turns of the loop (the worst stall a user would
// feel). A task starts running when it is made, so start makes it once the clocks run.
struct MeasuredRun {
    double seconds = 0;
    double longestStallMs = 0;
};
MeasuredRun runMeasured(const std::function<QCoro::Task<>()>& start);

// Appends the parts (g++ 12 warns falsely about "literal" + std::string at -O2).
template <typename... Parts>
std::string cat(const Parts&... parts) {
    std::string out;
    ((out += parts), ...);
    return out;
}

}  // namespace vontu::bench

// A fresh client catching up with the test server: 20,000 messages across 50 conversations (one
// direct conversation and 49 groups) were posted while it was away. One authentication syncs at
// most 50 stale conversations to the end (the others only get the prefetch's first page until a
// chat page or the next authentication asks), so 50 is the most a complete catch-up can cover. Measured from the
// moment the link is authenticated until the last row is in the store file, beside a plain
// prepared INSERT of the same number of rows in one transaction on the same schema, and the
// longest stall of the client's event loop during the catch-up.
//
// The server runs as a process of its own, so its work (building the pages of the catch-up)
// neither counts as a stall of the client's loop nor competes with the client inside its process.
// The rows are counted from another thread on a connection of its own, so the counting does not
// count either.

#include "bench_drive.h"
#include "accounts/secure_storage.h"
#include "diagnostics/print_hook.h"
#include "messaging/ws_service.h"
#include "platform/preferences.h"
#include "store/database.h"
#include "store/local_database.h"

#include "bench_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <time.h>

namespace {

using vontu::LocalDatabase;
using vontu::LocalDatabaseOptions;
using vontu::WsService;
using vontu::bench::cat;
using vontu::bench::driveVoid;
using vontu::bench::login;
using vontu::bench::postJson;
using vontu::bench::ServerProcess;

constexpr int kGroups = 49;
constexpr int kPerConversation = 400;
constexpr int kTotal = (kGroups + 1) * kPerConversation;
constexpr int kLimitMs = 600000;
constexpr qint64 kNoProgressLimitNs = 30000000000;  // no new row for 30 s: the catch-up stopped
constexpr int kCountEveryMs = 5;
const QString kSender = QStringLiteral("10001");
const QString kReader = QStringLiteral("10002");

using SteadyClock = std::chrono::steady_clock;

double secondsBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// CPU seconds used so far by the server, by this process and by its main thread.
struct CpuSample {
    double server = 0;
    double process = 0;
    double mainThread = 0;
};

double cpuClockSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

CpuSample sampleCpu(const ServerProcess& server) {
    return {server.cpuSeconds(), cpuClockSeconds(CLOCK_PROCESS_CPUTIME_ID), cpuClockSeconds(CLOCK_THREAD_CPUTIME_ID)};
}

QCoro::Task<> closeStore(LocalDatabase* db) {
    auto handle = co_await db->database();
    co_await handle->close();
}

QCoro::Task<> signIn(QString token, QString user) {
    co_await vontu::SecureStorage::instance().writeToken(token);
    co_await vontu::SecureStorage::instance().writeUserId(user);
    co_await vontu::Preferences::instance().setString(QStringLiteral("userId"), user);
}

// ---- Counting the stored rows from another thread ------------------------------------------

class RowCounter {
public:
    RowCounter(QString path, int target) : _path(std::move(path)), _target(target), _thread([this] { run(); }) {}
    ~RowCounter() {
        _stop = true;
        _thread.join();
    }
    bool reached() const { return _reached.load(); }
    int lastCount() const { return _last.load(); }
    SteadyClock::time_point reachedAt() const { return _reachedAt; }

private:
    void run() {
        sqlite3* db = nullptr;
        while (!_stop && !_reached) {
            if (!db && sqlite3_open_v2(_path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
                sqlite3_close(db);
                db = nullptr;
            }
            if (db) {
                sqlite3_stmt* stmt = nullptr;
                if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM messages", -1, &stmt, nullptr) == SQLITE_OK &&
                    sqlite3_step(stmt) == SQLITE_ROW) {
                    const int n = sqlite3_column_int(stmt, 0);
                    _last = n;
                    if (n >= _target) {
                        _reachedAt = SteadyClock::now();
                        _reached = true;
                    }
                }
                sqlite3_finalize(stmt);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kCountEveryMs));
        }
        sqlite3_close(db);
    }

    QString _path;
    int _target;
    std::atomic<bool> _stop{false};
    std::atomic<bool> _reached{false};
    std::atomic<int> _last{0};
    SteadyClock::time_point _reachedAt;
    std::thread _thread;  // last: joined before the state it reads goes
};

// ---- The plain-insert rate on the same schema ----------------------------------------------

bool execPlain(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Rows per second of a prepared INSERT of kTotal rows in one transaction, on a fresh store file.
double plainInsertRate(const QString& folder) {
    {
        LocalDatabase store(LocalDatabaseOptions{folder, 5000});
        driveVoid(store.openForUser(kReader));
        driveVoid(closeStore(&store));
    }
    const QString path = LocalDatabase(LocalDatabaseOptions{folder, 5000}).filePathFor(kReader);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) return 0;
    execPlain(db, "PRAGMA journal_mode=WAL; PRAGMA cache_size=-8000; PRAGMA synchronous=NORMAL");
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO messages (id, conversation_id, sender_id, content, content_type, seq_id, is_recalled, "
                       "is_deleted, created_at, reply_to_json, client_message_id) VALUES (?, ?, ?, ?, 0, ?, 0, 0, ?, NULL, ?)",
                       -1, &stmt, nullptr);
    const auto start = SteadyClock::now();
    execPlain(db, "BEGIN");
    for (int i = 0; i < kTotal; ++i) {
        const std::string id = cat("m", std::to_string(i));
        const std::string conversation = cat("g_bench", std::to_string(i % (kGroups + 1)));
        const std::string content = cat("catch-up ", std::to_string(i / (kGroups + 1)));
        const std::string clientId = cat("cm-", std::to_string(i));
        sqlite3_bind_text(stmt, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, conversation.data(), static_cast<int>(conversation.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 3, "10001", 5, SQLITE_STATIC);
        sqlite3_bind_text(stmt, 4, content.data(), static_cast<int>(content.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 5, i / (kGroups + 1) + 1);
        sqlite3_bind_int64(stmt, 6, 1700000000000LL + i);
        sqlite3_bind_text(stmt, 7, clientId.data(), static_cast<int>(clientId.size()), SQLITE_TRANSIENT);
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
    }
    execPlain(db, "COMMIT");
    const double seconds = secondsBetween(start, SteadyClock::now());
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return seconds > 0 ? kTotal / seconds : 0;
}

// ---- The catch-up ----------------------------------------------------------------------------

// The link service is one per process, so the catch-up runs once per run of the program.
void BM_CatchUp_20kMessages_50Conversations(benchmark::State& state) {
    vontu::setPrintHook([](const QString&) {});
    QTemporaryDir folder;
    const QString serverData = QDir(folder.path()).filePath(QStringLiteral("server"));
    const QString clientData = QDir(folder.path()).filePath(QStringLiteral("client"));
    const QString plainData = QDir(folder.path()).filePath(QStringLiteral("plain"));
    QDir().mkpath(serverData);
    QDir().mkpath(clientData);
    QDir().mkpath(plainData);

    const double plainRate = plainInsertRate(plainData);

    ServerProcess server(QStringLiteral(VONTU_DEVSERVER_BIN), serverData, QStringLiteral(VONTU_DEVSERVER_SEED));
    if (server.httpBase().isEmpty()) {
        state.SkipWithError(cat("test server did not start: ", server.error().toStdString()).c_str());
        return;
    }
    const QString token = login(server.httpBase(), QStringLiteral("bob"), QStringLiteral("bob-pass-2"));
    QJsonArray conversations{QStringLiteral("d_10001_10002")};
    const QJsonObject groups = postJson(server.httpBase() + QStringLiteral("/__test/messages/groups"),
                                        {{"ownerId", kSender},
                                         {"members", QJsonArray{kSender, kReader}},
                                         {"count", kGroups},
                                         {"prefix", "bench"}});
    for (const auto& id : groups.value("data").toArray()) conversations.append(id);
    const QJsonObject posted = postJson(server.httpBase() + QStringLiteral("/__test/messages/post"),
                                        {{"senderId", kSender}, {"conversationIds", conversations}, {"perConversation", kPerConversation}});
    if (token.isEmpty() || conversations.size() != kGroups + 1 || posted.value("data").toObject().value("posted").toInt() != kTotal) {
        state.SkipWithError("could not prepare the server's messages");
        return;
    }

    LocalDatabase store(LocalDatabaseOptions{clientData, 5000});
    driveVoid(store.openForUser(kReader));
    vontu::WsEnvironment environment = vontu::WsEnvironment::process();
    environment.store = &store;
    WsService ws(environment);
    driveVoid(signIn(token, kReader));

    double catchUpSeconds = 0;
    double longestStallMs = 0;
    CpuSample cpuAtStart;
    CpuSample cpuAtEnd;
    int stored = 0;
    for (auto _ : state) {
        RowCounter counter(store.filePathFor(kReader), kTotal);
        std::optional<SteadyClock::time_point> authenticatedAt;
        QElapsedTimer sinceTurn;
        qint64 longestNs = 0;
        QElapsedTimer sinceProgress;
        sinceProgress.start();
        int lastSeen = -1;
        QEventLoop loop;
        QTimer turn;
        turn.setInterval(0);
        QObject::connect(&turn, &QTimer::timeout, &loop, [&] {
            const qint64 gap = sinceTurn.nsecsElapsed();
            sinceTurn.restart();
            if (!authenticatedAt) {
                if (ws.isAuthenticated()) {
                    authenticatedAt = SteadyClock::now();
                    cpuAtStart = sampleCpu(server);
                }
                return;
            }
            longestNs = std::max(longestNs, gap);
            if (counter.lastCount() != lastSeen) {
                lastSeen = counter.lastCount();
                sinceProgress.restart();
            }
            if (counter.reached() || sinceProgress.nsecsElapsed() > kNoProgressLimitNs) {
                cpuAtEnd = sampleCpu(server);
                loop.quit();
            }
        });
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        limit.start(kLimitMs);
        sinceTurn.start();
        turn.start();
        ws.setBaseUrl(server.wsBase());
        loop.exec();
        turn.stop();
        stored = counter.lastCount();
        if (!counter.reached() || !authenticatedAt) {
            state.SkipWithError(cat("catch-up did not finish: ", std::to_string(stored), " rows").c_str());
            break;
        }
        catchUpSeconds = secondsBetween(*authenticatedAt, counter.reachedAt());
        longestStallMs = static_cast<double>(longestNs) / 1e6;
        state.SetIterationTime(catchUpSeconds);
    }

    ws.disconnect();
    QCoreApplication::processEvents();
    driveVoid(closeStore(&store));

    const double rate = catchUpSeconds > 0 ? kTotal / catchUpSeconds : 0;
    state.counters["messages"] = kTotal;
    state.counters["catch_up_msgs_per_s"] = rate;
    state.counters["plain_insert_rows_per_s"] = plainRate;
    state.counters["share_of_plain_insert"] = plainRate > 0 ? rate / plainRate : 0;
    state.counters["longest_stall_ms"] = longestStallMs;
    // Where the catch-up's time went: the server's CPU, the client's workers (the store's worker
    // among them) and its main thread, whose share includes the turning of the loop that measures
    // its stalls. The row counter's thread counts among the workers.
    state.counters["server_cpu_ms"] = (cpuAtEnd.server - cpuAtStart.server) * 1e3;
    state.counters["client_workers_cpu_ms"] =
        ((cpuAtEnd.process - cpuAtStart.process) - (cpuAtEnd.mainThread - cpuAtStart.mainThread)) * 1e3;
    state.counters["client_main_cpu_ms"] = (cpuAtEnd.mainThread - cpuAtStart.mainThread) * 1e3;
    vontu::setPrintHook(nullptr);
}
BENCHMARK(BM_CatchUp_20kMessages_50Conversations)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // A home of its own: the link's credentials and preferences must not touch the user's.
    QTemporaryDir home;
    vontu::bench::useHomeOf(home.path());
    QCoreApplication app(argc, argv);
    vontu::bench::useTestPlatform();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

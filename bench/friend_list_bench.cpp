// The friend list of a user with 5,000 friends from the test server: FriendApi::getFriendList
// (request, decode, upsert, prune) beside LocalDatabase::upsertFriends of the same maps in the
// same run (and the server's answer alone, which the client cannot beat), and one ContactSync
// run from version 0 (101 pages of at most 50), each with the longest stall of the client's
// event loop. The server runs on a thread of its own, so its work never counts as a stall.

#include "bench_server.h"

#include "contacts/contact_sync.h"
#include "contacts/friend_api.h"
#include "diagnostics/print_hook.h"
#include "net/api_client.h"
#include "store/local_database.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using vontu::ApiClient;
using vontu::ContactSync;
using vontu::FriendApi;
using vontu::LocalDatabase;
using vontu::bench::cat;
using vontu::bench::driveVoid;
using vontu::bench::MeasuredRun;
using vontu::bench::runMeasured;

constexpr int kFriends = 5000;
const QString kAlice = QStringLiteral("10001");

// Alice signed in against a server where she has 5,000 friends more than the seed gives her.
class FriendWorld {
public:
    FriendWorld() : _server(QDir(_folder.path()).filePath(QStringLiteral("server"))) {
        if (_server.httpBase().isEmpty()) {
            _error = cat("test server did not start: ", _server.error().toStdString());
            return;
        }
        const QJsonObject bulk = vontu::bench::postJson(_server.httpBase() + QStringLiteral("/__test/friends/bulk"),
                                                        {{"userId", kAlice}, {"count", kFriends}});
        if (bulk.value("data").toObject().value("count").toInt() != kFriends) {
            _error = "could not make the friends";
            return;
        }
        _token = vontu::bench::login(_server.httpBase(), QStringLiteral("alice"), QStringLiteral("alice-pass-1"));
        ApiClient::instance().setBaseUrl(_server.httpBase());
        ApiClient::instance().setToken(_token);
        driveVoid(LocalDatabase::instance().openForUser(kAlice));
        // The server's first answer after the bulk insert is slow on its own account.
        transferSeconds();
    }
    // The server's answer to the list, fetched without any of the client's work: what the
    // client cannot do faster than.
    double transferSeconds() const {
        QNetworkAccessManager nam;
        QNetworkRequest request{QUrl(_server.httpBase() + QStringLiteral("/api/friend/list"))};
        request.setRawHeader("Authorization", "Bearer " + _token.toUtf8());
        QElapsedTimer timer;
        timer.start();
        QNetworkReply* reply = nam.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished()) loop.exec();
        (void)reply->readAll();
        reply->deleteLater();
        return static_cast<double>(timer.nsecsElapsed()) / 1e9;
    }
    ~FriendWorld() { driveVoid(LocalDatabase::instance().closeForLogout()); }
    const std::string& error() const { return _error; }

private:
    QTemporaryDir _folder;
    vontu::bench::ServerThread _server;
    QString _token;
    std::string _error;
};

// Made by main, so that it goes while the application still runs.
FriendWorld* gWorld = nullptr;

FriendWorld& world() {
    return *gWorld;
}

QCoro::Task<> emptyTable() {
    LocalDatabase& db = LocalDatabase::instance();
    const QList<QVariantMap> stored = co_await db.getFriends();
    QStringList ids;
    for (const QVariantMap& f : stored) ids.append(f.value(QStringLiteral("userId")).toString());
    co_await db.deleteFriends(ids);
    co_await db.localTablesDao().setFriendSyncVersion(0);
}

QCoro::Task<> fetchList(QVariantList* friends) {
    FriendApi api;
    const QVariantMap body = co_await api.getFriendList();
    *friends = body.value(QStringLiteral("data")).toList();
}

QCoro::Task<> upsert(QVariantList friends) {
    co_await LocalDatabase::instance().upsertFriends(friends);
}

QCoro::Task<> syncOnce(ContactSync* sync) {
    co_await sync->syncFriends();
}

void report(benchmark::State& state, const char* name, const MeasuredRun& run) {
    state.counters[cat(name, "_ms").c_str()] = run.seconds * 1000;
    state.counters[cat(name, "_longest_stall_ms").c_str()] = run.longestStallMs;
}

// Each iteration starts from an empty table: the list request, its decoding, the upsert of 5,001
// rows and the prune, beside the upsert of the same maps alone.
void BM_GetFriendList_5000(benchmark::State& state) {
    if (!world().error().empty()) {
        state.SkipWithError(world().error().c_str());
        return;
    }
    for (auto _ : state) {
        driveVoid(emptyTable());
        QVariantList friends;
        const MeasuredRun list = runMeasured([&] { return fetchList(&friends); });
        if (friends.size() != kFriends + 1) {
            state.SkipWithError(cat("the list held ", std::to_string(friends.size()), " friends").c_str());
            return;
        }
        driveVoid(emptyTable());
        const MeasuredRun plain = runMeasured([&] { return upsert(friends); });
        const double transfer = world().transferSeconds();
        state.SetIterationTime(list.seconds);
        report(state, "getFriendList", list);
        report(state, "upsertFriends", plain);
        state.counters["server_answer_ms"] = transfer * 1000;
        state.counters["ratio_to_upsert"] = plain.seconds > 0 ? list.seconds / plain.seconds : 0;
        // The client's own share: the list less the server's answer, against the upsert alone.
        state.counters["client_ratio_to_upsert"] = plain.seconds > 0 ? (list.seconds - transfer) / plain.seconds : 0;
    }
    state.counters["friends"] = kFriends + 1;
}
// The first repetition of a process pays for the first large answer of its HTTP client as well.
BENCHMARK(BM_GetFriendList_5000)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// One sync from version 0 through 101 pages of at most 50 friends.
void BM_ContactSync_5000_PagesOf50(benchmark::State& state) {
    if (!world().error().empty()) {
        state.SkipWithError(world().error().c_str());
        return;
    }
    for (auto _ : state) {
        driveVoid(emptyTable());
        ContactSync sync;
        const MeasuredRun run = runMeasured([&] { return syncOnce(&sync); });
        state.SetIterationTime(run.seconds);
        report(state, "sync", run);
    }
}
BENCHMARK(BM_ContactSync_5000_PagesOf50)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // A home of its own: the store and preferences must not touch the user's.
    QTemporaryDir home;
    vontu::bench::useHomeOf(home.path());
    QCoreApplication app(argc, argv);
    vontu::bench::useTestPlatform();
    vontu::setPrintHook([](const QString&) {});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    {
        FriendWorld made;
        gWorld = &made;
        benchmark::RunSpecifiedBenchmarks();
        gWorld = nullptr;
    }
    benchmark::Shutdown();
    vontu::setPrintHook(nullptr);
    return 0;
}

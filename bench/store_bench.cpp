// Benchmarks of the local store on real files in a temporary folder:
//  - batch upsert of 100,000 messages across 100 conversations through the message DAO, in one
//    call and in pages of 100, beside a plain prepared INSERT of the same rows on the same schema
//    in one transaction and committed every 100 rows;
//  - the newest page (30 rows) of a conversation holding 200,000 messages in a file of 1,000,000;
//  - the conversation list over 5,000 conversations;
//  - an in-conversation keyword search over 200,000 messages.

#include "bench_drive.h"
#include "sqlite_bench_support.h"
#include "diagnostics/print_hook.h"
#include "store/database.h"
#include "store/local_database.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

namespace {

using vontu::LocalDatabase;
using vontu::LocalDatabaseOptions;

constexpr int kUpsertCount = 100000;
constexpr int kUpsertConversations = 100;
constexpr int kBigConversation = 200000;
constexpr int kBigFile = 1000000;
constexpr int kListConversations = 5000;
constexpr int kMessagesPerListedConversation = 20;
const QString kOwner = QStringLiteral("10001");

using vontu::bench::drive;
using vontu::bench::driveVoid;
using vontu::bench::fixtureSlot;
using vontu::bench::lazyFixture;

using vontu::bench::check;
using vontu::bench::closeStore;
using vontu::bench::exec;
using vontu::bench::freshStoreFile;
using vontu::bench::openPlain;
using vontu::bench::plainInsert;
using vontu::bench::PlainRow;

// ---- Rows ------------------------------------------------------------------------------------

// Appends the parts (g++ 12 warns falsely about "literal" + std::string at -O2).
template <typename... Parts>
std::string cat(const Parts&... parts) {
    std::string out;
    ((out += parts), ...);
    return out;
}

std::vector<PlainRow> makeRows(int count, int conversations, const char* prefix) {
    std::vector<PlainRow> rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        const int conv = i % conversations;
        rows.push_back({cat(prefix, std::to_string(i)), cat("conv_", std::to_string(conv)),
                        i % 10 == 0 ? std::string("10001") : cat("1000", std::to_string(2 + conv % 5)),
                        cat("message number ", std::to_string(i), " with some ordinary chat text"),
                        cat("cm-", prefix, std::to_string(i)), i / conversations + 1, 1700000000000LL + i});
    }
    return rows;
}

QVariantList toMaps(const std::vector<PlainRow>& rows) {
    QVariantList maps;
    maps.reserve(static_cast<qsizetype>(rows.size()));
    for (const auto& r : rows) {
        maps << QVariantMap{{"id", QString::fromStdString(r.id)},
                            {"conversationId", QString::fromStdString(r.conversation)},
                            {"senderId", QString::fromStdString(r.sender)},
                            {"content", QString::fromStdString(r.content)},
                            {"contentType", 0},
                            {"seqId", r.seq},
                            {"createdAt", r.createdAt},
                            {"isRecalled", false},
                            {"replyTo", QVariant::fromValue(nullptr)},
                            {"clientMessageId", QString::fromStdString(r.clientId)}};
    }
    return maps;
}

// ---- Batch upsert ----------------------------------------------------------------------------

const std::vector<PlainRow>& upsertRows() {
    static const std::vector<PlainRow> rows = makeRows(kUpsertCount, kUpsertConversations, "m");
    return rows;
}

void BM_UpsertMessages_Dao(benchmark::State& state) {
    const QVariantList maps = toMaps(upsertRows());
    const int pageSize = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        freshStoreFile(dir.path(), kOwner);
        LocalDatabase store(LocalDatabaseOptions{dir.path(), 5000});
        driveVoid(store.openForUser(kOwner));
        state.ResumeTiming();
        if (pageSize >= kUpsertCount) {
            driveVoid(store.upsertMessages(maps));
        } else {
            for (qsizetype from = 0; from < maps.size(); from += pageSize) driveVoid(store.upsertMessages(maps.mid(from, pageSize)));
        }
        state.PauseTiming();
        driveVoid(closeStore(&store));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kUpsertCount);
}
BENCHMARK(BM_UpsertMessages_Dao)->Arg(kUpsertCount)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The anchor: one transaction (first argument 0), and beside it the same INSERT committed every
// 100 rows (100), which tells what the commits of a paged write cost SQLite itself: checkpointed
// the way SQLite does it (second argument 0: inside the commit past 1,000 pages), or the way the
// store does (1: a passive checkpoint between commits once the journal holds 10,000 pages), the
// floor under the store's upsert in pages of 100, or never (2: the journal grows to the end, as if
// checkpoints cost nothing: what the commits alone cost). With the store's checkpoints and with
// none, beside the rate, the journal pages each commit writes and the share of the time the
// checkpoints take (they sync the journal and the file).
void BM_UpsertMessages_PlainInsert(benchmark::State& state) {
    const auto& rows = upsertRows();
    const auto rowsPerCommit = static_cast<size_t>(state.range(0));
    constexpr int kNeverCheckpointed = std::numeric_limits<int>::max();
    const int checkpointFrames = state.range(1) == 2   ? kNeverCheckpointed
                                 : state.range(1) == 1 ? LocalDatabaseOptions{}.checkpointFrames
                                                       : 0;
    vontu::bench::CommitStats stats;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const QString path = freshStoreFile(dir.path(), kOwner);
        sqlite3* db = openPlain(path);
        state.ResumeTiming();
        timespec from{}, to{};
        clock_gettime(CLOCK_MONOTONIC, &from);
        plainInsert(db, rows, rowsPerCommit, checkpointFrames, &stats);
        clock_gettime(CLOCK_MONOTONIC, &to);
        seconds += static_cast<double>(to.tv_sec - from.tv_sec) + static_cast<double>(to.tv_nsec - from.tv_nsec) / 1e9;
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kUpsertCount);
    if (checkpointFrames == 0) return;
    state.counters["journal_pages_per_commit"] = stats.commits > 0 ? static_cast<double>(stats.journalFrames) / stats.commits : 0;
    state.counters["checkpoint_share"] = seconds > 0 ? stats.checkpointSeconds / seconds : 0;
}
BENCHMARK(BM_UpsertMessages_PlainInsert)
    ->Args({0, 0})
    ->Args({100, 0})
    ->Args({100, 1})
    ->Args({100, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// ---- A large file: 1,000,000 messages, 200,000 of them in one conversation -------------------

struct BigFile {
    QTemporaryDir dir;
    std::unique_ptr<LocalDatabase> store;

    BigFile() {
        const QString path = freshStoreFile(dir.path(), kOwner);
        sqlite3* db = openPlain(path);
        std::vector<PlainRow> rows;
        rows.reserve(kBigFile);
        for (int i = 0; i < kBigFile; ++i) {
            const bool big = i % 5 == 0;  // every fifth message belongs to the big conversation
            const std::string conv = big ? std::string("conv_big") : cat("conv_", std::to_string(i % 400));
            // One message in 1000 of the big conversation holds the keyword.
            const std::string content = (big && (i / 5) % 1000 == 7)
                                            ? cat("the deploy needle is here ", std::to_string(i))
                                            : cat("ordinary chat text number ", std::to_string(i));
            rows.push_back({cat("b", std::to_string(i)), conv, cat("1000", std::to_string(2 + i % 5)), content,
                            cat("cm-b", std::to_string(i)), big ? i / 5 + 1 : i / 400 + 1, 1700000000000LL + i});
        }
        plainInsert(db, rows);
        exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
        sqlite3_close(db);
        store = std::make_unique<LocalDatabase>(LocalDatabaseOptions{dir.path(), 5000});
        driveVoid(store->openForUser(kOwner));
    }
    ~BigFile() { driveVoid(closeStore(store.get())); }
};

BigFile& bigFile() {
    return lazyFixture<BigFile>();
}

void BM_NewestPage_200kOf1M(benchmark::State& state) {
    LocalDatabase& store = *bigFile().store;
    for (auto _ : state) {
        auto rows = drive(store.getMessagesPage(QStringLiteral("conv_big"), 30));
        if (rows.size() != 30) state.SkipWithError("page is not 30 rows");
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_NewestPage_200kOf1M)->Unit(benchmark::kMicrosecond)->Repetitions(15)->ReportAggregatesOnly(true)->UseRealTime();

void BM_SearchInConversation_200k(benchmark::State& state) {
    LocalDatabase& store = *bigFile().store;
    for (auto _ : state) {
        auto hits = drive(store.searchMessagesInConversation(QStringLiteral("conv_big"), QStringLiteral("needle")));
        if (hits.size() != 60) state.SkipWithError("expected 60 hits");
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_SearchInConversation_200k)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

// ---- The conversation list over 5,000 conversations ------------------------------------------

double processCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct ListFile {
    QTemporaryDir dir;
    std::unique_ptr<LocalDatabase> store;

    ListFile() {
        store = std::make_unique<LocalDatabase>(LocalDatabaseOptions{dir.path(), 5000});
        driveVoid(store->openForUser(kOwner));
        QVariantList conversations;
        for (int i = 0; i < kListConversations; ++i) {
            const bool group = i % 4 == 0;
            conversations << QVariantMap{{"id", QStringLiteral("conv_%1").arg(i)},
                                         {"type", group ? 1 : 0},
                                         {"peerUserId", QStringLiteral("%1").arg(20000 + i)},
                                         {"peerUserName", QStringLiteral("Peer %1").arg(i)},
                                         {"groupName", group ? QVariant(QStringLiteral("Group %1").arg(i)) : QVariant()},
                                         {"lastMessageTime", 1700000000000LL + i * 1000},
                                         {"lastMessageContent", QStringLiteral("server preview %1").arg(i)},
                                         {"unreadCount", i % 7},
                                         {"pinned", i % 50 == 0}};
        }
        driveVoid(store->upsertConversations(conversations));
        const auto rows = makeRows(kListConversations * kMessagesPerListedConversation, kListConversations, "l");
        driveVoid(store->upsertMessages(toMaps(rows)));
        QVariantList friends;
        for (int i = 0; i < 500; ++i) friends << QVariantMap{{"userId", QStringLiteral("%1").arg(10002 + i % 5)}, {"displayName", "Friend"}};
        driveVoid(store->upsertFriends(friends));
    }
    ~ListFile() { driveVoid(closeStore(store.get())); }
};

void BM_ConversationList_5000(benchmark::State& state) {
    ListFile& file = lazyFixture<ListFile>();
    for (auto _ : state) {
        auto list = drive(file.store->getConversations());
        if (list.size() != kListConversations) state.SkipWithError("wrong number of conversations");
        benchmark::DoNotOptimize(list);
        // The caller frees the rows when it is done with them, not as part of the query.
        state.PauseTiming();
        list.clear();
        state.ResumeTiming();
    }
}
// The same SQL stepped on a plain connection opened as the store opens its own (no mutex of the
// library's around each call), every column read but no row maps built: the floor under the list
// query. Argument 0: every column (getConversations); 1: the columns the chats list reads
// (getConversationList).
void BM_ConversationList_5000_SqlOnly(benchmark::State& state) {
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(lazyFixture<ListFile>().store->filePathFor(kOwner).toUtf8().constData(), &db,
                          SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr),
          db, "open");
    exec(db, "PRAGMA journal_mode=WAL; PRAGMA cache_size=-8000; PRAGMA synchronous=NORMAL");
    sqlite3_stmt* stmt = nullptr;
    const QByteArray sql = state.range(0) == 0 ? vontu::ConversationDao::listSql() : vontu::ConversationDao::listShownSql();
    check(sqlite3_prepare_v2(db, sql.constData(), static_cast<int>(sql.size()), &stmt, nullptr), db, "prepare list");
    sqlite3_bind_text(stmt, 1, "[recalled]", -1, SQLITE_STATIC);
    for (auto _ : state) {
        int rows = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                if (sqlite3_column_type(stmt, i) == SQLITE_TEXT) benchmark::DoNotOptimize(sqlite3_column_text(stmt, i));
                else benchmark::DoNotOptimize(sqlite3_column_int64(stmt, i));
            }
            ++rows;
        }
        sqlite3_reset(stmt);
        if (rows != kListConversations) state.SkipWithError("wrong number of conversations");
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}
BENCHMARK(BM_ConversationList_5000_SqlOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true)->UseRealTime();

BENCHMARK(BM_ConversationList_5000)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true)->UseRealTime();

// What the chats list reads: its columns only, as a table without a map per row. Beside the wall
// time, the CPU time of the process per read (the store's worker and the main thread), which a
// loaded machine does not inflate by making the read wait for a core.
void BM_ConversationListShown_5000(benchmark::State& state) {
    ListFile& file = lazyFixture<ListFile>();
    double cpuMs = 0;
    for (auto _ : state) {
        const double cpuBefore = processCpuMs();
        auto table = drive(file.store->getConversationList());
        cpuMs += processCpuMs() - cpuBefore;
        if (table.rowCount() != kListConversations) state.SkipWithError("wrong number of conversations");
        benchmark::DoNotOptimize(table);
        state.PauseTiming();
        table = {};
        state.ResumeTiming();
    }
    state.counters["process_cpu_ms_per_read"] = cpuMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ConversationListShown_5000)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace

// The console's table, and beside it the upserts' rates as shares of the plain INSERT's from the
// same run: in one transaction, and committed every 100 rows with the store's checkpoints and
// with none.
class UpsertShareReporter final : public benchmark::ConsoleReporter {
public:
    UpsertShareReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) _seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void printShares() const {
        const auto time = [this](const std::string& prefix) {
            for (const auto& [name, t] : _seconds)
                if (name.rfind(prefix + "/", 0) == 0) return t;
            return 0.0;
        };
        const auto share = [&](const char* what, const char* rows, const char* anchor) {
            const double r = time(rows);
            const double a = time(anchor);
            if (r > 0 && a > 0) std::printf("%s: %.3f of the rate\n", what, a / r);
        };
        const char* oneTransaction = "BM_UpsertMessages_PlainInsert/0/0";
        share("upsert in one call, against the plain INSERT in one transaction", "BM_UpsertMessages_Dao/100000", oneTransaction);
        share("upsert in pages of 100, against the plain INSERT in one transaction", "BM_UpsertMessages_Dao/100", oneTransaction);
        share("upsert in pages of 100, against the plain INSERT committed every 100 rows with the store's checkpoints",
              "BM_UpsertMessages_Dao/100", "BM_UpsertMessages_PlainInsert/100/1");
        share("plain INSERT committed every 100 rows and never checkpointed, against it in one transaction",
              "BM_UpsertMessages_PlainInsert/100/2", oneTransaction);
    }

private:
    std::map<std::string, double> _seconds;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("VontuBench"));
    // The store's "[DB] created ..." lines would interleave with the table.
    vontu::setPrintHook([](const QString&) {});
    ::benchmark::Initialize(&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    UpsertShareReporter reporter;
    ::benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printShares();
    ::benchmark::Shutdown();
    fixtureSlot<BigFile>().reset();
    fixtureSlot<ListFile>().reset();
    return 0;
}

// The search of all stored messages (the chats list's 搜索) over 200,000 messages in 200
// conversations, for a rare word (40 hits) and a common one (every third message, cut at 60):
// the store's searchMessages, beside the same SELECT prepared through the SQLite C API on the same
// file in the same run, whose rows are read into the same texts. The store's runs also report the
// longest stall of the main event loop while the search ran on the store's worker.

#include "bench_drive.h"
#include "diagnostics/print_hook.h"
#include "sqlite_bench_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using vontu::LocalDatabase;
using vontu::LocalDatabaseOptions;
using vontu::bench::check;
using vontu::bench::closeStore;
using vontu::bench::drive;
using vontu::bench::driveVoid;
using vontu::bench::exec;
using vontu::bench::fixtureSlot;
using vontu::bench::freshStoreFile;
using vontu::bench::lazyFixture;
using vontu::bench::openPlain;

// Times one search of a large seeded message file in two ways and checks that both find the same
// number of rows. The fixture writes the rows through a plain connection, closes it and only then
// opens the store, so both benchmarks read the same finished file. An argument of 0 or 1 picks the
// word, and with it the hit count a run must reach. The fixture has to be dropped in main while
// the application object still exists, because closing the store is asynchronous work.
constexpr int kSearchedMessages = 200000;
constexpr int kSearchedConversations = 200;
constexpr int kRareEvery = 5000;   // 40 hits
constexpr int kCommonEvery = 3;    // far more than the 60 the search returns
constexpr int kTickMs = 1;
const QString kSearcher = QStringLiteral("10001");
// The text every row starts with contains neither word, so the hits come only from the phrases the
// seeding loop appends.
const char* const kRareWord = "zebrafish";
const char* const kCommonWord = "hello";

// The store's search of all conversations, as the message store prepares it.
const char* const kGlobalSearchSql =
    "SELECT m.id, m.conversation_id, m.sender_id, m.content, m.content_type, m.seq_id, m.created_at, "
    "COALESCE(CASE WHEN c.type = 1 THEN NULLIF(c.group_remark, '') ELSE NULL END, "
    "CASE WHEN c.type = 1 THEN c.group_name ELSE c.peer_user_name END) AS peer_user_name, "
    "CASE WHEN c.type = 1 THEN c.group_avatar ELSE c.peer_user_avatar END AS peer_user_avatar, "
    "COALESCE(c.type, 0) AS conv_type, "
    "COALESCE(NULLIF(gm.my_nickname, ''), NULLIF(gm.display_name, ''), NULLIF(f.display_name, '')) AS sender_name "
    "FROM messages m "
    "LEFT JOIN conversations c ON c.id = m.conversation_id "
    "LEFT JOIN group_members gm ON gm.user_id = m.sender_id AND gm.conv_id = m.conversation_id "
    "LEFT JOIN friends f ON f.user_id = m.sender_id "
    "WHERE m.content LIKE ? ESCAPE '\\' AND m.content_type IN (0, 10, 11, 12) AND m.is_deleted = 0 "
    "AND m.is_recalled = 0 ORDER BY m.created_at DESC LIMIT ?";

// The folder is declared first and so destroyed last: its files are removed only after the store
// has been closed and freed.
struct SearchFile {
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<LocalDatabase> store;

    SearchFile() {
        path = freshStoreFile(dir.path(), kSearcher);
        std::vector<vontu::bench::PlainRow> rows;
        rows.reserve(kSearchedMessages);
        // Appended rather than "literal" + std::string, which g++ 12 warns about falsely at -O2.
        const auto joined = [](const char* head, const std::string& tail) {
            std::string out(head);
            out += tail;
            return out;
        };
        // Row 5017, for example, gets id "s5017", conversation "conv_17" (5017 % 200), sender
        // "10007" (2 + 5017 % 7), sequence number 26 (5017 / 200 + 1) and the zebrafish phrase,
        // since 5017 % 5000 is 17. Each row is one millisecond later than the one before, so the
        // search's order by time has no ties.
        for (int i = 0; i < kSearchedMessages; ++i) {
            const std::string id = joined("s", std::to_string(i));
            std::string content = joined("ordinary chat text number ", std::to_string(i));
            if (i % kCommonEvery == 0) content += " hello there";
            if (i % kRareEvery == 17) content += " a zebrafish swam by";
            rows.push_back({id, joined("conv_", std::to_string(i % kSearchedConversations)), joined("1000", std::to_string(2 + i % 7)),
                            content, joined("cm-", id), i / kSearchedConversations + 1, 1700000000000LL + i});
        }
        sqlite3* db = openPlain(path);
        vontu::bench::plainInsert(db, rows);
        // Moves the journal's pages into the database file and empties the journal, so the store
        // opens a file whose rows are all in place.
        exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
        sqlite3_close(db);
        store = std::make_unique<LocalDatabase>(LocalDatabaseOptions{dir.path(), 5000});
        driveVoid(store->openForUser(kSearcher));
    }
    ~SearchFile() { driveVoid(closeStore(store.get())); }
};

SearchFile& searchFile() {
    return lazyFixture<SearchFile>();
}

const char* wordOf(const benchmark::State& state) {
    return state.range(0) == 0 ? kRareWord : kCommonWord;
}

// 200,000 / 5,000 gives the 40 rare hits. The common word is in 66,667 rows, so there the limit
// decides the count.
qsizetype expectedHits(const benchmark::State& state) {
    return state.range(0) == 0 ? kSearchedMessages / kRareEvery : 60;
}

// The ticker runs on the main thread while the search is driven, so the time between two ticks
// shows how long the loop was held up. The longest gap is kept across all iterations of a run.
void BM_SearchMessages_Store(benchmark::State& state) {
    LocalDatabase& store = *searchFile().store;
    const QString word = QString::fromLatin1(wordOf(state));
    qint64 longestGapNs = 0;
    for (auto _ : state) {
        // A tick every millisecond: a late one is a stall of the main loop.
        QElapsedTimer since;
        since.start();
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestGapNs = std::max(longestGapNs, since.nsecsElapsed());
            since.restart();
        });
        ticker.start(kTickMs);
        const auto hits = drive(store.searchMessages(word));
        ticker.stop();
        // Counts the stretch after the last tick too; a stall that lasted until the search
        // returned would otherwise go unseen.
        longestGapNs = std::max(longestGapNs, since.nsecsElapsed());
        if (hits.size() != expectedHits(state)) state.SkipWithError("unexpected hit count");
        benchmark::DoNotOptimize(hits);
    }
    // The interval itself is no stall: a longest gap of 3.5 ms is reported as 2.5, and a gap under
    // 1 ms as 0.
    state.counters["stall_ms"] = std::max(0.0, static_cast<double>(longestGapNs) / 1e6 - kTickMs);
}
// Wall time is what counts here, since the main thread's CPU time would miss the work done on the
// worker.
BENCHMARK(BM_SearchMessages_Store)->ArgName("common")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true)->UseRealTime();

// The statement is prepared once outside the timed loop, so an iteration pays for binding,
// stepping and building the texts.
void BM_SearchMessages_RawSqlite(benchmark::State& state) {
    SearchFile& file = searchFile();
    sqlite3* db = openPlain(file.path);
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(db, kGlobalSearchSql, -1, &stmt, nullptr), db, "prepare search");
    // Gives "%hello%", a match anywhere in the text. Neither word holds %, _ or a backslash, so
    // nothing needs escaping.
    std::string pattern = "%";
    pattern += wordOf(state);
    pattern += '%';
    for (auto _ : state) {
        sqlite3_bind_text(stmt, 1, pattern.data(), static_cast<int>(pattern.size()), SQLITE_TRANSIENT);
        // The limit has to agree with the 60 that expectedHits returns for the common word.
        sqlite3_bind_int(stmt, 2, 60);
        QList<QStringList> rows;
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            QStringList row;
            // SQLite turns the integer columns into text here. A NULL column gives a null pointer,
            // which fromUtf8 turns into a null string.
            for (int c = 0; c < sqlite3_column_count(stmt); ++c)
                row << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)));
            rows << row;
        }
        // The loop also ends on an error, so the last code is checked: SQLITE_DONE passes, a
        // failure aborts.
        check(rc, db, "search");
        // A stepped statement must be reset before the next iteration can bind to it again.
        sqlite3_reset(stmt);
        if (rows.size() != expectedHits(state)) state.SkipWithError("unexpected hit count");
        benchmark::DoNotOptimize(rows);
    }
    // Finalized before the close, because sqlite3_close refuses a connection that still has
    // statements.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}
BENCHMARK(BM_SearchMessages_RawSqlite)->ArgName("common")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("VontuBench"));
    vontu::setPrintHook([](const QString&) {});
    ::benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows, so whatever is left is a mistyped option.
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    // Destroys the fixture here rather than at static destruction, when the application object
    // would be gone.
    fixtureSlot<SearchFile>().reset();
    return 0;
}

#pragma once

// Plain SQLite connections beside the store, for the store's benchmarks: the same file opened
// through the C API with the store's settings, and an empty file of the current schema.

#include "store/database.h"
#include "store/local_database.h"

#include "bench_drive.h"

#include <QString>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <time.h>

namespace vontu::bench {

inline QCoro::Task<> closeStore(LocalDatabase* db) {
    auto handle = co_await db->database();
    co_await handle->close();
}

inline void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::abort();
    }
}

inline void exec(sqlite3* db, const char* sql) {
    check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql);
}

// A plain connection with the store's settings.
inline sqlite3* openPlain(const QString& path) {
    sqlite3* db = nullptr;
    check(sqlite3_open(path.toUtf8().constData(), &db), db, "open");
    exec(db, "PRAGMA journal_mode=WAL; PRAGMA cache_size=-8000; PRAGMA synchronous=NORMAL");
    return db;
}

// Creates an empty file of the current schema for user and returns its path.
inline QString freshStoreFile(const QString& folder, const QString& user) {
    LocalDatabase store(LocalDatabaseOptions{folder, 5000});
    driveVoid(store.openForUser(user));
    const QString path = store.filePathFor(user);
    driveVoid(closeStore(&store));
    return path;
}

// One stored text message, as the plain INSERT below writes it.
struct PlainRow {
    std::string id, conversation, sender, content, clientId;
    qint64 seq, createdAt;
};

// What the commits of a plain insert cost: how many there were, the journal pages they wrote and
// the wall time spent in the checkpoints run between them.
struct CommitStats {
    long commits = 0;
    long journalFrames = 0;
    double checkpointSeconds = 0;
};

namespace detail {

struct JournalCount {
    int lastFrames = 0;
    CommitStats* stats = nullptr;
};

// The write-ahead hook sees the journal's length after each commit; installing it also turns
// SQLite's own checkpoint inside the commit off, as the store's connection does.
inline int countJournal(void* context, sqlite3*, const char*, int frames) {
    auto* count = static_cast<JournalCount*>(context);
    count->stats->journalFrames += frames >= count->lastFrames ? frames - count->lastFrames : frames;
    count->lastFrames = frames;
    ++count->stats->commits;
    return SQLITE_OK;
}

}  // namespace detail

// The rows through one prepared INSERT, as a bare SQLite program would: in one transaction, or
// committed every rowsPerCommit rows (0: one transaction for all). With checkpointFrames above 0
// the connection checkpoints as the store's does (a passive checkpoint between commits once the
// journal holds that many pages) instead of SQLite's own inside the commit past 1,000 pages; the
// commits are then counted into stats.
inline void plainInsert(sqlite3* db, const std::vector<PlainRow>& rows, size_t rowsPerCommit = 0, int checkpointFrames = 0,
                        CommitStats* stats = nullptr) {
    CommitStats ignored;
    detail::JournalCount journal{0, stats ? stats : &ignored};
    if (checkpointFrames > 0) sqlite3_wal_hook(db, detail::countJournal, &journal);
    auto checkpointIfDue = [&] {
        if (checkpointFrames <= 0 || journal.lastFrames < checkpointFrames) return;
        timespec from{}, to{};
        clock_gettime(CLOCK_MONOTONIC, &from);
        int logFrames = 0;
        int copied = 0;
        if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copied) == SQLITE_OK &&
            logFrames == copied)
            journal.lastFrames = 0;
        clock_gettime(CLOCK_MONOTONIC, &to);
        journal.stats->checkpointSeconds +=
            static_cast<double>(to.tv_sec - from.tv_sec) + static_cast<double>(to.tv_nsec - from.tv_nsec) / 1e9;
    };
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO messages (id, conversation_id, sender_id, content, content_type, seq_id, "
                             "is_recalled, is_deleted, created_at, reply_to_json, client_message_id) "
                             "VALUES (?, ?, ?, ?, 0, ?, 0, 0, ?, NULL, ?)",
                             -1, &stmt, nullptr),
          db, "prepare");
    exec(db, "BEGIN");
    size_t inTransaction = 0;
    for (const auto& r : rows) {
        if (rowsPerCommit > 0 && inTransaction == rowsPerCommit) {
            exec(db, "COMMIT");
            checkpointIfDue();
            exec(db, "BEGIN");
            inTransaction = 0;
        }
        ++inTransaction;
        sqlite3_bind_text(stmt, 1, r.id.data(), static_cast<int>(r.id.size()), SQLITE_STATIC);
        sqlite3_bind_text(stmt, 2, r.conversation.data(), static_cast<int>(r.conversation.size()), SQLITE_STATIC);
        sqlite3_bind_text(stmt, 3, r.sender.data(), static_cast<int>(r.sender.size()), SQLITE_STATIC);
        sqlite3_bind_text(stmt, 4, r.content.data(), static_cast<int>(r.content.size()), SQLITE_STATIC);
        sqlite3_bind_int64(stmt, 5, r.seq);
        sqlite3_bind_int64(stmt, 6, r.createdAt);
        sqlite3_bind_text(stmt, 7, r.clientId.data(), static_cast<int>(r.clientId.size()), SQLITE_STATIC);
        check(sqlite3_step(stmt), db, "insert");
        sqlite3_reset(stmt);
    }
    exec(db, "COMMIT");
    checkpointIfDue();
    sqlite3_finalize(stmt);
    if (checkpointFrames > 0) sqlite3_wal_hook(db, nullptr, nullptr);
}

}  // namespace vontu::bench

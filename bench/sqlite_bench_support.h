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
    exec(db, "PRAGMA journal_mode=WAL; PRAGMA cache_size=-2000; PRAGMA synchronous=NORMAL");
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

}  // namespace vontu::bench

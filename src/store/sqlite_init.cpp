#include "store/sqlite_init.h"

#include "store/store_error.h"

#include <sqlite3.h>

#include <atomic>

namespace vontu {

namespace {

std::atomic<bool> g_ready{false};

// Upserts with ON CONFLICT ... DO UPDATE need 3.24; the two-argument MAX and the rest are older.
constexpr int kMinimumSqliteVersion = 3024000;

}  // namespace

void initSqlite() {
    if (g_ready.load()) return;
    if (sqlite3_libversion_number() < kMinimumSqliteVersion) {
        throw StoreError(QStringLiteral("SQLite %1 is too old for the local store (3.24 or later needed)")
                             .arg(QString::fromUtf8(sqlite3_libversion())));
    }
    // Each connection lives on one worker thread, so the library must be built thread-safe
    // (serialized or multi-thread mode); single-thread builds cannot serve the store.
    if (sqlite3_threadsafe() == 0) {
        throw StoreError(QStringLiteral("SQLite was built without thread support"));
    }
    // Nothing reads SQLite's memory statistics, and keeping them takes a process-wide lock around
    // every allocation of every connection. Refused (and harmless) when the library was already
    // initialised by another user in the process.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    const int rc = sqlite3_initialize();
    if (rc != SQLITE_OK) {
        throw StoreError(QStringLiteral("SQLite initialisation failed: %1").arg(QString::fromUtf8(sqlite3_errstr(rc))), rc);
    }
    g_ready.store(true);
}

bool isSqliteReady() {
    return g_ready.load();
}

}  // namespace vontu

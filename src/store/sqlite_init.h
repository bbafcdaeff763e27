#pragma once

namespace vontu {

// The start-up's SQLite set-up: initialises the SQLite library once for the process and checks
// that it may be used from the store's worker threads. Every local-store file is opened through
// `Database::open` afterwards. Safe to call more than once; throws StoreError when the library
// cannot serve the store (the start-up records that as the step's error).
void initSqlite();

// True once initSqlite() succeeded.
bool isSqliteReady();

}  // namespace vontu

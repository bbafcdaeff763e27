#pragma once

#include <QString>

namespace vontu {

class SqlConnection;

// The schema version this build writes; kept in SQLite's user_version.
inline constexpr int kSchemaVersion = 26;

// What opening found and did; logged once per open.
struct SchemaReport {
    enum class Outcome { Current, Created, Upgraded, Newer };
    int foundVersion = 0;
    Outcome outcome = Outcome::Current;
};

// The schema of the local store as a file format: creation of a version-26 file and the
// upgrade of files written by every older version. All functions run on the store's worker.
class DatabaseHelper final {
public:
    // The connection settings applied on every open, before anything else.
    static void configure(SqlConnection& c, int busyTimeoutMs);

    // Brings the file to version 26 inside one exclusive transaction: create on an empty file,
    // upgrade from 1..25, nothing for 26. A file of a newer build is left as it is (its version
    // is not lowered). A failure rolls everything back, so the next open starts over.
    static SchemaReport prepareSchema(SqlConnection& c);

    // Builds the version-26 schema on an empty file.
    static void create(SqlConnection& c, int version);
    // Runs every upgrade step above oldVersion in ascending order; newVersion is not consulted.
    static void upgrade(SqlConnection& c, int oldVersion, int newVersion);

    static int userVersion(SqlConnection& c);

    // The log line of an open ("" when the file was current already).
    static QString describe(const SchemaReport& report, const QString& fileName);
};

}  // namespace vontu

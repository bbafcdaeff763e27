#pragma once

// The worker-side half of the store: one SQLite connection with its cache of prepared
// statements. Only the store's worker thread touches it; everything here is synchronous and
// throws StoreError on failure.

#include "store/sql_table.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vontu {

using SqlRow = QVariantMap;
using SqlRows = QList<QVariantMap>;

// One statement of a batch: SQL text with "?" placeholders and the values bound to them.
struct SqlStatement {
    QByteArray sql;
    QVariantList args;
};

// "?,?,?" for count values of an IN list or a row.
inline QByteArray sqlPlaceholders(qsizetype count) {
    QByteArray out;
    out.reserve(count * 2);
    for (qsizetype i = 0; i < count; ++i) {
        if (i) out += ',';
        out += '?';
    }
    return out;
}

class SqlConnection final {
public:
    // Opens (and creates) the file read-write. Throws StoreError.
    static std::unique_ptr<SqlConnection> open(const QString& path);
    ~SqlConnection();
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    // Every row of a statement, keyed by column name; a later column of the same name wins.
    // Values: integers as qlonglong, reals as double, text as QString, blobs as QByteArray,
    // NULL as an invalid QVariant.
    SqlRows query(const QByteArray& sql, const QVariantList& args = {});
    std::optional<SqlRow> queryOne(const QByteArray& sql, const QVariantList& args = {});
    // The same rows as values in column order, without a map per row.
    SqlTable queryTable(const QByteArray& sql, const QVariantList& args = {});
    // First column of the first row; an invalid QVariant when there is no row.
    QVariant queryValue(const QByteArray& sql, const QVariantList& args = {});
    // Runs a statement that returns no rows (rows it returns are dropped); yields the number of
    // rows it changed.
    int execute(const QByteArray& sql, const QVariantList& args = {});
    // A cached statement looked up once, for loops that run it many times; valid for the life of
    // the job that obtained it (the cache is only emptied at the start of a plain query).
    class Statement {
    public:
        const QByteArray& sql() const { return _sql; }

    private:
        friend class SqlConnection;
        Statement(void* prepared, QByteArray sql) : _prepared(prepared), _sql(std::move(sql)) {}
        void* _prepared;
        QByteArray _sql;
    };
    Statement statement(const QByteArray& sql);
    int execute(const Statement& statement, const QVariantList& args);
    // One value of a run bound by position, for writers that bind many rows: no QVariant to build
    // or to inspect. A text is bound as a UTF-8 copy (a null QString as the empty text).
    struct Value {
        enum class Kind { Null, Integer, Text };
        Kind kind = Kind::Null;
        qint64 integer = 0;
        const QString* text = nullptr;
        static Value null() { return {}; }
        static Value of(qint64 v) { return {Kind::Integer, v, nullptr}; }
        static Value of(const QString& v) { return {Kind::Text, 0, &v}; }
    };
    int execute(const Statement& statement, const Value* values, int count);
    // queryValue of a cached statement.
    QVariant queryValue(const Statement& statement, const QVariantList& args);

    // Runs SQL text without parameters and without caching (schema statements, PRAGMAs).
    void exec(const QByteArray& sql);

    // Runs fn inside BEGIN IMMEDIATE ... COMMIT; rolls back and rethrows when fn or the commit
    // throws. Nested calls join the outer transaction.
    template <typename F>
    auto transaction(F&& fn, const char* begin = "BEGIN IMMEDIATE") -> decltype(fn()) {
        if (_transactionDepth > 0) return fn();
        exec(begin);
        ++_transactionDepth;
        try {
            if constexpr (std::is_void_v<decltype(fn())>) {
                fn();
                --_transactionDepth;
                exec("COMMIT");
            } else {
                auto result = fn();
                --_transactionDepth;
                exec("COMMIT");
                return result;
            }
        } catch (...) {
            if (_transactionDepth > 0) --_transactionDepth;
            rollbackQuietly();
            throw;
        }
    }

    // Runs the statements in order inside one transaction: all of them or none.
    void batch(const std::vector<SqlStatement>& statements);

    // Pages the write-ahead journal holds since its last checkpoint, as of the last commit.
    int journalFrames() const { return _journalFrames; }
    // Copies the journal back into the file when it holds at least minFrames pages, without
    // waiting for other connections (what a reader still uses stays for the next time). SQLite's
    // own checkpoint would run inside the commit that crosses its threshold, so the caller of
    // that write would wait for it; the store's worker calls this between jobs instead.
    void checkpointIfAtLeast(int minFrames);

    sqlite3* handle() const { return _db; }
    QString path() const { return _path; }
    int cachedStatementCount() const { return static_cast<int>(_cache.size()); }

private:
    struct Prepared {
        sqlite3_stmt* stmt = nullptr;
        // Column names sorted, each with the index whose value it takes, so that a row map is
        // built by appending in key order.
        std::vector<std::pair<QString, int>> columns;
        // Rows and text bytes the statement's last table had: the next table of a list read again
        // (the chats list) takes its room at once instead of growing to it.
        qsizetype lastTableRows = 0;
        qsizetype lastTableBytes = 0;
    };

    SqlConnection(sqlite3* db, QString path);
    // mayEvict: a full cache may be emptied first, which the Statement handles cannot survive.
    Prepared& prepare(const QByteArray& sql, bool mayEvict = true);
    void clearCache();
    void bindAll(Prepared& p, const QByteArray& sql, const QVariantList& args);
    SqlRow readRow(const Prepared& p) const;
    int step(Prepared& p, const QByteArray& sql, const QVariantList& args);
    QVariant firstValue(Prepared& p, const QByteArray& sql, const QVariantList& args);
    [[noreturn]] void fail(const QByteArray& sql, int rc) const;
    void rollbackQuietly();

    sqlite3* _db = nullptr;
    QString _path;
    // Owned; the address of a Prepared stays put while the hash grows (Statement keeps it).
    QHash<QByteArray, Prepared*> _cache;
    // UTF-8 of the text value being bound; SQLite copies it, so one buffer serves every value.
    QByteArray _utf8;
    int _transactionDepth = 0;
    int _journalFrames = 0;
};

}  // namespace vontu

/*
 * Wraps one SQLite connection: it prepares SQL, binds values, steps through results and turns
 * failures into StoreError. Statements are cached by their SQL text and shared by the calls, so
 * each run binds its values first and then resets the statement through a guard, whether it ends
 * normally or by an exception. Results come back as maps, a compact table, a single row or a
 * single value. The connection also counts the frames of the write-ahead log, so that checkpoints
 * can be run apart from commits. The cache, the text buffer and the frame count are unguarded
 * shared state, so calls must not overlap.
 */
#include "store/sql_connection.h"

#include "store/store_error.h"
#include "store/store_values.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <map>

namespace vontu {

namespace {

// Statements built with one "?" per element of an id list differ by length; the cache is
// emptied when it grows past this, which only such lists can make it do.
constexpr int kMaxCachedStatements = 256;

// UTF-16 to UTF-8 into a reused buffer; the common all-ASCII text needs no allocation once the
// buffer is large enough. Never leaves the buffer without a data pointer (SQLite would bind NULL).
void toUtf8Into(const QString& text, QByteArray& out) {
    // ASCII needs one byte per UTF-16 unit, so n bytes are enough for the fast loop. At the first
    // other character the partial copy is dropped and the whole text converted: "aé" has n = 2,
    // stops at i = 1 and becomes 3 bytes.
    const qsizetype n = text.size();
    const char16_t* u = reinterpret_cast<const char16_t*>(text.constData());
    qsizetype i = 0;
    out.resize(n);
    char* d = out.data();
    for (; i < n && u[i] < 0x80; ++i) d[i] = static_cast<char>(u[i]);
    if (i < n) out = text.toUtf8();
    if (out.isNull()) out = QByteArray("", 0);
}

// Puts the SQL on one line for error messages and keeps it to 120 characters: 117 of the text and
// three dots.
QString sqlPreview(const QByteArray& sql) {
    QString text = QString::fromUtf8(sql).simplified();
    if (text.size() > 120) text = text.left(117) + QStringLiteral("...");
    return text;
}

}  // namespace

// NOMUTEX turns off SQLite's own locking of the connection, so it must never be used by two
// threads at once.
std::unique_ptr<SqlConnection> SqlConnection::open(const QString& path) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails. It holds the detailed message
        // and must still be closed; without a handle only the general text for the code is left.
        const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        if (db) sqlite3_close_v2(db);
        throw StoreError(QStringLiteral("cannot open %1: %2").arg(path, message), rc);
    }
    // Keeps StoreError codes to SQLite's primary ones: a broken unique constraint gives 19
    // (SQLITE_CONSTRAINT), not its extended code 2067.
    sqlite3_extended_result_codes(db, 0);
    return std::unique_ptr<SqlConnection>(new SqlConnection(db, path));
}

SqlConnection::SqlConnection(sqlite3* db, QString path) : _db(db), _path(std::move(path)) {
    // Replaces SQLite's checkpoint after every commit past 1,000 pages: checkpointIfAtLeast runs
    // it off the writer's path.
    sqlite3_wal_hook(
        _db,
        [](void* self, sqlite3*, const char*, int frames) {
            // Called after a commit in WAL mode with the number of pages now in the log. Any
            // result other than SQLITE_OK would be reported as an error of the commit that had
            // already happened.
            static_cast<SqlConnection*>(self)->_journalFrames = frames;
            return SQLITE_OK;
        },
        this);
}

// Does nothing while a transaction is open or the log is shorter than minFrames. PASSIVE waits for
// no reader or writer, so it may copy only a part, say 300 of 500 frames; the count then stays and
// the next call tries again.
void SqlConnection::checkpointIfAtLeast(int minFrames) {
    if (_journalFrames < minFrames || _transactionDepth > 0) return;
    int logFrames = 0;
    int copiedFrames = 0;
    const int rc = sqlite3_wal_checkpoint_v2(_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copiedFrames);
    // Everything copied: the next commit starts the journal from its beginning again.
    if (rc == SQLITE_OK && copiedFrames == logFrames) _journalFrames = 0;
}

// Statements are finalized before the close, because sqlite3_close_v2 keeps the connection alive
// for as long as one is left.
SqlConnection::~SqlConnection() {
    clearCache();
    sqlite3_close_v2(_db);
}

// Frees what Prepared references and Statement handles point to, so none obtained earlier may be
// used after this call.
void SqlConnection::clearCache() {
    for (Prepared* p : std::as_const(_cache)) {
        sqlite3_finalize(p->stmt);
        delete p;
    }
    _cache.clear();
}

// sqlite3_errmsg describes the latest failed call on the connection, so this must run before
// another SQLite call can replace the message.
void SqlConnection::fail(const QByteArray& sql, int rc) const {
    throw StoreError(QStringLiteral("%1 (%2)").arg(QString::fromUtf8(sqlite3_errmsg(_db)), sqlPreview(sql)), rc);
}

// Gives the cached statement for this exact SQL text or compiles and caches a new one. The
// reference stays valid until clearCache, as the cache holds pointers and the objects do not move
// when it grows.
SqlConnection::Prepared& SqlConnection::prepare(const QByteArray& sql, bool mayEvict) {
    auto it = _cache.constFind(sql);
    if (it != _cache.constEnd()) return **it;
    // Done before the new entry is added, so the statement being returned survives: with 256
    // cached, the next new text empties the cache and becomes its only entry. A caller that still
    // needs older handles passes false.
    if (mayEvict && _cache.size() >= kMaxCachedStatements) clearCache();
    auto owned = std::make_unique<Prepared>();
    Prepared& p = *owned;
    // PERSISTENT tells SQLite that the statement will be kept for long, so it avoids its small
    // lookaside memory for it.
    const int rc = sqlite3_prepare_v3(_db, sql.constData(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                      &p.stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(p.stmt);
        p.stmt = nullptr;
        fail(sql, rc);
    }
    // Blank or comment-only SQL compiles without an error but gives no statement.
    if (!p.stmt) throw StoreError(QStringLiteral("empty statement (%1)").arg(sqlPreview(sql)));
    const int n = sqlite3_column_count(p.stmt);
    for (int i = 0; i < n; ++i) {
        const QString name = QString::fromUtf8(sqlite3_column_name(p.stmt, i));
        // Of two columns with the same name the later one wins: for "SELECT a.id, b.id" the name
        // id ends up with index 1.
        auto existing = std::find_if(p.columns.begin(), p.columns.end(), [&](const auto& c) { return c.first == name; });
        if (existing != p.columns.end()) {
            existing->second = i;
        } else {
            p.columns.emplace_back(name, i);
        }
    }
    // readRow relies on this order, and on the names being unique, to append to its map without
    // searching.
    std::sort(p.columns.begin(), p.columns.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Ownership passes to the cache only here; until then a throw frees the entry through the
    // unique_ptr.
    _cache.insert(sql, owned.release());
    return p;
}

// Binds the values by position. It runs before the callers create their ResetOnExit, so on a
// failure it must clear the values already bound itself.
void SqlConnection::bindAll(Prepared& p, const QByteArray& sql, const QVariantList& args) {
    sqlite3_stmt* stmt = p.stmt;
    const int expected = sqlite3_bind_parameter_count(stmt);
    // SQLite would treat a parameter left unbound as NULL, so a missing value would otherwise go
    // unnoticed.
    if (expected != args.size()) {
        throw StoreError(QStringLiteral("%1 values for %2 parameters (%3)")
                             .arg(args.size())
                             .arg(expected)
                             .arg(sqlPreview(sql)));
    }
    for (int i = 0; i < args.size(); ++i) {
        const QVariant& v = args.at(i);
        // SQLite numbers parameters from 1.
        const int index = i + 1;
        int rc = SQLITE_OK;
        if (storevalues::isNullish(v)) {
            rc = sqlite3_bind_null(stmt, index);
        } else {
            switch (v.typeId()) {
            case QMetaType::Bool:
                rc = sqlite3_bind_int(stmt, index, v.toBool() ? 1 : 0);
                break;
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::LongLong:
            case QMetaType::ULongLong:
            case QMetaType::Short:
            case QMetaType::UShort:
            case QMetaType::Long:
            case QMetaType::ULong:
                rc = sqlite3_bind_int64(stmt, index, v.toLongLong());
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                rc = sqlite3_bind_double(stmt, index, v.toDouble());
                break;
            case QMetaType::QString: {
                toUtf8Into(*static_cast<const QString*>(v.constData()), _utf8);
                // SQLITE_TRANSIENT: SQLite takes a copy, so the buffer is free for the next value.
                rc = sqlite3_bind_text(stmt, index, _utf8.constData(), static_cast<int>(_utf8.size()),
                                       SQLITE_TRANSIENT);
                break;
            }
            case QMetaType::QByteArray: {
                const QByteArray blob = v.toByteArray();
                // A null pointer would bind NULL, so an empty blob gets a pointer to an empty
                // literal and is stored as a blob of length 0.
                rc = sqlite3_bind_blob(stmt, index, blob.isEmpty() ? "" : blob.constData(),
                                       static_cast<int>(blob.size()), SQLITE_TRANSIENT);
                break;
            }
            default:
                sqlite3_clear_bindings(stmt);
                throw StoreError(QStringLiteral("cannot store a value of type %1 (%2)")
                                     .arg(QLatin1String(v.typeName()), sqlPreview(sql)));
            }
        }
        if (rc != SQLITE_OK) {
            sqlite3_clear_bindings(stmt);
            fail(sql, rc);
        }
    }
}

namespace {

// The column's value as the type it has (null as an empty QVariant).
QVariant columnValue(sqlite3_stmt* stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
        return QVariant(static_cast<qlonglong>(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(stmt, i));
    case SQLITE_TEXT: {
        // The text is fetched before its length, as fetching it may convert the value to UTF-8,
        // and the byte count has to be that of the converted form.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        return QVariant(textFromUtf8(text, sqlite3_column_bytes(stmt, i)));
    }
    case SQLITE_BLOB: {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, i));
        return QVariant(QByteArray(data, sqlite3_column_bytes(stmt, i)));
    }
    default:
        return {};
    }
}

}  // namespace

SqlRow SqlConnection::readRow(const Prepared& p) const {
    // Built as a std::map by appending in key order (one comparison per column) and moved into
    // the QMap whole: inserting into a QMap one by one costs several times more.
    std::map<QString, QVariant> row;
    for (const auto& [name, i] : p.columns) row.emplace_hint(row.end(), name, columnValue(p.stmt, i));
    return SqlRow(std::move(row));
}

namespace {

// Leaves a cached statement ready for its next use whatever happens in between.
struct ResetOnExit {
    // The reset also ends the read of a SELECT that was not stepped to its end, as in queryOne;
    // otherwise it could hold its read transaction open and keep checkpoints from finishing.
    // Clearing the bindings releases the copied values.
    sqlite3_stmt* stmt;
    ~ResetOnExit() {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
};

}  // namespace

SqlRows SqlConnection::query(const QByteArray& sql, const QVariantList& args) {
    Prepared& p = prepare(sql);
    bindAll(p, sql, args);
    ResetOnExit reset{p.stmt};
    SqlRows rows;
    for (;;) {
        const int rc = sqlite3_step(p.stmt);
        if (rc == SQLITE_ROW) {
            // Copies the row out, since SQLite's column data is valid only until the next step.
            rows.append(readRow(p));
        } else if (rc == SQLITE_DONE) {
            break;
        } else {
            fail(sql, rc);
        }
    }
    return rows;
}

// Works by column position, so columns of the same name are all kept, unlike in query, where the
// last one wins.
SqlTable SqlConnection::queryTable(const QByteArray& sql, const QVariantList& args) {
    Prepared& p = prepare(sql);
    bindAll(p, sql, args);
    ResetOnExit reset{p.stmt};
    const int width = sqlite3_column_count(p.stmt);
    QStringList columns;
    columns.reserve(width);
    for (int i = 0; i < width; ++i) columns << QString::fromUtf8(sqlite3_column_name(p.stmt, i));
    SqlTable table(std::move(columns));
    // Sizes the table from the previous complete run of this statement, so a repeated read of
    // similar size needs few reallocations.
    table.reserve(p.lastTableRows, p.lastTableBytes);
    qsizetype rows = 0;
    for (;;) {
        const int rc = sqlite3_step(p.stmt);
        if (rc == SQLITE_ROW) {
            ++rows;
            // Text stays the bytes SQLite gave: the table makes a QString of a cell when it is read.
            // The cell's value object is read directly: each sqlite3_column_* call checks the
            // statement and its connection again, which was a fifth of the read with 31 columns.
            // An unprotected value is sound here, the connection being used by one thread only.
            for (int i = 0; i < width; ++i) {
                sqlite3_value* cell = sqlite3_column_value(p.stmt, i);
                switch (sqlite3_value_type(cell)) {
                case SQLITE_INTEGER:
                    table.appendInteger(sqlite3_value_int64(cell));
                    break;
                case SQLITE_FLOAT:
                    table.appendReal(sqlite3_value_double(cell));
                    break;
                case SQLITE_TEXT: {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(cell));
                    if (!text) fail(sql, SQLITE_NOMEM);  // text is only ever missing when memory ran out
                    table.appendText(text, sqlite3_value_bytes(cell));
                    break;
                }
                case SQLITE_BLOB: {
                    const void* data = sqlite3_value_blob(cell);
                    table.appendBlob(data, sqlite3_value_bytes(cell));
                    break;
                }
                default:
                    table.appendNull();
                }
            }
        } else if (rc == SQLITE_DONE) {
            break;
        } else {
            fail(sql, rc);
        }
    }
    // Reached only after SQLITE_DONE, so a failed read leaves the earlier sizes in place.
    p.lastTableRows = rows;
    p.lastTableBytes = table.byteCount();
    return table;
}

// Steps once and ignores further rows. The row is copied before the guard resets the statement.
std::optional<SqlRow> SqlConnection::queryOne(const QByteArray& sql, const QVariantList& args) {
    Prepared& p = prepare(sql);
    bindAll(p, sql, args);
    ResetOnExit reset{p.stmt};
    const int rc = sqlite3_step(p.stmt);
    if (rc == SQLITE_ROW) return readRow(p);
    if (rc != SQLITE_DONE) fail(sql, rc);
    return std::nullopt;
}

QVariant SqlConnection::queryValue(const QByteArray& sql, const QVariantList& args) {
    return firstValue(prepare(sql), sql, args);
}

// Skips the cache lookup by using the pointer held in the handle, which therefore must come from
// this connection and from after the last clearCache.
QVariant SqlConnection::queryValue(const Statement& statement, const QVariantList& args) {
    return firstValue(*static_cast<Prepared*>(statement._prepared), statement._sql, args);
}

// Gives the first column of the first row. No row and a stored NULL both give an empty QVariant,
// so a caller cannot tell them apart.
QVariant SqlConnection::firstValue(Prepared& p, const QByteArray& sql, const QVariantList& args) {
    bindAll(p, sql, args);
    ResetOnExit reset{p.stmt};
    const int rc = sqlite3_step(p.stmt);
    if (rc == SQLITE_ROW) {
        switch (sqlite3_column_type(p.stmt, 0)) {
        case SQLITE_INTEGER:
            return QVariant::fromValue<qlonglong>(sqlite3_column_int64(p.stmt, 0));
        case SQLITE_FLOAT:
            return sqlite3_column_double(p.stmt, 0);
        case SQLITE_TEXT:
            return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(p.stmt, 0)),
                                     sqlite3_column_bytes(p.stmt, 0));
        case SQLITE_BLOB:
            return QByteArray(static_cast<const char*>(sqlite3_column_blob(p.stmt, 0)), sqlite3_column_bytes(p.stmt, 0));
        default:
            return QVariant();
        }
    }
    if (rc != SQLITE_DONE) fail(sql, rc);
    return QVariant();
}

int SqlConnection::step(Prepared& p, const QByteArray& sql, const QVariantList& args) {
    bindAll(p, sql, args);
    ResetOnExit reset{p.stmt};
    int rc;
    while ((rc = sqlite3_step(p.stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) fail(sql, rc);
    // Counts the rows of the latest INSERT, UPDATE or DELETE. After another kind of statement,
    // such as CREATE TABLE, it still gives the count of an earlier one.
    return sqlite3_changes(_db);
}

int SqlConnection::execute(const QByteArray& sql, const QVariantList& args) {
    return step(prepare(sql), sql, args);
}

// Preparing without eviction keeps handles made just before valid, so several can be set up
// together, even if the cache then exceeds its limit.
SqlConnection::Statement SqlConnection::statement(const QByteArray& sql) {
    return Statement(&prepare(sql, false), sql);
}

int SqlConnection::execute(const Statement& statement, const QVariantList& args) {
    return step(*static_cast<Prepared*>(statement._prepared), statement._sql, args);
}

// Binds plain values without a QVariant for each. A text is read through its pointer and copied by
// SQLite while binding, so it has to live only until this call returns.
int SqlConnection::execute(const Statement& statement, const Value* values, int count) {
    Prepared& p = *static_cast<Prepared*>(statement._prepared);
    sqlite3_stmt* stmt = p.stmt;
    if (sqlite3_bind_parameter_count(stmt) != count) {
        throw StoreError(QStringLiteral("%1 values for %2 parameters (%3)")
                             .arg(count)
                             .arg(sqlite3_bind_parameter_count(stmt))
                             .arg(sqlPreview(statement._sql)));
    }
    for (int i = 0; i < count; ++i) {
        const Value& v = values[i];
        int rc = SQLITE_OK;
        switch (v.kind) {
        case Value::Kind::Null:
            rc = sqlite3_bind_null(stmt, i + 1);
            break;
        case Value::Kind::Integer:
            rc = sqlite3_bind_int64(stmt, i + 1, v.integer);
            break;
        case Value::Kind::Text:
            toUtf8Into(*v.text, _utf8);
            rc = sqlite3_bind_text(stmt, i + 1, _utf8.constData(), static_cast<int>(_utf8.size()), SQLITE_TRANSIENT);
            break;
        }
        if (rc != SQLITE_OK) {
            sqlite3_clear_bindings(stmt);
            fail(statement._sql, rc);
        }
    }
    ResetOnExit reset{stmt};
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) fail(statement._sql, rc);
    return sqlite3_changes(_db);
}

// Runs all statements in the text, separated by semicolons, without parameters or the cache. It
// stops at the first failure; outside a transaction, the statements before it stay in effect.
void SqlConnection::exec(const QByteArray& sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(_db, sql.constData(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const QString message = error ? QString::fromUtf8(error) : QString::fromUtf8(sqlite3_errmsg(_db));
        // The message is allocated by SQLite and has to be freed by it, after the text was copied;
        // freeing null does nothing.
        sqlite3_free(error);
        throw StoreError(QStringLiteral("%1 (%2)").arg(message, sqlPreview(sql)), rc);
    }
}

void SqlConnection::batch(const std::vector<SqlStatement>& statements) {
    transaction([&] {
        // An exception from execute leaves the loop at once, so the statements after the failed
        // one are not run.
        for (const auto& s : statements) execute(s.sql, s.args);
    });
}

// Autocommit is off only inside a transaction. The result of the ROLLBACK is dropped and nothing
// is thrown, so an error already being handled is not replaced.
void SqlConnection::rollbackQuietly() {
    // SQLite may have rolled back by itself already (after some I/O errors); then there is no
    // transaction left and the ROLLBACK fails harmlessly.
    if (!sqlite3_get_autocommit(_db)) sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace vontu

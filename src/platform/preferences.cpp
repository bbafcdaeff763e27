/*
 * Keeps preferences in an in-memory map that answers reads, and mirrors changes to an SQLite table
 * through a writer object on its own thread. The first access opens the file: an existing one is
 * loaded while the caller waits, a new one is created in the background. A write changes the map
 * first, then queues the SQL, and the worker posts the outcome back to complete the waiting
 * coroutine. flush() and shutdown() rely on the queue's order, since both run behind earlier
 * writes. The map and the flags have no lock, so calls belong on the thread that owns the object.
 */
#include "platform/preferences.h"

#include "platform/async.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>

#include <sqlite3.h>

#include <cstdio>

namespace vontu {

namespace {

// How long SQLite keeps trying a locked database before the statement fails: 5 seconds.
constexpr int kBusyTimeoutMs = 5000;

// Type tags of the value column; the text column holds the value in a form that survives a
// round trip exactly.
enum class ValueType { String = 1, Bool = 2, Int = 3, Double = 4, StringList = 5 };

QString encode(const QVariant& v, ValueType* type) {
    switch (v.typeId()) {
    case QMetaType::Bool:
        *type = ValueType::Bool;
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    // Both integer types share one tag, so an int reads back as a 64-bit value once it has been
    // through the file.
    case QMetaType::Int:
    case QMetaType::LongLong:
        *type = ValueType::Int;
        return QString::number(v.toLongLong());
    case QMetaType::Double:
        *type = ValueType::Double;
        // 17 significant digits identify any double: 0.1 is stored as 0.10000000000000001 and
        // parses back to the same value.
        return QString::number(v.toDouble(), 'g', 17);
    case QMetaType::QStringList:
        *type = ValueType::StringList;
        return QString::fromUtf8(
            QJsonDocument(QJsonArray::fromStringList(v.toStringList())).toJson(QJsonDocument::Compact));
    // Types without a tag of their own are stored as their string form and come back as strings.
    default:
        *type = ValueType::String;
        return v.toString();
    }
}

QVariant decode(int type, const QString& text) {
    switch (static_cast<ValueType>(type)) {
    case ValueType::Bool:
        return text == QLatin1String("1");
    case ValueType::Int:
        return text.toLongLong();
    case ValueType::Double:
        return text.toDouble();
    case ValueType::StringList: {
        QStringList list;
        for (const auto& item : QJsonDocument::fromJson(text.toUtf8()).array()) list << item.toString();
        return list;
    }
    case ValueType::String:
    // An unknown tag yields the raw text instead of dropping the value.
    default:
        return text;
    }
}

}  // namespace

// Owns the SQLite connection; every method runs on the worker thread.
class PreferenceWriter final : public QObject {
public:
    // shutdown() deletes the object on the worker, so the connection is closed by the thread that
    // used it.
    ~PreferenceWriter() override { close(); }

    bool open(const QString& path) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (sqlite3_open_v2(path.toUtf8().constData(), &_db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            // SQLite usually hands back a connection even when opening fails. It supplies the
            // error message, so it is closed only after the report.
            report("open", path);
            close();
            return false;
        }
        sqlite3_busy_timeout(_db, kBusyTimeoutMs);
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        return exec("CREATE TABLE IF NOT EXISTS prefs (key TEXT PRIMARY KEY NOT NULL, "
                    "type INTEGER NOT NULL, value TEXT NOT NULL)");
    }

    QHash<QString, QVariant> load(const QString& prefix) {
        QHash<QString, QVariant> values;
        if (!_db) return values;
        sqlite3_stmt* stmt = nullptr;
        // Prefix match by range over the primary key; no LIKE, so "_" and "%" in a prefix are
        // plain characters.
        if (sqlite3_prepare_v2(_db,
                               "SELECT key, type, value FROM prefs WHERE substr(key, 1, ?1) = ?2",
                               -1, &stmt, nullptr) != SQLITE_OK) {
            report("load", prefix);
            return values;
        }
        const QByteArray p = prefix.toUtf8();
        sqlite3_bind_int(stmt, 1, static_cast<int>(prefix.size()));
        sqlite3_bind_text(stmt, 2, p.constData(), static_cast<int>(p.size()), SQLITE_TRANSIENT);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const QString key = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
            const int type = sqlite3_column_int(stmt, 1);
            const QString text = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2)));
            // Keys lose the prefix here: with the prefix "app." the row "app.theme" is held as
            // "theme". write() puts it back.
            values.insert(key.mid(prefix.size()), decode(type, text));
        }
        sqlite3_finalize(stmt);
        return values;
    }

    // An invalid value removes the key.
    bool put(const QString& fullKey, const QVariant& value) {
        if (!_db) return false;
        const QByteArray k = fullKey.toUtf8();
        sqlite3_stmt* stmt = nullptr;
        if (!value.isValid()) {
            if (sqlite3_prepare_v2(_db, "DELETE FROM prefs WHERE key = ?1", -1, &stmt, nullptr) != SQLITE_OK)
                return report("remove", fullKey);
            sqlite3_bind_text(stmt, 1, k.constData(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
        } else {
            ValueType type;
            const QByteArray text = encode(value, &type).toUtf8();
            if (sqlite3_prepare_v2(_db, "INSERT OR REPLACE INTO prefs (key, type, value) VALUES (?1, ?2, ?3)",
                                   -1, &stmt, nullptr) != SQLITE_OK)
                return report("write", fullKey);
            sqlite3_bind_text(stmt, 1, k.constData(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(stmt, 2, static_cast<int>(type));
            sqlite3_bind_text(stmt, 3, text.constData(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        }
        const bool ok = sqlite3_step(stmt) == SQLITE_DONE;
        sqlite3_finalize(stmt);
        // report() returns false, so a failed step is logged and passed on in one expression.
        return ok || report("write", fullKey);
    }

    bool removePrefix(const QString& prefix) {
        if (!_db) return false;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(_db, "DELETE FROM prefs WHERE substr(key, 1, ?1) = ?2", -1, &stmt, nullptr) != SQLITE_OK)
            return report("clear", prefix);
        const QByteArray p = prefix.toUtf8();
        sqlite3_bind_int(stmt, 1, static_cast<int>(prefix.size()));
        sqlite3_bind_text(stmt, 2, p.constData(), static_cast<int>(p.size()), SQLITE_TRANSIENT);
        const bool ok = sqlite3_step(stmt) == SQLITE_DONE;
        sqlite3_finalize(stmt);
        return ok || report("clear", prefix);
    }

    void close() {
        if (_db) sqlite3_close_v2(_db);
        _db = nullptr;
    }

private:
    bool exec(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(_db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            std::fprintf(stderr, "[Preferences] %s failed: %s\n", sql, err ? err : "?");
            sqlite3_free(err);
            return false;
        }
        return true;
    }

    bool report(const char* what, const QString& subject) {
        std::fprintf(stderr, "[Preferences] %s failed for %s: %s\n", what, qPrintable(subject),
                     _db ? sqlite3_errmsg(_db) : "no database");
        return false;
    }

    sqlite3* _db = nullptr;
};

Preferences& Preferences::instance() {
    static Preferences prefs;
    return prefs;
}

Preferences::Preferences() = default;

Preferences::~Preferences() {
    shutdown();
}

// Does nothing once the thread is gone, so the post routine and the destructor may both call it.
// It must not run on the worker: the blocking call would wait for its own thread.
void Preferences::shutdown() {
    if (!_thread) return;
    // Writes queued earlier run first; the writer goes only after them.
    QMetaObject::invokeMethod(_writer, [w = _writer] { delete w; }, Qt::BlockingQueuedConnection);
    _thread->quit();
    _thread->wait();
    _thread.reset();
    _writer = nullptr;
    // Hand the last answers to their waiters, so that no write stays unanswered.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

bool Preferences::setPrefix(const QString& prefix) {
    // The prefix picks the rows loaded at opening, so a later change would leave values of the old
    // prefix in memory.
    if (_opened) return false;
    _prefix = prefix;
    return true;
}

QString Preferences::defaultFilePath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
        .filePath(QStringLiteral("preferences.db"));
}

bool Preferences::open(const QString& filePath) {
    // Opening happens once. A later call ignores its path and gets the current state of the file,
    // which can turn from true to false when a background creation fails.
    if (_opened) return _fileOk;
    _opened = true;
    _filePath = filePath.isEmpty() ? defaultFilePath() : filePath;
    _thread = std::make_unique<QThread>();
    _thread->setObjectName(QStringLiteral("preferences"));
    _writer = new PreferenceWriter;
    _writer->moveToThread(_thread.get());
    _thread->start();
    // The writer thread must stop before the application object goes away.
    static bool hooked = false;
    // Registered once per process, even when resetForTests() lets open() run again.
    if (!hooked) {
        hooked = true;
        qAddPostRoutine([] { instance().shutdown(); });
    }
    const QString path = _filePath;
    const QString prefix = _prefix;
    // A file that is not there yet holds no values to load, and creating it waits for the disk
    // several times (the database, its journal and their folder are synced): it is created on the
    // worker while the caller goes on. Writes queue behind the creation; when it fails they
    // complete with false, as they do for a file that could not be opened.
    if (!QFileInfo::exists(path)) {
        // Assumed good until the worker says otherwise, because write() queues nothing while this
        // is false and early values would miss the file. On failure the worker posts the change,
        // so that the flag is set on the object's own thread.
        _fileOk = true;
        QPointer<Preferences> self(this);
        QMetaObject::invokeMethod(
            _writer,
            [w = _writer, path, self] {
                if (w->open(path)) return;
                std::fprintf(stderr, "[Preferences] keeping preferences in memory only\n");
                if (self) QMetaObject::invokeMethod(self, [self] { self->_fileOk = false; }, Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
        return true;
    }
    QHash<QString, QVariant> loaded;
    bool ok = false;
    // The lambda uses the caller's locals by reference, which holds only because this call blocks
    // until it has run.
    QMetaObject::invokeMethod(
        _writer,
        [&, w = _writer] {
            ok = w->open(path);
            if (ok) loaded = w->load(prefix);
        },
        Qt::BlockingQueuedConnection);
    _fileOk = ok;
    // Values written before the file was opened (none in practice) win over the file's.
    for (auto it = loaded.cbegin(); it != loaded.cend(); ++it) {
        if (!_values.contains(it.key())) _values.insert(it.key(), it.value());
    }
    if (!ok) std::fprintf(stderr, "[Preferences] keeping preferences in memory only\n");
    return ok;
}

void Preferences::ensureOpen() {
    if (!_opened) open();
}

QVariant Preferences::value(const QString& key) {
    ensureOpen();
    return _values.value(key);
}

std::optional<QString> Preferences::getString(const QString& key) {
    const QVariant v = value(key);
    // A missing key gives an invalid variant, which has no type, so missing values and values of
    // another type both end as nullopt. The other getters work the same way.
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    return v.toString();
}

std::optional<bool> Preferences::getBool(const QString& key) {
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::Bool) return std::nullopt;
    return v.toBool();
}

std::optional<qint64> Preferences::getInt(const QString& key) {
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::LongLong && v.typeId() != QMetaType::Int) return std::nullopt;
    return v.toLongLong();
}

std::optional<double> Preferences::getDouble(const QString& key) {
    const QVariant v = value(key);
    // Whole numbers pass too: a stored 3 reads as 3.0. getInt() does not accept a double in
    // return.
    if (v.typeId() != QMetaType::Double && v.typeId() != QMetaType::LongLong && v.typeId() != QMetaType::Int)
        return std::nullopt;
    return v.toDouble();
}

std::optional<QStringList> Preferences::getStringList(const QString& key) {
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QStringList) return std::nullopt;
    return v.toStringList();
}

bool Preferences::containsKey(const QString& key) {
    ensureOpen();
    return _values.contains(key);
}

QStringList Preferences::keys() {
    ensureOpen();
    return _values.keys();
}

// The map changes before anything is queued, so a read right after the call sees the new value
// even if the disk write later fails; false means the value is in memory only. The setters pass a
// temporary QVariant that dies when this returns at its first suspension, so key and value must
// not be used after the co_await. The queued lambda holds copies for that reason.
QCoro::Task<bool> Preferences::write(const QString& key, const QVariant& value) {
    ensureOpen();
    if (value.isValid()) {
        _values.insert(key, value);
    } else {
        _values.remove(key);
    }
    if (!_fileOk) co_return false;
    Completion<bool> written;
    QPointer<Preferences> self(this);
    QMetaObject::invokeMethod(
        _writer,
        [w = _writer, fullKey = _prefix + key, value, written, self] {
            const bool ok = w->put(fullKey, value);
            // Posted back so that complete() runs on the object's thread, not on the worker.
            // shutdown() delivers the answers still pending.
            if (self) QMetaObject::invokeMethod(self, [written, ok] { written.complete(ok); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    co_return co_await written;
}

QCoro::Task<bool> Preferences::setString(const QString& key, const QString& value) {
    return write(key, value);
}

QCoro::Task<bool> Preferences::setBool(const QString& key, bool value) {
    return write(key, value);
}

QCoro::Task<bool> Preferences::setInt(const QString& key, qint64 value) {
    return write(key, QVariant::fromValue<qlonglong>(value));
}

QCoro::Task<bool> Preferences::setDouble(const QString& key, double value) {
    return write(key, value);
}

QCoro::Task<bool> Preferences::setStringList(const QString& key, const QStringList& value) {
    return write(key, value);
}

QCoro::Task<bool> Preferences::remove(const QString& key) {
    // An invalid variant is the removal marker, both for the map in write() and for the row in
    // put().
    return write(key, QVariant());
}

// Empties the map at once but deletes only rows under the prefix, so other prefixes in the same
// file keep theirs. Writes queued earlier run before the delete and later ones after it, which
// keeps the file in step with the map.
QCoro::Task<bool> Preferences::clear() {
    ensureOpen();
    _values.clear();
    if (!_fileOk) co_return false;
    Completion<bool> done;
    QPointer<Preferences> self(this);
    QMetaObject::invokeMethod(
        _writer,
        [w = _writer, prefix = _prefix, done, self] {
            const bool ok = w->removePrefix(prefix);
            if (self) QMetaObject::invokeMethod(self, [done, ok] { done.complete(ok); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    co_return co_await done;
}

// Queues a task that does nothing but answer. When the answer arrives, the writes queued before it
// have run, though some may have failed; their own results tell. Without a thread there is nothing
// to wait for.
QCoro::Task<> Preferences::flush() {
    if (!_thread) co_return;
    Completion<> done;
    QPointer<Preferences> self(this);
    QMetaObject::invokeMethod(
        _writer,
        [done, self] {
            if (self) QMetaObject::invokeMethod(self, [done] { done.complete(); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    co_await done;
}

void Preferences::resetForTests() {
    auto& p = instance();
    // Comes before the clearing: the worker has to finish with the old file, and pending answers
    // have to be delivered, while the state is still in place. The next access then opens anew.
    p.shutdown();
    p._values.clear();
    p._prefix.clear();
    p._filePath.clear();
    p._opened = false;
    p._fileOk = false;
}

}  // namespace vontu

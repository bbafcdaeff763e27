#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <QHash>

#include <functional>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace devserver {

// The server's state in one SQLite file under --data. Survives restarts.
class DevDb {
public:
    DevDb() = default;
    ~DevDb();
    DevDb(const DevDb&) = delete;
    DevDb& operator=(const DevDb&) = delete;

    bool open(const QString& path, QString* error);

    // Runs one statement with bound values; returns the rows (column name -> value).
    QList<QVariantMap> query(const QString& sql, const QVariantList& args = {}, bool* ok = nullptr);
    bool exec(const QString& sql, const QVariantList& args = {});
    // The same without a map per row: the statement is prepared once and kept, and row is called
    // with it on each result row (read it with the sqlite3_column_* functions). False on failure.
    bool forEachRow(const QString& sql, const QVariantList& args, const std::function<void(sqlite3_stmt*)>& row);
    // Several statements without values (schema).
    bool execScript(const QString& sql);
    qint64 lastInsertId() const;
    QString lastError() const { return _lastError; }

    // Meta values (seeded flag, counters).
    QString meta(const QString& key) const;
    void setMeta(const QString& key, const QString& value);

    // What a client said of itself at sign-in and where it came from.
    struct SessionDevice {
        QString name;
        QString platform;
        QString ip;
    };
    // Sessions: a random token is handed out once and only its SHA-256 is kept. Each also gets a
    // public id, the one the user's devices list shows (session_routes.h).
    QString createSession(const QString& userId, const QString& deviceId, const SessionDevice& device = {});
    std::optional<QString> userForToken(const QString& token) const;
    void deleteSession(const QString& token);
    // Removes the user with every session, friendship, request, membership and push record.
    void deleteUser(const QString& userId);

    // The user's friend version after raising it by one, and as it stands.
    qint64 bumpFriendVersion(const QString& userId);
    qint64 friendVersion(const QString& userId);

    // Loads the seed file when the database has not been seeded yet. A changed seed file is not
    // merged into an existing database.
    bool seedFrom(const QString& seedPath, QString* error);

    static QString hashToken(const QString& token);

private:
    // The compiled statement of the text, compiled and kept in kept at its first use; most > 0:
    // all of them are let go of first when kept holds that many. Null when it does not compile.
    sqlite3_stmt* keptStatement(QHash<QString, sqlite3_stmt*>& kept, const QString& sql, qsizetype most);
    // Binds the values, hands each row to row, and makes the statement ready for its next use.
    bool runStatement(sqlite3_stmt* stmt, const QString& sql, const QVariantList& args,
                      const std::function<void(sqlite3_stmt*)>& row);

    sqlite3* _db = nullptr;
    mutable QString _lastError;
    QHash<QString, sqlite3_stmt*> _kept;  // the statements of forEachRow
    // The statements of query and exec, apart from forEachRow's: a query made inside a row
    // callback must not reset the statement that is calling it.
    QHash<QString, sqlite3_stmt*> _keptQueries;
};

}  // namespace devserver

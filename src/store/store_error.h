#pragma once

#include <QString>

#include <stdexcept>

namespace vontu {

// A failure of the local store: SQLite's own error (with its result code) or a refusal of the
// store before SQLite was asked (closed database, value that cannot be stored, bad user id).
class StoreError : public std::runtime_error {
public:
    explicit StoreError(const QString& message, int sqliteCode = 0)
        : std::runtime_error(message.toStdString()), _sqliteCode(sqliteCode) {}

    // SQLite's primary result code, 0 when the store refused on its own.
    int sqliteCode() const { return _sqliteCode; }
    QString message() const { return QString::fromStdString(what()); }
    // True for the error another connection's lock produces once the busy time-out ran out.
    bool isLocked() const;

private:
    int _sqliteCode;
};

}  // namespace vontu

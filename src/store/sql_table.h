#pragma once

// Rows of one statement as values in column order, with the column names once: a long list (the
// chats list's thousands of rows) read without a map per row, for a reader that knows its columns.
// Text is kept as the UTF-8 bytes SQLite gave, all of a table in one buffer, and becomes a
// QString only when its cell is read: a list reader reads a few columns of every row and the rest
// only of the rows it shows, so most cells are never converted, and letting go of a table frees
// two buffers instead of a value per cell.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <unordered_map>
#include <vector>

namespace vontu {

// Text of a column's UTF-8 bytes: plain ASCII (ids, numbers, most names here) skips the UTF-8
// decoder. Empty text is an empty QString, not a null one.
QString textFromUtf8(const char* text, qsizetype bytes);

class SqlTable final {
public:
    SqlTable() = default;
    // A table of ready values (any kind of QVariant, read back as given).
    SqlTable(QStringList columns, QList<QVariant> values);
    // An empty table of these columns, filled cell after cell, row after row, by the append calls.
    explicit SqlTable(QStringList columns);

    const QStringList& columns() const { return _columns; }
    qsizetype rowCount() const { return _columns.isEmpty() ? 0 : static_cast<qsizetype>(_cells.size()) / _columns.size(); }
    bool isEmpty() const { return rowCount() == 0; }
    // The column's index; where several share a name the last one counts, as in a row map. -1
    // when there is none.
    int indexOf(QStringView name) const;
    // Integers as qlonglong, reals as double, text as QString, blobs as QByteArray, NULL (and a
    // missing cell) as an invalid QVariant. Text is converted at each call.
    QVariant value(qsizetype row, int column) const;

    // Room for rows of cells whose text and blobs take bytes in all.
    void reserve(qsizetype rows, qsizetype bytes);
    void appendNull();
    void appendInteger(qint64 value);
    void appendReal(double value);
    void appendText(const char* utf8, qsizetype bytes);
    void appendBlob(const void* data, qsizetype bytes);
    // Bytes of text and blobs held (what reserve takes for the next read of the same size).
    qsizetype byteCount() const { return _bytes.size(); }

private:
    struct Cell {
        enum class Kind : quint8 { Null, Integer, Real, Text, Blob, Value };
        Kind kind = Kind::Null;
        quint32 size = 0;  // bytes of a text or blob
        union {
            qint64 integer = 0;
            double real;
            qint64 offset;  // into _bytes (text, blob) or _variants (value)
        };
    };
    void appendBytes(Cell::Kind kind, const char* data, qsizetype bytes);

    QStringList _columns;
    std::vector<Cell> _cells;  // row after row
    QByteArray _bytes;
    QList<QVariant> _variants;
};

// One row of a table read by column name. Names are looked up once per table: the name's address
// is the key, so names must be literals (or otherwise outlive the lookup).
class SqlTableRow final {
public:
    class Columns {
    public:
        explicit Columns(const SqlTable& table) : _table(table) {}
        int indexOf(const char* name) const;

    private:
        const SqlTable& _table;
        mutable std::unordered_map<const char*, int> _known;
    };

    SqlTableRow(const SqlTable& table, const Columns& columns, qsizetype row)
        : _table(table), _columns(columns), _row(row) {}
    QVariant value(const char* name) const { return _table.value(_row, _columns.indexOf(name)); }
    bool contains(const char* name) const { return _columns.indexOf(name) >= 0; }

private:
    const SqlTable& _table;
    const Columns& _columns;
    qsizetype _row;
};

}  // namespace vontu

#pragma once

// Rows of one statement as values in column order, with the column names once: a long list (the
// chats list's thousands of rows) read without a map per row, for a reader that knows its columns.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <unordered_map>

namespace vontu {

class SqlTable final {
public:
    SqlTable() = default;
    SqlTable(QStringList columns, QList<QVariant> values);

    const QStringList& columns() const { return _columns; }
    qsizetype rowCount() const { return _columns.isEmpty() ? 0 : _values.size() / _columns.size(); }
    bool isEmpty() const { return rowCount() == 0; }
    // The column's index; where several share a name the last one counts, as in a row map. -1
    // when there is none.
    int indexOf(QStringView name) const;
    // Null for a missing column. The reference lives as long as the table.
    const QVariant& value(qsizetype row, int column) const;

private:
    QStringList _columns;
    QList<QVariant> _values;  // row after row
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
    const QVariant& value(const char* name) const { return _table.value(_row, _columns.indexOf(name)); }
    bool contains(const char* name) const { return _columns.indexOf(name) >= 0; }

private:
    const SqlTable& _table;
    const Columns& _columns;
    qsizetype _row;
};

}  // namespace vontu

#include "store/sql_table.h"

namespace vontu {

SqlTable::SqlTable(QStringList columns, QList<QVariant> values) : _columns(std::move(columns)), _values(std::move(values)) {}

int SqlTable::indexOf(QStringView name) const {
    for (qsizetype i = _columns.size() - 1; i >= 0; --i) {
        if (_columns.at(i) == name) return static_cast<int>(i);
    }
    return -1;
}

const QVariant& SqlTable::value(qsizetype row, int column) const {
    static const QVariant kNull;
    if (column < 0 || column >= _columns.size() || row < 0 || row >= rowCount()) return kNull;
    return _values.at(row * _columns.size() + column);
}

int SqlTableRow::Columns::indexOf(const char* name) const {
    auto it = _known.find(name);
    if (it == _known.end()) it = _known.emplace(name, _table.indexOf(QString::fromLatin1(name))).first;
    return it->second;
}

}  // namespace vontu

/*
 * Stores a statement's result as one flat run of small cells, row after row, and turns a cell into
 * a QVariant only when value() is asked for it. Numbers sit inside the cell, while text and blobs
 * go into a shared byte buffer that the cell points into by offset and size. A table is either
 * built from ready variants or filled by the append calls, which must come in column order because
 * a cell's place in the run is all that ties it to its row and column. Columns remembers name
 * lookups for readers that go by name.
 */
#include "store/sql_table.h"

#include <limits>
#include <stdexcept>

namespace vontu {

QString textFromUtf8(const char* text, qsizetype bytes) {
    for (qsizetype i = 0; i < bytes; ++i) {
        // One byte of 0x80 or above sends the whole text to the decoder. Below that, Latin-1 and
        // UTF-8 agree, so "id7" takes the cheap copy.
        if (static_cast<unsigned char>(text[i]) >= 0x80) return QString::fromUtf8(text, bytes);
    }
    return QString::fromLatin1(text, bytes);
}

SqlTable::SqlTable(QStringList columns, QList<QVariant> values)
    : _columns(std::move(columns)), _variants(std::move(values)) {
    _cells.resize(static_cast<size_t>(_variants.size()));
    for (qsizetype i = 0; i < _variants.size(); ++i) {
        if (_variants.at(i).isValid()) {
            _cells[i].kind = Cell::Kind::Value;
            _cells[i].offset = i;
        }
    }
}

SqlTable::SqlTable(QStringList columns) : _columns(std::move(columns)) {}

int SqlTable::indexOf(QStringView name) const {
    // Searching from the end makes the last duplicate win: with columns id, name, id, "id" gives
    // 2.
    for (qsizetype i = _columns.size() - 1; i >= 0; --i) {
        if (_columns.at(i) == name) return static_cast<int>(i);
    }
    return -1;
}

QVariant SqlTable::value(qsizetype row, int column) const {
    // rowCount() rounds down, so a half-filled last row is out of range: 7 cells in 3 columns make
    // 2 rows.
    if (column < 0 || column >= _columns.size() || row < 0 || row >= rowCount()) return {};
    const Cell& cell = _cells[static_cast<size_t>(row * _columns.size() + column)];
    switch (cell.kind) {
    case Cell::Kind::Null:
        return {};
    case Cell::Kind::Integer:
        return QVariant(static_cast<qlonglong>(cell.integer));
    case Cell::Kind::Real:
        return QVariant(cell.real);
    case Cell::Kind::Text:
        return QVariant(textFromUtf8(_bytes.constData() + cell.offset, cell.size));
    case Cell::Kind::Blob:
        // As SQLite gives it: an empty blob has no data, so it reads as a null QByteArray.
        return QVariant(cell.size == 0 ? QByteArray() : QByteArray(_bytes.constData() + cell.offset, cell.size));
    case Cell::Kind::Value:
        return _variants.at(cell.offset);
    }
    return {};
}

void SqlTable::reserve(qsizetype rows, qsizetype bytes) {
    _cells.reserve(static_cast<size_t>(rows * _columns.size()));
    _bytes.reserve(bytes);
}

void SqlTable::appendNull() {
    _cells.emplace_back();
}

void SqlTable::appendInteger(qint64 value) {
    Cell& cell = _cells.emplace_back();
    cell.kind = Cell::Kind::Integer;
    cell.integer = value;
}

void SqlTable::appendReal(double value) {
    Cell& cell = _cells.emplace_back();
    cell.kind = Cell::Kind::Real;
    cell.real = value;
}

void SqlTable::appendText(const char* utf8, qsizetype bytes) {
    appendBytes(Cell::Kind::Text, utf8, bytes);
}

void SqlTable::appendBlob(const void* data, qsizetype bytes) {
    appendBytes(Cell::Kind::Blob, static_cast<const char*>(data), bytes);
}

void SqlTable::appendBytes(Cell::Kind kind, const char* data, qsizetype bytes) {
    // A cell's size is 32 bits; SQLite's own limit on a value is lower still.
    if (bytes < 0 || bytes > std::numeric_limits<quint32>::max()) throw std::length_error("table cell too large");
    Cell& cell = _cells.emplace_back();
    cell.kind = kind;
    cell.size = static_cast<quint32>(bytes);
    // Taken before the append, so it marks where this value starts: with 5 bytes held, "abc" gets
    // offset 5 and size 3. An offset stays right when the buffer moves as it grows.
    cell.offset = _bytes.size();
    if (bytes > 0) _bytes.append(data, bytes);
}

int SqlTableRow::Columns::indexOf(const char* name) const {
    auto it = _known.find(name);
    // A name the table lacks is remembered too, as -1.
    if (it == _known.end()) it = _known.emplace(name, _table.indexOf(QString::fromLatin1(name))).first;
    return it->second;
}

}  // namespace vontu

#pragma once

// Loose readings of the values that maps from the server and from the pages hand to the store.
// JSON numbers arrive as integers or doubles, booleans as bool or 0/1, ids as text or numbers.

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace vontu::storevalues {

// True for an absent value and for JSON null.
bool isNullish(const QVariant& v);

// Integer reading: none gives the default, integers stay, other numbers are truncated toward
// zero, text is parsed as a decimal (blanks and a sign allowed) or "0x" hexadecimal integer;
// anything else (a boolean, a list, unparsable text) gives the default.
qint64 asInt(const QVariant& v, qint64 fallback = 0);

// "" for none, else the value's text form (a number's decimal text, a map or list as JSON).
QString stringOrEmpty(const QVariant& v);

// 1 for true or a non-zero integer (an integral double counts), 0 for anything else.
int boolOrInt(const QVariant& v);

// Text or NULL: none gives nullopt, text stays; any other kind is refused with a StoreError
// naming the field, which fails the whole operation.
std::optional<QString> textOrNull(const QVariant& v, const char* field);

// map[a] unless it is absent or null, else map[b].
QVariant valueOr(const QVariantMap& map, const QString& a, const QString& b);

// Compact JSON text of a map or list.
QString jsonText(const QVariant& mapOrList);

// The bound form of an optional text: NULL for nullopt.
inline QVariant nullable(const std::optional<QString>& text) {
    return text ? QVariant(*text) : QVariant();
}

}  // namespace vontu::storevalues

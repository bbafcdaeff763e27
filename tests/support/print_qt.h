/*
 * GoogleTest finds these overloads by argument-dependent lookup, so they must stay in Qt's global
 * namespace.
 */
#pragma once

// Readable failure messages for Qt values.

#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

// Items are joined without quotes: "a" and "b" print as [a, b].
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}

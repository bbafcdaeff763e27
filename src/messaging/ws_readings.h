#pragma once

// Loose readings of received values shared by the engine's writers: ids as texts, numbers as
// integers. Internal to the engine.

#include <QVariant>
#include <QVariantMap>

#include <cmath>
#include <stdexcept>

namespace vontu::wsread {

inline bool isNumber(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// A number as its decimal text, a text as it is, absent or null as "".
inline QString idText(const QVariant& v) {
    if (v.isNull()) return {};
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
        const double d = v.toDouble();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.007199254740992e15)
            return QString::number(static_cast<qint64>(d));
        return QString::number(d, 'g', 17);
    }
    return v.toString();
}

// A number truncated to an integer; absent or null gives fallback; anything else is an error of
// the event being read.
inline qint64 intReading(const QVariant& v, qint64 fallback = 0) {
    if (v.isNull()) return fallback;
    if (!isNumber(v)) throw std::runtime_error("expected a number, got " + std::string(v.typeName() ? v.typeName() : "?"));
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
        const double d = v.toDouble();
        if (!std::isfinite(d) || std::fabs(d) > 9.2e18) throw std::runtime_error("number out of range");
        return static_cast<qint64>(std::trunc(d));
    }
    return v.toLongLong();
}

// A text value; absent or null gives fallback; anything else is an error of the event.
inline QString textReading(const QVariant& v, const QString& fallback = {}) {
    if (v.isNull()) return fallback;
    if (v.typeId() != QMetaType::QString) throw std::runtime_error("expected a text");
    return v.toString();
}

inline bool isMap(const QVariant& v) {
    return v.typeId() == QMetaType::QVariantMap;
}
inline bool isList(const QVariant& v) {
    return v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList;
}

}  // namespace vontu::wsread

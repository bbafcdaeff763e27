#pragma once

// Loose readings of received values shared by the engine's writers: ids as texts, numbers as
// integers. Internal to the engine.

#include <QVariant>
#include <QVariantMap>

#include <cmath>
#include <optional>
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
    // Ids are text nearly always: taken as they are, without the variant's conversion.
    if (v.typeId() == QMetaType::QString) return *static_cast<const QString*>(v.constData());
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
    // The reader makes integers 64-bit: taken as they are, without the variant's checks.
    if (v.typeId() == QMetaType::LongLong) return *static_cast<const qlonglong*>(v.constData());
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

// The dispatcher's readings, stricter than the ones above: a value of the wrong kind under a key
// it reads ends the handling of the message.

// A message that is malformed where the dispatcher reads it.
class DispatchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The map under key; nullopt when the key is absent or null; a value of another kind is an error.
inline std::optional<QVariantMap> optionalMap(const QVariantMap& message, const QString& key) {
    const QVariant v = message.value(key);
    if (v.isNull()) return std::nullopt;
    if (v.typeId() != QMetaType::QVariantMap) throw DispatchError(QStringLiteral("\"%1\" is not a map").arg(key).toStdString());
    return v.toMap();
}

// A text under key (a number counts by its decimal text, as ids often travel as numbers); nullopt
// when absent or null; maps, lists and booleans are an error. optionalTextOf reads a value already
// taken from under key.
inline std::optional<QString> optionalTextOf(const QVariant& v, const QString& key) {
    if (v.isNull()) return std::nullopt;
    if (v.typeId() == QMetaType::QString) return v.toString();
    if (isNumber(v)) return idText(v);
    throw DispatchError(QStringLiteral("\"%1\" is not a text").arg(key).toStdString());
}
inline std::optional<QString> optionalText(const QVariantMap& message, const QString& key) {
    return optionalTextOf(message.value(key), key);
}

// A number truncated to an integer; anything else, absent included, is an error.
inline qint64 requireInteger(const QVariant& v, const QString& what) {
    if (!isNumber(v)) throw DispatchError(QStringLiteral("\"%1\" is not a number").arg(what).toStdString());
    try {
        return intReading(v);
    } catch (const std::runtime_error&) {
        throw DispatchError(QStringLiteral("\"%1\" is out of range").arg(what).toStdString());
    }
}

}  // namespace vontu::wsread

/*
 * Reads loosely typed server maps into plain lists and strings. textOf decides what counts as
 * text, firstText applies it to a series of keys, and ownUserIdOf builds on that.
 */
#include "contacts/contact_records.h"

namespace vontu {

QList<QVariantMap> mapsOf(const QVariant& list) {
    QList<QVariantMap> out;
    // The stored type must be exactly QVariantList; a QStringList, though convertible, gives an
    // empty result.
    if (list.typeId() != QMetaType::QVariantList) return out;
    for (const QVariant& item : list.toList())
        if (item.typeId() == QMetaType::QVariantMap) out.append(item.toMap());
    return out;
}

QString textOf(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return QString::number(value.toLongLong());
    case QMetaType::Double: {
        const double d = value.toDouble();
        // Whole doubles are written without fraction or exponent: 12345678.0 becomes "12345678",
        // where QString::number on the double would give "1.23457e+07". 1.5 stays "1.5".
        return d == static_cast<double>(static_cast<qint64>(d)) ? QString::number(static_cast<qint64>(d)) : QString::number(d);
    }
    default:
        return {};
    }
}

QString firstText(const QVariantMap& map, std::initializer_list<const char*> keys, const QString& fallback) {
    for (const char* key : keys) {
        const QString v = textOf(map.value(QLatin1String(key)));
        // A numeric 0 becomes "0", which is not empty, so it wins over later keys.
        if (!v.isEmpty()) return v;
    }
    return fallback;
}

bool isOfficialAccount(const QString& username, const QString& bio) {
    return username == QLatin1String("vontu_official") || bio.contains(QStringLiteral("官方公众号"));
}

QString ownUserIdOf(const QVariantMap& currentUser) {
    return firstText(currentUser, {"id", "userId"});
}

}  // namespace vontu

#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <QVariant>

namespace vontu {

// Reads JSON straight into QVariant values: objects as QVariantMap, arrays as
// QVariantList, strings as QString, true/false as bool, null as a null QVariant, integral
// numbers that fit as qint64 and every other number as double.
//
// It exists for speed: every received frame is parsed, and going through QJsonDocument means
// converting the text to UTF-8, building the document and converting it again. It is as lenient
// as QJsonDocument (raw control characters in strings, unknown escapes, ".5"), so that no frame
// the old path read is refused now, and gives the same values, except that integers beyond the
// 64-bit range become doubles instead of being clamped. Nesting deeper than 1024 levels is
// refused.
class JsonReader final {
public:
    // The value of the whole text; nullopt when the text is no JSON, with the reason in *error.
    static std::optional<QVariant> read(QStringView text, QString* error);
    static std::optional<QVariant> read(QByteArrayView utf8, QString* error);

    // Whether key is one of the object keys the reader keeps for the life of the process (a
    // string without a reference count over text that is never freed nor changed): its address
    // then stands for its text.
    static bool isKeptKey(const QString& key);
};

}  // namespace vontu

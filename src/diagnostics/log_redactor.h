#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace vontu {

// Masks personal data in the structured data of daily-log lines: phone numbers, e-mail
// addresses, bearer tokens, credentials, device identifiers, IP addresses, coordinates, places,
// avatar URLs and message contents, chosen by key name, and phone numbers, e-mails and bearer
// tokens found in free text. Pure functions, safe from any thread.
class LogRedactor final {
public:
    static QVariantMap redactFields(const QVariantMap& map);
    static QVariant redactValue(const QString& key, const QVariant& value);
    static QString redactString(const QString& text);

    static QString normalizeKey(const QString& key);
    static QString maskToken(const QString& text);
    static QString maskEmail(const QString& text);
    static QString maskIp(const QString& text);
    static QString maskUrl(const QString& text);
    static QString shortHash(const QString& text);
};

}  // namespace vontu

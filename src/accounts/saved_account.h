#pragma once

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vontu {

// One account that signed in on this machine, as the login page offers it for quick re-login.
struct SavedAccount {
    QString userId;
    QString username;
    QString displayName;  // may be empty
    std::optional<QString> avatarUrl;
    // Time of the last successful sign-in here, microseconds since the Unix epoch.
    qint64 lastLoginAtUs = 0;

    QDateTime lastLoginAt() const { return QDateTime::fromMSecsSinceEpoch(lastLoginAtUs / 1000); }

    // The element of the saved-accounts file: userId, username, displayName, avatarUrl,
    // lastLoginAt, in this order.
    nlohmann::ordered_json toJson() const;
    // Needs userId, username and displayName as strings, avatarUrl as a string or null (absent
    // counts as null) and a parsable lastLoginAt; nullopt (with the reason) otherwise.
    static std::optional<SavedAccount> fromJson(const nlohmann::ordered_json& json, QString* error = nullptr);

    bool operator==(const SavedAccount&) const = default;
};

// Local date and time in ISO-8601 without a zone: milliseconds always, microseconds when they are
// not zero ("2026-12-14T15:40:12.345" or "2026-12-14T15:40:12.345678").
QString formatLocalIsoTime(qint64 epochUs);
// ISO-8601 date-time with or without a zone designator (without one it is local time); any number
// of fraction digits, of which six are kept. nullopt when it does not parse.
std::optional<qint64> parseIsoTimeUs(const QString& text);

}  // namespace vontu

/*
 * Converts a saved account to and from its JSON object, and its sign-in time between microseconds
 * since the epoch and ISO-8601 text. toJson() writes the time through formatLocalIsoTime() and
 * fromJson() reads it back through parseIsoTimeUs(). Reading is strict: a field of the wrong type
 * or an unparsable time rejects the whole account with a reason.
 */
#include "accounts/saved_account.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace vontu {

namespace {

// A missing key and a value that is not a string both give nullopt, so callers cannot tell them
// apart.
std::optional<QString> textAt(const nlohmann::ordered_json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// Rounds towards minus infinity, where C++ division rounds towards zero: floorDiv(-1, 1000) is -1,
// not 0.
qint64 floorDiv(qint64 a, qint64 b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

}  // namespace

QString formatLocalIsoTime(qint64 epochUs) {
    const qint64 ms = floorDiv(epochUs, 1000);
    // Flooring keeps this within 0 to 999 for times before 1970 too: -1 gives ms -1 and micros
    // 999. It is padded to three digits, so 7 appends "007" to the milliseconds.
    const qint64 micros = epochUs - ms * 1000;
    QString text = QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (micros != 0) text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return text;
}

std::optional<qint64> parseIsoTimeUs(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?(Z|[+-]\d{2}(?::?\d{2})?)?$)"));
    const auto m = pattern.match(text.trimmed());
    if (!m.hasMatch()) return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).isEmpty() ? 0 : m.captured(6).toInt());
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    // Padding and cutting to six digits yields microseconds: "5" becomes 500000, and "1234567"
    // becomes 123456 without rounding.
    const QString fraction = (m.captured(7) + QStringLiteral("000000")).left(6);
    const qint64 micros = fraction.toLongLong();
    QDateTime at;
    const QString zone = m.captured(8);
    if (zone.isEmpty()) {
        at = QDateTime(date, time);  // local time
    } else if (zone == QLatin1String("Z")) {
        at = QDateTime(date, time, QTimeZone::utc());
    } else {
        const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
        // Without the colon "+05:30" and "+0530" read alike: 5 * 3600 + 30 * 60 = 19800 seconds. A
        // bare "-08" has no minutes and gives -28800.
        const QString digits = zone.mid(1).remove(QLatin1Char(':'));
        const int hours = digits.left(2).toInt();
        const int minutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
        at = QDateTime(date, time, QTimeZone(sign * (hours * 3600 + minutes * 60)));
    }
    if (!at.isValid()) return std::nullopt;
    // The QDateTime was built from whole seconds, so the fraction is added exactly once.
    return at.toMSecsSinceEpoch() * 1000 + micros;
}

nlohmann::ordered_json SavedAccount::toJson() const {
    nlohmann::ordered_json json;
    // ordered_json keeps insertion order, so the order of these assignments is the order in the
    // file.
    json["userId"] = userId.toStdString();
    json["username"] = username.toStdString();
    json["displayName"] = displayName.toStdString();
    json["avatarUrl"] = avatarUrl ? nlohmann::ordered_json(avatarUrl->toStdString()) : nlohmann::ordered_json(nullptr);
    json["lastLoginAt"] = formatLocalIsoTime(lastLoginAtUs).toStdString();
    return json;
}

std::optional<SavedAccount> SavedAccount::fromJson(const nlohmann::ordered_json& json, QString* error) {
    // error is written on failure only; a caller's string stays as it was after a success.
    const auto fail = [error](const QString& why) -> std::optional<SavedAccount> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (!json.is_object()) return fail(QStringLiteral("not an object"));
    SavedAccount account;
    const auto userId = textAt(json, "userId");
    const auto username = textAt(json, "username");
    const auto displayName = textAt(json, "displayName");
    if (!userId || !username || !displayName) return fail(QStringLiteral("userId, username or displayName is not a string"));
    account.userId = *userId;
    account.username = *username;
    account.displayName = *displayName;
    const auto avatar = json.find("avatarUrl");
    if (avatar != json.end() && !avatar->is_null()) {
        if (!avatar->is_string()) return fail(QStringLiteral("avatarUrl is neither a string nor null"));
        account.avatarUrl = QString::fromStdString(avatar->get<std::string>());
    }
    const auto when = textAt(json, "lastLoginAt");
    if (!when) return fail(QStringLiteral("lastLoginAt is missing"));
    const auto us = parseIsoTimeUs(*when);
    if (!us) return fail(QStringLiteral("lastLoginAt does not parse: ") + *when);
    account.lastLoginAtUs = *us;
    return account;
}

}  // namespace vontu

/*
 * Masks log data in two ways: by the key a value stands under, and by patterns searched in free
 * text. redactFields passes each entry to redactValue, which goes back to redactFields for nested
 * maps, so inner values are judged by their own keys. A key that belongs to a family selects one
 * masking rule in applyFamily; strings under other keys go through redactString. No state is
 * shared between calls apart from constant tables and per-thread patterns.
 */
#include "diagnostics/log_redactor.h"

#include "diagnostics/print_hook.h"
#include "diagnostics/secret_keys.h"
#include "platform/async.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QUrl>

#include <cmath>
#include <set>

namespace vontu {

namespace {

// The masking rule a key selects; none means that the key says nothing and a string value is
// searched by pattern instead.
enum class Family { none, phone, email, token, device, ip, latitude, longitude, place, avatar, content, secret };

// Credentials (tokens, passwords, secrets, cookies, signatures) and key material never reach a
// log file in any readable form; device identifiers keep their ends so that lines of one device
// can be matched.
Family familyOf(const QString& k) {
    // Keys must arrive normalized, since the match is exact: "access_token" is found as
    // "accesstoken". The table is tried before isSecretKey, so "pushtoken" keeps its ends as a
    // device identifier whatever isSecretKey would say of it.
    static const std::pair<Family, std::set<QString>> kFamilies[] = {
        {Family::phone, {"phone", "mobile", "mobileno", "phonenumber"}},
        {Family::email, {"email", "mail", "useremail"}},
        {Family::token, {"token", "accesstoken", "refreshtoken", "apikey", "authorization", "auth"}},
        {Family::device, {"deviceid", "idfa", "idfv", "androidid", "pushtoken", "apnstoken", "fcmtoken", "voiptoken"}},
        {Family::ip, {"ip", "clientip", "remoteaddr"}},
        {Family::latitude, {"lat", "latitude"}},
        {Family::longitude, {"lng", "lon", "longitude"}},
        {Family::place, {"address", "location", "geo"}},
        {Family::avatar, {"avatar", "avatarurl"}},
        {Family::content, {"content", "messagecontent", "msgcontent"}},
    };
    for (const auto& [family, keys] : kFamilies) {
        if (keys.count(k)) return family;
    }
    // Any other key that names a credential or key material ("newPassword", "clientSecret",
    // "keyB64", "iv").
    return isSecretKey(k) ? Family::secret : Family::none;
}

// Patterns are compiled once per thread: the worker thread of the log files and the main thread
// each keep their own.
const QRegularExpression& phonePattern() {
    // Matches a run of exactly 11 digits, as the look-arounds reject longer runs: "12345678901"
    // has the groups "123" and "8901", and the four digits between them are not captured.
    thread_local const QRegularExpression re(QStringLiteral("(?<![\\d])(\\d{3})\\d{4}(\\d{4})(?![\\d])"));
    return re;
}
const QRegularExpression& emailPattern() {
    // Captures the first character of the name, the first of the domain and the last dot with its
    // ending. The middle of the domain is greedy, so "mail.example.com" keeps "m" and ".com".
    thread_local const QRegularExpression re(
        QStringLiteral("([A-Za-z0-9._%+-])[A-Za-z0-9._%+-]*@([A-Za-z0-9])[A-Za-z0-9.-]*(\\.[A-Za-z]{2,})"));
    return re;
}
const QRegularExpression& bearerPattern() {
    // The first group keeps the scheme word and its spacing as written; the token needs at least
    // 12 characters to match, which leaves ordinary prose such as "bearer of news" alone.
    thread_local const QRegularExpression re(QStringLiteral("(Bearer\\s+)([A-Za-z0-9\\-_\\.]{12,})"),
                                             QRegularExpression::CaseInsensitiveOption);
    return re;
}

// Builds the result from the untouched stretches between matches and whatever the replacement
// function returns for each match. Text without a match is returned as it is, sharing its data. An
// invalid pattern throws, which redactString catches.
template <typename Fn>
QString replaceAll(const QString& text, const QRegularExpression& re, Fn replacement) {
    if (!re.isValid()) throw std::runtime_error(re.errorString().toStdString());
    QString out;
    qsizetype last = 0;
    auto it = re.globalMatch(text);
    if (!it.hasNext()) return text;
    while (it.hasNext()) {
        const auto m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += replacement(m);
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

QString textOf(const QVariant& v) {
    return v.toString();
}

// Keeps one decimal, about 11 km of latitude: 31.2304 becomes 312.304, rounds to 312 and gives
// 31.2. Numeric text is accepted too and comes back as a number.
QVariant roundCoordinate(const QVariant& value) {
    bool ok = false;
    double d = 0;
    const int type = value.typeId();
    if (type == QMetaType::Double || type == QMetaType::Float || type == QMetaType::Int ||
        type == QMetaType::LongLong || type == QMetaType::UInt || type == QMetaType::ULongLong) {
        d = value.toDouble(&ok);
    } else if (type == QMetaType::QString) {
        d = value.toString().trimmed().toDouble(&ok);
    }
    if (!ok || !std::isfinite(d)) return value;
    return std::round(d * 10.0) / 10.0;
}

QVariant applyFamily(Family family, const QVariant& value) {
    // Working on the text form lets a phone number stored as an integer be masked like one stored
    // as a string.
    const QString text = textOf(value);
    switch (family) {
    case Family::phone:
        // The visible part grows with the length: under 7 characters nothing shows, "5551234"
        // gives "5****1234", and from 11 on three leading characters stay, so "12345678901" gives
        // "123****8901", the same form redactString produces.
        if (text.size() < 7) return QStringLiteral("****");
        if (text.size() <= 10) return text.left(1) + QStringLiteral("****") + text.right(4);
        return text.left(3) + QStringLiteral("****") + text.right(4);
    case Family::email: return LogRedactor::maskEmail(text);
    // Session credentials are masked whole: even a prefix of a token helps to guess or match it.
    case Family::token:
    case Family::secret: return QStringLiteral("****");
    case Family::device: return LogRedactor::maskToken(text);
    case Family::ip: return LogRedactor::maskIp(text);
    case Family::latitude:
    case Family::longitude: return roundCoordinate(value);
    case Family::place: return QStringLiteral("sha8=") + LogRedactor::shortHash(text);
    case Family::avatar: return LogRedactor::maskUrl(text);
    case Family::content:
        // Length and hash let two log lines be matched to the same message without showing its
        // text; the length counts UTF-16 units, so an emoji may count as two or more.
        return QStringLiteral("len=%1 hash=%2").arg(text.size()).arg(LogRedactor::shortHash(text));
    case Family::none: break;
    }
    return value;
}

// Brings both Qt map types to the sorted QVariantMap that redactFields takes. Callers check isMap
// first, as toMap gives an empty map for unrelated types.
QVariantMap stringKeyed(const QVariant& value) {
    if (value.typeId() == QMetaType::QVariantHash) {
        QVariantMap m;
        const QVariantHash h = value.toHash();
        for (auto it = h.cbegin(); it != h.cend(); ++it) m.insert(it.key(), it.value());
        return m;
    }
    return value.toMap();
}

bool isMap(const QVariant& v) {
    return v.typeId() == QMetaType::QVariantMap || v.typeId() == QMetaType::QVariantHash;
}

}  // namespace

QString LogRedactor::normalizeKey(const QString& key) {
    QString k = key;
    k.remove(QLatin1Char('_'));
    k.remove(QLatin1Char('-'));
    return k.toLower();
}

QVariantMap LogRedactor::redactFields(const QVariantMap& map) {
    QVariantMap out;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // The guard sits inside the loop so that one failing value costs its own entry and the
        // other fields are still logged.
        try {
            out.insert(it.key(), redactValue(it.key(), it.value()));
        } catch (...) {
            out.insert(it.key(), QStringLiteral("<redact_failed>"));
        }
    }
    return out;
}

QVariant LogRedactor::redactValue(const QString& key, const QVariant& value) {
    // An invalid or null value becomes an empty variant, so redactFields still lists the key.
    if (!value.isValid() || value.isNull()) return QVariant();
    const QString k = normalizeKey(key);
    // Maps are handled before the family is looked up: a map under "location" is not hashed as a
    // whole but descended into, where "lat" and "lng" are rounded.
    if (isMap(value)) return redactFields(stringKeyed(value));
    const Family family = familyOf(k);
    // String elements inherit the family of the list's key, so each entry of a "phones"-like list
    // is masked only if that key itself is in a family; maps inside the list use their own keys.
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList) {
        QVariantList out;
        for (const QVariant& e : value.toList()) {
            if (isMap(e)) {
                out << redactFields(stringKeyed(e));
            } else if (e.typeId() != QMetaType::QString) {
                out << e;
            } else if (family != Family::none) {
                out << applyFamily(family, e);
            } else {
                out << redactString(e.toString());
            }
        }
        return out;
    }
    if (family != Family::none) return applyFamily(family, value);
    if (value.typeId() == QMetaType::QString) return redactString(value.toString());
    return value;
}

QString LogRedactor::redactString(const QString& text) {
    if (text.isEmpty()) return text;
    QString current = text;
    try {
        // The steps run in order on each other's output, so the e-mail pattern sees phone numbers
        // already starred. If a step throws, current still holds the result of the steps finished
        // before it.
        current = replaceAll(current, phonePattern(), [](const QRegularExpressionMatch& m) {
            return m.captured(1) + QStringLiteral("****") + m.captured(2);
        });
        current = replaceAll(current, emailPattern(), [](const QRegularExpressionMatch& m) {
            return m.captured(1) + QStringLiteral("***@") + m.captured(2) + QStringLiteral("***") + m.captured(3);
        });
        current = replaceAll(current, bearerPattern(), [](const QRegularExpressionMatch& m) {
            return m.captured(1) + QStringLiteral("****");
        });
    } catch (...) {
        printHook(QStringLiteral("[LogRedactor] redactString failed: ") + currentExceptionText());
    }
    return current;
}

QString LogRedactor::maskToken(const QString& text) {
    // With 8 characters or fewer, the four kept at each end would together reveal the whole text.
    if (text.size() <= 8) return QStringLiteral("****");
    return text.left(4) + QStringLiteral("****") + text.right(4);
}

QString LogRedactor::maskEmail(const QString& text) {
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    // Covers both a missing "@" (-1) and an empty name (0), where there is no first character to
    // keep.
    if (at <= 0) return QStringLiteral("***");
    const QString name = text.left(at);
    const QString domain = text.mid(at + 1);
    const qsizetype dot = domain.indexOf(QLatin1Char('.'));
    if (dot <= 0) return name.left(1) + QStringLiteral("***@***");
    // Unlike the free-text pattern, this keeps the domain from its first dot on: name "alice" at
    // "mail.example.com" gives "a***@m***.example.com".
    return name.left(1) + QStringLiteral("***@") + domain.left(1) + QStringLiteral("***") + domain.mid(dot);
}

QString LogRedactor::maskIp(const QString& text) {
    const QStringList dotted = text.split(QLatin1Char('.'));
    // Four dot-separated parts lose the last one, along with a port attached to it. This comes
    // before the colon test, so an IPv6 form ending in a dotted quad is also cut here; other colon
    // forms keep their first three groups.
    if (dotted.size() == 4) return dotted.mid(0, 3).join(QLatin1Char('.')) + QStringLiteral(".*");
    if (!text.contains(QLatin1Char(':'))) return text;
    return text.split(QLatin1Char(':')).mid(0, 3).join(QLatin1Char(':')) + QStringLiteral(":****");
}

QString LogRedactor::maskUrl(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return QStringLiteral("sha8=") + shortHash(text);
    // Only scheme, host and a hash of the path remain. Query and fragment are dropped before
    // hashing, so links to one picture that differ only in their query give the same text.
    return url.scheme() + QStringLiteral("://") + url.host() + QStringLiteral("/sha8=") +
           shortHash(url.path(QUrl::FullyEncoded));
}

// The first 8 hex digits are 32 bits of the SHA-256: enough to match equal values across lines,
// though different values can collide.
QString LogRedactor::shortHash(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
}

}  // namespace vontu

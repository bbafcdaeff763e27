/*
 * Judges a key by its name alone, never by its value. isSecretKey() folds the name on one of two
 * paths, chosen by length, and both end in the same matcher, so the listed words must themselves
 * be written in lower case without "_" or "-".
 */
#include "diagnostics/secret_keys.h"

#include <QString>

#include <string_view>

namespace vontu {

namespace {

bool matchesNormalised(std::string_view k) {
    // These three match only as whole names. As substrings they would also catch names such as
    // "keyId", folded to "keyid", which must stay readable.
    if (k == "key" || k == "iv" || k == "sig") return true;
    for (std::string_view part : {std::string_view("token"), std::string_view("password"), std::string_view("secret"),
                                  std::string_view("cookie"), std::string_view("authorization"),
                                  std::string_view("apikey"), std::string_view("usersig"), std::string_view("keyb64"), std::string_view("aeskey"),
                                  std::string_view("privatekey")}) {
        if (k.find(part) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

bool isSecretKey(QStringView key) {
    // Keys are short ASCII; normalised into a small buffer they are matched without allocating
    // (the payload log asks for every key of every frame).
    constexpr qsizetype kMaxFast = 64;
    if (key.size() > kMaxFast) {
        QString folded = key.toString().toLower();
        folded.remove(QLatin1Char('_'));
        folded.remove(QLatin1Char('-'));
        const QByteArray latin = folded.toUtf8();
        return matchesNormalised(std::string_view(latin.constData(), static_cast<size_t>(latin.size())));
    }
    char lower[kMaxFast];
    size_t n = 0;
    for (const QChar c : key) {
        const char16_t u = c.unicode();
        if (u == u'_' || u == u'-') continue;
        // Every UTF-16 unit writes at most one char, so 64 places suffice. A non-ASCII unit
        // becomes 0x7f, which occurs in no listed word and so cannot complete a match.
        lower[n++] = u < 0x80 ? static_cast<char>(u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u) : '\x7f';
    }
    return matchesNormalised(std::string_view(lower, n));
}

}  // namespace vontu

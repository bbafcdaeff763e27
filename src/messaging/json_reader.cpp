#include "messaging/json_reader.h"

#include "messaging/frame_codec.h"

#include <QVariantList>
#include <QVariantMap>

#include <array>
#include <charconv>
#include <map>
#include <cmath>

namespace vontu {

namespace {

constexpr int kMaxDepth = 1024;
// Numbers longer than this are no numbers a message carries; refusing them keeps the conversion
// buffer on the stack.
constexpr qsizetype kMaxNumberChars = 400;

// The keys of one kind of frame repeat in every frame. A key read before is handed out again as
// the same shared string: no allocation for it, and one string in memory for all the maps that
// hold it. Direct-mapped, one per thread (large frames are parsed on workers); a slot taken by
// another key is simply overwritten.
class KeyCache {
public:
    QString intern(QStringView key) {
        if (key.size() > kMaxKeyChars) return key.toString();
        QString& slot = _slots[qHash(key) & (kSlots - 1)];
        if (slot.size() != key.size() || QStringView(slot) != key) slot = key.toString();
        return slot;
    }

private:
    static constexpr qsizetype kMaxKeyChars = 40;
    static constexpr size_t kSlots = 512;
    std::array<QString, kSlots> _slots;
};

KeyCache& keyCache() {
    thread_local KeyCache cache;
    return cache;
}

class Parser {
public:
    explicit Parser(QStringView text) : _begin(text.utf16()), _p(_begin), _end(_begin + text.size()) {}

    std::optional<QVariant> document(QString* error) {
        skipSpace();
        QVariant value;
        if (!parseValue(value)) return fail(error);
        skipSpace();
        if (_p != _end) {
            _error = QStringLiteral("garbage at the end of the document");
            return fail(error);
        }
        return value;
    }

private:
    std::optional<QVariant> fail(QString* error) {
        if (error) *error = QStringLiteral("%1 at offset %2").arg(_error).arg(_p - _begin);
        return std::nullopt;
    }

    void skipSpace() {
        while (_p < _end && (*_p == u' ' || *_p == u'\t' || *_p == u'\n' || *_p == u'\r')) ++_p;
    }

    bool literal(const char16_t* word, qsizetype length) {
        if (_end - _p < length) return false;
        for (qsizetype i = 0; i < length; ++i)
            if (_p[i] != word[i]) return false;
        _p += length;
        return true;
    }

    bool parseValue(QVariant& out) {
        if (_p == _end) {
            _error = QStringLiteral("unexpected end of the document");
            return false;
        }
        switch (*_p) {
        case u'{': return parseObject(out);
        case u'[': return parseArray(out);
        case u'"': {
            QString s;
            if (!parseString(s)) return false;
            out = std::move(s);
            return true;
        }
        case u't':
            if (literal(u"true", 4)) {
                out = true;
                return true;
            }
            break;
        case u'f':
            if (literal(u"false", 5)) {
                out = false;
                return true;
            }
            break;
        case u'n':
            if (literal(u"null", 4)) {
                out = QVariant::fromValue(nullptr);
                return true;
            }
            break;
        default:
            if (*_p == u'-' || *_p == u'.' || (*_p >= u'0' && *_p <= u'9')) return parseNumber(out);
        }
        _error = QStringLiteral("illegal value");
        return false;
    }

    bool enter() {
        if (++_depth > kMaxDepth) {
            _error = QStringLiteral("too deeply nested document");
            return false;
        }
        return true;
    }

    bool parseObject(QVariant& out) {
        if (!enter()) return false;
        ++_p;  // {
        // Filled as the standard map the QVariantMap wraps, which takes it whole at the end: keys
        // and values are moved in rather than copied, with no check for sharing per entry.
        std::map<QString, QVariant> map;
        skipSpace();
        if (_p < _end && *_p == u'}') {
            ++_p;
            --_depth;
            out = QVariantMap();
            return true;
        }
        for (;;) {
            skipSpace();
            if (_p == _end || *_p != u'"') {
                _error = QStringLiteral("object key expected");
                return false;
            }
            QString key;
            if (!parseKey(key)) return false;
            skipSpace();
            if (_p == _end || *_p != u':') {
                _error = QStringLiteral("colon expected");
                return false;
            }
            ++_p;
            skipSpace();
            QVariant value;
            if (!parseValue(value)) return false;
            map.insert_or_assign(std::move(key), std::move(value));  // a repeated key keeps its last value
            skipSpace();
            if (_p < _end && *_p == u',') {
                ++_p;
                continue;
            }
            if (_p < _end && *_p == u'}') {
                ++_p;
                break;
            }
            _error = QStringLiteral("comma or end of object expected");
            return false;
        }
        --_depth;
        out = QVariantMap(std::move(map));
        return true;
    }

    bool parseArray(QVariant& out) {
        if (!enter()) return false;
        ++_p;  // [
        QVariantList list;
        skipSpace();
        if (_p < _end && *_p == u']') {
            ++_p;
            --_depth;
            out = std::move(list);
            return true;
        }
        for (;;) {
            skipSpace();
            QVariant value;
            if (!parseValue(value)) return false;
            list.append(std::move(value));
            skipSpace();
            if (_p < _end && *_p == u',') {
                ++_p;
                continue;
            }
            if (_p < _end && *_p == u']') {
                ++_p;
                break;
            }
            _error = QStringLiteral("comma or end of array expected");
            return false;
        }
        --_depth;
        out = std::move(list);
        return true;
    }

    static int hexValue(char16_t c) {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        return -1;
    }

    // A key without escapes comes from the key cache; one with escapes is read as any string.
    bool parseKey(QString& out) {
        const char16_t* start = _p + 1;
        const char16_t* q = start;
        while (q < _end && *q != u'"' && *q != u'\\') ++q;
        if (q == _end || *q != u'"') return parseString(out);
        out = keyCache().intern(QStringView(start, q - start));
        _p = q + 1;
        return true;
    }

    bool parseString(QString& out) {
        ++_p;  // opening quote
        const char16_t* start = _p;
        while (_p < _end && *_p != u'"' && *_p != u'\\') ++_p;
        if (_p < _end && *_p == u'"') {
            out = QString(reinterpret_cast<const QChar*>(start), _p - start);
            ++_p;
            return true;
        }
        out = QString(reinterpret_cast<const QChar*>(start), _p - start);
        while (_p < _end) {
            const char16_t c = *_p;
            if (c == u'"') {
                ++_p;
                return true;
            }
            if (c != u'\\') {
                const char16_t* run = _p;
                while (_p < _end && *_p != u'"' && *_p != u'\\') ++_p;
                out.append(QStringView(run, _p - run));
                continue;
            }
            if (++_p == _end) break;
            switch (*_p) {
            case u'"': out.append(QLatin1Char('"')); break;
            case u'\\': out.append(QLatin1Char('\\')); break;
            case u'/': out.append(QLatin1Char('/')); break;
            case u'b': out.append(QLatin1Char('\b')); break;
            case u'f': out.append(QLatin1Char('\f')); break;
            case u'n': out.append(QLatin1Char('\n')); break;
            case u'r': out.append(QLatin1Char('\r')); break;
            case u't': out.append(QLatin1Char('\t')); break;
            case u'u': {
                if (_end - _p < 5) {
                    _error = QStringLiteral("illegal escape sequence");
                    return false;
                }
                int code = 0;
                for (int i = 1; i <= 4; ++i) {
                    const int h = hexValue(_p[i]);
                    if (h < 0) {
                        _error = QStringLiteral("illegal escape sequence");
                        return false;
                    }
                    code = code * 16 + h;
                }
                out.append(QChar(static_cast<char16_t>(code)));
                _p += 4;
                break;
            }
            default:
                // Read leniently, as the toolkit's reader does: an unknown escape is the character.
                out.append(QChar(*_p));
            }
            ++_p;
        }
        _error = QStringLiteral("unterminated string");
        return false;
    }

    bool parseNumber(QVariant& out) {
        const char16_t* start = _p;
        bool integral = true;
        if (_p < _end && *_p == u'-') ++_p;
        // Leniently, as the toolkit's reader does: ".5" and "-.5" are numbers too.
        if (_p < _end && *_p == u'0') {
            ++_p;
        } else {
            while (_p < _end && *_p >= u'0' && *_p <= u'9') ++_p;
        }
        if (_p < _end && *_p == u'.') {
            integral = false;
            ++_p;
            while (_p < _end && *_p >= u'0' && *_p <= u'9') ++_p;
        }
        if (_p < _end && (*_p == u'e' || *_p == u'E')) {
            integral = false;
            ++_p;
            if (_p < _end && (*_p == u'-' || *_p == u'+')) ++_p;
            while (_p < _end && *_p >= u'0' && *_p <= u'9') ++_p;
        }
        const qsizetype length = _p - start;
        if (length > kMaxNumberChars) {
            _error = QStringLiteral("illegal number");
            return false;
        }
        char buffer[kMaxNumberChars];
        for (qsizetype i = 0; i < length; ++i) buffer[i] = static_cast<char>(start[i]);
        const char* first = buffer;
        const char* last = buffer + length;
        if (integral) {
            qint64 n = 0;
            const auto [ptr, ec] = std::from_chars(first, last, n);
            if (ec == std::errc() && ptr == last) {
                out = n;
                return true;
            }
        }
        double d = 0;
        const auto [ptr, ec] = std::from_chars(first, last, d);
        if (ec != std::errc() || ptr != last || !std::isfinite(d)) {
            _error = QStringLiteral("illegal number");
            return false;
        }
        out = d;
        return true;
    }

    const char16_t* _begin;
    const char16_t* _p;
    const char16_t* _end;
    int _depth = 0;
    QString _error;
};

}  // namespace

std::optional<QVariant> JsonReader::read(QStringView text, QString* error) {
    return Parser(text).document(error);
}

std::optional<QVariant> JsonReader::read(QByteArrayView utf8, QString* error) {
    const auto text = decodeUtf8Strict(utf8);
    if (!text) {
        if (error) *error = QStringLiteral("illegal UTF-8 sequence");
        return std::nullopt;
    }
    return read(QStringView(*text), error);
}

}  // namespace vontu

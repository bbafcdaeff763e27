#include "messaging/json_reader.h"

#include "messaging/frame_codec.h"

#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vontu {

namespace {

constexpr int kMaxDepth = 1024;
// Numbers longer than this are no numbers a message carries; refusing them keeps the conversion
// buffer on the stack.
constexpr qsizetype kMaxNumberChars = 400;

// Key texts kept for the life of the process, each once: an interned key is a string over its
// text here, without a reference count, so that copying it into a map (and every later copy of
// that map) costs no shared-count update. The room is fixed; once it is full, new keys are
// strings of their own as any other text.
class KeyStore {
public:
    static KeyStore& instance() {
        static KeyStore store;
        return store;
    }

    // The kept string of key, or nullopt when the room is full.
    std::optional<QString> keep(QStringView key) {
        std::lock_guard lock(_mutex);
        const auto found = _keys.find(std::u16string_view(key.utf16(), static_cast<size_t>(key.size())));
        if (found != _keys.end()) return QString::fromRawData(reinterpret_cast<const QChar*>(found->data()), qsizetype(found->size()));
        if (kRoomChars - _used < static_cast<size_t>(key.size())) return std::nullopt;
        char16_t* const text = _room.data() + _used;
        std::copy(key.utf16(), key.utf16() + key.size(), text);
        _used += static_cast<size_t>(key.size());
        _keys.emplace(text, static_cast<size_t>(key.size()));
        return QString::fromRawData(reinterpret_cast<const QChar*>(text), key.size());
    }

    // Whether the text of key is kept here: its address then stands for its text for ever.
    static bool holds(const QString& key) {
        const char16_t* const p = reinterpret_cast<const char16_t*>(key.constData());
        const char16_t* const begin = instance()._room.data();
        return p >= begin && p < begin + kRoomChars;
    }

private:
    // 128 K characters (256 KB, touched only as it fills): some ten thousand keys.
    static constexpr size_t kRoomChars = size_t(1) << 17;

    std::mutex _mutex;
    // Not initialised: static storage is zero already, and its pages are touched as they fill.
    std::array<char16_t, kRoomChars> _room;
    size_t _used = 0;
    std::unordered_set<std::u16string_view> _keys;
};

// The keys of one kind of frame repeat in every frame. A key read before is handed out again as
// the same kept string (KeyStore): no allocation for it, and one text in memory for all the maps
// that hold it. Two keys per hash bucket, one cache per thread (large frames are parsed on
// workers), so that the store's lock is taken only for keys the thread has not met lately: a new
// key takes the first place of its bucket and moves the key there to the second, whose key is
// let go. With one key per bucket, two keys of one frame that met in a bucket ("senderName" and
// "isRecalled" of a received message) would put each other out in every frame.
class KeyCache {
public:
    QString intern(QStringView key) {
        if (key.size() > kMaxKeyChars) return key.toString();
        QString* const bucket = &_slots[bucketOf(key) * 2];
        // Compared in place: the keys are short, and the library's comparison costs more than
        // comparing their characters.
        const size_t bytes = static_cast<size_t>(key.size()) * sizeof(char16_t);
        for (int i = 0; i < 2; ++i)
            if (bucket[i].size() == key.size() && std::memcmp(bucket[i].constData(), key.data(), bytes) == 0) return bucket[i];
        bucket[1] = std::move(bucket[0]);
        if (std::optional<QString> kept = KeyStore::instance().keep(key)) {
            bucket[0] = std::move(*kept);
        } else {
            bucket[0] = key.toString();
        }
        return bucket[0];
    }

private:
    static constexpr qsizetype kMaxKeyChars = 40;
    static constexpr size_t kBuckets = 256;

    // FNV-1a over the characters: the keys are short, and a general string hash costs more than
    // the rest of the lookup.
    static size_t bucketOf(QStringView key) {
        quint32 h = 2166136261u;
        for (const QChar c : key) {
            h ^= c.unicode();
            h *= 16777619u;
        }
        return (h ^ (h >> 16)) & (kBuckets - 1);
    }

    std::array<QString, kBuckets * 2> _slots;
};

KeyCache& keyCache() {
    thread_local KeyCache cache;
    return cache;
}

// An object's members as read, before they go into its map.
struct Member {
    QString key;
    QVariant value;
};

// The members of the objects being read, innermost last; one per thread, so that reading an
// object allocates nothing for them once the thread has read a few.
std::vector<Member>& memberStack() {
    thread_local std::vector<Member> stack;
    return stack;
}

// Objects of one kind of frame come with the same keys in the same order. Such an object's map
// is remembered, keyed by the keys' shared strings (the key cache hands out one string per key),
// with its keys and null values: the next map of that shape is a copy of it, which takes the
// tree's shape as it is instead of finding each key's place, comparing keys and balancing the
// tree again for each member, and its values are then swapped in as the map walks its keys in
// order. A slot keeps its keys alive, so that their strings cannot be freed and reused for other
// keys while they are remembered; a key that is not shared (too long, or with escapes) never
// matches, and such an object is filled the common way.
class ShapeCache {
public:
    static constexpr size_t kMaxMembers = 64;

    struct Shape {
        std::vector<QString> keys;
        // members[order[i]] holds the i-th key in sorted order.
        std::vector<quint8> order;
        std::map<QString, QVariant> prototype;
    };

    // The remembered shape of these members; nullptr when the shape is not known.
    const Shape* find(const Member* members, size_t count) {
        Shape* const bucket = &_slots[bucketOf(members, count) * 2];
        for (int i = 0; i < 2; ++i)
            if (matches(bucket[i], members, count)) return &bucket[i];
        return nullptr;
    }

    // Remembers the shape of the members (all keys distinct) with their key order. It takes the
    // first place of its bucket, whose shape moves to the second: two shapes of one frame that
    // meet in a bucket (a message's two small objects) do not put each other out every time.
    const Shape& remember(const Member* members, size_t count, std::vector<quint8> order) {
        Shape* const bucket = &_slots[bucketOf(members, count) * 2];
        bucket[1] = std::move(bucket[0]);
        Shape& shape = bucket[0];
        shape.keys.clear();
        shape.prototype.clear();
        for (size_t i = 0; i < count; ++i) shape.keys.push_back(members[i].key);
        for (const quint8 i : order) shape.prototype.emplace_hint(shape.prototype.end(), members[i].key, QVariant());
        shape.order = std::move(order);
        return shape;
    }

private:
    static constexpr size_t kBuckets = 64;

    static bool matches(const Shape& shape, const Member* members, size_t count) {
        if (shape.keys.size() != count) return false;
        for (size_t i = 0; i < count; ++i)
            if (shape.keys[i].constData() != members[i].key.constData() || shape.keys[i].size() != members[i].key.size())
                return false;
        return true;
    }

    static size_t bucketOf(const Member* members, size_t count) {
        size_t h = count;
        for (size_t i = 0; i < count; ++i) h = h * 31 + (reinterpret_cast<quintptr>(members[i].key.constData()) >> 4);
        h ^= h >> 17;
        return h & (kBuckets - 1);
    }

    std::array<Shape, kBuckets * 2> _slots;
};

ShapeCache& shapeCache() {
    thread_local ShapeCache cache;
    return cache;
}

// The map of count members; a repeated key keeps its last value.
QVariantMap mapOf(Member* members, size_t count) {
    std::map<QString, QVariant> map;
    if (count > ShapeCache::kMaxMembers) {
        for (size_t i = 0; i < count; ++i) map.insert_or_assign(std::move(members[i].key), std::move(members[i].value));
        return QVariantMap(std::move(map));
    }
    ShapeCache& shapes = shapeCache();
    const ShapeCache::Shape* shape = shapes.find(members, count);
    if (!shape) {
        std::vector<quint8> sorted(count);
        for (size_t i = 0; i < count; ++i) sorted[i] = static_cast<quint8>(i);
        std::sort(sorted.begin(), sorted.end(), [members](quint8 a, quint8 b) { return members[a].key < members[b].key; });
        for (size_t i = 1; i < count; ++i) {
            if (members[sorted[i - 1]].key == members[sorted[i]].key) {
                for (size_t j = 0; j < count; ++j) map.insert_or_assign(std::move(members[j].key), std::move(members[j].value));
                return QVariantMap(std::move(map));
            }
        }
        shape = &shapes.remember(members, count, std::move(sorted));
    }
    map = shape->prototype;
    auto node = map.begin();
    for (const quint8 i : shape->order) {
        node->second.swap(members[i].value);
        ++node;
    }
    return QVariantMap(std::move(map));
}

// The first '"' or '\\' from p on, or end: eight characters at a time where the processor
// compares them at once.
const char16_t* findQuoteOrBackslash(const char16_t* p, const char16_t* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi16(u'"');
    const __m128i backslash = _mm_set1_epi16(u'\\');
    while (end - p >= 8) {
        const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(chars, quote), _mm_cmpeq_epi16(chars, backslash)));
        if (hits != 0) return p + std::countr_zero(static_cast<unsigned>(hits)) / 2;
        p += 8;
    }
#endif
    while (p < end && *p != u'"' && *p != u'\\') ++p;
    return p;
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
        skipSpace();
        if (_p < _end && *_p == u'}') {
            ++_p;
            --_depth;
            out = QVariantMap();
            return true;
        }
        // The members wait on the stack until the object ends; the map is then made at once.
        std::vector<Member>& members = memberStack();
        const size_t base = members.size();
        struct Unwind {
            std::vector<Member>& members;
            size_t base;
            ~Unwind() { members.resize(base); }
        } unwind{members, base};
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
            // A plain value is read into its member in place; an object or an array is read aside,
            // as its own members may move the stack.
            if (_p < _end && (*_p == u'{' || *_p == u'[')) {
                QVariant value;
                if (!parseValue(value)) return false;
                members.emplace_back(std::move(key), std::move(value));
            } else {
                Member& member = members.emplace_back(std::move(key), QVariant());
                if (!parseValue(member.value)) return false;
            }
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
        out = mapOf(members.data() + base, members.size() - base);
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
        const char16_t* q = findQuoteOrBackslash(start, _end);
        if (q == _end || *q != u'"') return parseString(out);
        out = keyCache().intern(QStringView(start, q - start));
        _p = q + 1;
        return true;
    }

    bool parseString(QString& out) {
        ++_p;  // opening quote
        const char16_t* start = _p;
        _p = findQuoteOrBackslash(_p, _end);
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
                _p = findQuoteOrBackslash(_p, _end);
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

bool JsonReader::isKeptKey(const QString& key) {
    return KeyStore::holds(key);
}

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

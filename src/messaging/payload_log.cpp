#include "messaging/payload_log.h"

#include "messaging/json_reader.h"

#include <QLocale>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace vontu {

namespace {

constexpr qsizetype kMaxDescribedChars = 1000;
const QString kMask = QStringLiteral("***");
const QString kCutNote = QStringLiteral("... (已截断，总长 ");
const QString kCutNoteEnd = QStringLiteral(" 字符)");

bool isEmptyValue(const QVariant& v) {
    if (v.isNull()) return true;
    return v.typeId() == QMetaType::QString && v.toString().isEmpty();
}

// The verdict on a key, remembered by the key's text: the keys of received frames are kept by the
// reader for the life of the process, one text per key (JsonReader::isKeptKey), so the same key
// asks once. A slot of another shared key keeps it alive, so that its text cannot be freed and
// reused for another key while it is remembered, and a shared text is never changed in place;
// other keys without text of their own (literals, raw data) are judged every time.
bool secretKeyRemembered(const QString& key) {
    struct Verdict {
        QString key;
        bool secret = false;
    };
    thread_local std::array<Verdict, 256> verdicts;
    const bool kept = JsonReader::isKeptKey(key);
    if (!kept && !key.data_ptr().isMutable()) return isSecretKey(key);
    // Kept keys lie a few characters apart: the slot comes from all bits of the address.
    const auto address = static_cast<quint64>(reinterpret_cast<quintptr>(key.constData()));
    Verdict& slot = verdicts[(address * 0x9E3779B97F4A7C15ull) >> 56];
    const bool same = slot.key.constData() == key.constData() && slot.key.size() == key.size() &&
                      (kept || slot.key.data_ptr().isSharedWith(key.data_ptr()));
    if (!same) {
        slot.key = key;
        slot.secret = isSecretKey(key);
    }
    return slot.secret;
}

bool needsEscape(char16_t u) {
    return u < 0x20 || u == u'"' || u == u'\\';
}

// Characters the escaped form of u takes.
qsizetype escapedWidth(char16_t u) {
    switch (u) {
    case u'"':
    case u'\\':
    case u'\n':
    case u'\r':
    case u'\t':
    case u'\b':
    case u'\f':
        return 2;
    default:
        return 6;  // \u00XX
    }
}

qsizetype decimalWidth(qlonglong n) {
    qsizetype width = n < 0 ? 2 : 1;
    qulonglong rest = n < 0 ? 0 - static_cast<qulonglong>(n) : static_cast<qulonglong>(n);
    while (rest >= 10) {
        rest /= 10;
        ++width;
    }
    return width;
}

// Builds the text up to a cut and from there on only counts what the full text would hold, so
// that a large payload costs a walk of its tree rather than a string of its whole dump. The text
// is written through a cursor into room taken in the output string beforehand: a dump is made of
// hundreds of short pieces, and appending each one to a string costs more than writing it.
class JsonWriter {
public:
    // Writes after what out holds already; the cut counts only what the writer adds. finish()
    // leaves out with exactly what was written.
    JsonWriter(QString& out, qsizetype cut) : _out(out), _base(out.size()), _cut(cut) {}
    ~JsonWriter() { finish(); }

    qsizetype length() const { return _length; }

    void finish() {
        if (_room > 0) _out.resize(_base + _written);
        _room = 0;
        _at = nullptr;
    }

    void value(const QVariant& v, int level, bool mask) {
        switch (v.typeId()) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            plain(QLatin1StringView("null"));
            return;
        case QMetaType::Bool:
            plain(v.toBool() ? QLatin1StringView("true") : QLatin1StringView("false"));
            return;
        case QMetaType::Int:
        case QMetaType::LongLong:
            if (counting()) {
                _length += decimalWidth(v.toLongLong());
                return;
            }
            integer(v.toLongLong());
            return;
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            plain(QStringView(v.toString()));
            return;
        case QMetaType::Double:
        case QMetaType::Float:
            plain(QStringView(QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest)));
            return;
        case QMetaType::QVariantMap: {
            const QVariantMap& map = *static_cast<const QVariantMap*>(v.constData());
            if (map.isEmpty()) {
                plain(QLatin1StringView("{}"));
                return;
            }
            plain(u'{');
            bool first = true;
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                if (!first) plain(u',');
                first = false;
                indent(level + 1);
                string(it.key());
                plain(QLatin1StringView(": "));
                if (mask && secretKeyRemembered(it.key()) && !isEmptyValue(it.value())) {
                    string(kMask);
                } else {
                    value(it.value(), level + 1, mask);
                }
            }
            indent(level);
            plain(u'}');
            return;
        }
        case QMetaType::QVariantList:
            list(*static_cast<const QVariantList*>(v.constData()), level, mask);
            return;
        case QMetaType::QStringList:
            list(v.toList(), level, mask);
            return;
        case QMetaType::QString:
            string(*static_cast<const QString*>(v.constData()));
            return;
        default:
            string(v.toString());
        }
    }

private:
    bool counting() const { return _written >= _cut; }

    // Room for n more characters at the cursor.
    char16_t* reserve(qsizetype n) {
        if (_written + n > _room) {
            _room = std::max({_written + n, 2 * _room, qsizetype(256)});
            _out.resize(_base + _room);
            _at = reinterpret_cast<char16_t*>(_out.data()) + _base + _written;
        }
        return _at;
    }
    void advance(qsizetype n) {
        _at += n;
        _written += n;
    }

    void put(QStringView s) {
        char16_t* at = reserve(s.size());
        std::copy_n(s.utf16(), s.size(), at);
        advance(s.size());
    }
    void put(QLatin1StringView s) {
        char16_t* at = reserve(s.size());
        for (qsizetype i = 0; i < s.size(); ++i) at[i] = static_cast<uchar>(s[i].toLatin1());
        advance(s.size());
    }
    void put(char16_t c) {
        *reserve(1) = c;
        advance(1);
    }

    void plain(QStringView s) {
        _length += s.size();
        if (!counting()) put(s);
    }
    void plain(QLatin1StringView s) {
        _length += s.size();
        if (!counting()) put(s);
    }
    void plain(char16_t c) {
        ++_length;
        if (!counting()) put(c);
    }

    void integer(qlonglong n) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
        plain(QLatin1StringView(digits, end - digits));
    }

    void list(const QVariantList& items, int level, bool mask) {
        if (items.isEmpty()) {
            plain(QLatin1StringView("[]"));
            return;
        }
        plain(u'[');
        bool first = true;
        for (const QVariant& item : items) {
            if (!first) plain(u',');
            first = false;
            indent(level + 1);
            value(item, level + 1, mask);
        }
        indent(level);
        plain(u']');
    }

    void string(QStringView s) {
        qsizetype width = s.size() + 2;
        bool escapes = false;
        for (const QChar c : s) {
            if (needsEscape(c.unicode())) {
                width += escapedWidth(c.unicode()) - 1;
                escapes = true;
            }
        }
        _length += width;
        if (counting()) return;
        // Escapes only lengthen a text, so a prefix as long as the room left fills it.
        const qsizetype room = _cut - _written;
        const bool whole = width <= room;
        put(u'"');
        const QStringView kept = whole ? s : s.left(room);
        if (escapes) {
            putEscaped(kept);
        } else {
            put(kept);
        }
        if (whole) put(u'"');
    }

    void putEscaped(QStringView s) {
        qsizetype plainFrom = 0;
        for (qsizetype i = 0; i < s.size(); ++i) {
            const char16_t u = s[i].unicode();
            if (!needsEscape(u)) continue;
            put(s.mid(plainFrom, i - plainFrom));
            plainFrom = i + 1;
            switch (u) {
            case u'"': put(QLatin1StringView("\\\"")); break;
            case u'\\': put(QLatin1StringView("\\\\")); break;
            case u'\n': put(QLatin1StringView("\\n")); break;
            case u'\r': put(QLatin1StringView("\\r")); break;
            case u'\t': put(QLatin1StringView("\\t")); break;
            case u'\b': put(QLatin1StringView("\\b")); break;
            case u'\f': put(QLatin1StringView("\\f")); break;
            default: {
                static constexpr char kHex[] = "0123456789abcdef";
                const char code[6] = {'\\', 'u', '0', '0', kHex[(u >> 4) & 0xf], kHex[u & 0xf]};
                put(QLatin1StringView(code, 6));
            }
            }
        }
        put(s.mid(plainFrom));
    }

    void indent(int level) {
        const qsizetype n = 1 + qsizetype(level) * 2;
        _length += n;
        if (counting()) return;
        char16_t* at = reserve(n);
        at[0] = u'\n';
        std::fill_n(at + 1, n - 1, u' ');
        advance(n);
    }

    QString& _out;
    const qsizetype _base;
    const qsizetype _cut;
    qsizetype _length = 0;
    // What was written after _base, the room taken for it in _out, and the cursor.
    qsizetype _written = 0;
    qsizetype _room = 0;
    char16_t* _at = nullptr;
};

}  // namespace

QString toIndentedJson(const QVariant& value, bool maskSecretValues) {
    QString out;
    JsonWriter writer(out, std::numeric_limits<qsizetype>::max());
    writer.value(value, 0, maskSecretValues);
    writer.finish();
    return out;
}

qsizetype describedPayloadLength(const QVariantMap& message) {
    QString none;
    JsonWriter counter(none, 0);
    counter.value(QVariant::fromValue(message), 0, true);
    const qsizetype length = counter.length();
    if (length <= kMaxDescribedChars) return length;
    return kMaxDescribedChars + kCutNote.size() + QString::number(length).size() + kCutNoteEnd.size();
}

void appendDescribedPayload(QString& out, const QVariantMap& message) {
    const qsizetype base = out.size();
    JsonWriter writer(out, kMaxDescribedChars);
    writer.value(QVariant::fromValue(message), 0, true);
    writer.finish();
    if (writer.length() > kMaxDescribedChars) {
        out.truncate(base + kMaxDescribedChars);
        out += kCutNote;
        out += QString::number(writer.length());
        out += kCutNoteEnd;
    }
}

QString describePayload(const QVariantMap& message) {
    // Written into room each thread keeps, then copied once at its size: no second walk of the
    // tree to learn the size first, and no text grown step by step.
    thread_local QString room;
    room.resize(0);
    appendDescribedPayload(room, message);
    return QString(room.constData(), room.size());
}

}  // namespace vontu

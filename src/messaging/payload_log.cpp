#include "messaging/payload_log.h"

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

// The verdict on a key, remembered by the key's shared text: the keys of received frames are
// shared strings (the reader hands out one string per key), so the same key asks once. A slot
// keeps its key alive, so that its text cannot be freed and reused for another key while it is
// remembered, and a shared text is never changed in place; keys without text of their own
// (literals, raw data) are judged every time.
bool secretKeyRemembered(const QString& key) {
    struct Verdict {
        QString key;
        bool secret = false;
    };
    thread_local std::array<Verdict, 256> verdicts;
    if (!key.data_ptr().isMutable()) return isSecretKey(key);
    const auto address = reinterpret_cast<quintptr>(key.constData());
    Verdict& slot = verdicts[(address >> 4) & (verdicts.size() - 1)];
    if (!slot.key.data_ptr().isSharedWith(key.data_ptr()) || slot.key.constData() != key.constData() ||
        slot.key.size() != key.size()) {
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
// that a large payload costs a walk of its tree rather than a string of its whole dump.
class JsonWriter {
public:
    // Writes after what out holds already; the cut counts only what the writer adds.
    JsonWriter(QString& out, qsizetype cut) : _out(out), _base(out.size()), _cut(cut) {}

    qsizetype length() const { return _length; }

    void value(const QVariant& v, int level, bool mask) {
        switch (v.typeId()) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            plain(QLatin1String("null"));
            return;
        case QMetaType::Bool:
            plain(v.toBool() ? QLatin1String("true") : QLatin1String("false"));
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
            plain(v.toString());
            return;
        case QMetaType::Double:
        case QMetaType::Float:
            plain(QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest));
            return;
        case QMetaType::QVariantMap: {
            const QVariantMap& map = *static_cast<const QVariantMap*>(v.constData());
            if (map.isEmpty()) {
                plain(QLatin1String("{}"));
                return;
            }
            plain(QLatin1Char('{'));
            bool first = true;
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                if (!first) plain(QLatin1Char(','));
                first = false;
                indent(level + 1);
                string(it.key());
                plain(QLatin1String(": "));
                if (mask && secretKeyRemembered(it.key()) && !isEmptyValue(it.value())) {
                    string(kMask);
                } else {
                    value(it.value(), level + 1, mask);
                }
            }
            indent(level);
            plain(QLatin1Char('}'));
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
    qsizetype written() const { return _out.size() - _base; }
    bool counting() const { return written() >= _cut; }

    template <typename Text>
    void plain(const Text& s) {
        const qsizetype size = QStringView(s).size();
        _length += size;
        if (counting()) return;
        _out += s;
    }
    void plain(QLatin1StringView s) {
        _length += s.size();
        if (!counting()) _out += s;
    }
    void plain(QLatin1Char c) {
        ++_length;
        if (!counting()) _out += c;
    }

    void integer(qlonglong n) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
        plain(QLatin1StringView(digits, end - digits));
    }

    void list(const QVariantList& items, int level, bool mask) {
        if (items.isEmpty()) {
            plain(QLatin1String("[]"));
            return;
        }
        plain(QLatin1Char('['));
        bool first = true;
        for (const QVariant& item : items) {
            if (!first) plain(QLatin1Char(','));
            first = false;
            indent(level + 1);
            value(item, level + 1, mask);
        }
        indent(level);
        plain(QLatin1Char(']'));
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
        const qsizetype room = _cut - written();
        const bool whole = width <= room;
        _out += QLatin1Char('"');
        const QStringView kept = whole ? s : s.left(room);
        if (escapes) {
            appendEscaped(kept);
        } else {
            _out += kept;
        }
        if (whole) _out += QLatin1Char('"');
    }

    void appendEscaped(QStringView s) {
        qsizetype plainFrom = 0;
        for (qsizetype i = 0; i < s.size(); ++i) {
            const char16_t u = s[i].unicode();
            if (!needsEscape(u)) continue;
            _out += s.mid(plainFrom, i - plainFrom);
            plainFrom = i + 1;
            switch (u) {
            case u'"': _out += QLatin1String("\\\""); break;
            case u'\\': _out += QLatin1String("\\\\"); break;
            case u'\n': _out += QLatin1String("\\n"); break;
            case u'\r': _out += QLatin1String("\\r"); break;
            case u'\t': _out += QLatin1String("\\t"); break;
            case u'\b': _out += QLatin1String("\\b"); break;
            case u'\f': _out += QLatin1String("\\f"); break;
            default: _out += QStringLiteral("\\u%1").arg(static_cast<int>(u), 4, 16, QLatin1Char('0'));
            }
        }
        _out += s.mid(plainFrom);
    }

    void indent(int level) {
        static const QString spaces(64, QLatin1Char(' '));
        plain(QLatin1Char('\n'));
        for (qsizetype n = level * 2; n > 0; n -= spaces.size()) plain(QStringView(spaces).left(std::min(n, spaces.size())));
    }

    QString& _out;
    const qsizetype _base;
    const qsizetype _cut;
    qsizetype _length = 0;
};

}  // namespace

QString toIndentedJson(const QVariant& value, bool maskSecretValues) {
    QString out;
    out.reserve(1024);
    JsonWriter(out, std::numeric_limits<qsizetype>::max()).value(value, 0, maskSecretValues);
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
    if (writer.length() > kMaxDescribedChars) {
        out.truncate(base + kMaxDescribedChars);
        out += kCutNote;
        out += QString::number(writer.length());
        out += kCutNoteEnd;
    }
}

QString describePayload(const QVariantMap& message) {
    QString out;
    out.reserve(describedPayloadLength(message));
    appendDescribedPayload(out, message);
    return out;
}

}  // namespace vontu

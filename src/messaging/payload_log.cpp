#include "messaging/payload_log.h"

#include <QLocale>

#include <algorithm>

namespace vontu {

namespace {

constexpr qsizetype kMaxDescribedChars = 1000;
const QString kMask = QStringLiteral("***");

bool isEmptyValue(const QVariant& v) {
    if (v.isNull()) return true;
    return v.typeId() == QMetaType::QString && v.toString().isEmpty();
}

bool needsEscape(char16_t u) {
    return u < 0x20 || u == u'"' || u == u'\\';
}

void appendString(QString& out, QStringView s) {
    out += QLatin1Char('"');
    qsizetype plainFrom = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t u = s[i].unicode();
        if (!needsEscape(u)) continue;
        out += s.mid(plainFrom, i - plainFrom);
        plainFrom = i + 1;
        switch (u) {
        case u'"': out += QLatin1String("\\\""); break;
        case u'\\': out += QLatin1String("\\\\"); break;
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        case u'\b': out += QLatin1String("\\b"); break;
        case u'\f': out += QLatin1String("\\f"); break;
        default: out += QStringLiteral("\\u%1").arg(static_cast<int>(u), 4, 16, QLatin1Char('0'));
        }
    }
    out += s.mid(plainFrom);
    out += QLatin1Char('"');
}

void appendIndent(QString& out, int level) {
    static const QString spaces(64, QLatin1Char(' '));
    out += QLatin1Char('\n');
    for (qsizetype n = level * 2; n > 0; n -= spaces.size()) out += QStringView(spaces).left(std::min(n, spaces.size()));
}

void appendValue(QString& out, const QVariant& v, int level, bool mask) {
    switch (v.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        out += QLatin1String("null");
        return;
    case QMetaType::Bool:
        out += v.toBool() ? QLatin1String("true") : QLatin1String("false");
        return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        out += v.toString();
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        out += QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
        return;
    case QMetaType::QVariantMap: {
        const QVariantMap map = v.toMap();
        if (map.isEmpty()) {
            out += QLatin1String("{}");
            return;
        }
        out += QLatin1Char('{');
        bool first = true;
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (!first) out += QLatin1Char(',');
            first = false;
            appendIndent(out, level + 1);
            appendString(out, it.key());
            out += QLatin1String(": ");
            if (mask && isSecretKey(it.key()) && !isEmptyValue(it.value())) {
                appendString(out, kMask);
            } else {
                appendValue(out, it.value(), level + 1, mask);
            }
        }
        appendIndent(out, level);
        out += QLatin1Char('}');
        return;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        const QVariantList list = v.toList();
        if (list.isEmpty()) {
            out += QLatin1String("[]");
            return;
        }
        out += QLatin1Char('[');
        bool first = true;
        for (const QVariant& item : list) {
            if (!first) out += QLatin1Char(',');
            first = false;
            appendIndent(out, level + 1);
            appendValue(out, item, level + 1, mask);
        }
        appendIndent(out, level);
        out += QLatin1Char(']');
        return;
    }
    default:
        appendString(out, v.toString());
    }
}

}  // namespace

QString toIndentedJson(const QVariant& value, bool maskSecretValues) {
    QString out;
    out.reserve(1024);
    appendValue(out, value, 0, maskSecretValues);
    return out;
}

QString describePayload(const QVariantMap& message) {
    const QString text = toIndentedJson(message, true);
    if (text.size() <= kMaxDescribedChars) return text;
    return text.left(kMaxDescribedChars) + QStringLiteral("... (已截断，总长 ") + QString::number(text.size()) +
           QStringLiteral(" 字符)");
}

}  // namespace vontu

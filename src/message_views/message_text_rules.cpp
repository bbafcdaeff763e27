#include "message_views/message_text_rules.h"

namespace vontu {

namespace {

const QRegularExpression& fencePattern() {
    static const QRegularExpression pattern(QStringLiteral("```[\\s\\S]*?```"),
                                            QRegularExpression::MultilineOption);
    return pattern;
}

const QRegularExpression& htmlTagPattern() {
    static const QRegularExpression pattern(QStringLiteral("<(/?\\w[^>]*/?)>"));
    return pattern;
}

// Fenced blocks and inline code spans: the places where text is shown exactly as written.
const QRegularExpression& codePattern() {
    static const QRegularExpression pattern(QStringLiteral("```[\\s\\S]*?```|`[^`\\n]+`"));
    return pattern;
}

// PCRE's "\s" (with Unicode properties on, as QRegularExpression sets them) takes U+180E beside
// the separators.
bool isSpaceLike(char32_t c) { return QChar::isSpace(c) || c == 0x180E; }

bool isLineBreak(char32_t c) {
    return c == u'\n' || c == u'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The code point ending just before `end`, and where it starts.
char32_t codePointBefore(QStringView text, qsizetype& end) {
    const QChar low = text[--end];
    if (low.isLowSurrogate() && end > 0 && text[end - 1].isHighSurrogate()) {
        --end;
        return QChar::surrogateToUcs4(text[end], low);
    }
    return low.unicode();
}

// Whether only white space stands between `at` and the start of its line (or of the text): where
// the hint's "^\s*" could have started. Any line break counts, whatever the pattern takes for one.
bool startsLine(QStringView text, qsizetype at) {
    while (at > 0) {
        const char32_t c = codePointBefore(text, at);
        if (isLineBreak(c)) return true;
        if (!isSpaceLike(c)) return false;
    }
    return true;
}

// Whether the "." at `at` may end a list number at the start of a line ("^\s*\d+\."): any letter
// beyond ASCII passes for a digit, so that no script's digits are missed.
bool endsLeadingNumber(QStringView text, qsizetype at) {
    qsizetype start = at;
    while (start > 0) {
        qsizetype before = start;
        const char32_t c = codePointBefore(text, before);
        const bool digit = (c >= u'0' && c <= u'9') || (c > 0x7F && !isSpaceLike(c));
        if (!digit) break;
        start = before;
    }
    return start < at && startsLine(text, start);
}

// Whether the hint pattern could match at all: every one of its marks needs a character most chat
// text lacks, or a "-", "+", "#", ">" or numbered "." at the start of a line. A text without any is
// no Markdown and skips the pattern (most chat lines).
bool mayHoldMarkdown(QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        switch (text[i].unicode()) {
        case u'`':
        case u'*':
        case u'~':
        case u'|':
        case u'[': return true;
        case u'#':
        case u'-':
        case u'+':
        case u'>':
            if (startsLine(text, i)) return true;
            break;
        case u'.':
            if (endsLeadingNumber(text, i)) return true;
            break;
        default: break;
        }
    }
    return false;
}

}  // namespace

const QRegularExpression& linkPattern() {
    static const QRegularExpression pattern(QStringLiteral("https?://\\S+"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression& markdownHintPattern() {
    static const QRegularExpression pattern(
        QStringLiteral("(```[\\s\\S]*?```|^#{1,6}\\s|\\*\\*.+?\\*\\*|\\*.+?\\*|~~.+?~~|`.+?`|^\\s*[-*+]\\s|"
                       "^\\s*\\d+\\.\\s|^\\s*>\\s|\\|.+\\||\\[.+?\\]\\(.+?\\))"),
        QRegularExpression::MultilineOption);
    return pattern;
}

bool looksLikeMarkdown(const QString& text) {
    // Three backticks always match (two of them pass for inline code), however long the block.
    if (text.contains(QLatin1String("```"))) return true;
    return mayHoldMarkdown(text) && markdownHintPattern().match(text).hasMatch();
}

QString escapeHtmlTags(const QString& text) {
    QString out;
    out.reserve(text.size());
    qsizetype last = 0;
    auto it = htmlTagPattern().globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        out += QStringView(text).mid(last, match.capturedStart() - last);
        out += QStringLiteral("&lt;") + match.captured(1) + QStringLiteral("&gt;");
        last = match.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

QString escapeHtmlOutsideCodeFences(const QString& text) {
    QString out;
    qsizetype last = 0;
    auto it = fencePattern().globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        const QString before = text.mid(last, match.capturedStart() - last);
        if (!before.isEmpty()) out += escapeHtmlTags(before);
        out += match.captured(0);
        last = match.capturedEnd();
    }
    out += escapeHtmlTags(text.mid(last));
    return out;
}

QString escapeFootnoteMarkers(const QString& text) {
    // Nothing to escape without a marker: most texts skip both patterns.
    if (!text.contains(QLatin1String("[^"))) return text;
    QString out;
    qsizetype last = 0;
    const auto escapeRun = [&out](QStringView run) {
        QString chunk = run.toString();
        // Already escaped markers stay as they are.
        static const QRegularExpression marker(QStringLiteral("(?<!\\\\)\\[\\^"));
        chunk.replace(marker, QStringLiteral("\\[^"));
        out += chunk;
    };
    auto it = codePattern().globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        escapeRun(QStringView(text).mid(last, match.capturedStart() - last));
        out += match.captured(0);
        last = match.capturedEnd();
    }
    escapeRun(QStringView(text).mid(last));
    return out;
}

std::vector<TextPart> splitLinks(const QString& text) {
    std::vector<TextPart> parts;
    // Every address holds "://": a text without it is one plain part, without the pattern.
    if (!text.contains(QLatin1String("://"))) {
        if (!text.isEmpty()) parts.push_back({text, false});
        return parts;
    }
    qsizetype last = 0;
    auto it = linkPattern().globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        if (match.capturedStart() > last) parts.push_back({text.mid(last, match.capturedStart() - last), false});
        parts.push_back({match.captured(0), true});
        last = match.capturedEnd();
    }
    if (last < text.size()) parts.push_back({text.mid(last), false});
    return parts;
}

}  // namespace vontu

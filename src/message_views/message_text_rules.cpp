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

bool looksLikeMarkdown(const QString& text) { return markdownHintPattern().match(text).hasMatch(); }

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

// The highlighter's own loop against the library's SourceHighlighter, which it stands in for:
// over every language file installed, the same code must come out as the same spans.

#include "message_views/code_highlight.h"

#include <QStringList>

#include <gtest/gtest.h>
#include <srchilite/formatter.h>
#include <srchilite/formattermanager.h>
#include <srchilite/formatterparams.h>
#include <srchilite/instances.h>
#include <srchilite/langdefmanager.h>
#include <srchilite/langmap.h>
#include <srchilite/settings.h>
#include <srchilite/sourcehighlighter.h>

#include <map>
#include <memory>
#include <random>

namespace vontu {

void PrintTo(const HighlightSpan& span, std::ostream* os) {
    *os << span.line << ':' << span.start << '+' << span.length << ' ' << span.cls.toStdString();
}

namespace {

struct LineCursor {
    std::string line;
    int lineNo = 0;
    std::vector<HighlightSpan> spans;
};

// Records what SourceHighlighter reports, as spans: UTF-16 places, "root" left out, touching
// pieces of one class joined.
class RecordingFormatter final : public srchilite::Formatter {
public:
    RecordingFormatter(const std::string& element, std::shared_ptr<LineCursor> cursor)
        : _cls(highlightClassOf(QString::fromStdString(element))), _cursor(std::move(cursor)) {}

    void format(const std::string& s, const srchilite::FormatterParams* params) override {
        if (s.empty() || params == nullptr || params->start < 0 || _cls == QStringLiteral("root")) return;
        const std::string& line = _cursor->line;
        const int start = int(QString::fromUtf8(line.data(), qsizetype(params->start)).size());
        const int length = int(QString::fromUtf8(s.data(), qsizetype(s.size())).size());
        auto& spans = _cursor->spans;
        if (!spans.empty() && spans.back().line == _cursor->lineNo && spans.back().cls == _cls &&
            spans.back().start + spans.back().length == start) {
            spans.back().length += length;
            return;
        }
        spans.push_back({_cursor->lineNo, start, length, _cls});
    }

private:
    QString _cls;
    std::shared_ptr<LineCursor> _cursor;
};

std::vector<HighlightSpan> librarySpans(const std::string& file, const QString& code) {
    auto state = srchilite::Instances::getLangDefManager()->getHighlightState(srchilite::Settings::retrieveDataDir(), file);
    srchilite::SourceHighlighter highlighter(state);
    highlighter.setOptimize(false);
    auto cursor = std::make_shared<LineCursor>();
    srchilite::FormatterManager manager(srchilite::FormatterPtr(new RecordingFormatter("normal", cursor)));
    for (const char* element : {"keyword", "comment", "string", "number", "variable", "tag", "type", "classname", "usertype",
                                "function", "preproc", "attribute", "property"})
        manager.addFormatter(element, srchilite::FormatterPtr(new RecordingFormatter(element, cursor)));
    highlighter.setFormatterManager(&manager);
    srchilite::FormatterParams params;
    highlighter.setFormatterParams(&params);
    const QStringList lines = code.split(QLatin1Char('\n'));
    for (int lineNo = 0; lineNo < lines.size(); ++lineNo) {
        cursor->lineNo = lineNo;
        cursor->line = lines.at(lineNo).toStdString();
        params.start = 0;
        highlighter.highlightParagraph(cursor->line);
    }
    return std::move(cursor->spans);
}

// Pieces that open and close the states of many languages (strings, comments, here-documents,
// tags, nested brackets), escapes, and text in other scripts, joined at random into lines.
const char* const kPieces[] = {
    "\"", "'", "'''", "\"\"\"", "`", "\\", "\\\"", "/*", "*/", "//", "#", "--", "<!--", "-->", "<", ">", "</", "/>",
    "{", "}", "(", ")", "[", "]", "$", "${", "@", "%", "=", ";", ":", ",", ".", "+", "-", "*", "/", "?", "!", "&",
    "|", "^", "~", "<<EOF", "EOF", "<?php", "?>", "<%", "%>", "(*", "*)", "{-", "-}", "=begin", "=end", "\"\"",
    "if", "else", "for", "while", "return", "class", "def", "function", "int", "void", "struct", "begin", "end",
    "import", "from", "include", "define", "#include", "#define", "let", "var", "const", "public", "static",
    "SELECT", "select", "true", "null", "nil", "self", "this", "0", "42", "3.14", "0x1F", "1e10", "value_1",
    "compute", "x", "Name", "_y", "a.b", "f(", " ", " ", " ", "  ", "\t", "\r", "\f", "\v", "中文", "é", "😀", "é\"", "r\"",
    "u'", "@@",
};

QString randomCode(std::mt19937& random) {
    std::uniform_int_distribution<int> lines(1, 12);
    std::uniform_int_distribution<int> pieces(0, 14);
    std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1);
    QString code;
    const int count = lines(random);
    for (int l = 0; l < count; ++l) {
        if (l > 0) code += QLatin1Char('\n');
        const int n = pieces(random);
        for (int p = 0; p < n; ++p) code += QString::fromUtf8(kPieces[piece(random)]);
    }
    return code;
}

// Code as people write it, run through every language file as well.
const char* const kWritten[] = {
    "#include <stdio.h>\n/* a\n   block */\nint main(int argc, char** argv) {\n    printf(\"%d\\n\", argc); // n\n    return 0;\n}",
    "def f(x):\n    \"\"\"Doc\n    more\"\"\"\n    return x + 1  # one\n\nclass A(object):\n    pass",
    "<html>\n<!-- note\n-->\n<body class=\"x\" id='y'>text &amp; more</body>\n</html>",
    "SELECT a, b FROM t WHERE c = 'x''y' -- c\n  AND d > 3;",
    "#!/bin/sh\nfor f in *.txt; do\n  echo \"$f ${f%.txt}\" # say\ndone\ncat <<EOF\nhere $x\nEOF",
    "{\"a\": [1, 2.5, true, null], \"b\": {\"c\": \"d\\\"e\"}}",
    "fn main() {\n    let s = \"中文\";\n    println!(\"{}\", s);\n}",
    "sub x { my $y = shift; $y =~ s/a/b/g; return $y; }\n=pod\ntext\n=cut\n1;",
};

// Every language file gives, for random code and for written code, the spans that the library's
// own SourceHighlighter gives: the loop takes the same rule at every place and enters and leaves
// the same states, across lines too.
TEST(CodeHighlight, SameSpansAsTheLibrarysHighlighterInEveryLanguage) {
    auto& highlighter = CodeHighlighter::instance();
    ASSERT_TRUE(highlighter.knowsLanguage(QStringLiteral("python")));
    // One language name for each language file.
    std::map<std::string, std::string> languageOfFile;
    srchilite::LangMap* map = srchilite::Instances::getLangMap();
    map->open();
    for (auto it = map->begin(); it != map->end(); ++it) languageOfFile.emplace(it->second, it->first);
    ASSERT_GT(languageOfFile.size(), 50u);

    std::mt19937 random(20261218);
    int blocks = 0;
    for (const auto& [file, language] : languageOfFile) {
        QStringList codes;
        for (const char* written : kWritten) codes << QString::fromUtf8(written);
        for (int b = 0; b < 24; ++b) codes << randomCode(random);
        for (const QString& code : codes) {
            std::vector<HighlightSpan> expected;
            try {
                expected = librarySpans(file, code);
            } catch (const std::exception&) {
                // A language file the library cannot load is drawn plain by the highlighter.
                EXPECT_TRUE(highlighter.highlightNow(QString::fromStdString(language), code)->empty()) << file;
                break;
            }
            highlighter.clearCache();
            const HighlightSpans spans = highlighter.highlightNow(QString::fromStdString(language), code);
            ASSERT_TRUE(spans);
            ASSERT_EQ(*spans, expected) << file << " (" << language << "):\n" << code.toStdString();
            ++blocks;
        }
    }
    EXPECT_GT(blocks, 1000);
}

}  // namespace
}  // namespace vontu

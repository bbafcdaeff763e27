// The code-highlight module: the only code of the program that calls GNU source-highlight.

#include "message_views/code_highlight_module.h"
#include "platform/program_module.h"

#include <QStringList>

#include <srchilite/formatter.h>
#include <srchilite/formattermanager.h>
#include <srchilite/formatterparams.h>
#include <srchilite/instances.h>
#include <srchilite/langdefmanager.h>
#include <srchilite/langmap.h>
#include <srchilite/settings.h>
#include <srchilite/sourcehighlighter.h>

#include <memory>

namespace vontu {

namespace {

// The line being highlighted, shared by the formatters of one run.
struct LineCursor {
    std::string line;
    int lineNo = 0;
    std::vector<HighlightSpan> spans;
};

// Records each element the highlighter reports on the current line.
class SpanFormatter final : public srchilite::Formatter {
public:
    SpanFormatter(const std::string& element, std::shared_ptr<LineCursor> cursor, QString (*classOf)(const QString&))
        : _cls(classOf(QString::fromStdString(element))), _cursor(std::move(cursor)) {}

    void format(const std::string& s, const srchilite::FormatterParams* params) override {
        if (s.empty() || params == nullptr || params->start < 0 || _cls == QStringLiteral("root")) return;
        const auto byteStart = static_cast<size_t>(params->start);
        const std::string& line = _cursor->line;
        if (byteStart > line.size()) return;
        const int start = int(QString::fromUtf8(line.data(), qsizetype(byteStart)).size());
        const int length = int(QString::fromUtf8(s.data(), qsizetype(s.size())).size());
        auto& spans = _cursor->spans;
        // The language files report some tokens split up ("#" and the rest of a comment).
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

std::string languageFile(const QString& language) {
    if (language.isEmpty()) return {};
    auto* map = srchilite::Instances::getLangMap();
    std::string file = map->getMappedFileName(language.toStdString());
    if (file.empty()) file = map->getMappedFileName(language.toLower().toStdString());
    return file;
}

std::vector<HighlightSpan> highlight(const std::string& file, const QString& code, QString (*classOf)(const QString&)) {
    auto state = srchilite::Instances::getLangDefManager()->getHighlightState(
        srchilite::Settings::retrieveDataDir(), file);
    srchilite::SourceHighlighter highlighter(state);
    highlighter.setOptimize(false);
    auto cursor = std::make_shared<LineCursor>();
    srchilite::FormatterManager manager(srchilite::FormatterPtr(new SpanFormatter("normal", cursor, classOf)));
    for (const char* element : {"keyword", "comment", "string", "number", "variable", "tag", "type", "classname",
                                "usertype", "function", "preproc", "attribute", "property", "symbol", "normal"}) {
        manager.addFormatter(element, srchilite::FormatterPtr(new SpanFormatter(element, cursor, classOf)));
    }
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

void unload() {
    srchilite::Instances::unload();
}

constexpr CodeHighlightModule kTable{CodeHighlightModule::kVersion, &languageFile, &highlight, &unload};

}  // namespace

}  // namespace vontu

VONTU_MODULE_ENTRY const void* vontu_code_highlight_module() {
    return &vontu::kTable;
}

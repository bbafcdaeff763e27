#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace vontu {

// One coloured run of a code block: line, UTF-16 start and length within it, highlight class.
struct HighlightSpan {
    int line = 0;
    int start = 0;
    int length = 0;
    QString cls;
    bool operator==(const HighlightSpan& other) const {
        return line == other.line && start == other.start && length == other.length && cls == other.cls;
    }
};
using HighlightSpans = std::shared_ptr<const std::vector<HighlightSpan>>;

// A block of code as its card highlights it: the language and the code.
struct CodeText {
    QString language;
    QString code;
};
// Finds the blocks of code in a message's text; called on the highlighter's thread.
using CodeFinder = std::vector<CodeText> (*)(const QString& text);

// The class a highlighter element is drawn with: keyword, comment, string, number, variable and
// tag keep their names; type, classname and usertype are "type"; function is "title", preproc
// "meta", attribute and property "attr"; everything else (symbol, normal …) is "root".
QString highlightClassOf(const QString& element);

// Blocks with more lines than this are highlighted off the main loop and swapped in.
inline constexpr int kBackgroundHighlightLines = 200;
// Whether a block has more lines than that.
inline bool highlightsInBackground(const QString& code) { return code.count(QLatin1Char('\n')) >= kBackgroundHighlightLines; }

// The syntax highlighter. Its library keeps process-wide instances that are not thread-safe, so
// one highlighting runs at a time: a short block's on the caller's thread, a long one's, and the
// blocks of texts handed ahead, on the highlighter's own thread. Results are cached per
// (language, code). An unknown language, or none, gives no spans (plain text).
class CodeHighlighter final {
public:
    static CodeHighlighter& instance();
    ~CodeHighlighter();

    // The spans when this (language, code) was highlighted before; null otherwise.
    HighlightSpans cached(const QString& language, const QString& code) const;
    // Highlights on the caller's thread (short blocks); waits while another highlighting runs.
    HighlightSpans highlightNow(const QString& language, const QString& code);
    // Highlights on the highlighter's thread; done runs on context's thread with the spans,
    // unless context is gone by then.
    void highlightLater(const QString& language, const QString& code, QObject* context,
                        std::function<void(HighlightSpans)> done);

    // Highlights on the highlighter's thread, in the order asked, the short blocks that `find`
    // finds in the text (it runs there too). Their views, made later, take the spans from the
    // cache, or wait for the highlighting under way; a view that comes first highlights its own
    // block and the thread passes it by. Nothing is delivered.
    void highlightAhead(const QString& text, CodeFinder find);

    // Whether the highlighter knows the language (as written, else in lower case).
    bool knowsLanguage(const QString& language);

    // Forgets every highlighted block, and the texts waiting to be highlighted ahead (the
    // benchmark's first sight of every message).
    void clearCache();

private:
    CodeHighlighter();
    struct Worker;
    // Made on the thread of the first call (the main loop); finished highlights are delivered
    // through it.
    std::unique_ptr<QObject> _receiver;
    std::unique_ptr<Worker> _worker;
};

}  // namespace vontu

#include "message_views/code_highlight.h"

#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QStringList>

#include <srchilite/formatter.h>
#include <srchilite/formattermanager.h>
#include <srchilite/formatterparams.h>
#include <srchilite/instances.h>
#include <srchilite/langdefmanager.h>
#include <srchilite/langmap.h>
#include <srchilite/settings.h>
#include <srchilite/sourcehighlighter.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace vontu {

namespace {

// The spans of a long chat's code blocks: a list scrolled back through more blocks than this holds
// has every one highlighted again (a 30-line block's spans take a few kilobytes).
constexpr int kCacheLimit = 2048;

// The line being highlighted, shared by the formatters of one run.
struct LineCursor {
    std::string line;
    int lineNo = 0;
    std::vector<HighlightSpan> spans;
};

// Records each element the highlighter reports on the current line.
class SpanFormatter final : public srchilite::Formatter {
public:
    SpanFormatter(const std::string& element, std::shared_ptr<LineCursor> cursor)
        : _cls(highlightClassOf(QString::fromStdString(element))), _cursor(std::move(cursor)) {}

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

std::string langFileOf(const QString& language) {
    if (language.isEmpty()) return {};
    auto* map = srchilite::Instances::getLangMap();
    std::string file = map->getMappedFileName(language.toStdString());
    if (file.empty()) file = map->getMappedFileName(language.toLower().toStdString());
    return file;
}

std::vector<HighlightSpan> runHighlight(const QString& language, const QString& code) {
    const std::string file = langFileOf(language);
    if (file.empty()) return {};
    auto state = srchilite::Instances::getLangDefManager()->getHighlightState(
        srchilite::Settings::retrieveDataDir(), file);
    srchilite::SourceHighlighter highlighter(state);
    highlighter.setOptimize(false);
    auto cursor = std::make_shared<LineCursor>();
    srchilite::FormatterManager manager(srchilite::FormatterPtr(new SpanFormatter("normal", cursor)));
    for (const char* element : {"keyword", "comment", "string", "number", "variable", "tag", "type", "classname",
                                "usertype", "function", "preproc", "attribute", "property", "symbol", "normal"}) {
        manager.addFormatter(element, srchilite::FormatterPtr(new SpanFormatter(element, cursor)));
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

using CacheKey = std::pair<QString, QString>;

}  // namespace

QString highlightClassOf(const QString& element) {
    static const QHash<QString, QString> classes = {
        {QStringLiteral("keyword"), QStringLiteral("keyword")},
        {QStringLiteral("comment"), QStringLiteral("comment")},
        {QStringLiteral("string"), QStringLiteral("string")},
        {QStringLiteral("number"), QStringLiteral("number")},
        {QStringLiteral("variable"), QStringLiteral("variable")},
        {QStringLiteral("tag"), QStringLiteral("tag")},
        {QStringLiteral("type"), QStringLiteral("type")},
        {QStringLiteral("classname"), QStringLiteral("type")},
        {QStringLiteral("usertype"), QStringLiteral("type")},
        {QStringLiteral("function"), QStringLiteral("title")},
        {QStringLiteral("preproc"), QStringLiteral("meta")},
        {QStringLiteral("attribute"), QStringLiteral("attr")},
        {QStringLiteral("property"), QStringLiteral("attr")},
    };
    return classes.value(element, QStringLiteral("root"));
}

struct CodeHighlighter::Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    mutable std::mutex cacheMutex;
    QHash<CacheKey, HighlightSpans> cache;
    std::thread thread;

    Worker() : thread([this] { run(); }) {}
    ~Worker() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }

    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !jobs.empty(); });
                if (stopping) break;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
        srchilite::Instances::unload();
    }

    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex);
            jobs.push_back(std::move(job));
        }
        wake.notify_one();
    }

    // On the worker thread.
    HighlightSpans compute(const QString& language, const QString& code) {
        if (auto hit = lookup(language, code)) return hit;
        std::vector<HighlightSpan> spans;
        try {
            spans = runHighlight(language, code);
        } catch (...) {
            // A language file that does not load draws the code plain.
            spans.clear();
        }
        auto result = std::make_shared<const std::vector<HighlightSpan>>(std::move(spans));
        std::lock_guard lock(cacheMutex);
        if (cache.size() >= kCacheLimit) cache.clear();
        cache.insert({language, code}, result);
        return result;
    }

    HighlightSpans lookup(const QString& language, const QString& code) const {
        std::lock_guard lock(cacheMutex);
        return cache.value({language, code});
    }

    void forget() {
        std::lock_guard lock(cacheMutex);
        cache.clear();
    }
};

CodeHighlighter& CodeHighlighter::instance() {
    static CodeHighlighter highlighter;
    return highlighter;
}

CodeHighlighter::CodeHighlighter() : _receiver(std::make_unique<QObject>()), _worker(std::make_unique<Worker>()) {}
CodeHighlighter::~CodeHighlighter() = default;

void CodeHighlighter::clearCache() { _worker->forget(); }

HighlightSpans CodeHighlighter::cached(const QString& language, const QString& code) const {
    return _worker->lookup(language, code);
}

HighlightSpans CodeHighlighter::highlightNow(const QString& language, const QString& code) {
    if (auto hit = cached(language, code)) return hit;
    std::promise<HighlightSpans> promise;
    auto result = promise.get_future();
    _worker->post([this, &promise, language, code] { promise.set_value(_worker->compute(language, code)); });
    return result.get();
}

void CodeHighlighter::highlightLater(const QString& language, const QString& code, QObject* context,
                                     std::function<void(HighlightSpans)> done) {
    QPointer<QObject> guard(context);
    _worker->post([this, guard, language, code, done = std::move(done)] {
        HighlightSpans spans = _worker->compute(language, code);
        // The guard is read on the main loop only: the receiver lives as long as the process.
        QMetaObject::invokeMethod(_receiver.get(), [guard, done, spans] {
            if (guard) done(spans);
        }, Qt::QueuedConnection);
    });
}

bool CodeHighlighter::knowsLanguage(const QString& language) {
    if (language.isEmpty()) return false;
    std::promise<bool> promise;
    auto result = promise.get_future();
    _worker->post([&promise, language] {
        try {
            promise.set_value(!langFileOf(language).empty());
        } catch (...) {
            promise.set_value(false);
        }
    });
    return result.get();
}

}  // namespace vontu

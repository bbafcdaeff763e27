#include "message_views/code_highlight.h"

#include "message_views/code_highlight_module.h"
#include "platform/program_module.h"

#include <QHash>
#include <QMetaObject>
#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace vontu {

namespace {

// The spans of a long chat's code blocks: a list scrolled back through more blocks than this holds
// has every one highlighted again (a 30-line block's spans take a few kilobytes).
constexpr int kCacheLimit = 2048;

// The highlighting library is a module of its own (code_highlight_module.h), opened at the first
// highlight; without it every block is drawn plain. The library keeps process-wide instances that
// are not thread-safe: it, and these two, are used under gLibrary only.
std::mutex gLibrary;
const CodeHighlightModule* gModule = nullptr;
bool gModuleMissingReported = false;

const CodeHighlightModule* highlightModule() {
    if (gModule) return gModule;
    QString error;
    gModule = programModule<CodeHighlightModule>(&error);
    if (!gModule && !gModuleMissingReported) {
        gModuleMissingReported = true;
        std::fprintf(stderr, "[CodeHighlighter] code is drawn plain: %s\n", qPrintable(error));
    }
    return gModule;
}

std::string langFileOf(const QString& language) {
    if (language.isEmpty()) return {};
    const CodeHighlightModule* module = highlightModule();
    return module ? module->languageFile(language) : std::string();
}

std::vector<HighlightSpan> runHighlight(const QString& language, const QString& code) {
    const std::string file = langFileOf(language);
    if (file.empty()) return {};
    return highlightModule()->highlight(file, code, &highlightClassOf);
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
    // Blocks a view waits for come before the texts highlighted ahead of their views.
    std::deque<std::function<void()>> jobs;
    std::deque<std::pair<QString, CodeFinder>> ahead;
    // Counts the clearings of the cache: highlighting ahead stops at one.
    std::atomic<int> generation{0};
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
                wake.wait(lock, [this] { return stopping || !jobs.empty() || !ahead.empty(); });
                if (stopping) break;
                if (!jobs.empty()) {
                    job = std::move(jobs.front());
                    jobs.pop_front();
                } else {
                    auto [text, find] = std::move(ahead.front());
                    ahead.pop_front();
                    job = [this, text = std::move(text), find, since = generation.load()] { highlightAhead(text, find, since); };
                }
            }
            job();
        }
        std::lock_guard library(gLibrary);
        if (gModule) gModule->unload();
        gModule = nullptr;
    }

    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex);
            jobs.push_back(std::move(job));
        }
        wake.notify_one();
    }

    void postAhead(const QString& text, CodeFinder find) {
        {
            std::lock_guard lock(mutex);
            ahead.emplace_back(text, find);
        }
        wake.notify_one();
    }

    void highlightAhead(const QString& text, CodeFinder find, int since) {
        for (const CodeText& block : find(text)) {
            if (generation.load() != since) return;
            if (block.language.isEmpty() || highlightsInBackground(block.code)) continue;
            compute(block.language, block.code);
        }
    }

    // On the worker thread, or on the caller's for a short block.
    HighlightSpans compute(const QString& language, const QString& code) {
        if (auto hit = lookup(language, code)) return hit;
        std::lock_guard library(gLibrary);
        // The other thread may have highlighted it while this one waited.
        if (auto hit = lookup(language, code)) return hit;
        std::vector<HighlightSpan> spans;
        try {
            spans = runHighlight(language, code);
        } catch (...) {
            // A language file that does not load draws the code plain.
            spans.clear();
        }
        // Stored before the library is let go: a block asked for meanwhile is found there.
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
        {
            std::lock_guard lock(mutex);
            ahead.clear();
            ++generation;
        }
        // After the highlighting under way, which stores its block.
        std::lock_guard library(gLibrary);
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

// On the caller's thread: handing a short block to the worker and waiting for it cost two thread
// wake-ups a block, which on a virtual machine's idle cores took about as long as the highlight.
HighlightSpans CodeHighlighter::highlightNow(const QString& language, const QString& code) {
    return _worker->compute(language, code);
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

void CodeHighlighter::highlightAhead(const QString& text, CodeFinder find) { _worker->postAhead(text, find); }

bool CodeHighlighter::knowsLanguage(const QString& language) {
    if (language.isEmpty()) return false;
    try {
        std::lock_guard library(gLibrary);
        return !langFileOf(language).empty();
    } catch (...) {
        return false;
    }
}

}  // namespace vontu

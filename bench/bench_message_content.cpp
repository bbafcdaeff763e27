// Building and laying out 1,000 mixed message rows at 600 px, beside its anchor in the same run:
// md4c's parse with empty callbacks plus a QTextLayout of the same texts in the font the rows
// draw them in (and, for comparison with earlier runs, in the application's default font, whose
// family here is another, cheaper one to shape). Plain rows and rows with a 30-line code block are
// measured apart, warm, with their documents new and seen for the first time (their code handed
// to the highlighter's thread first, as the chat's list does, and, apart, each row highlighting
// its own); the opening of a 500-line block reports the time the main loop is held; the
// highlighter alone is timed for what the first sight of code spends in the highlighting
// library; the rows' texts are also laid out
// without their widgets, and beside a bare widget each. A second anchor lays the plain texts out
// with the formats their Markdown gives (bold, italic, list items), the floor of any rows that
// show that formatting with the toolkit's text layout. The ratios to the anchors are printed at
// the end, with the ratios of rows and anchor run in alternate passes.

#include "message_views/code_block_view.h"
#include "message_views/code_highlight.h"
#include "message_views/markdown_tree.h"
#include "message_views/markdown_view.h"
#include "message_views/message_content_readers.h"
#include "message_views/message_content_views.h"
#include "message_views/message_text_view.h"
#include "message_views/text_flow.h"
#include "message_views/text_measure.h"
#include "shell/app_text_styles.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTextLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>
#include <md4c.h>

using namespace vontu;

namespace {

constexpr int kRows = 1000;
constexpr int kWidth = 600;

QStringList plainTexts() {
    QStringList texts;
    for (int i = 0; i < kRows; ++i) {
        switch (i % 4) {
        case 0: texts << QStringLiteral("好的，明天见 %1").arg(i); break;
        case 1: texts << QStringLiteral("see https://example.com/item/%1 for details").arg(i); break;
        case 2: texts << QStringLiteral("**bold** and *italic* note %1\n\n- one\n- two").arg(i); break;
        default: texts << QStringLiteral("A longer line of chat text that wraps across the bubble width number %1").arg(i);
        }
    }
    return texts;
}

// A word of random Latin letters, of a length from shortest to longest.
QString randomWord(std::mt19937& random, int shortest, int longest) {
    std::uniform_int_distribution<int> length(shortest, longest);
    std::uniform_int_distribution<int> letter(0, 25);
    QString word;
    for (int n = length(random); n > 0; --n) word += QChar(char16_t(u'a' + letter(random)));
    return word;
}

// A character of the common CJK block.
QChar randomHan(std::mt19937& random) { return QChar(char16_t(0x4e00 + std::uniform_int_distribution<int>(0, 7999)(random))); }

// Texts of words never seen before: random Latin words, and twelve CJK characters in every second
// text. Nothing the widths of words learn from one text is met again in another.
QStringList newWordTexts() {
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> words(4, 15);
    QStringList texts;
    for (int i = 0; i < kRows; ++i) {
        QStringList t;
        for (int w = words(random); w > 0; --w) t << randomWord(random, 3, 9);
        QString text = t.join(QLatin1Char(' '));
        if (i % 2) {
            text += QLatin1Char(' ');
            for (int c = 0; c < 12; ++c) text += randomHan(random);
        }
        texts << text;
    }
    return texts;
}

// Texts of words drawn by Zipf's law, as a chat's words are, from a vocabulary of 5,000 random
// Latin words, with eight CJK characters drawn likewise from 3,000 in every second text. Each seed
// draws other texts from the same vocabulary.
QStringList zipfTexts(unsigned textSeed = 0) {
    std::mt19937 random(777);
    QStringList vocabulary;
    for (int i = 0; i < 5000; ++i) vocabulary << randomWord(random, 2, 9);
    QList<QChar> hanzi;
    for (int i = 0; i < 3000; ++i) hanzi << randomHan(random);
    const auto zipf = [](int n) {
        std::vector<double> weights;
        for (int rank = 1; rank <= n; ++rank) weights.push_back(1.0 / rank);
        return std::discrete_distribution<int>(weights.begin(), weights.end());
    };
    auto word = zipf(5000);
    auto han = zipf(3000);
    std::mt19937 textRandom(textSeed);
    std::uniform_int_distribution<int> words(3, 14);
    QStringList texts;
    for (int i = 0; i < kRows; ++i) {
        QStringList t;
        for (int w = words(textRandom); w > 0; --w) t << vocabulary[word(textRandom)];
        QString text = t.join(QLatin1Char(' '));
        if (i % 2) {
            text += QLatin1Char(' ');
            for (int c = 0; c < 8; ++c) text += hanzi[han(textRandom)];
        }
        texts << text;
    }
    return texts;
}

QStringList codeTexts() {
    QStringList texts;
    for (int i = 0; i < kRows; ++i) {
        QString code = QStringLiteral("look:\n\n```python\n");
        for (int l = 0; l < 30; ++l) code += QStringLiteral("value_%1 = compute(%2, \"s\")  # step\n").arg(l).arg(i);
        texts << code + QStringLiteral("```");
    }
    return texts;
}

int noBlock(MD_BLOCKTYPE, void*, void*) { return 0; }
int noSpan(MD_SPANTYPE, void*, void*) { return 0; }
int noText(MD_TEXTTYPE, const MD_CHAR*, MD_SIZE, void*) { return 0; }

// The font of a message's text (Markdown's body text takes the same).
QFont messageFont() { return AppTextStyles::make(16, QFont::Normal, 1.4).withInstalledFamilies().font; }

// md4c's parse with empty callbacks and a QTextLayout of each text.
class AnchorPass {
public:
    AnchorPass(const QStringList& texts, const QFont& font) : _texts(texts), _font(font) {
        for (const auto& t : texts) _utf8.push_back(t.toUtf8());
        _parser.flags = MD_DIALECT_GITHUB | MD_FLAG_NOHTML;
        _parser.enter_block = noBlock;
        _parser.leave_block = noBlock;
        _parser.enter_span = noSpan;
        _parser.leave_span = noSpan;
        _parser.text = noText;
    }
    void run() {
        for (int i = 0; i < _texts.size(); ++i) {
            md_parse(_utf8[i].constData(), MD_SIZE(_utf8[i].size()), &_parser, nullptr);
            QTextLayout layout(_texts[i], _font);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) line.setLineWidth(kWidth);
            layout.endLayout();
        }
    }

private:
    const QStringList _texts;
    const QFont _font;
    std::vector<QByteArray> _utf8;
    MD_PARSER _parser{};
};

void anchor(benchmark::State& state, const QStringList& texts, const QFont& font = messageFont()) {
    AnchorPass pass(texts, font);
    for (auto _ : state) pass.run();
}

// A bare program drawing the same Markdown with the toolkit's text layout: md4c's parse gathers
// each paragraph, heading, list item and table cell as one text with its bold, italic, code,
// link and struck-out ranges, and each is laid out in one QTextLayout with those formats, list
// items and quotes narrower by their indent. No widget, document or cache: the floor under rows
// that show the formatting, where the plain anchor shapes each text once in one font.
class FormattedAnchorPass {
public:
    FormattedAnchorPass(const QStringList& texts, const QFont& font) : _font(font) {
        for (const auto& t : texts) _utf8.push_back(t.toUtf8());
        _code.setFamilies({QStringLiteral("monospace")});
        _parser.flags = MD_DIALECT_GITHUB | MD_FLAG_NOHTML;
        _parser.enter_block = [](MD_BLOCKTYPE type, void*, void* self) { return of(self).enterBlock(type); };
        _parser.leave_block = [](MD_BLOCKTYPE type, void*, void* self) { return of(self).leaveBlock(type); };
        _parser.enter_span = [](MD_SPANTYPE type, void*, void* self) { return of(self).enterSpan(type); };
        _parser.leave_span = [](MD_SPANTYPE type, void*, void* self) { return of(self).leaveSpan(type); };
        _parser.text = [](MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* self) { return of(self).addText(type, text, size); };
    }
    void run() {
        for (const QByteArray& text : _utf8) md_parse(text.constData(), MD_SIZE(text.size()), &_parser, this);
    }

private:
    static FormattedAnchorPass& of(void* self) { return *static_cast<FormattedAnchorPass*>(self); }
    static bool holdsText(MD_BLOCKTYPE type) {
        return type == MD_BLOCK_P || type == MD_BLOCK_H || type == MD_BLOCK_LI || type == MD_BLOCK_TH || type == MD_BLOCK_TD ||
               type == MD_BLOCK_CODE;
    }
    int enterBlock(MD_BLOCKTYPE type) {
        if (type == MD_BLOCK_UL || type == MD_BLOCK_OL || type == MD_BLOCK_QUOTE) ++_depth;
        if (holdsText(type)) layOut();
        return 0;
    }
    int leaveBlock(MD_BLOCKTYPE type) {
        if (holdsText(type)) layOut();
        if (type == MD_BLOCK_UL || type == MD_BLOCK_OL || type == MD_BLOCK_QUOTE) --_depth;
        return 0;
    }
    int enterSpan(MD_SPANTYPE type) {
        _open.push_back({type, static_cast<int>(_text.size())});
        return 0;
    }
    int leaveSpan(MD_SPANTYPE type) {
        const int from = _open.back().second;
        _open.pop_back();
        QTextLayout::FormatRange range{from, static_cast<int>(_text.size()) - from, {}};
        switch (type) {
        case MD_SPAN_STRONG: range.format.setFontWeight(QFont::Bold); break;
        case MD_SPAN_EM: range.format.setFontItalic(true); break;
        case MD_SPAN_CODE: range.format.setFont(_code); break;
        case MD_SPAN_A: range.format.setFontUnderline(true); break;
        case MD_SPAN_DEL: range.format.setFontStrikeOut(true); break;
        default: return 0;
        }
        if (range.length > 0) _formats.push_back(range);
        return 0;
    }
    int addText(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size) {
        if (type == MD_TEXT_SOFTBR) _text += QLatin1Char(' ');
        else if (type == MD_TEXT_BR) _text += QChar::LineSeparator;
        else _text += QString::fromUtf8(text, static_cast<qsizetype>(size));
        return 0;
    }
    void layOut() {
        if (!_text.isEmpty()) {
            QTextLayout layout(_text, _font);
            layout.setFormats(_formats);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
                line.setLineWidth(kWidth - 24 * _depth);
            layout.endLayout();
        }
        _text.clear();
        _formats.clear();
    }

    const QFont _font;
    QFont _code;
    std::vector<QByteArray> _utf8;
    MD_PARSER _parser{};
    QString _text;
    QList<QTextLayout::FormatRange> _formats;
    std::vector<std::pair<MD_SPANTYPE, int>> _open;
    int _depth = 0;
};

void formattedAnchor(benchmark::State& state, const QStringList& texts) {
    FormattedAnchorPass pass(texts, messageFont());
    for (auto _ : state) pass.run();
}

// How much of a row's work was done before: warm, as the list builds rows again when they scroll
// back into view (the laid-out texts and the highlighter's spans come from their caches);
// documents, every message seen for the first time on this run of the program (the texts are
// filled and laid out; the spans stay cached, as they do across chats); first sight, nothing
// cached at all (the highlighter runs on every code block).
enum class Seen { warm, documents, firstSight };

// The rows made one by one, each highlighting its own code when its spans are not cached.
void buildRows(const QStringList& texts, const MessageContentContext& context) {
    for (const auto& t : texts) {
        QWidget* view = buildMessageContent({{QStringLiteral("content"), t}}, context, nullptr);
        view->setFixedWidth(kWidth);
        benchmark::DoNotOptimize(view->heightForWidth(kWidth));
        delete view;
    }
}

// As the chat's list makes them: the code of its new rows goes to the highlighter's thread, and
// the rows are made meanwhile.
void buildAll(const QStringList& texts, const MessageContentContext& context) {
    for (const auto& t : texts) highlightCodeAhead({{QStringLiteral("content"), t}});
    buildRows(texts, context);
}

// The texts of the same rows as the rows fill and lay them out (the choice of view, the text
// cache, the Markdown or linkified text, its layout at the bubble's inner width), with no widget
// around them: the rows' time less this is what their widgets cost, and this less the formatted
// anchor is what filling our texts costs over the toolkit's layout of the same formats.
void layOutTexts(const QStringList& texts, const MessageContentContext& context) {
    const QMargins pad = textBubblePadding();
    const int width = kWidth - pad.left() - pad.right();
    for (const auto& t : texts) {
        const QVariantMap message{{QStringLiteral("content"), t}};
        const ContentView view = chooseContentView(message).view;
        const QString body = messageText(message);
        // The plain texts hold no code, so every Markdown text is one flow.
        std::shared_ptr<TextFlow> flow = view == ContentView::markdown || view == ContentView::markdownForced
                                             ? markdownTextFlow(body, context.textColour(), context.own)
                                             : linkifiedTextFlow(body, context.textColour(), context.own);
        flow->setTextWidth(width);
        benchmark::DoNotOptimize(flow->size());
    }
}

// The same texts each beside a bare widget of the toolkit, made at the rows' width and deleted:
// the rows' time less this is what our views cost beyond being widgets.
void layOutTextsWithBareWidgets(const QStringList& texts, const MessageContentContext& context) {
    QStringList one(QString{});
    for (const auto& t : texts) {
        auto* widget = new QWidget;
        widget->setFixedWidth(kWidth);
        one.front() = t;
        layOutTexts(one, context);
        delete widget;
    }
}

void forget(Seen seen) {
    if (seen == Seen::warm) return;
    MessageTextCache::clear();
    clearMarkdownRenderings();
    // The widths of words known from earlier texts go as well: a pass begins knowing none.
    TextMeasure::clear();
    if (seen == Seen::firstSight) CodeHighlighter::instance().clearCache();
}

using RowsPass = void (*)(const QStringList&, const MessageContentContext&);

void build(benchmark::State& state, const QStringList& texts, Seen seen = Seen::warm, RowsPass rows = buildAll) {
    MessageContentContext context;
    // One untimed pass fills the caches the timed passes start from.
    rows(texts, context);
    for (auto _ : state) {
        if (seen != Seen::warm) {
            state.PauseTiming();
            forget(seen);
            state.ResumeTiming();
        }
        rows(texts, context);
    }
}

void BM_TextsPlainCold(benchmark::State& state) { build(state, plainTexts(), Seen::documents, layOutTexts); }

// One pass of the anchor, then one of the rows over the same texts, timed; the rows' time is
// the iteration's, and the ratio of the two is returned.
template <typename Anchor>
double timedPair(benchmark::State& state, Anchor& anchorPass, const QStringList& texts, const MessageContentContext& context,
                 RowsPass rows) {
    QElapsedTimer timer;
    timer.start();
    anchorPass.run();
    const qint64 anchorNs = timer.nsecsElapsed();
    timer.start();
    rows(texts, context);
    const qint64 rowsNs = timer.nsecsElapsed();
    state.SetIterationTime(static_cast<double>(rowsNs) / 1e9);
    return static_cast<double>(rowsNs) / static_cast<double>(anchorNs);
}

void reportRatios(benchmark::State& state, std::vector<double> ratios) {
    std::sort(ratios.begin(), ratios.end());
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    state.counters["ratio_low"] = ratios.front();
    state.counters["ratio_high"] = ratios.back();
}

// The rows (or their texts alone) and their anchor in alternate passes, the ratio taken pair by
// pair. The speed of a shared machine can change by half from one second to the next; a ratio of
// two benchmarks run seconds apart takes that in, a ratio of two passes run back to back much
// less. The time reported is the rows'; the counters are the median, lowest and highest ratio of
// the pairs.
template <typename Anchor = AnchorPass>
void paired(benchmark::State& state, const QStringList& texts, Seen seen, RowsPass rows = buildAll) {
    MessageContentContext context;
    Anchor anchorPass(texts, messageFont());
    rows(texts, context);
    anchorPass.run();
    std::vector<double> ratios;
    for (auto _ : state) {
        forget(seen);
        ratios.push_back(timedPair(state, anchorPass, texts, context, rows));
    }
    reportRatios(state, std::move(ratios));
}

void BM_AnchorPlain(benchmark::State& state) { anchor(state, plainTexts()); }
void BM_AnchorPlainAppFont(benchmark::State& state) { anchor(state, plainTexts(), QApplication::font()); }
void BM_BuildPlain(benchmark::State& state) { build(state, plainTexts()); }
void BM_BuildPlainCold(benchmark::State& state) { build(state, plainTexts(), Seen::documents); }
void BM_AnchorCode30(benchmark::State& state) { anchor(state, codeTexts()); }
void BM_BuildCode30(benchmark::State& state) { build(state, codeTexts()); }
void BM_BuildCode30Cold(benchmark::State& state) { build(state, codeTexts(), Seen::documents); }
void BM_BuildCode30FirstSight(benchmark::State& state) { build(state, codeTexts(), Seen::firstSight); }
void BM_PairedPlainCold(benchmark::State& state) { paired(state, plainTexts(), Seen::documents); }
void BM_PairedCode30FirstSight(benchmark::State& state) { paired(state, codeTexts(), Seen::firstSight); }
void BM_PairedCode30FirstSightNotAhead(benchmark::State& state) { paired(state, codeTexts(), Seen::firstSight, buildRows); }
void BM_AnchorPlainFormatted(benchmark::State& state) { formattedAnchor(state, plainTexts()); }
void BM_PairedPlainColdFormatted(benchmark::State& state) { paired<FormattedAnchorPass>(state, plainTexts(), Seen::documents); }
// The same passes with the lines of every text found by the toolkit's layout alone: what the
// widths of words gain, or cost, on each corpus.
template <typename Pass>
void toolkitOnly(benchmark::State& state, Pass pass) {
    TextMeasure::setEnabled(false);
    pass(state);
    TextMeasure::setEnabled(true);
}
void BM_PairedNewWordsCold(benchmark::State& state) { paired(state, newWordTexts(), Seen::documents); }
void BM_PairedZipfWordsCold(benchmark::State& state) { paired(state, zipfTexts(), Seen::documents); }
void BM_PairedPlainColdToolkitOnly(benchmark::State& state) { toolkitOnly(state, BM_PairedPlainCold); }
void BM_PairedNewWordsColdToolkitOnly(benchmark::State& state) { toolkitOnly(state, BM_PairedNewWordsCold); }
void BM_PairedZipfWordsColdToolkitOnly(benchmark::State& state) { toolkitOnly(state, BM_PairedZipfWordsCold); }

// A session: every pass lays out new texts of the same vocabulary, seen for the first time (no
// text cached), and the widths of words are kept from pass to pass, as they are while the program
// runs. The first pass is the start of the session, the last one forty thousand texts into it.
void BM_SessionZipfWords(benchmark::State& state) {
    MessageContentContext context;
    TextMeasure::clear();
    unsigned seed = 1;
    std::vector<double> ratios;
    for (auto _ : state) {
        const QStringList texts = zipfTexts(seed++);
        AnchorPass anchorPass(texts, messageFont());
        anchorPass.run();
        MessageTextCache::clear();
        clearMarkdownRenderings();
        ratios.push_back(timedPair(state, anchorPass, texts, context, buildAll));
    }
    state.counters["ratio_first"] = ratios.front();
    state.counters["ratio_last"] = ratios.back();
    reportRatios(state, std::move(ratios));
}
void BM_SessionZipfWordsToolkitOnly(benchmark::State& state) { toolkitOnly(state, BM_SessionZipfWords); }
void BM_PairedTextsPlainCold(benchmark::State& state) { paired(state, plainTexts(), Seen::documents, layOutTexts); }
void BM_PairedTextsBareWidgetsPlainCold(benchmark::State& state) {
    paired(state, plainTexts(), Seen::documents, layOutTextsWithBareWidgets);
}
void BM_PairedTextsPlainColdFormatted(benchmark::State& state) {
    paired<FormattedAnchorPass>(state, plainTexts(), Seen::documents, layOutTexts);
}

// The highlighter alone over the same blocks, none of them highlighted before: the part of the
// first sight spent in the highlighting library.
void BM_HighlightCode30(benchmark::State& state) {
    QStringList blocks;
    for (const QString& text : codeTexts()) {
        const qsizetype from = text.indexOf(QLatin1Char('\n'), text.indexOf(QStringLiteral("```"))) + 1;
        blocks << text.mid(from, text.lastIndexOf(QStringLiteral("```")) - from);
    }
    CodeHighlighter& highlighter = CodeHighlighter::instance();
    // The language's definitions are loaded by the first block: not timed.
    highlighter.highlightNow(QStringLiteral("python"), blocks.front());
    for (auto _ : state) {
        state.PauseTiming();
        highlighter.clearCache();
        state.ResumeTiming();
        for (const QString& code : blocks) benchmark::DoNotOptimize(highlighter.highlightNow(QStringLiteral("python"), code));
    }
}

// The main loop's hold while a 500-line block opens: it shows plain at once (open_ms: built and
// measured), and takes its colours when the highlighter's thread answers (swap_ms: the longest
// pass of the loop until they all lie over it, the block measured again at the end).
struct BlockHolds {
    double openMs = 0;
    double swapMs = 0;
    bool coloured = false;
};

BlockHolds openLongBlock(const MessageContentContext& context, int round) {
    QString code = QStringLiteral("```python\n");
    for (int l = 0; l < 500; ++l) code += QStringLiteral("v%1_%2 = f(%1)  # x\n").arg(l).arg(round);
    code += QStringLiteral("```");
    BlockHolds holds;
    QElapsedTimer timer;
    timer.start();
    QWidget* view = buildMessageContent({{QStringLiteral("content"), code}}, context, nullptr);
    view->setFixedWidth(kWidth);
    view->heightForWidth(kWidth);
    holds.openMs = timer.nsecsElapsed() / 1e6;

    auto* block = view->findChild<CodeBlockView*>();
    holds.coloured = block == nullptr || block->spans() != nullptr;
    if (block != nullptr) QObject::connect(block, &CodeBlockView::highlighted, [&] { holds.coloured = true; });
    QElapsedTimer waited;
    waited.start();
    while (!holds.coloured && waited.elapsed() < 20000) {
        timer.restart();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (holds.coloured) view->heightForWidth(kWidth);
        holds.swapMs = std::max(holds.swapMs, timer.nsecsElapsed() / 1e6);
    }
    delete view;
    return holds;
}

void BM_Open500LineBlock(benchmark::State& state) {
    MessageContentContext context;
    // The first block of the run also loads the fonts and the highlighter's language: not timed.
    openLongBlock(context, -1);
    int round = 0;
    double worstOpenMs = 0;
    double worstSwapMs = 0;
    for (auto _ : state) {
        const BlockHolds holds = openLongBlock(context, round++);
        if (!holds.coloured) state.SkipWithError("the block was never coloured");
        worstOpenMs = std::max(worstOpenMs, holds.openMs);
        worstSwapMs = std::max(worstSwapMs, holds.swapMs);
    }
    state.counters["open_ms"] = worstOpenMs;
    state.counters["swap_ms"] = worstSwapMs;
}

}  // namespace

BENCHMARK(BM_AnchorPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchorPlainAppFont)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchorPlainFormatted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildPlainCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextsPlainCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchorCode30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildCode30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildCode30Cold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildCode30FirstSight)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HighlightCode30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairedPlainCold)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
BENCHMARK(BM_PairedCode30FirstSight)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_PairedCode30FirstSightNotAhead)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_PairedPlainColdFormatted)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
BENCHMARK(BM_PairedPlainColdToolkitOnly)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
BENCHMARK(BM_PairedNewWordsCold)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
BENCHMARK(BM_PairedNewWordsColdToolkitOnly)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
BENCHMARK(BM_PairedZipfWordsCold)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
BENCHMARK(BM_PairedZipfWordsColdToolkitOnly)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
BENCHMARK(BM_SessionZipfWords)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
BENCHMARK(BM_SessionZipfWordsToolkitOnly)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
BENCHMARK(BM_PairedTextsPlainCold)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
BENCHMARK(BM_PairedTextsBareWidgetsPlainCold)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
BENCHMARK(BM_PairedTextsPlainColdFormatted)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
BENCHMARK(BM_Open500LineBlock)->Unit(benchmark::kMillisecond)->Iterations(10);

// The console's table, and the time of each row kept for the ratios printed at the end (the
// median when repeated).
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            _times[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
            if (auto it = run.counters.find("ratio_median"); it != run.counters.end())
                _paired[run.run_name.function_name] = {it->second.value, run.counters.at("ratio_low").value,
                                                       run.counters.at("ratio_high").value};
            if (auto it = run.counters.find("ratio_first"); it != run.counters.end())
                _session[run.run_name.function_name] = {it->second.value, run.counters.at("ratio_last").value};
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatios() const {
        const auto median = [this](const std::string& name) {
            auto it = _times.find(name);
            if (it == _times.end() || it->second.empty()) return 0.0;
            std::vector<double> v = it->second;
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        const auto line = [&](const char* what, const std::string& rows, const std::string& anchorName) {
            const double r = median(rows);
            const double a = median(anchorName);
            if (r > 0 && a > 0) std::printf("%s: %.2f ms against %.2f ms, ratio %.2f\n", what, r, a, r / a);
        };
        line("plain rows seen for the first time", "BM_BuildPlainCold", "BM_AnchorPlain");
        line("plain rows seen for the first time, anchor in the default font", "BM_BuildPlainCold", "BM_AnchorPlainAppFont");
        line("plain rows seen for the first time, against the formatted anchor", "BM_BuildPlainCold", "BM_AnchorPlainFormatted");
        line("the formatted anchor against the plain one", "BM_AnchorPlainFormatted", "BM_AnchorPlain");
        line("plain rows' texts without their widgets, seen for the first time", "BM_TextsPlainCold", "BM_AnchorPlain");
        line("the same, against the formatted anchor", "BM_TextsPlainCold", "BM_AnchorPlainFormatted");
        line("plain rows seen for the first time, against their texts without widgets", "BM_BuildPlainCold", "BM_TextsPlainCold");
        line("plain rows, warm", "BM_BuildPlain", "BM_AnchorPlain");
        line("30-line code seen for the first time", "BM_BuildCode30FirstSight", "BM_AnchorCode30");
        line("30-line code, documents new and colours cached", "BM_BuildCode30Cold", "BM_AnchorCode30");
        line("30-line code, the highlighter alone", "BM_HighlightCode30", "BM_AnchorCode30");
        line("30-line code, warm", "BM_BuildCode30", "BM_AnchorCode30");
        const auto pairedLine = [this](const char* what, const std::string& name) {
            auto it = _paired.find(name);
            if (it != _paired.end())
                std::printf("%s, against the anchor pass by pass: ratio %.2f (pairs from %.2f to %.2f)\n", what, it->second[0],
                            it->second[1], it->second[2]);
        };
        pairedLine("plain rows seen for the first time", "BM_PairedPlainCold");
        pairedLine("30-line code seen for the first time", "BM_PairedCode30FirstSight");
        pairedLine("30-line code seen for the first time, each row highlighting its own", "BM_PairedCode30FirstSightNotAhead");
        pairedLine("plain rows seen for the first time, the anchor formatted", "BM_PairedPlainColdFormatted");
        pairedLine("plain rows' texts without their widgets", "BM_PairedTextsPlainCold");
        pairedLine("plain rows' texts without their widgets, the anchor formatted", "BM_PairedTextsPlainColdFormatted");
        pairedLine("plain rows' texts, each beside a bare widget", "BM_PairedTextsBareWidgetsPlainCold");
        pairedLine("plain rows seen for the first time, lines by the toolkit's layout alone", "BM_PairedPlainColdToolkitOnly");
        pairedLine("rows of words never seen before", "BM_PairedNewWordsCold");
        pairedLine("rows of words never seen before, lines by the toolkit's layout alone", "BM_PairedNewWordsColdToolkitOnly");
        pairedLine("rows of words drawn by Zipf's law, seen for the first time", "BM_PairedZipfWordsCold");
        pairedLine("rows of words drawn by Zipf's law, lines by the toolkit's layout alone", "BM_PairedZipfWordsColdToolkitOnly");
        const auto sessionLine = [&](const char* what, const std::string& name) {
            pairedLine(what, name);
            if (auto it = _session.find(name); it != _session.end())
                std::printf("  first pass %.2f, last pass %.2f\n", it->second[0], it->second[1]);
        };
        sessionLine("a session of rows of words drawn by Zipf's law, new texts every pass", "BM_SessionZipfWords");
        sessionLine("the same session, lines by the toolkit's layout alone", "BM_SessionZipfWordsToolkitOnly");
    }

private:
    std::map<std::string, std::vector<double>> _times;
    std::map<std::string, std::array<double, 3>> _paired;
    std::map<std::string, std::array<double, 2>> _session;
};

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}

#include "message_views/text_measure.h"
#include "shell/app_text_styles.h"

#include <QTextLayout>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vontu {
namespace {

QFont messageFont() { return AppTextStyles::make(16, QFont::Normal, 1.4).withInstalledFamilies().font; }

struct Span {
    int start;
    int length;
    bool bold;
    bool italic;
};

QTextCharFormat formatOf(const Span& span) {
    QTextCharFormat format;
    if (span.bold) format.setFontWeight(QFont::Bold);
    if (span.italic) format.setFontItalic(true);
    return format;
}

// QTextLayout with the text and these formats, laid out as message text is at this width.
std::unique_ptr<QTextLayout> layoutOf(const QString& text, const std::vector<Span>& spans, const QFont& font, qreal width) {
    auto layout = std::make_unique<QTextLayout>(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    QList<QTextLayout::FormatRange> formats;
    for (const Span& span : spans) formats.append({span.start, span.length, formatOf(span)});
    layout->setFormats(formats);
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(width);
    }
    layout->endLayout();
    return layout;
}

// The lines QTextLayout gives the text with these formats.
std::vector<TextMeasure::Line> laidOut(const QString& text, const std::vector<Span>& spans, const QFont& font, qreal width) {
    const auto layout = layoutOf(text, spans, font, width);
    std::vector<TextMeasure::Line> lines;
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        lines.push_back({line.textStart(), line.textLength(), line.naturalTextWidth(), line.ascent(), line.descent(), line.leading()});
    }
    return lines;
}

// The runs TextMeasure takes for the same text: the spans in their fonts, the rest in the font.
std::vector<TextMeasure::Run> runsOf(const QString& text, const std::vector<Span>& spans, const QFont& font) {
    std::vector<TextMeasure::Run> runs;
    int at = 0;
    for (const Span& span : spans) {
        if (span.start > at) runs.push_back({at, span.start - at, TextMeasure::fontId(font)});
        runs.push_back({span.start, span.length, TextMeasure::fontId(formatOf(span).font().resolve(font))});
        at = span.start + span.length;
    }
    if (at < text.size()) runs.push_back({at, int(text.size()) - at, TextMeasure::fontId(font)});
    return runs;
}

// Where the measure answers, its lines are the layout's: the same breaks, the same line heights
// and, on the last line, the same natural width to the 64th of a pixel (a bubble is as wide as
// its text), kerning across the pieces and the last glyph's overhang included.
TEST(TextMeasureTest, LinesAreTheLayoutsWhereverItAnswers) {
    const struct {
        const char* name;
        QString text;
        std::vector<Span> spans;
    } cases[] = {
        {"short CJK", QStringLiteral("好的，明天见 12"), {}},
        {"link", QStringLiteral("see https://example.com/item/42 for details"), {}},
        {"long line", QStringLiteral("A longer line of chat text that wraps across the bubble width number 7"), {}},
        {"mixed scripts", QStringLiteral("今天我们去 Shanghai 的 office 开会，记得带上 laptop 和 charger。然后一起吃晚饭"), {}},
        {"emoji", QStringLiteral("午饭 🍜 吃什么？👍👍 好的 🎉 then we go"), {}},
        {"no-break space", QStringLiteral("price: 100\u00A0USD total amount due today, please pay soon"), {}},
        {"spaces", QStringLiteral("word  word   word    end   "), {}},
        {"punctuation", QStringLiteral("Hello, world! (test) [x] {y} — ok… “quoted” ‘single’ a/b/c/d"), {}},
        {"numbers", QStringLiteral("3.14159 2,718 1/2 50% $100 #tag @name 2026-12-18 12:30"), {}},
        {"kana", QStringLiteral("こんにちは、世界。カタカナとひらがなを混ぜた文章です。"), {}},
        {"hangul", QStringLiteral("안녕하세요 세계 여러분 반갑습니다 오늘도 좋은 하루"), {}},
        {"kerned slashes", QStringLiteral("arf/arf/arf/Tf/To/AV/WA/ff/ff/ff"), {}},
        {"bold and italic", QStringLiteral("bold and italic note 7 with more words after them"), {{0, 4, true, false}, {9, 6, false, true}}},
        {"bold CJK", QStringLiteral("重要：明天上午十点开会，请准时参加"), {{0, 3, true, false}}},
    };
    const QFont font = messageFont();
    // The words are learnt from the text's layout on one line and wrapped at 150 px; or, for a
    // text that differs from one already learnt by a word, the new word is shaped alone.
    const qreal learntAt[] = {10000, 150};
    int answered = 0;
    int all = 0;
    for (const auto& c : cases) {
        const std::vector<Span>& spans = c.spans;
        const auto runs = runsOf(c.text, spans, font);
        for (const qreal at : learntAt) {
            TextMeasure::clear();
            TextMeasure::learn(c.text, runs, *layoutOf(c.text, spans, font, at));
            for (int width = 30; width <= 620; width += 7) {
                ++all;
                const auto measured = TextMeasure::lines(c.text, runs, width);
                if (!measured) continue;
                ++answered;
                const auto expected = laidOut(c.text, spans, font, width);
                ASSERT_EQ(measured->size(), expected.size()) << c.name << " at " << width << ", learnt at " << at;
                for (size_t i = 0; i < expected.size(); ++i) {
                    const auto& m = (*measured)[i];
                    const auto& e = expected[i];
                    const auto where = [&] { return std::string(c.name) + " at " + std::to_string(width) + ", learnt at " +
                                                    std::to_string(int(at)) + ", line " + std::to_string(i); };
                    EXPECT_EQ(m.start, e.start) << where();
                    EXPECT_EQ(m.length, e.length) << where();
                    // The views read the natural width of unwrapped text only (how wide a bubble
                    // needs to be); a wrapped line's takes its last glyph's overhang or not by a
                    // rule of the layout's own.
                    if (i + 1 == expected.size()) {
                        EXPECT_DOUBLE_EQ(m.naturalWidth, e.naturalWidth) << where();
                    }
                    EXPECT_DOUBLE_EQ(m.ascent + m.leading, e.ascent + e.leading) << where();
                    EXPECT_DOUBLE_EQ(m.descent, e.descent) << where();
                }
            }
        }
    }
    // Most widths are answered: only breaks within a pixel of the edge, words wider than the
    // line and what the rule does not model (Hangul) are left to the layout.
    EXPECT_GT(answered, all * 3 / 4) << answered << " of " << all;
}

// A text whose words are known but for a few has those shaped alone, kerning with their
// neighbours included, and comes out as its layout; one of many new words is laid out by the
// toolkit first.
TEST(TextMeasureTest, ShapesAFewNewWordsAlone) {
    const QFont font = messageFont();
    const int id = TextMeasure::fontId(font);
    const QString learnt = QStringLiteral("the quick brown fox jumps over the lazy dog at 12:30 today");
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"a new word", QStringLiteral("the quick brown cat jumps over the lazy dog at 12:30 today")},
        {"a new number", QStringLiteral("the quick brown fox jumps over the lazy dog at 19:45 today")},
        {"new kerning pairs", QStringLiteral("the quick brown fox jumps over the lazy dog at 12:30 today/AV")},
        {"the words in another order", QStringLiteral("today at 12:30 the lazy dog jumps over the quick brown fox")},
        {"a new CJK character", QStringLiteral("the quick brown fox jumps over the lazy dog at 12:30 好")},
        {"a new Cyrillic word", QStringLiteral("the quick brown fox jumps over the lazy dog at 12:30 сегодня")},
        {"a new word in quotes", QStringLiteral("the quick brown fox jumps over the lazy dog at 12:30 “Tomorrow”")},
    };
    for (const auto& c : cases) {
        TextMeasure::clear();
        TextMeasure::learn(learnt, {{0, int(learnt.size()), id}}, *layoutOf(learnt, {}, font, 10000));
        const std::vector<TextMeasure::Run> runs{{0, int(c.text.size()), id}};
        for (int width = 60; width <= 620; width += 40) {
            const auto measured = TextMeasure::lines(c.text, runs, width);
            if (!measured) continue;
            const auto expected = laidOut(c.text, {}, font, width);
            ASSERT_EQ(measured->size(), expected.size()) << c.name << " at " << width;
            for (size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ((*measured)[i].length, expected[i].length) << c.name << " at " << width << ", line " << i;
            }
            EXPECT_DOUBLE_EQ(measured->back().naturalWidth, expected.back().naturalWidth) << c.name << " at " << width;
        }
        EXPECT_TRUE(TextMeasure::lines(c.text, runs, 10000)) << c.name;
    }
}

// Many new words at once: the text is left to the layout and nothing is shaped. Its layout is
// worth learning from once its words have come twice before, and then they are measured.
TEST(TextMeasureTest, LearnsTheWordsOfATextThatComesAgain) {
    const QFont font = messageFont();
    const int id = TextMeasure::fontId(font);
    TextMeasure::clear();
    const QString text = QStringLiteral("entirely different sentence made of several unseen words");
    const std::vector<TextMeasure::Run> runs{{0, int(text.size()), id}};
    for (int seen = 0; seen < 2; ++seen) {
        bool learnable = true;
        EXPECT_FALSE(TextMeasure::lines(text, runs, 600, &learnable));
        EXPECT_FALSE(learnable) << "seen " << seen << " times";
    }
    EXPECT_EQ(TextMeasure::size(), 0);
    bool learnable = false;
    EXPECT_FALSE(TextMeasure::lines(text, runs, 600, &learnable));
    EXPECT_TRUE(learnable);
    EXPECT_EQ(TextMeasure::size(), 0);
    TextMeasure::learn(text, runs, *layoutOf(text, {}, font, 600));
    EXPECT_GT(TextMeasure::size(), 0);
    const auto measured = TextMeasure::lines(text, runs, 600);
    ASSERT_TRUE(measured);
    EXPECT_DOUBLE_EQ(measured->back().naturalWidth, laidOut(text, {}, font, 600).back().naturalWidth);
}

// What the word rule cannot answer is left to the layout.
TEST(TextMeasureTest, LeavesToTheLayoutWhatItCannotModel) {
    const QFont font = messageFont();
    const int id = TextMeasure::fontId(font);
    const struct {
        const char* name;
        QString text;
        qreal width;
    } cases[] = {
        {"right to left", QStringLiteral("hello שלום world"), 600},
        {"arabic", QStringLiteral("مرحبا بالعالم"), 600},
        {"tab", QStringLiteral("a\tb"), 600},
        {"line separator", QStringLiteral("a\u2028b"), 600},
        {"soft hyphen", QStringLiteral("hy\u00ADphen"), 600},
        {"embedding mark", QStringLiteral("a\u202Bb"), 600},
        {"devanagari", QStringLiteral("नमस्ते दुनिया"), 600},
        {"thai", QStringLiteral("สวัสดีชาวโลก"), 600},
        {"word wider than the line", QStringLiteral("https://example.com/averyveryverylongwordwithoutanybreak"), 60},
        {"empty", QString(), 600},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(TextMeasure::lines(c.text, {{0, int(c.text.size()), id}}, c.width)) << c.name;
    }
    // Runs that leave a gap or name no known font.
    const QString text = QStringLiteral("words");
    EXPECT_FALSE(TextMeasure::lines(text, {{0, 3, id}}, 600));
    EXPECT_FALSE(TextMeasure::lines(text, {{0, int(text.size()), 1 << 20}}, 600));
    EXPECT_TRUE(TextMeasure::lines(text, {{0, int(text.size()), id}}, 600));
}

// The words known are kept across texts and forgotten on demand.
TEST(TextMeasureTest, KeepsTheWordsItHasLearnt) {
    const QFont font = messageFont();
    const int id = TextMeasure::fontId(font);
    TextMeasure::clear();
    EXPECT_EQ(TextMeasure::size(), 0);
    const QString text = QStringLiteral("one two one two");
    TextMeasure::learn(text, {{0, int(text.size()), id}}, *layoutOf(text, {}, font, 600));
    const int known = TextMeasure::size();
    EXPECT_GT(known, 0);
    ASSERT_TRUE(TextMeasure::lines(text, {{0, int(text.size()), id}}, 600));
    ASSERT_TRUE(TextMeasure::lines(QStringLiteral("two one two"), {{0, 11, id}}, 600));
    EXPECT_EQ(TextMeasure::size(), known);
    TextMeasure::clear();
    EXPECT_EQ(TextMeasure::size(), 0);
}

}  // namespace
}  // namespace vontu

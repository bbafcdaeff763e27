#include "message_views/text_measure.h"

#include "message_views/process_cache.h"

#include <QFontMetricsF>
#include <QHash>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <deque>

namespace vontu {

namespace {

// Past this many words and pairs known (a few megabytes), all are forgotten and measured again
// as they come.
constexpr int kMostWords = 20000;
// A break that would be decided this close to the line's edge is left to the layout: there the
// overhang of a line's last glyph and kerning across a space, which the words' widths leave out,
// can decide it.
constexpr qreal kBreakEdge = 1;
// A text with more pieces or pairs not known than this is left to the layout, which shapes it at
// once more cheaply than its pieces one by one; its pieces can then be learnt from that layout.
constexpr int kShapedPerText = 3;
// A text with more words not known than this is left to the layout without being cut into pieces.
constexpr int kNewWordsMeasured = 1;
// The bits of each filter of words (128 KiB).
constexpr quint64 kFilterBits = quint64(1) << 20;
// The width a word is shaped in.
constexpr qreal kShapingWidth = 1e7;

struct Word {
    qreal advance = 0;
    // How far the last glyph reaches past its advance (a line ending with it is that much wider).
    qreal overhang = 0;
    qreal ascent = 0;
    qreal descent = 0;
    qreal leading = 0;
};

// The metrics of a line as QTextLine gathers them from the runs it holds.
struct Metrics {
    qreal ascent = 0;
    qreal descent = 0;
    qreal leading = 0;
    void add(qreal otherAscent, qreal otherDescent, qreal otherLeading) {
        const qreal top = std::max(ascent + leading, otherAscent + otherLeading);
        ascent = std::max(ascent, otherAscent);
        descent = std::max(descent, otherDescent);
        leading = top - ascent;
    }
    void add(const Word& word) { add(word.ascent, word.descent, word.leading); }
    void add(const Metrics& other) { add(other.ascent, other.descent, other.leading); }
    bool operator==(const Metrics&) const = default;
};

struct FontWords {
    QFont font;
    // Pieces shaped alone, by their text.
    QHash<QString, Word> alone;
    // Pieces as a text's layout placed them, kerning with the character after them included: by
    // the hash of their text and that character (none at the end of a run).
    QHash<quint64, Word> inContext;
    // The metrics of a line of this font in the scripts the font's own face covers; and, by
    // script, whether a script's lines have them.
    std::optional<Metrics> own;
    QHash<int, bool> ownScripts;
    std::optional<QFontMetricsF> metrics;
};

struct Words {
    // By font number (a deque: entries are referred to while more are added).
    std::deque<FontWords> fonts;
    // Kerning between two characters of one font, which shaping them apart leaves out: by font
    // number and both characters.
    QHash<quint64, qreal> pairs;
    // Filters of one bit for each word (by its hash, see wordsOf): the words whose pieces are
    // known, and those seen once and twice in texts that were not measured. A text with more than
    // one word not known goes to the layout without being cut into pieces, and it is learnt from
    // its layout only when most of its new words have been seen twice before: words that come once
    // or twice cost no learning. A bit set by another word's hash costs a text cut in vain or a
    // learning too early, never a wrong width.
    std::vector<quint64> knownWords;
    std::vector<quint64> seenWords;
    std::vector<quint64> seenTwice;
    bool enabled = true;
    int count = 0;
    void clear() {
        fonts.clear();
        forgetWords();
    }
    void forgetWords() {
        for (FontWords& font : fonts) {
            font.alone.clear();
            font.inContext.clear();
        }
        pairs.clear();
        std::fill(knownWords.begin(), knownWords.end(), 0);
        std::fill(seenWords.begin(), seenWords.end(), 0);
        std::fill(seenTwice.begin(), seenTwice.end(), 0);
        count = 0;
    }
    static bool test(const std::vector<quint64>& bits, quint64 hash) {
        if (bits.empty()) return false;
        const quint64 bit = hash & (kFilterBits - 1);
        return (bits[bit / 64] & (quint64(1) << (bit % 64))) != 0;
    }
    static void set(std::vector<quint64>& bits, quint64 hash) {
        if (bits.empty()) bits.resize(kFilterBits / 64);
        const quint64 bit = hash & (kFilterBits - 1);
        bits[bit / 64] |= quint64(1) << (bit % 64);
    }
};

Words& words() { return processCache<struct TextMeasureWords, Words>(); }

// Scripts whose line breaking is the word rule's and whose characters the font's face or its
// fallbacks draw in line with each other; any other is left to the layout.
bool isModelledScript(QChar::Script script) {
    switch (script) {
    case QChar::Script_Common:
    case QChar::Script_Inherited:
    case QChar::Script_Latin:
    case QChar::Script_Greek:
    case QChar::Script_Cyrillic:
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Bopomofo: return true;
    default: return false;
    }
}

char32_t codePointAt(const QString& text, qsizetype& i) {
    const char16_t u = text.at(i).unicode();
    if (QChar::isHighSurrogate(u) && i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode()))
        return QChar::surrogateToUcs4(u, text.at(++i).unicode());
    return u;
}

// Characters the word rule does not model: controls, tabs, soft hyphens, line and paragraph
// separators, objects, Hangul (its lines break between words only, by a rule of the layout's
// own), right-to-left text and embedding marks, and scripts not modelled.
bool needsLayout(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (u < 0x20 || u == 0x7f || u == 0xad) return true;
        if (u < 0x370) continue;
        if (u == 0x2028 || u == 0x2029 || u == 0xfffc) return true;
        const char32_t c = codePointAt(text, i);
        if (!isModelledScript(QChar::script(c))) return true;
        switch (QChar::direction(c)) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirAN:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirPDF:
        case QChar::DirRLI:
        case QChar::DirLRI:
        case QChar::DirFSI:
        case QChar::DirPDI: return true;
        default: break;
        }
    }
    return false;
}

// A space the layout may break after (a no-break space is part of its word).
bool isBreakableSpace(QChar ch) { return ch.category() == QChar::Separator_Space && ch.decompositionTag() != QChar::NoBreak; }

Word shape(const QFont& font, const QString& text) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(kShapingWidth);
    layout.endLayout();
    const qreal advance = line.horizontalAdvance();
    return Word{advance, std::max<qreal>(0, line.naturalTextWidth() - advance), line.ascent(), line.descent(), line.leading()};
}

Metrics metricsOf(const Word& word) { return Metrics{word.ascent, word.descent, word.leading}; }

// The metrics of a line in the font's own face.
const Metrics& ownMetrics(FontWords& font) {
    if (!font.own) font.own = metricsOf(shape(font.font, QStringLiteral("x")));
    return *font.own;
}

// Whether the script of this character is drawn in lines of the font's own metrics.
bool hasOwnMetrics(FontWords& font, char32_t c) {
    const QChar::Script script = QChar::script(c);
    if (script == QChar::Script_Common || script == QChar::Script_Inherited || script == QChar::Script_Latin) return true;
    auto it = font.ownScripts.constFind(int(script));
    if (it != font.ownScripts.cend()) return *it;
    return *font.ownScripts.insert(int(script), metricsOf(shape(font.font, QString::fromUcs4(&c, 1))) == ownMetrics(font));
}

char32_t firstCodePoint(const QString& text, qsizetype at) { return codePointAt(text, at); }

char32_t lastCodePoint(const QString& text, qsizetype end) {
    const char16_t u = text.at(end - 1).unicode();
    if (QChar::isLowSurrogate(u) && end >= 2 && QChar::isHighSurrogate(text.at(end - 2).unicode()))
        return QChar::surrogateToUcs4(text.at(end - 2).unicode(), u);
    return u;
}

quint64 pairKey(int font, char32_t first, char32_t second) {
    return (quint64(font) << 42) | (quint64(first) << 21) | quint64(second);
}

const Word* knownAlone(int font, const QString& text) {
    const QHash<QString, Word>& known = words().fonts[size_t(font)].alone;
    auto it = known.constFind(text);
    return it == known.cend() ? nullptr : &*it;
}

const QFontMetricsF& fontMetrics(FontWords& font) {
    if (!font.metrics) font.metrics.emplace(font.font);
    return *font.metrics;
}

// Whether every character of the text is drawn in lines of the font's own metrics.
bool allOwnMetrics(FontWords& font, const QString& text) {
    for (qsizetype at = 0; at < text.size(); ++at)
        if (!hasOwnMetrics(font, codePointAt(text, at))) return false;
    return true;
}

// How far a line ending with this character (of the basic plane) reaches past its advance.
qreal overhangOf(FontWords& font, QChar last) { return std::max<qreal>(0, -fontMetrics(font).rightBearing(last)); }

// A piece shaped alone. For text in the scripts of the font's own face, the font's metrics give
// its advance and its last glyph's overhang without a layout, which shapes the same glyphs at
// several times the cost (it also finds the text's line breaks and lays out its line).
Word shapeAlone(FontWords& font, const QString& text) {
    const QChar last = text.back();
    if (last.isSurrogate() || !allOwnMetrics(font, text)) return shape(font.font, text);
    const Metrics& own = ownMetrics(font);
    return Word{fontMetrics(font).horizontalAdvance(text), overhangOf(font, last), own.ascent, own.descent, own.leading};
}

Word wordIn(int font, const QString& text) {
    if (const Word* word = knownAlone(font, text)) return *word;
    Words& all = words();
    ++all.count;
    FontWords& entry = all.fonts[size_t(font)];
    return *entry.alone.insert(text, shapeAlone(entry, text));
}

// What shaping two characters together adds to the first one's advance.
qreal kerning(int font, char32_t first, char32_t second) {
    Words& all = words();
    const quint64 key = pairKey(font, first, second);
    if (auto it = all.pairs.constFind(key); it != all.pairs.cend()) return *it;
    const QString a = QString::fromUcs4(&first, 1);
    const QString b = QString::fromUcs4(&second, 1);
    const qreal together = shapeAlone(all.fonts[size_t(font)], a + b).advance;
    const qreal apart = wordIn(font, a).advance + wordIn(font, b).advance;
    ++all.count;
    return *all.pairs.insert(key, together - apart);
}

// The text in pieces: each stretch between two break opportunities as its word and the spaces
// after it, cut where the runs change, as QTextLayout shapes them within the text.
struct Piece {
    qsizetype from = 0;
    qsizetype to = 0;
    size_t run = 0;
    // The character after the piece in its run (it shapes together with it), or 0.
    char32_t next = 0;
    bool spaces = false;
};
struct Stretch {
    size_t first = 0;
    size_t spaces = 0;
    size_t end = 0;
};
struct Pieces {
    std::vector<Piece> pieces;
    std::vector<Stretch> stretches;
};

std::optional<Pieces> cutIntoPieces(const QString& text, const std::vector<TextMeasure::Run>& runs) {
    if (text.isEmpty() || runs.empty() || needsLayout(text)) return std::nullopt;
    const Words& all = words();
    for (const TextMeasure::Run& run : runs)
        if (run.font < 0 || size_t(run.font) >= all.fonts.size()) return std::nullopt;
    Pieces result;
    size_t run = 0;
    const auto cut = [&](qsizetype from, qsizetype to, bool spaces) {
        while (from < to) {
            while (run < runs.size() && runs[run].start + runs[run].length <= from) ++run;
            if (run == runs.size() || runs[run].start > from) return false;
            const qsizetype end = std::min<qsizetype>(to, runs[run].start + runs[run].length);
            result.pieces.push_back({from, end, run, 0, spaces});
            from = end;
        }
        return true;
    };
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
    for (qsizetype from = 0; from < text.size();) {
        qsizetype to = finder.toNextBoundary();
        if (to <= from || to > text.size()) to = text.size();
        qsizetype wordEnd = to;
        while (wordEnd > from && isBreakableSpace(text.at(wordEnd - 1))) --wordEnd;
        // The layout breaks after spaces where the boundary finder does not always (after spaces
        // between numbers): a stretch with spaces within it is left to the layout.
        for (qsizetype i = from; i < wordEnd; ++i)
            if (isBreakableSpace(text.at(i))) return std::nullopt;
        Stretch stretch;
        stretch.first = result.pieces.size();
        if (!cut(from, wordEnd, false)) return std::nullopt;
        stretch.spaces = result.pieces.size();
        if (!cut(wordEnd, to, true)) return std::nullopt;
        stretch.end = result.pieces.size();
        result.stretches.push_back(stretch);
        from = to;
    }
    std::vector<Piece>& pieces = result.pieces;
    for (size_t i = 0; i + 1 < pieces.size(); ++i)
        if (pieces[i].run == pieces[i + 1].run) pieces[i].next = firstCodePoint(text, pieces[i + 1].from);
    return result;
}

// The pieces of the last text that lines() left to be learnt.
struct CutText {
    QString text;
    std::vector<TextMeasure::Run> runs;
    Pieces pieces;
    void clear() { *this = {}; }
};
CutText& lastCut() { return processCache<struct TextMeasureLastCut, CutText>(); }

bool sameRun(const TextMeasure::Run& a, const TextMeasure::Run& b) {
    return a.start == b.start && a.length == b.length && a.font == b.font;
}

// The key of a piece in its context (FontWords::inContext).
quint64 contextKey(const QString& text, const Piece& piece) {
    const size_t hash = qHash(QStringView(text).mid(piece.from, piece.to - piece.from), size_t(0x51ed270b27c0a7f1ULL));
    return quint64(hash) ^ (quint64(piece.next) + 0x9e3779b97f4a7c15ULL) * 0xbf58476d1ce4e5b9ULL;
}

// The hashes of the text's words as the filters know them: each stretch between spaces in the
// font it starts in, and each wide character (CJK, emoji) with the character after it, with
// which it is shaped.
void wordsOf(const QString& text, const std::vector<TextMeasure::Run>& runs, std::vector<quint64>& out) {
    out.clear();
    size_t run = 0;
    const auto fontAt = [&](qsizetype at) {
        while (run + 1 < runs.size() && runs[run].start + runs[run].length <= at) ++run;
        return runs.empty() ? 0 : runs[run].font;
    };
    const auto hashOf = [&](qsizetype from, qsizetype to) {
        const quint64 hash = qHash(QStringView(text).mid(from, to - from), size_t(0x2545f4914f6cdd1dULL));
        return hash ^ (quint64(fontAt(from)) + 1) * 0x9e3779b97f4a7c15ULL;
    };
    const qsizetype size = text.size();
    const auto afterCharacter = [&](qsizetype at) {
        return at + (QChar::isHighSurrogate(text.at(at).unicode()) && at + 1 < size ? 2 : 1);
    };
    qsizetype start = -1;
    const auto endWord = [&](qsizetype end) {
        if (start >= 0) out.push_back(hashOf(start, end));
        start = -1;
    };
    for (qsizetype i = 0; i < size;) {
        const QChar ch = text.at(i);
        if (isBreakableSpace(ch)) {
            endWord(i);
            ++i;
        } else if (ch.unicode() >= 0x2e80) {
            endWord(i);
            const qsizetype end = afterCharacter(i);
            out.push_back(hashOf(i, end < size ? afterCharacter(end) : end) ^ 0xd6e8feb86659fd93ULL);
            i = end;
        } else {
            if (start < 0) start = i;
            ++i;
        }
    }
    endWord(size);
}

std::vector<quint64>& wordsScratch() { return processCache<struct TextMeasureWordHashes, std::vector<quint64>>(); }

void knowWords(const std::vector<quint64>& hashes) {
    for (const quint64 word : hashes) Words::set(words().knownWords, word);
}

void knowWords(const QString& text, const std::vector<TextMeasure::Run>& runs) {
    std::vector<quint64>& textWords = wordsScratch();
    wordsOf(text, runs, textWords);
    knowWords(textWords);
}

// The lines of the pieces in this width; budget: how many pieces and pairs not yet known may be
// shaped for it, beyond which the text is left to the layout (and *learnable set).
std::optional<std::vector<TextMeasure::Line>> measure(const QString& text, const std::vector<TextMeasure::Run>& runs,
                                                      const Pieces& cut, qreal width, int budget, bool* learnable) {
    Words& all = words();
    const std::vector<Piece>& pieces = cut.pieces;
    struct Placed {
        Word word;
        bool known = false;
    };
    std::vector<Placed> placed(pieces.size());
    // The pieces and pairs not known yet, each once.
    std::vector<size_t> newWords;
    std::vector<size_t> newPairs;
    const auto sameText = [&](size_t a, size_t b) {
        return pieces[a].run == pieces[b].run && pieces[a].to - pieces[a].from == pieces[b].to - pieces[b].from &&
               QStringView(text).mid(pieces[a].from, pieces[a].to - pieces[a].from) ==
                   QStringView(text).mid(pieces[b].from, pieces[b].to - pieces[b].from);
    };
    const auto pairOf = [&](size_t i) {
        return pairKey(runs[pieces[i].run].font, lastCodePoint(text, pieces[i].to), pieces[i].next);
    };
    for (size_t i = 0; i < pieces.size(); ++i) {
        const Piece& piece = pieces[i];
        FontWords& font = all.fonts[size_t(runs[piece.run].font)];
        if (auto it = font.inContext.constFind(contextKey(text, piece)); it != font.inContext.cend()) {
            placed[i] = {*it, true};
            continue;
        }
        if (!font.alone.contains(text.mid(piece.from, piece.to - piece.from)) &&
            std::none_of(newWords.begin(), newWords.end(), [&](size_t w) { return sameText(w, i); }))
            newWords.push_back(i);
        if (piece.next != 0 && !all.pairs.contains(pairOf(i)) &&
            std::none_of(newPairs.begin(), newPairs.end(), [&](size_t p) { return pairOf(p) == pairOf(i); }))
            newPairs.push_back(i);
        if (newWords.size() + newPairs.size() > size_t(budget)) {
            if (learnable != nullptr) *learnable = true;
            return std::nullopt;
        }
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (placed[i].known) continue;
        const Piece& piece = pieces[i];
        const int font = runs[piece.run].font;
        Word word = wordIn(font, text.mid(piece.from, piece.to - piece.from));
        if (piece.next != 0) word.advance += kerning(font, lastCodePoint(text, piece.to), piece.next);
        placed[i] = {word, true};
    }

    std::vector<TextMeasure::Line> lines;
    TextMeasure::Line line;
    Metrics metrics;
    // The line's width so far, with the spaces after its last word; and up to the end of that word.
    qreal x = 0;
    qreal wordsEnd = 0;
    bool endsInSpaces = false;
    qreal lastOverhang = 0;
    const auto endLine = [&](qsizetype at, bool wrapped) {
        line.length = int(at - line.start);
        // A wrapped line's spaces hang past the edge; the last line keeps those that fit.
        line.naturalWidth = (wrapped ? wordsEnd : x) + (endsInSpaces ? 0 : lastOverhang);
        line.ascent = metrics.ascent;
        line.descent = metrics.descent;
        line.leading = metrics.leading;
        lines.push_back(line);
        line = TextMeasure::Line{};
        line.start = int(at);
        metrics = Metrics{};
        x = 0;
        wordsEnd = 0;
    };
    for (const Stretch& stretch : cut.stretches) {
        qreal word = 0;
        qreal spaces = 0;
        Metrics stretchMetrics;
        for (size_t i = stretch.first; i < stretch.end; ++i) {
            (i < stretch.spaces ? word : spaces) += placed[i].word.advance;
            stretchMetrics.add(placed[i].word);
        }
        const qreal overhang = stretch.spaces > stretch.first ? placed[stretch.spaces - 1].word.overhang : 0;
        // A word as wide as the line breaks within itself.
        if (word + overhang > width - kBreakEdge) return std::nullopt;
        // QTextLine takes the next word while the line's words, the spaces between them and this
        // word (with its last glyph's overhang) fit; the spaces after it hang past the edge.
        const qsizetype from = pieces[stretch.first].from;
        if (from > line.start) {
            const qreal needed = x + word + overhang;
            if (std::abs(needed - width) <= kBreakEdge) return std::nullopt;
            if (needed > width) endLine(from, true);
        }
        if (stretch.spaces > stretch.first) {
            wordsEnd = x + word;
            lastOverhang = overhang;
        }
        endsInSpaces = stretch.end > stretch.spaces;
        x += word + spaces;
        metrics.add(stretchMetrics);
    }
    // Spaces that end the text past the edge are kept by a rule not modelled here.
    if (endsInSpaces && x > width - kBreakEdge) return std::nullopt;
    endLine(text.size(), false);
    return lines;
}

}  // namespace

int TextMeasure::fontId(const QFont& font) {
    Words& all = words();
    for (size_t i = 0; i < all.fonts.size(); ++i)
        if (all.fonts[i].font == font && all.fonts[i].font.resolveMask() == font.resolveMask()) return int(i);
    all.fonts.emplace_back().font = font;
    return int(all.fonts.size() - 1);
}

void TextMeasure::clear() { words().forgetWords(); }

void TextMeasure::setEnabled(bool enabled) { words().enabled = enabled; }

bool TextMeasure::enabled() { return words().enabled; }

int TextMeasure::size() { return words().count; }

std::optional<std::vector<TextMeasure::Line>> TextMeasure::lines(const QString& text, const std::vector<Run>& runs, qreal width,
                                                                 bool* learnable) {
    Words& all = words();
    if (all.count > kMostWords) all.forgetWords();
    if (text.isEmpty() || runs.empty()) return std::nullopt;
    std::vector<quint64>& textWords = wordsScratch();
    wordsOf(text, runs, textWords);
    int unknown = 0;
    int seenBefore = 0;
    for (const quint64 word : textWords) {
        if (Words::test(all.knownWords, word)) continue;
        ++unknown;
        if (Words::test(all.seenTwice, word)) ++seenBefore;
        else if (Words::test(all.seenWords, word)) Words::set(all.seenTwice, word);
        else Words::set(all.seenWords, word);
    }
    if (unknown > kNewWordsMeasured) {
        if (learnable != nullptr) *learnable = 2 * seenBefore >= unknown;
        return std::nullopt;
    }
    std::optional<Pieces> cut = cutIntoPieces(text, runs);
    if (!cut) return std::nullopt;
    auto lines = measure(text, runs, *cut, width, kShapedPerText, learnable);
    if (lines) knowWords(textWords);
    // The pieces of a text to be learnt are kept for learn(), which comes right after its layout.
    if (learnable != nullptr && *learnable) lastCut() = {text, runs, std::move(*cut)};
    return lines;
}

void TextMeasure::learn(const QString& text, const std::vector<Run>& runs, const QTextLayout& layout) {
    const int lineCount = layout.lineCount();
    if (lineCount == 0) return;
    CutText& kept = lastCut();
    std::optional<Pieces> cut;
    if (kept.text == text && std::equal(kept.runs.begin(), kept.runs.end(), runs.begin(), runs.end(), sameRun))
        cut = std::move(kept.pieces);
    else
        cut = cutIntoPieces(text, runs);
    kept = {};
    if (!cut) return;
    Words& all = words();
    const std::vector<Piece>& pieces = cut->pieces;
    // What was learnt, to be taken back if the text's own lines do not come out of it.
    std::vector<std::pair<FontWords*, quint64>> learnt;
    size_t first = 0;
    for (int l = 0; l < lineCount; ++l) {
        const QTextLine line = layout.lineAt(l);
        const qsizetype start = line.textStart();
        const qsizetype end = start + line.textLength();
        while (first < pieces.size() && pieces[first].from < start) ++first;
        size_t last = first;
        while (last < pieces.size() && pieces[last].to <= end) ++last;
        // A line gives its pieces its metrics only when they are those of their fonts' own faces,
        // and every script on it is drawn so.
        Metrics expected;
        bool own = true;
        for (size_t i = first; i < last && own; ++i) {
            FontWords& font = all.fonts[size_t(runs[pieces[i].run].font)];
            expected.add(ownMetrics(font));
            for (qsizetype at = pieces[i].from; at < pieces[i].to && own; ++at) own = hasOwnMetrics(font, codePointAt(text, at));
        }
        if (!own || first == last || !(expected == Metrics{line.ascent(), line.descent(), line.leading()})) {
            first = last;
            continue;
        }
        // Where a piece starts is where the one before it ended, when that was asked for.
        qsizetype knownAt = -1;
        qreal knownX = 0;
        const auto xAt = [&](qsizetype at) {
            if (at != knownAt) {
                knownAt = at;
                knownX = line.cursorToX(int(at));
            }
            return knownX;
        };
        for (size_t i = first; i < last; ++i) {
            const Piece& piece = pieces[i];
            const int fontNumber = runs[piece.run].font;
            FontWords& font = all.fonts[size_t(fontNumber)];
            const quint64 key = contextKey(text, piece);
            const bool known = font.inContext.contains(key);
            // The spaces a wrapped line ends with hang past its edge, where they are placed nowhere.
            const bool hanging = piece.spaces && piece.to == end && l + 1 < lineCount;
            const quint64 pair =
                piece.spaces && piece.next != 0 ? pairKey(fontNumber, lastCodePoint(text, piece.to), piece.next) : 0;
            const bool newPair = pair != 0 && !all.pairs.contains(pair);
            if (hanging) {
                // Their width alone is shaped instead (a few texts, once a font), and their
                // kerning with the character after them comes from another line.
                if (!known) wordIn(fontNumber, text.mid(piece.from, piece.to - piece.from));
                continue;
            }
            if (known && !newPair) continue;
            const qreal left = xAt(piece.from);
            const qreal advance = xAt(piece.to) - left;
            if (newPair) {
                all.pairs.insert(pair, advance - wordIn(fontNumber, text.mid(piece.from, piece.to - piece.from)).advance);
                ++all.count;
            }
            if (known) continue;
            qreal overhang = 0;
            if (!piece.spaces) {
                const QChar lastChar = text.at(piece.to - 1);
                if (!lastChar.isSurrogate()) {
                    overhang = overhangOf(font, lastChar);
                } else {
                    // The font's metrics take a character of the basic plane only: one outside it
                    // is shaped alone.
                    const char32_t c = lastCodePoint(text, piece.to);
                    overhang = wordIn(fontNumber, QString::fromUcs4(&c, 1)).overhang;
                }
            }
            const Metrics& metrics = ownMetrics(font);
            font.inContext.insert(key, Word{advance, overhang, metrics.ascent, metrics.descent, metrics.leading});
            learnt.emplace_back(&font, key);
        }
        first = last;
    }
    all.count += int(learnt.size());
    // The text's own lines, from what was learnt alone, must be the layout's.
    const QTextLine firstLine = layout.lineAt(0);
    const auto measured = measure(text, runs, *cut, firstLine.width(), 0, nullptr);
    if (!measured) {
        knowWords(text, runs);
        return;
    }
    bool same = int(measured->size()) == lineCount;
    for (int l = 0; same && l < lineCount; ++l) {
        const QTextLine line = layout.lineAt(l);
        const Line& m = (*measured)[size_t(l)];
        same = m.start == line.textStart() && m.length == line.textLength() &&
               m.ascent + m.leading == line.ascent() + line.leading() && m.descent == line.descent() &&
               (l + 1 < lineCount || std::abs(m.naturalWidth - line.naturalTextWidth()) < 1.0 / 128);
    }
    if (!same) {
        for (const auto& [font, learntKey] : learnt) font->inContext.remove(learntKey);
        all.count -= int(learnt.size());
        return;
    }
    knowWords(text, runs);
}

}  // namespace vontu

/*
 * Holds rich text as blocks of runs, and lays it out, draws it and finds its links without a
 * QTextDocument where it can. FlowCursor fills the blocks; setTextWidth then measures them through
 * TextMeasure, lays them out one by one or joins them into one QTextLayout. Measured blocks get a
 * real layout once drawing or a tap needs it. document() turns the flow into a QTextDocument, and
 * from then on the methods answer from that. A _width below -1 means nothing is laid out yet, -1
 * that lines do not wrap.
 */
#include "message_views/text_flow.h"

#include "message_views/process_cache.h"
#include "message_views/text_measure.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QPainter>
#include <QPalette>
#include <QRawFont>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vontu {

namespace {

// Blocks up to this many are laid out as the lines of one layout when the flow allows it.
constexpr size_t kJoinedBlocks = 200;
// A document's indent step (QTextDocument::indentWidth's default).
constexpr qreal kIndentWidth = 40;
// The width an unwrapped line is laid out in.
constexpr qreal kUnbounded = 1e7;

// Positions as a document keeps them: in 64ths of a pixel.
qreal fixed(qreal value) { return std::round(value * 64) / 64; }

// The format properties of a font and its number for TextMeasure, for the few fonts the views
// use (kept for the run: a flow points at them).
struct FontEntry {
    QFont font;
    QMap<int, QVariant> properties;
    int measureId = -1;
};

const FontEntry& fontEntryOf(const QFont& font) {
    auto& known = processCache<struct FontProperties, std::deque<FontEntry>>();
    for (const FontEntry& entry : known)
        if (entry.font == font && entry.font.resolveMask() == font.resolveMask()) return entry;
    // The search above compares the resolve mask too: two fonts can be equal while different
    // properties were set on them explicitly, and those properties are what is stored here.
    QTextCharFormat plain;
    plain.setFont(font);
    // A deque leaves its elements where they are when it grows at the end. Flows keep a pointer to
    // the properties, and strippedFormat compares that pointer as part of its cache key.
    known.push_back({font, plain.properties(), TextMeasure::fontId(font)});
    return known.back();
}

// The characters at which insertText starts a new block. The line separator is not one of them: it
// stays in a block's text and breaks the line there.
bool isBlockBreak(QChar ch) {
    return ch == QLatin1Char('\n') || ch == QLatin1Char('\r') || ch == QChar::ParagraphSeparator || ch == QChar(0xfdd0) ||
           ch == QChar(0xfdd1);
}

}  // namespace

void prepareMessageDocument(QTextDocument& doc) {
    // document() calls this first and then sets the flow's own margin over the 0.
    doc.setDocumentMargin(0);
    doc.setUndoRedoEnabled(false);
    // A word longer than the bubble (an address, a run of letters) breaks where it must
    // instead of running past the bubble's edge.
    QTextOption option = doc.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    doc.setDefaultTextOption(option);
}

// A new flow already has one empty block, so layOut can use the front block and a FlowCursor has a
// block to write to before its first insertBlock.
TextFlow::TextFlow() { _blocks.emplace_back(); }

// The font is read through the member because the parameter is null after the move. This needs
// _document to be declared before _defaultFont.
TextFlow::TextFlow(std::unique_ptr<QTextDocument> document)
    : _document(std::move(document)), _defaultFont(_document->defaultFont()) {}

TextFlow::~TextFlow() = default;

// Builds the document from the blocks on the first call and returns the same one afterwards; the
// flow keeps ownership. The change is one-way: once _document is set, drawing, links and sizes
// come from it, and the blocks serve just as its source.
QTextDocument* TextFlow::document() {
    if (_document) return _document.get();
    _document = std::make_unique<QTextDocument>();
    QTextDocument& doc = *_document;
    prepareMessageDocument(doc);
    doc.setDefaultFont(_defaultFont);
    doc.setDocumentMargin(_margin);
    QTextCursor cursor(&doc);
    std::vector<QTextList*> lists(_lists.size(), nullptr);
    for (size_t i = 0; i < _blocks.size(); ++i) {
        const Block& block = _blocks[i];
        // A new document already contains one block. Formatting it instead of inserting another
        // keeps an empty line from appearing at the top.
        if (i == 0) {
            cursor.setBlockFormat(block.format);
            cursor.setBlockCharFormat(block.charFormat);
        } else {
            cursor.insertBlock(block.format, block.charFormat);
        }
        if (block.list >= 0) {
            // The first block of a list creates the document's list at the cursor, and later
            // blocks with the same index join it. That keeps one numbering even when other blocks
            // stand between the items.
            QTextList*& list = lists[size_t(block.list)];
            if (list == nullptr) {
                list = cursor.createList(_lists[size_t(block.list)]);
            } else {
                list->add(cursor.block());
            }
        }
        for (const Run& run : block.runs) {
            // The test is for null, not for empty: a run with an empty but set target still
            // becomes an anchor. Runs without a target keep their format as it is, including an
            // anchor it may hold itself.
            if (run.href.isNull()) {
                cursor.insertText(block.text.mid(run.start, run.length), run.format);
                continue;
            }
            QTextCharFormat link = run.format;
            link.setAnchor(true);
            link.setAnchorHref(run.href);
            cursor.insertText(block.text.mid(run.start, run.length), link);
        }
    }
    // Extra formats belong to the block layouts, not to the text, and are set once the text is
    // complete. The document's blocks and the flow's are walked side by side, which works because
    // insertText leaves no block break inside a block's text.
    QTextBlock line = doc.firstBlock();
    for (const Block& block : _blocks) {
        if (!line.isValid()) break;
        if (!block.extra.isEmpty()) line.layout()->setFormats(block.extra);
        line = line.next();
    }
    // A width asked for earlier carries over to the document. At -2 none was asked for, and the
    // document keeps its own default.
    if (_width > -2) doc.setTextWidth(_width);
    // The blocks' layouts are not used again.
    for (Block& block : _blocks) {
        block.layout.reset();
        block.measured = false;
    }
    _joined.reset();
    return _document.get();
}

int TextFlow::blockCount() const { return _document ? _document->blockCount() : int(_blocks.size()); }

QString TextFlow::plainText() const {
    if (_document) return _document->toPlainText();
    QString text;
    for (size_t i = 0; i < _blocks.size(); ++i) {
        if (i > 0) text += QLatin1Char('\n');
        text += _blocks[i].text;
    }
    // Each replacement is one character for one, so positions in this text still fit
    // anchorAtPosition.
    for (QChar& ch : text) {
        if (ch == QChar::LineSeparator || ch == QChar::ParagraphSeparator) ch = QLatin1Char('\n');
        else if (ch == QChar::Nbsp) ch = QLatin1Char(' ');
    }
    return text;
}

// The run's own target comes first, then an anchor in its format. A run that is no link gives a
// null string.
QString TextFlow::hrefOf(const Run& run) {
    if (!run.href.isNull()) return run.href;
    return run.format.isAnchor() ? run.format.anchorHref() : QString();
}

// Lists link targets in the order of the text. A target equal to the last one listed is skipped,
// so a link made of several runs counts once: a, a, b, a gives a, b, a. Plain text between two
// links to the same target does not separate them.
QStringList TextFlow::anchors() const {
    QStringList targets;
    const auto take = [&](const QTextCharFormat& format) {
        if (format.isAnchor() && (targets.isEmpty() || targets.last() != format.anchorHref())) targets << format.anchorHref();
    };
    if (_document) {
        for (QTextBlock block = _document->begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it) take(it.fragment().charFormat());
        return targets;
    }
    for (const Block& block : _blocks) {
        for (const Run& run : block.runs) {
            if (isLink(run) && (targets.isEmpty() || targets.last() != hrefOf(run))) targets << hrefOf(run);
        }
    }
    return targets;
}

QString TextFlow::anchorAtPosition(int position) const {
    if (_document) {
        QTextCursor cursor(_document.get());
        cursor.setPosition(position);
        // A cursor reports the format of the character before it, so it moves one on to describe
        // the character at the position.
        cursor.movePosition(QTextCursor::NextCharacter);
        const QTextCharFormat format = cursor.charFormat();
        return format.isAnchor() ? format.anchorHref() : QString();
    }
    int start = 0;
    for (const Block& block : _blocks) {
        const int at = position - start;
        if (at >= 0 && at < block.text.size()) {
            for (const Run& run : block.runs)
                if (at >= run.start && at < run.start + run.length) return hrefOf(run);
            return {};
        }
        // The extra 1 stands for the break between blocks. With "ab" and "cde", position 3 is the
        // "c", and position 2 is the break itself, which falls into neither block and gives an
        // empty result.
        start += int(block.text.size()) + 1;
    }
    return {};
}

const TextFlow::LaidFormat& TextFlow::laidFormat(const QTextCharFormat& format) {
    // A font property the layout's own font already has is dropped: a run with a font of its
    // own has it looked up again in the font database on every layout, which costs more than
    // shaping a short text.
    knowDefaultFont();
    // The runs of a text share a few formats, mostly one object each (compared by their shared
    // data at once): those of this text answer without the search of every text's formats.
    for (const auto& [from, laid] : _layoutFormats)
        if (from == format) return laid;
    // The list holds at most eight formats and drops the oldest. The returned reference may be
    // gone after the next call, so callers finish with it before asking for another format.
    if (_layoutFormats.size() >= 8) _layoutFormats.erase(_layoutFormats.begin());
    _layoutFormats.emplace_back(format, strippedFormat(format));
    return _layoutFormats.back().second;
}

// Works out how a stripped format can be drawn. colourOnly means the foreground is its one
// property; painted means colour and underline can be drawn from the glyphs. A format without a
// foreground returns before either is set, so its text keeps going through the layout's formats.
TextFlow::LaidFormat TextFlow::describe(const QTextCharFormat& stripped) {
    LaidFormat laid;
    laid.format = stripped;
    if (!stripped.hasProperty(QTextFormat::ForegroundBrush)) return laid;
    const QBrush brush = stripped.foreground();
    laid.colour = brush.color();
    laid.colourOnly = stripped.propertyCount() == 1;
    if (brush.style() != Qt::SolidPattern) return laid;
    // Only the colour and a single underline: anything else changes the glyphs or how a layout
    // draws them.
    int known = 1;
    if (stripped.hasProperty(QTextFormat::TextUnderlineStyle)) {
        ++known;
        const int style = stripped.intProperty(QTextFormat::TextUnderlineStyle);
        if (style != QTextCharFormat::SingleUnderline && style != QTextCharFormat::NoUnderline) return laid;
        laid.underline = style == QTextCharFormat::SingleUnderline;
    }
    if (stripped.hasProperty(QTextFormat::FontUnderline)) {
        ++known;
        laid.underline = laid.underline || stripped.boolProperty(QTextFormat::FontUnderline);
    }
    // Drawn from the glyphs, the underline takes the pen's colour: one of another colour stays a
    // format.
    if (stripped.hasProperty(QTextFormat::TextUnderlineColor)) {
        ++known;
        if (stripped.underlineColor() != laid.colour) return laid;
    }
    // Counting catches every property not looked at above. A colour with a font underline gives 2
    // known of 2 and is painted; add a background and it is 2 of 3, so the run stays a format.
    laid.painted = stripped.propertyCount() == known;
    return laid;
}

// Removes from a format what the layout does not need: the anchor, and font properties equal to
// the default font's. The outcome depends on both the format and the default font, so the shared
// cache is searched by both.
TextFlow::LaidFormat TextFlow::strippedFormat(const QTextCharFormat& format) const {
    // The layout draws no anchors (the runs keep them for taps): without them every link of a
    // colour shares one format.
    QTextCharFormat drawn = format;
    if (drawn.isAnchor()) {
        drawn.clearProperty(QTextFormat::AnchorHref);
        drawn.clearProperty(QTextFormat::AnchorName);
        drawn.clearProperty(QTextFormat::IsAnchor);
    }
    // The texts of a chat share a few formats: they are stripped once for the run, not once per
    // text (each new text is a new flow).
    struct Stripped {
        const QMap<int, QVariant>* font;
        QTextCharFormat from;
        LaidFormat to;
    };
    auto& known = processCache<struct StrippedFormats, std::vector<Stripped>>();
    for (const Stripped& k : known)
        if (k.font == _fontProperties && k.from == drawn) return k.to;
    QTextCharFormat result = drawn;
    for (auto it = _fontProperties->cbegin(); it != _fontProperties->cend(); ++it)
        if (result.hasProperty(it.key()) && result.property(it.key()) == it.value()) result.clearProperty(it.key());
    // The whole cache is emptied at 64 entries. Callers are not affected because the result is
    // returned by value.
    if (known.size() >= 64) known.clear();
    LaidFormat laid = describe(result);
    // Properties dropped above come back from the default font here, so the number stands for the
    // complete font the run is shaped in.
    laid.fontId = TextMeasure::fontId(result.font().resolve(_defaultFont));
    known.push_back({_fontProperties, drawn, std::move(laid)});
    return known.back().to;
}

qreal TextFlow::indentOf(const Block& block) const {
    qreal indent = block.format.indent();
    if (block.list >= 0) indent += _lists[size_t(block.list)].indent();
    // Block and list indents add up: a block indent of 1 in a list of indent 1 gives 80 pixels.
    return indent * kIndentWidth;
}

void TextFlow::knowDefaultFont() {
    if (_fontProperties != nullptr) return;
    const FontEntry& entry = fontEntryOf(_defaultFont);
    _fontProperties = &entry.properties;
    _defaultFontId = entry.measureId;
}

// Chooses how a block is drawn. One run over the whole text that differs just in colour is
// oneColour; two or more runs that all count as painted and cover the text without a gap are
// painted; the rest is formatted. "see " in black followed by an underlined blue "here" is
// painted, but "here" alone is formatted because it is a single run with an underline. Empty
// blocks have no runs and are formatted as well.
TextFlow::RunsLaid TextFlow::runsLaid(const Block& block) {
    if (!block.extra.isEmpty()) return RunsLaid::formatted;
    if (block.runs.size() == 1 && block.runs.front().start == 0 && block.runs.front().length == block.text.size() &&
        laidFormat(block.runs.front().format).colourOnly)
        return RunsLaid::oneColour;
    if (block.runs.size() < 2) return RunsLaid::formatted;
    int covered = 0;
    for (const Run& run : block.runs) {
        // Runs follow each other without gaps or overlaps (the builders write them so).
        if (!laidFormat(run.format).painted || run.start != covered) return RunsLaid::formatted;
        covered += run.length;
    }
    return covered == block.text.size() ? RunsLaid::painted : RunsLaid::formatted;
}

void TextFlow::makeLayout(Block& block) {
    block.layout = std::make_unique<QTextLayout>(block.text, _defaultFont);
    // draw picks its branch by these two fields, so values from an earlier layout of the block
    // must not survive.
    block.painted.clear();
    block.pen = QColor();
    // Text in one colour and the layout's font needs no formats: it is drawn with that colour as
    // the pen, and a layout without formats is itemized and shaped in fewer runs. Runs that differ
    // only in colour and underline (text with links) are drawn from the glyphs run by run, also
    // without formats.
    switch (runsLaid(block)) {
    case RunsLaid::oneColour: block.pen = laidFormat(block.runs.front().format).colour; break;
    case RunsLaid::painted:
        for (const Run& run : block.runs) {
            // The reference is used up within this pass, before the next laidFormat call can drop
            // its entry.
            const LaidFormat& laid = laidFormat(run.format);
            block.painted.push_back({run.start, run.length, laid.colour, laid.underline});
        }
        break;
    case RunsLaid::formatted: {
        QList<QTextLayout::FormatRange> formats;
        formats.reserve(qsizetype(block.runs.size()) + block.extra.size());
        for (const Run& run : block.runs) formats.append({run.start, run.length, laidFormat(run.format).format});
        // The extra formats come last because later ranges lie over earlier ones.
        formats += block.extra;
        block.layout->setFormats(formats);
        break;
    }
    }
    prepare(*block.layout, block.format);
}

// Breaks a block into real lines at the current width. An existing layout keeps its text and
// formats and gets new lines. Line positions count from the block's top, and the sum of the line
// heights becomes the block's height.
void TextFlow::layOutBlock(Block& block, qreal top) {
    if (!block.layout) makeLayout(block);
    block.measured = false;
    QTextLayout& layout = *block.layout;
    block.top = top;
    layout.setPosition(QPointF(_margin, top));
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) y = placeLine(line, block, y, block.text);
    layout.endLayout();
    block.height = y;
}

void TextFlow::prepare(QTextLayout& layout, const QTextBlockFormat& format) {
    QTextOption option(format.alignment());
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    // The cache keeps the layout's information between its uses, so repeated drawing and hit tests
    // need not work it out again.
    layout.setCacheEnabled(true);
}

// The width left for a line after both margins of the flow and the block's indent and margins. A
// flow of 300 with an indent of 40 and no margins leaves 260; one that is too narrow gives 0
// rather than a negative width. A negative _width means no wrapping.
qreal TextFlow::availableWidth(const Block& block) const {
    const qreal left = indentOf(block) + block.format.leftMargin();
    return _width < 0 ? kUnbounded : std::max<qreal>(0, _width - 2 * _margin - left - block.format.rightMargin());
}

// Placed, measured and realized lines all take their height from here, so a block keeps its height
// when it changes from one to the other. At a proportional line height of 150, an ascent of 12 and
// a descent of 3.2 are rounded up to 16 and become 24.
qreal TextFlow::lineBottom(const Block& block, qreal y, qreal ascent, qreal descent, qreal leading) const {
    const qreal raw = std::ceil(ascent + descent + leading);
    return fixed(y + fixed(block.format.lineHeight(raw, 1.0)));
}

qreal TextFlow::placeLine(QTextLine& line, const Block& block, qreal y, const QString& text) {
    const qreal left = indentOf(block) + block.format.leftMargin();
    line.setLeadingIncluded(true);
    line.setLineWidth(availableWidth(block));
    line.setPosition(QPointF(left, y));
    // The widest line, indent included, is gathered here for idealWidth, size and the shortcut in
    // setTextWidth.
    _contentsWidth = std::max(_contentsWidth, left + line.naturalTextWidth());
    const int end = line.textStart() + line.textLength();
    // A line that stops before the end of the text was wrapped, unless a line separator ended it.
    // In the joined layout the breaks between blocks are line separators too, so they do not count
    // as wraps.
    if (end < text.size() && text.at(end - 1) != QChar::LineSeparator) _softWrapped = true;
    return lineBottom(block, y, line.ascent(), line.descent(), line.leading());
}

// Tries to find a block's lines from known word widths, without a QTextLayout. It answers false
// when the block must be laid out for real; toLearn is then filled if TextMeasure could learn from
// that layout. On true the block has lines, top and height, but no layout until realize makes one.
bool TextFlow::measureBlock(Block& block, qreal top, std::vector<TextMeasure::Run>* toLearn) {
    // A layout that did not come from measured lines stays in use, and the block goes to
    // layOutBlock. One that realize built may be measured again for the new width.
    if (!TextMeasure::enabled() || (block.layout && !block.measured)) return false;
    if (block.text.isEmpty() || !block.extra.isEmpty() || block.format.textIndent() != 0 ||
        block.format.layoutDirection() == Qt::RightToLeft)
        return false;
    const Qt::Alignment horizontal = block.format.alignment() & Qt::AlignHorizontal_Mask;
    // Right-aligned, centred and justified text is left to QTextLayout, as the lines realized
    // later are all placed at the left edge.
    if ((horizontal & ~(Qt::AlignLeft | Qt::AlignLeading | Qt::AlignAbsolute)) != 0) return false;
    knowDefaultFont();
    // Shaped as makeLayout lays the block out: without formats in the layout's font, or run by
    // run each in its own.
    std::vector<TextMeasure::Run> runs;
    if (runsLaid(block) != RunsLaid::formatted) {
        // One run is enough here: colours and underlines do not change the shaping, so the whole
        // text is measured in the default font.
        runs.push_back({0, int(block.text.size()), _defaultFontId});
    } else {
        runs.reserve(block.runs.size());
        for (const Run& run : block.runs) {
            const int font = laidFormat(run.format).fontId;
            runs.push_back({run.start, run.length, font < 0 ? _defaultFontId : font});
        }
    }
    bool learnable = false;
    std::optional<std::vector<TextMeasure::Line>> lines = TextMeasure::lines(block.text, runs, availableWidth(block), &learnable);
    if (!lines) {
        if (learnable) *toLearn = std::move(runs);
        return false;
    }
    // A layout realized for the previous width has the wrong line breaks. realize builds a new one
    // from the lines stored below when it is needed.
    block.layout.reset();
    block.measured = true;
    const qreal left = indentOf(block) + block.format.leftMargin();
    qreal y = 0;
    for (const TextMeasure::Line& line : *lines) {
        _contentsWidth = std::max(_contentsWidth, left + line.naturalWidth);
        y = lineBottom(block, y, line.ascent, line.descent, line.leading);
    }
    // A second line counts as a wrap, so setTextWidth lays the text out again instead of keeping
    // these lines.
    if (lines->size() > 1) _softWrapped = true;
    block.measuredLines = std::move(*lines);
    block.top = top;
    block.height = y;
    return true;
}

// Gives a measured block a real layout with exactly the lines that were measured. Blocks that were
// not measured or already have a layout are left alone, so it may be called before each use.
// measured stays true, which lets a later width measure the block afresh.
void TextFlow::realize(Block& block) {
    if (!block.measured || block.layout) return;
    makeLayout(block);
    QTextLayout& layout = *block.layout;
    layout.setPosition(QPointF(_margin, block.top));
    const qreal left = indentOf(block) + block.format.leftMargin();
    const qreal available = availableWidth(block);
    qreal y = 0;
    layout.beginLayout();
    for (const TextMeasure::Line& measured : block.measuredLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLeadingIncluded(true);
        // The number of characters is prescribed instead of a width to wrap at. A tiny difference
        // in widths could otherwise move a word to another line and make the text higher than the
        // height already reported.
        line.setNumColumns(measured.length, available);
        line.setPosition(QPointF(left, y));
        y = lineBottom(block, y, measured.ascent, measured.descent, measured.leading);
    }
    layout.endLayout();
}

void TextFlow::realizeAll() {
    for (Block& block : _blocks) realize(block);
}

// Lays the blocks out as the lines of a single layout. Their texts are joined by line separators
// and _starts keeps where each begins: "ab" and "cde" give starts 0 and 3. The joined text, its
// formats and colour runs are built once; a new width makes just the lines again. Colours are kept
// apart from the formats and drawn by drawRuns.
void TextFlow::layOutJoined() {
    if (!_joined) {
        QString text;
        QList<QTextLayout::FormatRange> formats;
        _starts.clear();
        // An index into the palette per character (0: the painter's pen).
        std::vector<quint16> charColours;
        std::vector<QColor> palette(1, QColor());
        const auto colourIndex = [&palette](const QColor& colour) {
            // The search starts at 1 because entry 0 is the invalid colour that stands for the
            // painter's own pen.
            for (size_t i = 1; i < palette.size(); ++i)
                if (palette[i] == colour) return quint16(i);
            palette.push_back(colour);
            return quint16(palette.size() - 1);
        };
        // Later formats lie over earlier ones (as QTextLayout merges them): the runs, then the
        // colours laid over the lines.
        const auto paint = [&](int start, int length, const QTextCharFormat& format) {
            if (!format.hasProperty(QTextFormat::ForegroundBrush)) return;
            const quint16 index = colourIndex(format.foreground().color());
            // The vector grows just as far as colours reach, and the characters it passes over get
            // 0. The resize after the loop covers an uncoloured rest of the text.
            if (charColours.size() < size_t(start + length)) charColours.resize(size_t(start + length), 0);
            std::fill(charColours.begin() + start, charColours.begin() + start + length, index);
        };
        for (size_t i = 0; i < _blocks.size(); ++i) {
            const Block& block = _blocks[i];
            if (i > 0) text += QChar::LineSeparator;
            const int offset = int(text.size());
            _starts.push_back(offset);
            text += block.text;
            for (const Run& run : block.runs) {
                QTextCharFormat format = layoutFormat(run.format);
                paint(offset + run.start, run.length, format);
                // With the colour taken out, many formats are empty and are not passed on, so text
                // that differs in colour alone leaves the layout without formats.
                format.clearForeground();
                if (format.propertyCount() > 0) formats.append({offset + run.start, run.length, format});
            }
            for (QTextLayout::FormatRange range : block.extra) {
                range.start += offset;
                paint(range.start, range.length, range.format);
                range.format.clearForeground();
                if (range.format.propertyCount() > 0) formats.append(range);
            }
        }
        charColours.resize(size_t(text.size()), 0);
        _joinedRuns.clear();
        // Neighbouring characters of one colour become one run: indexes 0, 0, 2, 2, 2 give a run
        // of length 2 and one of length 3. The runs cover the whole text in order, as the search
        // in drawRuns needs.
        for (size_t at = 0; at < charColours.size();) {
            size_t next = at + 1;
            while (next < charColours.size() && charColours[next] == charColours[at]) ++next;
            _joinedRuns.push_back({int(at), int(next - at), palette[charColours[at]], false});
            at = next;
        }
        _joined = std::make_unique<QTextLayout>(text, _defaultFont);
        if (!formats.isEmpty()) _joined->setFormats(formats);
        prepare(*_joined, _blocks.front().format);
    }
    const QString& text = _joined->text();
    qreal y = _margin;
    size_t index = 0;
    // The layout stands at 0 and its lines carry the full y, margin included. In layOutBlock the
    // layout has the block's top and the lines start from 0.
    _joined->setPosition(QPointF(_margin, 0));
    _joined->beginLayout();
    for (QTextLine line = _joined->createLine(); line.isValid(); line = _joined->createLine()) {
        // A line at or past the next block's start closes the current block and opens the next one
        // below its top margin. Even an empty block owns a line: "a", "" and "b" start at 0, 2 and
        // 3, and a line begins at each.
        while (index + 1 < _blocks.size() && line.textStart() >= _starts[index + 1]) {
            _blocks[index].height = y - _blocks[index].top;
            ++index;
            y = fixed(y + _blocks[index].format.topMargin());
            _blocks[index].top = y;
        }
        y = placeLine(line, _blocks[index], y, text);
    }
    _joined->endLayout();
    // The last block has no successor to close it in the loop.
    _blocks[index].height = y - _blocks[index].top;
    _height = y + _margin;
}

// Lays the whole flow out for _width and renews the contents width, wrap flag and height. Flows
// that allow one layout are joined up to the block limit. In the others each block is measured if
// possible and laid out if not, and the words of such a layout may be learned for later texts.
void TextFlow::layOut() {
    qreal y = _margin;
    _contentsWidth = 0;
    _softWrapped = false;
    if (_oneLayout && _blocks.size() <= kJoinedBlocks) {
        _blocks.front().top = fixed(y + _blocks.front().format.topMargin());
        layOutJoined();
        return;
    }
    for (size_t i = 0; i < _blocks.size(); ++i) {
        Block& block = _blocks[i];
        y = fixed(y + block.format.topMargin());
        std::vector<TextMeasure::Run> toLearn;
        if (!measureBlock(block, y, &toLearn)) {
            layOutBlock(block, y);
            // A text of words not known yet teaches their widths to the texts after it.
            if (!toLearn.empty()) TextMeasure::learn(block.text, toLearn, *block.layout);
        }
        // Margins of neighbouring blocks add up: a bottom margin of 8 and a top margin of 4 leave
        // 12 between them.
        y = fixed(y + block.height + block.format.bottomMargin());
    }
    _height = y + _margin;
}

// May leave the flow laid out without wrapping, so a caller that goes on to draw in a bubble sets
// the bubble's width afterwards.
qreal TextFlow::idealWidth() {
    setTextWidth(-1);
    if (_document) return _document->idealWidth();
    return _contentsWidth + 2 * _margin;
}

void TextFlow::setTextWidth(qreal width) {
    if (_document) {
        if (_document->textWidth() != width) _document->setTextWidth(width);
        _width = width;
        return;
    }
    // When the shortcut below applies, _width keeps the width the lines were made for. Unwrapped
    // contents 120.3 wide without a margin stay as they are at 121 or more and are laid out again
    // at 120.
    if (_width == width) return;
    // Lines that did not wrap stay as they are in any width they fit in.
    if (_width > -2 && !_softWrapped && (width < 0 || width >= std::ceil(_contentsWidth + 2 * _margin))) return;
    _width = width;
    layOut();
}

QSizeF TextFlow::size() {
    if (_document) return _document->size();
    // A flow that was given no width yet is laid out without wrapping, so there is a size to
    // report.
    if (_width < -1) setTextWidth(-1);
    return {_contentsWidth + 2 * _margin, _height};
}

// Finds the block with a line whose text lies under the point; the empty space beside a short line
// belongs to no block. It needs the layouts and gives up at the first block without one, which is
// why anchorAt calls realizeAll first.
const TextFlow::Block* TextFlow::blockAt(const QPointF& point) const {
    for (const Block& block : _blocks) {
        if (!block.layout) return nullptr;
        const QPointF at = point - block.layout->position();
        for (int i = 0; i < block.layout->lineCount(); ++i) {
            const QTextLine line = block.layout->lineAt(i);
            if (line.naturalTextRect().contains(at)) return &block;
        }
    }
    return nullptr;
}

QString TextFlow::anchorAt(const QPointF& point) {
    if (_document) return _document->documentLayout()->anchorAt(point);
    if (_joined) {
        for (int i = 0; i < _joined->lineCount(); ++i) {
            const QTextLine line = _joined->lineAt(i);
            if (!line.naturalTextRect().contains(point - _joined->position())) continue;
            // CursorOnCharacter gives the character under the point. The nearest gap between
            // characters would count the right half of a link's last letter as behind the link.
            const int offset = line.xToCursor((point - _joined->position()).x(), QTextLine::CursorOnCharacter);
            size_t index = 0;
            while (index + 1 < _blocks.size() && offset >= _starts[index + 1]) ++index;
            for (const Run& run : _blocks[index].runs)
                if (offset - _starts[index] >= run.start && offset - _starts[index] < run.start + run.length)
                    return hrefOf(run);
            return {};
        }
        return {};
    }
    realizeAll();
    const Block* block = blockAt(point);
    if (block == nullptr) return {};
    const QPointF at = point - block->layout->position();
    for (int i = 0; i < block->layout->lineCount(); ++i) {
        const QTextLine line = block->layout->lineAt(i);
        if (!line.naturalTextRect().contains(at)) continue;
        // The offset counts from the start of the block's text, as the runs do. The joined layout
        // above has to subtract the block's start first.
        const int offset = line.xToCursor(at.x(), QTextLine::CursorOnCharacter);
        for (const Run& run : block->runs)
            if (offset >= run.start && offset < run.start + run.length)
                return hrefOf(run);
        return {};
    }
    return {};
}

// Switches the flow to a document on first use, since its layout does the hit test. The fuzzy test
// gives a nearby position for points beside the text.
int TextFlow::hitTest(const QPointF& point) { return document()->documentLayout()->hitTest(point, Qt::FuzzyHit); }

// Draws the number or disc to the left of a list item's first line. Reads the block's layout, so
// draw realizes the block before this call. Styles other than decimal and disc have no marker.
void TextFlow::drawListMarker(QPainter* painter, const Block& block) const {
    const QTextListFormat& list = _lists[size_t(block.list)];
    const QTextLayout& layout = *block.layout;
    if (layout.lineCount() == 0) return;
    const QFont font = block.charFormat.font();
    const QFontMetrics metrics(font);
    QPointF pos = layout.position().toPoint();
    pos += layout.lineAt(0).naturalTextRect().topLeft().toPoint();
    QString itemText;
    QSizeF size;
    switch (list.style()) {
    case QTextListFormat::ListDecimal:
        // Items are counted from 0, so the first shows "1.".
        itemText = QString::number(block.listItem + 1) + QLatin1Char('.');
        size = QSizeF(metrics.horizontalAdvance(itemText), metrics.height());
        break;
    case QTextListFormat::ListDisc: {
        const qreal side = metrics.lineSpacing() / 3;
        size = QSizeF(side, side);
        break;
    }
    default: return;
    }
    QRectF r(pos, size);
    // The marker ends one space's width before the text. Its vertical middle is set to half the
    // font's height: a disc of side 6 at a height of 16 moves down by 5.
    r.translate(-metrics.horizontalAdvance(QLatin1Char(' ')) - size.width(), (metrics.height() / 2) - (size.height() / 2));
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QBrush foreground = block.charFormat.foreground();
    if (foreground.style() == Qt::NoBrush) foreground = QBrush(Qt::black);
    painter->setPen(QPen(foreground, 0));
    if (list.style() == QTextListFormat::ListDisc) {
        // A document fills its discs in the palette's text colour, not the item's.
        painter->setBrush(QPalette().brush(QPalette::Text));
        painter->setPen(Qt::NoPen);
        painter->drawEllipse(r);
    } else {
        QTextLayout number(itemText, font);
        number.setCacheEnabled(true);
        number.setTextOption(QTextOption(Qt::AlignLeft | Qt::AlignAbsolute));
        number.beginLayout();
        QTextLine line = number.createLine();
        if (line.isValid()) line.setLeadingIncluded(true);
        number.endLayout();
        number.draw(painter, QPointF(r.left(), pos.y()));
    }
    painter->restore();
}

// Draws what touches the clip. A document takes the selection into its paint context; the flow's
// own layouts are drawn without one. Otherwise the joined layout or the single blocks are drawn,
// and a flow without a width is laid out first.
void TextFlow::draw(QPainter* painter, const QRectF& clip, const QTextCursor& selection, const QColor& selectionBackground) {
    if (_document) {
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = clip;
        context.cursorPosition = -1;
        if (selection.hasSelection()) {
            QAbstractTextDocumentLayout::Selection selected;
            selected.cursor = selection;
            selected.format.setBackground(selectionBackground);
            context.selections << selected;
        }
        auto* layout = _document->documentLayout();
        layout->draw(painter, context);
        // The quote bar is a property of this program that a document's layout does not draw. It
        // is painted afterwards, 3 wide and starting 10 to the left of the block's margin: a
        // margin of 14 puts it from 4 to 7.
        for (QTextBlock block = _document->begin(); block.isValid(); block = block.next()) {
            const QVariant bar = block.blockFormat().property(kQuoteBarProperty);
            if (!bar.isValid()) continue;
            const QRectF rect = layout->blockBoundingRect(block);
            const double indent = block.blockFormat().leftMargin();
            painter->fillRect(QRectF(indent - 10, rect.top(), 3, rect.height()), bar.value<QColor>());
        }
        return;
    }
    if (_width < -1) setTextWidth(-1);
    if (_joined) {
        drawRuns(painter, *_joined, _joinedRuns, clip);
        return;
    }
    for (Block& block : _blocks) {
        if (!block.layout && !block.measured) continue;
        // Tops grow from block to block, so the first one below the clip ends the loop.
        if (block.top > clip.bottom()) break;
        if (block.top + block.height < clip.top()) continue;
        // Just the blocks in view get a real layout; in a long text the others stay measured.
        realize(block);
        if (block.list >= 0) drawListMarker(painter, block);
        if (!block.painted.empty()) {
            drawRuns(painter, *block.layout, block.painted, clip);
        } else if (block.pen.isValid()) {
            // The painter's pen is put back, so that this block's colour does not run into a
            // following block without one.
            const QPen pen = painter->pen();
            painter->setPen(block.pen);
            block.layout->draw(painter, QPointF(), {}, clip);
            painter->setPen(pen);
        } else {
            block.layout->draw(painter, QPointF(), {}, clip);
        }
        const QVariant bar = block.format.property(kQuoteBarProperty);
        if (!bar.isValid()) continue;
        QRectF rect = block.layout->boundingRect();
        // boundingRect counts from the layout's own origin and has to be moved to where the block
        // stands.
        rect.moveTopLeft(block.layout->position());
        painter->fillRect(QRectF(block.format.leftMargin() - 10, rect.top(), 3, rect.height()), bar.value<QColor>());
    }
}

// Draws a layout's glyphs run by run in their colours, for texts whose colours are not in the
// layout's formats. The runs must be in text order without overlaps. Lines outside the clip are
// passed over, and the painter's pen is the same afterwards as before.
void TextFlow::drawRuns(QPainter* painter, const QTextLayout& layout, const std::vector<Block::Painted>& runs, const QRectF& clip) {
    const QPointF origin = layout.position();
    const QPen pen = painter->pen();
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        const QRectF rect = line.rect().translated(origin);
        if (rect.bottom() < clip.top()) continue;
        if (rect.top() > clip.bottom()) break;
        const int lineStart = line.textStart();
        const int lineEnd = lineStart + line.textLength();
        // The runs are in the text's order: from the first that reaches into the line.
        auto run = std::partition_point(runs.begin(), runs.end(),
                                        [lineStart](const Block::Painted& r) { return r.start + r.length <= lineStart; });
        for (; run != runs.end() && run->start < lineEnd; ++run) {
            const int from = std::max(run->start, lineStart);
            const int to = std::min(run->start + run->length, lineEnd);
            if (from >= to) continue;
            // An invalid colour means the run has none of its own and takes the pen the painter
            // came with.
            painter->setPen(run->colour.isValid() ? QPen(run->colour) : pen);
            for (const QGlyphRun& glyphs : line.glyphRuns(from, to - from)) {
                painter->drawGlyphRun(origin, glyphs);
                if (run->underline) drawUnderline(painter, origin, glyphs, run->colour);
            }
        }
    }
    painter->setPen(pen);
}

void TextFlow::drawUnderline(QPainter* painter, const QPointF& origin, const QGlyphRun& glyphs, const QColor& colour) {
    // Placed as a laid-out line places the underline of its text: from the run's left edge to the
    // end of its last advance, below the baseline by the font's underline position rounded up
    // (but within its descent), as thick as the font's lines. The glyph run's own underline is
    // not used: QPainter drew it away from its text (left of it and below it) once the view
    // stood inside a bubble.
    const QList<QPointF> positions = glyphs.positions();
    if (positions.isEmpty()) return;
    const QRawFont font = glyphs.rawFont();
    const QList<QPointF> advances = font.advancesForGlyphIndexes(glyphs.glyphIndexes());
    qreal left = 0;
    qreal right = 0;
    qreal baseline = 0;
    // Takes the outermost edges and the lowest baseline, since the glyphs need not run from left
    // to right. A glyph without a known advance counts as having no width.
    for (qsizetype i = 0; i < positions.size(); ++i) {
        const qreal x = positions[i].x();
        const qreal end = x + (i < advances.size() ? advances[i].x() : 0);
        if (i == 0 || x < left) left = x;
        if (i == 0 || end > right) right = end;
        if (i == 0 || positions[i].y() > baseline) baseline = positions[i].y();
    }
    const qreal offset = font.underlinePosition();
    // An underline position of 1.2 gives 2.5 below the baseline. If the descent is just 2, the
    // line is raised to 1.5 so that it stays within it.
    qreal below = std::ceil(offset) + 0.5;
    if (offset <= font.descent()) below = std::min(below, font.descent() - 0.5);
    const qreal y = origin.y() + baseline + below;
    QPen pen(colour);
    pen.setWidthF(font.lineThickness());
    pen.setCapStyle(Qt::FlatCap);
    painter->setPen(pen);
    painter->drawLine(QLineF(std::floor(origin.x() + left), y, std::floor(origin.x() + right), y));
    // Back to the text's colour at the default width, because drawRuns may draw further glyphs of
    // the same run with this pen.
    painter->setPen(QPen(colour));
}

// Replaces the formats laid over a block, such as colours, without making its lines.
// extraFormatsSet must follow for the blocks changed: a joined layout keeps its old colours until
// then. Unknown block numbers are ignored.
void TextFlow::setExtraFormats(int block, const QList<QTextLayout::FormatRange>& formats) {
    if (_document) {
        const QTextBlock line = _document->findBlockByNumber(block);
        if (line.isValid()) line.layout()->setFormats(formats);
        return;
    }
    if (block < 0 || block >= int(_blocks.size())) return;
    Block& target = _blocks[size_t(block)];
    // Colours laid over a measured block are laid over its lines as they were measured.
    realize(target);
    // The layout now counts as a real one, so measureBlock will not replace it.
    target.measured = false;
    target.extra = formats;
    // A block without a layout just stores the formats; makeLayout includes them when it builds
    // one.
    if (!target.layout) return;
    QList<QTextLayout::FormatRange> all;
    for (const Run& run : target.runs) all.append({run.start, run.length, layoutFormat(run.format)});
    all += formats;
    target.layout->setFormats(all);
    // The formats now carry the colours. With pen or painted left set, draw would take a branch
    // that ignores the new ones.
    target.pen = QColor();
    target.painted.clear();
}

// Finishes one or more setExtraFormats calls for the blocks from fromBlock up to, but not
// including, toBlock. The stored measures are dropped first, as the new formats may change them.
void TextFlow::extraFormatsSet(int fromBlock, int toBlock) {
    _measures.naturalKnown = false;
    _measures.wrappedWidth = -1;
    if (_document) {
        const QTextBlock first = _document->findBlockByNumber(fromBlock);
        const QTextBlock last = _document->findBlockByNumber(toBlock - 1);
        if (first.isValid() && last.isValid())
            _document->markContentsDirty(first.position(), last.position() + last.length() - first.position());
        return;
    }
    if (_joined) {
        _joined.reset();
        const qreal width = _width;
        // The old width has to look new, or setTextWidth would return at once and leave the flow
        // without its joined layout. If no width was set before, it does return, and the layout is
        // made on first use.
        _width = -2;
        setTextWidth(width);
        return;
    }
    // Colours change no line's height here (code does not wrap): only the blocks set are laid
    // out again, in place.
    for (int i = std::max(0, fromBlock); i < std::min<int>(toBlock, int(_blocks.size())); ++i) {
        Block& block = _blocks[size_t(i)];
        // The block's top is kept and the blocks below are not moved. Blocks without a layout need
        // nothing here, as they take the extra formats when they get one.
        if (block.layout) layOutBlock(block, block.top);
    }
}

FlowCursor::FlowCursor(TextFlow* flow) : _flow(flow) {}

void FlowCursor::List::add(int block) {
    TextFlow::Block& target = flow->_blocks[size_t(block)];
    target.list = index;
    // Stores the item's number and then raises the list's counter, so the items are numbered from
    // 0 in the order they are added, even with other blocks between them.
    target.listItem = flow->_listItems[size_t(index)]++;
}

void FlowCursor::setBlockFormat(const QTextBlockFormat& format) { _flow->current().format = format; }

QTextBlockFormat FlowCursor::blockFormat() const { return _flow->current().format; }

void FlowCursor::setBlockCharFormat(const QTextCharFormat& format) { _flow->current().charFormat = format; }

// Appends a block at the end, which becomes the one that following text goes into. The character
// format is kept for the list marker and for document(); inserted text brings its own.
void FlowCursor::insertBlock(const QTextBlockFormat& format, const QTextCharFormat& charFormat) {
    TextFlow::Block block;
    block.format = format;
    block.charFormat = charFormat;
    _flow->_blocks.push_back(std::move(block));
}

// Appends text and starts a new block at each break, with the current block's format. "\r\n"
// counts as one break: "a\r\nb" gives the blocks "a" and "b". Since no break character is left in
// a block's text, block numbers here and in document() agree.
void FlowCursor::insertText(const QString& text, const QTextCharFormat& format, const QString& href) {
    const auto append = [&](qsizetype from, qsizetype to) {
        // Nothing between two breaks adds no run, so an empty line is a block without runs.
        if (to <= from) return;
        TextFlow::Block& block = _flow->current();
        // The run's start is the text's length before the piece is added, so the run is stored
        // first. This gives runs without gaps or overlaps, which runsLaid checks before it drops
        // the formats.
        block.runs.push_back({int(block.text.size()), int(to - from), format, href});
        block.text += QStringView(text).mid(from, to - from);
    };
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype end = i;
        if (text.at(i) == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) ++i;
        if (!isBlockBreak(text.at(i))) continue;
        append(start, end);
        insertBlock(_flow->current().format, format);
        start = i + 1;
    }
    append(start, text.size());
}

// Registers a list in the flow with its own counter and makes the current block its first item.
// The returned List belongs to this cursor and must not be used after it.
FlowCursor::List* FlowCursor::createList(const QTextListFormat& format) {
    const int index = int(_flow->_lists.size());
    _flow->_lists.push_back(format);
    _flow->_listItems.push_back(0);
    _lists.push_back({_flow, index});
    _lists.back().add(block());
    return &_lists.back();
}

int FlowCursor::block() const { return int(_flow->_blocks.size()) - 1; }

}  // namespace vontu

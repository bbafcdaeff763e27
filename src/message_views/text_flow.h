#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QMap>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QTextCursor>
#include <QTextFormat>
#include <QTextLayout>

#include "message_views/text_measure.h"

#include <deque>
#include <memory>
#include <optional>
#include <vector>

class QGlyphRun;
class QPainter;
class QTextDocument;

namespace vontu {

// The text of a message view as our builders write it: blocks with their formats, runs of text,
// list items and the colours laid over code lines. Most texts are laid out and drawn straight
// from one QTextLayout per block, measured and placed as a QTextDocument would place them: filling
// and laying out a document costs several times the layout of its text, and most rows are only
// ever looked at. The document is made from the same blocks when a view needs one (a selection,
// its keys), and from then on every view over this text measures, draws and hit-tests through it,
// which looks the same. Texts the blocks cannot hold (tables, rules) are a document from the start.
class TextFlow final {
public:
    // A flow for the builders to fill (FlowCursor).
    TextFlow();
    // A flow over a filled document.
    explicit TextFlow(std::unique_ptr<QTextDocument> document);
    ~TextFlow();
    TextFlow(const TextFlow&) = delete;
    TextFlow& operator=(const TextFlow&) = delete;

    void setDefaultFont(const QFont& font) { _defaultFont = font; }
    QFont defaultFont() const { return _defaultFont; }
    void setDocumentMargin(qreal margin) { _margin = margin; }
    // Lays the blocks out as the lines of one layout (code: blocks of one format that never
    // wrap, with no lists or bars): a layout per line costs several times the shaping of it.
    void setOneLayout(bool one) { _oneLayout = one; }

    // The document of the text, made on the first call.
    QTextDocument* document();
    bool hasDocument() const { return _document != nullptr; }

    int blockCount() const;
    QString plainText() const;
    // The anchors in order, a run split over formats counted once.
    QStringList anchors() const;
    // The anchor of the character at this position, empty when it is none.
    QString anchorAtPosition(int position) const;

    // Unwrapped width, kept once measured.
    qreal idealWidth();
    // -1: unwrapped. Lays out only on a change.
    void setTextWidth(qreal width);
    QSizeF size();
    // Whether a line of the present layout broke at the width (not at a line break of its own),
    // and the widest line of it.
    bool softWrapped() const { return _softWrapped; }
    qreal laidOutWidth() const { return _contentsWidth + 2 * _margin; }
    QString anchorAt(const QPointF& point);
    // The document position under a point (the document is made).
    int hitTest(const QPointF& point);
    // Draws the text within the clip, with the selection (the document's cursor) when it has one.
    void draw(QPainter* painter, const QRectF& clip, const QTextCursor& selection, const QColor& selectionBackground);

    // Colours laid over the lines of blocks (code), and the relayout once a run of them is set.
    void setExtraFormats(int block, const QList<QTextLayout::FormatRange>& formats);
    void extraFormatsSet(int fromBlock, int toBlock);

    // What the views measured, shared by every view over this text.
    struct Measures {
        bool naturalKnown = false;
        qreal naturalWidth = 0;
        int naturalHeight = 0;
        int wrappedWidth = -1;
        int wrappedHeight = 0;
        bool coloured = false;
    };
    Measures& measures() { return _measures; }

    // Blocks carrying this property are drawn with a bar on their left (Markdown quotes); its
    // value is the bar's colour.
    static constexpr int kQuoteBarProperty = 0x100100;

private:
    friend class FlowCursor;
    struct Run {
        int start = 0;
        int length = 0;
        QTextCharFormat format;
        // The link's address apart from the format: the runs of every link then share one
        // format, which layouts look up once instead of once per address.
        QString href;
    };
    // Whether the run is a link (its address may be empty), and its address.
    static bool isLink(const Run& run) { return !run.href.isNull() || run.format.isAnchor(); }
    static QString hrefOf(const Run& run);
    struct Block {
        QTextBlockFormat format;
        QTextCharFormat charFormat;
        QString text;
        std::vector<Run> runs;
        QList<QTextLayout::FormatRange> extra;
        int list = -1;
        int listItem = 0;
        qreal top = 0;
        qreal height = 0;
        // The colour of a block drawn without formats.
        QColor pen;
        // A block whose runs differ only in colour and underline (text with links) is laid out
        // without formats and drawn from its glyphs run by run: a format that changes no font
        // still splits the shaping at its edges, and an underline has the run's font looked up
        // again in every layout. Empty when the layout carries the formats.
        struct Painted {
            int start = 0;
            int length = 0;
            QColor colour;
            bool underline = false;
        };
        std::vector<Painted> painted;
        std::unique_ptr<QTextLayout> layout;
        // Lines found from the widths of the block's words (TextMeasure): the block is placed
        // by them and its layout is made only when it is drawn or hit, with the same lines.
        bool measured = false;
        std::vector<TextMeasure::Line> measuredLines;
    };
    Block& current() { return _blocks.back(); }
    void layOut();
    void layOutJoined();
    // Draws the lines of a layout within the clip from their glyphs, run by run in the runs'
    // colours (an invalid one: the painter's pen) and underlines; the runs cover its text in order.
    static void drawRuns(QPainter* painter, const QTextLayout& layout, const std::vector<Block::Painted>& runs, const QRectF& clip);
    static void drawUnderline(QPainter* painter, const QPointF& origin, const QGlyphRun& glyphs, const QColor& colour);
    // How a run's format is laid out: the format the layout takes (anchors and the font the
    // layout has already left out), and whether it is one colour only (drawn with that pen) or a
    // colour and a single underline of that colour (drawn from the glyphs).
    struct LaidFormat {
        QTextCharFormat format;
        bool colourOnly = false;
        bool painted = false;
        QColor colour;
        bool underline = false;
        // The font the runs of this format are shaped in (TextMeasure's number); -1: the layout's.
        int fontId = -1;
    };
    static LaidFormat describe(const QTextCharFormat& stripped);
    // The default font's format properties and number for TextMeasure, found once.
    void knowDefaultFont();
    // How the block's runs are laid out: in one colour as the pen, painted run by run over one
    // shaping, or as formats of the layout.
    enum class RunsLaid { oneColour, painted, formatted };
    RunsLaid runsLaid(const Block& block);
    // Makes the block's layout with its formats or painted runs (not laid out).
    void makeLayout(Block& block);
    void layOutBlock(Block& block, qreal top);
    // Places the block by the lines of its words when TextMeasure can find them; when it cannot
    // only for the words it does not know yet, toLearn takes the runs to learn them by.
    bool measureBlock(Block& block, qreal top, std::vector<TextMeasure::Run>* toLearn);
    qreal availableWidth(const Block& block) const;
    qreal lineBottom(const Block& block, qreal y, qreal ascent, qreal descent, qreal leading) const;
    // The layout of a measured block, its lines those measured.
    void realize(Block& block);
    void realizeAll();
    static void prepare(QTextLayout& layout, const QTextBlockFormat& format);
    // Places one line of the block at y and takes its width into the flow's; the y below it.
    qreal placeLine(QTextLine& line, const Block& block, qreal y, const QString& text);
    qreal indentOf(const Block& block) const;
    QTextCharFormat layoutFormat(const QTextCharFormat& format) { return laidFormat(format).format; }
    const LaidFormat& laidFormat(const QTextCharFormat& format);
    LaidFormat strippedFormat(const QTextCharFormat& format) const;
    void drawListMarker(QPainter* painter, const Block& block) const;
    const Block* blockAt(const QPointF& point) const;

    std::vector<Block> _blocks;
    std::vector<QTextListFormat> _lists;
    std::vector<int> _listItems;
    std::unique_ptr<QTextDocument> _document;
    bool _oneLayout = false;
    std::unique_ptr<QTextLayout> _joined;
    std::vector<int> _starts;
    // The colours of the joined layout's text, drawn over its glyphs rather than laid out: a
    // colour that changes no font then splits no run of the shaping. Runs of one colour covering
    // the text (an invalid colour: the painter's pen).
    std::vector<Block::Painted> _joinedRuns;
    QFont _defaultFont;
    const QMap<int, QVariant>* _fontProperties = nullptr;
    int _defaultFontId = -1;
    // The formats this text's runs were laid out with, by the format they came from: a text's
    // runs share a few (a Markdown paragraph's plain, bold and italic runs; every line of code).
    std::vector<std::pair<QTextCharFormat, LaidFormat>> _layoutFormats;
    qreal _margin = 0;
    qreal _width = -2;
    qreal _height = 0;
    qreal _contentsWidth = 0;
    bool _softWrapped = false;
    Measures _measures;
};

// Writes blocks into a flow the way a QTextCursor writes them into a document, for builders that
// write either (the Markdown writer).
class FlowCursor final {
public:
    struct List {
        TextFlow* flow;
        int index;
        void add(int block);
    };
    explicit FlowCursor(TextFlow* flow);

    void setBlockFormat(const QTextBlockFormat& format);
    QTextBlockFormat blockFormat() const;
    void setBlockCharFormat(const QTextCharFormat& format);
    void insertBlock(const QTextBlockFormat& format, const QTextCharFormat& charFormat);
    // Text with line feeds starts new blocks, as a document's cursor does. With an address the
    // text is a link to it (the document made from the flow carries it as the format's anchor).
    void insertText(const QString& text, const QTextCharFormat& format, const QString& href = QString());
    // The current block becomes the first item of a new list.
    List* createList(const QTextListFormat& format);
    int block() const;

private:
    TextFlow* _flow;
    std::deque<List> _lists;
};

// The settings of every message document: no margin, no undo, long words broken at the edge.
void prepareMessageDocument(QTextDocument& doc);

}  // namespace vontu

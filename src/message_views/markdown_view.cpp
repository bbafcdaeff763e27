/*
 * Turns Markdown text into widgets: parseMarkdown gives a tree, collectSegments cuts it at the
 * root's code blocks, and a DocumentWriter fills a TextFlow with each run of blocks between them.
 * A chunk holding a table or a rule is written through a QTextDocument, the others straight into
 * the flow. renderMarkdown caches the finished pieces by colour, side and text, so MarkdownBody
 * and markdownTextFlow can hand one TextFlow to several views. MarkdownBody makes a child widget
 * per piece and stacks them itself. Fonts and formats are reused across messages through small
 * lists.
 */
#include "message_views/markdown_view.h"

#include "message_views/code_block_view.h"
#include "message_views/markdown_tree.h"
#include "message_views/message_text_rules.h"
#include "message_views/message_text_view.h"
#include "message_views/process_cache.h"
#include "message_views/text_flow.h"
#include "shell/app_colors.h"
#include "shell/app_text_styles.h"
#include "shell/scale_service.h"

#include <QTextCursor>
#include <QTextList>
#include <QTextTable>
#include <QCache>
#include <QCoreApplication>
#include <QTextDocument>

#include <algorithm>
#include <vector>

namespace vontu {

namespace {

using Kind = MarkdownNode::Kind;

struct Style {
    QColor colour;
    bool own = false;
    QColor link() const { return own ? AppColors::Message::ownLink() : AppColors::Message::otherLink(); }
};

// The fonts of Markdown text, one object per size and weight: a layout looks a font's engines up
// once per font object, and a new object for every message cost that search (the family list's
// substitutes, the font cache) in every layout.
QFont fontOf(double size, int weight) {
    struct Known {
        double pixelSize;
        int weight;
        QFont font;
    };
    auto& known = processCache<struct MarkdownFonts, std::vector<Known>>();
    // The scaled size is the key, so a change of scale finds no match and adds a font of the new
    // size instead of returning the old one.
    const double pixelSize = ScaleService::instance().fontPixelSize(size);
    for (const Known& k : known)
        if (k.pixelSize == pixelSize && k.weight == weight) return k.font;
    known.push_back({pixelSize, weight, AppTextStyles::make(size, weight, 1.4).withInstalledFamilies().font});
    return known.back().font;
}

// The format every block and run of a Markdown text starts from, per text colour: setting a font
// on a format writes each of its properties, once per colour rather than once per message.
QTextCharFormat baseFormatOf(const QColor& colour) {
    struct Known {
        QFont font;
        QRgb colour;
        QTextCharFormat format;
    };
    auto& known = processCache<struct MarkdownBaseFormats, std::vector<Known>>();
    const QFont font = fontOf(16, QFont::Normal);
    // The font takes part in the match because it follows the scale: the same colour at a new
    // scale gets an entry of its own.
    for (const Known& k : known)
        if (k.colour == colour.rgba() && k.font == font) return k.format;
    QTextCharFormat format;
    format.setFont(font);
    format.setForeground(colour);
    known.push_back({font, colour.rgba(), format});
    return format;
}

QString linkTarget(const QString& href) {
    // A www autolink carries no scheme; the web is meant.
    if (href.startsWith(QStringLiteral("www."), Qt::CaseInsensitive)) return QStringLiteral("http://") + href;
    return href;
}

// The list handle that a cursor's createList gives back: a QTextList in a document, the flow's own
// List in a flow. It lets the one list branch in block() serve both cursors.
template <typename Cursor>
struct ListOf {
    using type = QTextList*;
};
template <>
struct ListOf<FlowCursor> {
    using type = FlowCursor::List*;
};

// Writes the blocks of a tree through a cursor: into a document, or into a flow (which holds no
// tables or rules).
template <typename Cursor>
class DocumentWriter {
public:
    // The target has to be empty, since the first block written reformats the block the cursor
    // starts in. The writer keeps a cursor into the target and must not outlive it.
    template <typename Target>
    DocumentWriter(Target& target, const Style& style) : _cursor(&target), _style(style) {
        target.setDefaultFont(fontOf(16, QFont::Normal));
        // Every block and run starts from this format: it is made once, not once per run.
        _base = baseFormatOf(_style.colour);
    }

    void blocks(const std::vector<MarkdownNode>& nodes, int quoteDepth, QTextList* list) {
        for (const auto& node : nodes) block(node, quoteDepth, list);
    }

    // Writes one block with everything below it and moves the cursor on, so calls must follow the
    // order of the text. Quotes and list items recurse through here; the runs inside a block go to
    // inline_.
    void block(const MarkdownNode& node, int quoteDepth, QTextList* list) {
        switch (node.kind) {
        case Kind::paragraph:
        case Kind::heading: {
            QTextCharFormat format = baseFormat();
            if (node.kind == Kind::heading) {
                // Level 1 is 18 bold, level 2 is 17 bold, level 3 is 17 demi-bold, and levels 4 to
                // 6 are 16 demi-bold, the size of body text.
                const double size = node.level == 1 ? 18 : node.level <= 3 ? 17 : 16;
                const int weight = node.level <= 2 ? QFont::Bold : QFont::DemiBold;
                format.setFont(fontOf(size, weight));
            }
            startBlock(quoteDepth, list, format);
            list = nullptr;
            inlines(node.children, format);
            break;
        }
        // A quote writes no block of its own: it raises the depth, from which startBlock derives
        // the margin and the bar of the blocks inside.
        case Kind::quote: blocks(node.children, quoteDepth + 1, nullptr); break;
        case Kind::bulletList:
        case Kind::orderedList: {
            QTextListFormat format;
            format.setStyle(node.kind == Kind::bulletList ? QTextListFormat::ListDisc : QTextListFormat::ListDecimal);
            // Taken before the depth goes up: an outermost list gets indent 1, a list inside its
            // item 2, and the same inner list within one quote 3.
            format.setIndent(1 + _listDepth + quoteDepth);
            // Raised while the items are written, so lists inside them indent further. The
            // decrement after the loop must be reached, or later lists of this writer would be
            // indented too.
            ++_listDepth;
            typename ListOf<Cursor>::type created = nullptr;
            for (const auto& item : node.children) {
                QTextCharFormat text = baseFormat();
                startBlock(quoteDepth, nullptr, text);
                // The first item's block founds the list and later items join it. A list made per
                // item would start its numbering again at each one.
                if (created == nullptr) {
                    created = _cursor.createList(format);
                } else {
                    created->add(_cursor.block());
                }
                if (item.task) _cursor.insertText(item.checked ? QStringLiteral("☑ ") : QStringLiteral("☐ "), text);
                bool first = true;
                for (const auto& child : item.children) {
                    // Runs and the first paragraph continue on the item's own line, beside its
                    // marker. Runs leave `first` set, so a tight item of text followed by strong
                    // stays on one line; after a paragraph or a nested block, further children get
                    // blocks of their own.
                    if (first && (child.kind == Kind::paragraph || child.kind == Kind::text || isInline(child.kind))) {
                        if (child.kind == Kind::paragraph) {
                            inlines(child.children, text);
                        } else {
                            inline_(child, text);
                        }
                        if (child.kind == Kind::paragraph) first = false;
                        continue;
                    }
                    first = false;
                    block(child, quoteDepth, nullptr);
                }
            }
            --_listDepth;
            break;
        }
        case Kind::rule: {
            // The rule is an empty block with a ruler property. The format is read back from the
            // cursor afterwards, so the quote margin and the top gap set by startBlock are kept.
            startBlock(quoteDepth, nullptr, baseFormat());
            QTextBlockFormat format = _cursor.blockFormat();
            format.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth, QTextLength(QTextLength::PercentageLength, 100));
            _cursor.setBlockFormat(format);
            break;
        }
        // A code block inside a quote or a list item is written here as well, since
        // collectSegments cuts only at the root's direct children.
        case Kind::codeBlock: {
            // Only reached by documents written whole (MarkdownBody cuts its code out).
            QTextCharFormat format = baseFormat();
            QFont mono = fontOf(13, QFont::Normal);
            // fontOf returns a copy, so changing the family here leaves the shared font as it was.
            mono.setFamilies({QStringLiteral("monospace")});
            format.setFont(mono);
            startBlock(quoteDepth, nullptr, format);
            _cursor.insertText(expandCodeTabs(trimCodeEnd(node.text)), format);
            break;
        }
        case Kind::table:
            // The flow's cursor has no table calls, so this branch must not be compiled for it.
            // needsDocument sends any chunk with a table to a document, which keeps tables from
            // being dropped here.
            if constexpr (std::is_same_v<Cursor, QTextCursor>) table(node, quoteDepth);
            break;
        default:
            // Inline content straight under a block (md4c gives tight list items so).
            startBlock(quoteDepth, list, baseFormat());
            inline_(node, baseFormat());
            break;
        }
    }

private:
    static bool isInline(Kind kind) {
        switch (kind) {
        case Kind::text:
        case Kind::lineBreak:
        case Kind::emphasis:
        case Kind::strong:
        case Kind::strikethrough:
        case Kind::link:
        case Kind::inlineCode: return true;
        default: return false;
        }
    }

    QTextCharFormat baseFormat() const { return _base; }

    // Opens the block that the following runs go into. The first call reuses the block already
    // present, as inserting one would leave an empty line on top; later calls insert. This is why
    // one writer serves one target.
    void startBlock(int quoteDepth, QTextList*, const QTextCharFormat& format) {
        const QTextBlockFormat block = blockFormatOf(quoteDepth, _first, _style.own);
        if (_first) {
            _cursor.setBlockFormat(block);
            _cursor.setBlockCharFormat(format);
            _first = false;
        } else {
            _cursor.insertBlock(block, format);
        }
    }

    // The format of a block by its place: the first one has no top margin, a quoted one its
    // margin and bar. Made once each (they are the same for every message of a size).
    static QTextBlockFormat blockFormatOf(int quoteDepth, bool first, bool own) {
        struct Known {
            int quoteDepth;
            bool first;
            bool own;
            qreal indent;
            qreal gap;
            QTextBlockFormat format;
        };
        auto& known = processCache<struct MarkdownBlockFormats, std::vector<Known>>();
        const qreal indent = scaledWidth(14);
        const qreal gap = scaledHeight(4);
        // Indent and gap belong to the key because both follow the scale; without them a block
        // would keep the margins of an earlier scale.
        for (const Known& k : known)
            if (k.quoteDepth == quoteDepth && k.first == first && k.own == own && k.indent == indent && k.gap == gap) return k.format;
        // Formats are handed out by value, so emptying the list at 64 entries costs some
        // rebuilding and leaves blocks already written untouched.
        if (known.size() >= 64) known.clear();
        QTextBlockFormat block;
        block.setLineHeight(140, QTextBlockFormat::ProportionalHeight);
        if (quoteDepth > 0) {
            // The margin grows with the depth: two nested quotes give twice the scaled 14. The bar
            // property is one colour per block, whatever the depth.
            block.setLeftMargin(indent * quoteDepth);
            block.setProperty(MessageTextView::kQuoteBarProperty, own ? AppColors::white() : AppColors::Message::otherLink());
        }
        if (!first) block.setTopMargin(gap);
        known.push_back({quoteDepth, first, own, indent, gap, block});
        return known.back().format;
    }

    // The one way text reaches the target from inline_. A flow takes the link address as a
    // separate argument, while a document finds it in the format.
    void insert(const QString& text, const QTextCharFormat& format) {
        if constexpr (std::is_same_v<Cursor, FlowCursor>) {
            _cursor.insertText(text, format, _href);
        } else {
            _cursor.insertText(text, format);
        }
    }

    void inlines(const std::vector<MarkdownNode>& nodes, const QTextCharFormat& format) {
        for (const auto& node : nodes) inline_(node, format);
    }

    // The format comes by value, so what a span adds holds for its children and ends with it.
    // Strong around emphasis therefore gives bold italic inside and plain bold again after it.
    void inline_(const MarkdownNode& node, QTextCharFormat format) {
        switch (node.kind) {
        case Kind::text: insert(node.text, format); return;
        // A line separator breaks the line within the same block; a new block would bring a top
        // margin and, in a list, leave the item.
        case Kind::lineBreak: insert(QString(QChar::LineSeparator), format); return;
        case Kind::emphasis:
        case Kind::strong:
        case Kind::strikethrough: format = spanFormat(format, node.kind, _style); break;
        case Kind::link:
            format = spanFormat(format, node.kind, _style);
            if constexpr (std::is_same_v<Cursor, FlowCursor>) {
                // A flow keeps the address beside the format (its links share the format).
                const QString outer = _href;
                _href = linkTarget(node.href);
                // Not null: a null address means no link.
                if (_href.isNull()) _href = QLatin1String("");
                inlines(node.children, format);
                // Put back once the children are written, so the text after the link carries the
                // address from before it, null outside links.
                _href = outer;
                return;
            } else {
                // In a document the address travels in the format, so spans nested in the link
                // inherit it as their formats are derived from this one.
                format.setAnchor(true);
                format.setAnchorHref(linkTarget(node.href));
            }
            break;
        case Kind::inlineCode: {
            // Starting from the run's own font keeps its weight and slant, so code within strong
            // text stays bold. The size is replaced: code in a heading is drawn at the scaled 14,
            // rounded to whole pixels.
            QFont mono = format.font();
            mono.setFamilies({QStringLiteral("monospace")});
            mono.setPixelSize(int(std::lround(AppTextStyles::make(14, QFont::Normal, 1.4).pixelSize)));
            format.setFont(mono);
            format.setBackground(AppColors::withOpacity(AppColors::black(), _style.own ? 0.08 : 0.06));
            insert(node.text, format);
            return;
        }
        default: break;
        }
        inlines(node.children, format);
    }

    // The format of a span (emphasis, strong, struck out, a link) inside a run of `outer`: made
    // once per pair, since a chat's messages take a few (a format set anew detaches and copies
    // its properties for every span of every message).
    static QTextCharFormat spanFormat(const QTextCharFormat& outer, Kind kind, const Style& style) {
        struct Known {
            QTextCharFormat outer;
            Kind kind;
            QRgb link;
            QTextCharFormat format;
        };
        auto& known = processCache<struct MarkdownSpanFormats, std::vector<Known>>();
        const QRgb link = style.link().rgba();
        // The whole outer format is compared, so equal spans in a heading and in a paragraph get
        // separate entries. The link colour is in the key because it differs between own and other
        // messages.
        for (const Known& k : known)
            if (k.kind == kind && k.link == link && k.outer == outer) return k.format;
        if (known.size() >= 64) known.clear();
        QTextCharFormat format = outer;
        switch (kind) {
        case Kind::emphasis: format.setFontItalic(true); break;
        case Kind::strong: format.setFontWeight(QFont::Bold); break;
        case Kind::strikethrough: format.setFontStrikeOut(true); break;
        case Kind::link:
            format.setForeground(style.link());
            format.setFontUnderline(true);
            format.setUnderlineColor(style.link());
            break;
        default: break;
        }
        known.push_back({outer, kind, link, format});
        return format;
    }

    void table(const MarkdownNode& node, int quoteDepth) {
        // Head and body rows go into one list, so a row's place in it is its row number in the
        // text table. The pointers refer to the tree and last for this call.
        std::vector<const MarkdownNode*> rows;
        for (const auto& section : node.children)
            for (const auto& row : section.children) rows.push_back(&row);
        int columns = 0;
        // The widest row sets the column count. With rows of 3 and 2 cells the table has 3
        // columns, and the last cell of the shorter row stays empty.
        for (const auto* row : rows) columns = std::max<int>(columns, int(row->children.size()));
        // Checked before anything is written, so a table without cells leaves no empty block
        // behind.
        if (rows.empty() || columns == 0) return;
        startBlock(quoteDepth, nullptr, baseFormat());
        QTextTableFormat format;
        format.setBorder(1);
        format.setBorderBrush(AppColors::withOpacity(_style.colour, 0.2));
        format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        format.setCellSpacing(0);
        format.setCellPadding(scaledWidth(6));
        format.setBorderCollapse(true);
        QTextTable* table = _cursor.insertTable(int(rows.size()), columns, format);
        for (int r = 0; r < int(rows.size()); ++r) {
            for (int c = 0; c < int(rows[r]->children.size()); ++c) {
                const MarkdownNode& cell = rows[r]->children[c];
                QTextCursor cellCursor = table->cellAt(r, c).firstCursorPosition();
                // The cell's present block format is read first and only its alignment changed; a
                // column without a stated alignment goes left.
                QTextBlockFormat align = cellCursor.blockFormat();
                align.setAlignment(cell.align == MarkdownNode::Align::right    ? Qt::AlignRight
                                   : cell.align == MarkdownNode::Align::centre ? Qt::AlignHCenter
                                                                               : Qt::AlignLeft);
                cellCursor.setBlockFormat(align);
                QTextCharFormat text = baseFormat();
                text.setFont(fontOf(14, cell.header ? QFont::Bold : QFont::Normal));
                // inlines writes through _cursor, so the cell's cursor takes its place for the
                // call and is swapped out again afterwards. Without the second swap the next cell
                // would start from the wrong cursor.
                std::swap(_cursor, cellCursor);
                inlines(cell.children, text);
                std::swap(_cursor, cellCursor);
            }
        }
        // insertTable leaves the cursor inside the table. Moving it to the end of the document
        // puts the next block below the table rather than in a cell.
        _cursor.movePosition(QTextCursor::End);
    }

    Cursor _cursor;
    Style _style;
    QTextCharFormat _base;
    // True until startBlock has run once; it also decides that the top block gets no margin.
    bool _first = true;
    // How many lists enclose the block being written, counted apart from quotes.
    int _listDepth = 0;
    // The address of the link being written into a flow, null outside links.
    QString _href;
};

// Tables and rules are laid out by a document; everything else by the lighter flow.
bool needsDocument(const MarkdownNode& node) {
    // Looks at all levels: one rule deep inside a quote is enough to send its whole chunk to a
    // document, as a chunk has a single target.
    if (node.kind == Kind::table || node.kind == Kind::rule) return true;
    for (const auto& child : node.children)
        if (needsDocument(child)) return true;
    return false;
}

// The top-level chunks of a tree: runs of blocks, cut at every fenced block (the blocks stay in
// the tree: a chunk names them).
struct Segment {
    // Pointers into the parsed tree, which must outlive the segments. When `code` is set this list
    // is empty.
    std::vector<const MarkdownNode*> blocks;
    const MarkdownNode* code = nullptr;
};

void collectSegments(const MarkdownNode& root, std::vector<Segment>& chunks) {
    // There is an open text chunk at all times, so back() is valid for any node. Text, code, text
    // gives three chunks; a text that starts with code gives an empty one first, which
    // renderMarkdown skips.
    chunks.push_back({});
    for (const auto& node : root.children) {
        if (node.kind == Kind::codeBlock) {
            chunks.push_back({{}, &node});
            chunks.push_back({});
            continue;
        }
        chunks.back().blocks.push_back(&node);
    }
}

// A message's rendering, built once per text and colours: the filled documents of its text
// chunks and the fenced blocks between them.
struct MarkdownPiece {
    // Null marks a code piece, and `code` and `language` count in that case alone. The strings are
    // copies, so a piece does not depend on the tree.
    std::shared_ptr<TextFlow> text;
    QString code;
    QString language;
};
using MarkdownPieces = std::vector<MarkdownPiece>;

constexpr int kCachedRenderings = 2000;

QCache<QString, std::shared_ptr<const MarkdownPieces>>& renderingCache() {
    return processCache<struct MarkdownRenderings, QCache<QString, std::shared_ptr<const MarkdownPieces>>, kCachedRenderings>();
}

std::shared_ptr<const MarkdownPieces> renderMarkdown(const QString& text, const QColor& colour, bool own) {
    auto& cache = renderingCache();
    // Colours and side are baked into the formats, so they belong to the key. The text comes last:
    // whatever bars it contains, the two fields before it stay unambiguous.
    QString key = QString::number(colour.rgba());
    key += own ? QLatin1String("|1|") : QLatin1String("|0|");
    key += text;
    // Returns a copy of the shared pointer, so a caller that holds it keeps the pieces when the
    // cache drops the entry.
    if (auto* hit = cache.object(key)) return *hit;
    const MarkdownNode root = parseMarkdown(text);
    std::vector<Segment> chunks;
    collectSegments(root, chunks);
    auto pieces = std::make_shared<MarkdownPieces>();
    for (const auto& chunk : chunks) {
        if (chunk.code != nullptr) {
            pieces->push_back({nullptr, chunk.code->text, chunk.code->language});
            continue;
        }
        if (chunk.blocks.empty()) continue;
        std::shared_ptr<TextFlow> flow;
        if (std::any_of(chunk.blocks.begin(), chunk.blocks.end(), [](const MarkdownNode* node) { return needsDocument(*node); })) {
            auto doc = std::make_unique<QTextDocument>();
            prepareMessageDocument(*doc);
            DocumentWriter<QTextCursor> writer(*doc, Style{colour, own});
            for (const MarkdownNode* node : chunk.blocks) writer.block(*node, 0, nullptr);
            // The flow takes the document over once it is filled. The move must stay behind the
            // loop, as the writer's cursor works on that document.
            flow = std::make_shared<TextFlow>(std::move(doc));
        } else {
            flow = std::make_shared<TextFlow>();
            DocumentWriter<FlowCursor> writer(*flow, Style{colour, own});
            for (const MarkdownNode* node : chunk.blocks) writer.block(*node, 0, nullptr);
        }
        pieces->push_back({std::move(flow), {}, {}});
    }
    std::shared_ptr<const MarkdownPieces> result = std::move(pieces);
    // The cache owns the heap-allocated pointer and may delete it at any insert; `result` holds
    // its own reference, so the return does not rely on the entry. Each rendering counts 1 towards
    // the limit, however long its text.
    cache.insert(key, new std::shared_ptr<const MarkdownPieces>(result));
    return result;
}

// The space between two pieces. heightForWidth and resizeEvent must both use it, or the last piece
// would be cut off or leave a gap.
int markdownGap() { return int(scaledHeight(6)); }

}  // namespace

void clearMarkdownRenderings() { renderingCache().clear(); }

// Code alone also makes one piece, hence the check for a null flow beside the count. The flow
// returned is the cached object itself, shared with other users of the same text, colour and side.
std::shared_ptr<TextFlow> markdownTextFlow(const QString& text, const QColor& colour, bool own) {
    const std::shared_ptr<const MarkdownPieces> pieces = renderMarkdown(text, colour, own);
    if (pieces->size() != 1 || pieces->front().text == nullptr) return nullptr;
    return pieces->front().text;
}

void fillMarkdownDocument(QTextDocument& document, const MarkdownNode& root, const QColor& colour, bool own) {
    // Clearing leaves one empty block, which the writer takes for its first. The tree is written
    // in one go without the cache, its code blocks as monospace text.
    document.clear();
    DocumentWriter<QTextCursor> writer(document, Style{colour, own});
    writer.blocks(root.children, 0, nullptr);
}

// Makes the child widgets in the order of the text. They are parented to this body, which deletes
// them; the three lists merely point to them.
MarkdownBody::MarkdownBody(const QString& text, const QColor& colour, bool own, QWidget* parent) : QWidget(parent) {
    for (const MarkdownPiece& piece : *renderMarkdown(text, colour, own)) {
        if (piece.text == nullptr) {
            auto* code = new CodeBlockView(piece.code, piece.language, AppColors::Message::codeCard(),
                                           AppColors::Message::codeText(), this);
            code->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            _codes << code;
            // Text and code share this list because their order on screen comes from it; the two
            // typed lists serve callers and the size hint.
            _pieces << code;
            continue;
        }
        auto* view = new MessageTextView(piece.text, false, this);
        _texts << view;
        _pieces << view;
    }
    // Code cards take the bubble's whole width.
    if (!_codes.isEmpty()) setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Reads the text back from the child widgets, so it has to come after the loop that creates
    // them.
    setAccessibleName(plainText());
}

QString MarkdownBody::plainText() const {
    QStringList parts;
    for (QWidget* w : _pieces) {
        if (auto* text = qobject_cast<MessageTextView*>(w)) parts << text->accessibleText();
        if (auto* code = qobject_cast<CodeBlockView*>(w)) parts << code->code();
    }
    return parts.join(QLatin1Char('\n'));
}

int MarkdownBody::heightForWidth(int width) const {
    int height = 0;
    for (QWidget* w : _pieces) height += w->heightForWidth(width);
    // One gap fewer than there are pieces: heights of 40, 100 and 20 with a gap of 6 give 172. The
    // lower bound keeps an empty body at 0 instead of minus one gap.
    return height + markdownGap() * std::max<int>(0, int(_pieces.size()) - 1);
}

QSize MarkdownBody::sizeHint() const {
    int width = 0;
    for (auto* text : _texts) width = std::max(width, text->sizeHint().width());
    // Code cards are not asked for their width: any card raises the hint to at least the scaled
    // 240, and a wider text still wins.
    if (!_codes.isEmpty()) width = std::max(width, int(scaledWidth(240)));
    return {width, heightForWidth(width)};
}

void MarkdownBody::resizeEvent(QResizeEvent*) {
    // The pieces stand in a column at the body's width: a layout would measure each twice.
    int y = 0;
    // Must place the pieces as heightForWidth counts them. Heights of 40, 100 and 20 with a gap of
    // 6 start at 0, 46 and 152 and end at 172; the gap added after the last one is not used.
    for (QWidget* w : _pieces) {
        const int h = w->heightForWidth(width());
        w->setGeometry(0, y, width(), h);
        y += h + markdownGap();
    }
}

QWidget* buildMarkdownBody(const QString& text, const QColor& colour, bool own, QWidget* parent, bool force) {
    // With force on, the text is not tested at all. The caller must handle the null result, for
    // instance by showing plain text.
    if (!force && !looksLikeMarkdown(text)) return nullptr;
    return new MarkdownBody(text, colour, own, parent);
}

}  // namespace vontu

/*
 * Turns message text into a tree of MarkdownNode by letting md4c walk it and call back for each
 * block, span and piece of text. The callbacks share one Builder, passed as userdata, whose stack
 * holds the path of open nodes from the root to the innermost one. Enter callbacks push a node,
 * leave callbacks pop it, and text lands in the node on top, so pushes and pops must stay paired.
 * The helpers for code blocks and plain text work on the finished tree or on strings taken from
 * it.
 */
#include "message_views/markdown_tree.h"

#include "message_views/message_content_readers.h"
#include "message_views/message_text_rules.h"

#include <QHash>

#include <md4c.h>

namespace vontu {

namespace {

// Both "&#123;" and "&#x7B;" give "{": the body between "&#" and ";" is "123" in decimal or "x7B"
// in hex.
QString decodeEntity(const QString& entity) {
    // "&#123;", "&#x7B;" and the named entities people type; others are shown as written.
    if (entity.startsWith(QStringLiteral("&#")) && entity.endsWith(QLatin1Char(';'))) {
        const QStringView body = QStringView(entity).mid(2, entity.size() - 3);
        bool ok = false;
        const uint code = (body.startsWith(QLatin1Char('x')) || body.startsWith(QLatin1Char('X')))
                              ? body.mid(1).toUInt(&ok, 16)
                              : body.toUInt(&ok, 10);
        // Zero, surrogates, values past the Unicode range and unparsable digits become the
        // replacement character, so no invalid code point gets into the text.
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return QString(QChar(0xFFFD));
        const char32_t c = code;
        // Code points above 0xFFFF come out as a surrogate pair, which a single QChar could not
        // hold.
        return QString::fromUcs4(&c, 1);
    }
    static const QHash<QString, QString> named = {
        {QStringLiteral("&amp;"), QStringLiteral("&")},    {QStringLiteral("&lt;"), QStringLiteral("<")},
        {QStringLiteral("&gt;"), QStringLiteral(">")},     {QStringLiteral("&quot;"), QStringLiteral("\"")},
        {QStringLiteral("&apos;"), QStringLiteral("'")},   {QStringLiteral("&nbsp;"), QString(QChar(0x00A0))},
        {QStringLiteral("&copy;"), QString(QChar(0x00A9))}, {QStringLiteral("&reg;"), QString(QChar(0x00AE))},
        {QStringLiteral("&trade;"), QString(QChar(0x2122))}, {QStringLiteral("&hellip;"), QString(QChar(0x2026))},
        {QStringLiteral("&mdash;"), QString(QChar(0x2014))}, {QStringLiteral("&ndash;"), QString(QChar(0x2013))},
        {QStringLiteral("&times;"), QString(QChar(0x00D7))}, {QStringLiteral("&middot;"), QString(QChar(0x00B7))},
        {QStringLiteral("&yen;"), QString(QChar(0x00A5))},  {QStringLiteral("&euro;"), QString(QChar(0x20AC))},
    };
    return named.value(entity, entity);
}

// Joins an attribute such as a link target, which md4c delivers as typed pieces with byte offsets.
// For "a&amp;b" the offsets are 0, 1, 6 and 7; the last equals the size and ends the loop, and the
// result is "a&b".
QString attributeText(const MD_ATTRIBUTE& attribute) {
    if (attribute.text == nullptr || attribute.size == 0) return {};
    QString out;
    for (int i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
        const auto begin = attribute.substr_offsets[i];
        const auto end = attribute.substr_offsets[i + 1];
        const QString chunk = QString::fromUtf8(attribute.text + begin, qsizetype(end - begin));
        out += attribute.substr_types[i] == MD_TEXT_ENTITY ? decodeEntity(chunk) : chunk;
    }
    return out;
}

struct Builder {
    MarkdownNode root;
    // Points into root and into the children vectors, so a Builder must not be copied or moved
    // while in use.
    std::vector<MarkdownNode*> stack{&root};

    // Growing the children vector may move its elements, but those are closed siblings; the open
    // nodes on the stack live in other vectors, so their pointers stay valid. The returned
    // reference holds only until the same parent gets another child.
    MarkdownNode& push(MarkdownNode::Kind kind) {
        auto& children = stack.back()->children;
        children.push_back(MarkdownNode{});
        children.back().kind = kind;
        stack.push_back(&children.back());
        return children.back();
    }
    void pop() {
        // The root stays on the stack, so back() is valid in each callback.
        if (stack.size() > 1) stack.pop_back();
    }
    void appendText(const QString& text) {
        auto& children = stack.back()->children;
        // md4c splits a run at entities and soft breaks. Merging makes the three pieces of
        // "a&amp;b" one text node.
        if (!children.empty() && children.back().kind == MarkdownNode::Kind::text) {
            children.back().text += text;
            return;
        }
        MarkdownNode node;
        node.kind = MarkdownNode::Kind::text;
        node.text = text;
        children.push_back(std::move(node));
    }
};

int enterBlock(MD_BLOCKTYPE type, void* detail, void* userdata) {
    auto& b = *static_cast<Builder*>(userdata);
    using K = MarkdownNode::Kind;
    switch (type) {
    // The root already stands for the document, so nothing is pushed here and leaveBlock pops
    // nothing for it.
    case MD_BLOCK_DOC: return 0;
    case MD_BLOCK_QUOTE: b.push(K::quote); break;
    case MD_BLOCK_UL: b.push(K::bulletList); break;
    case MD_BLOCK_OL: b.push(K::orderedList).start = int(static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start); break;
    case MD_BLOCK_LI: {
        auto* li = static_cast<MD_BLOCK_LI_DETAIL*>(detail);
        auto& node = b.push(K::listItem);
        node.task = li->is_task != 0;
        // task_mark has a meaning only for task items, hence the check of node.task first.
        node.checked = node.task && (li->task_mark == 'x' || li->task_mark == 'X');
        break;
    }
    case MD_BLOCK_HR: b.push(K::rule); break;
    case MD_BLOCK_H: b.push(K::heading).level = int(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level); break;
    case MD_BLOCK_CODE:
        b.push(K::codeBlock).language = fenceLanguage(attributeText(static_cast<MD_BLOCK_CODE_DETAIL*>(detail)->info));
        break;
    // Raw HTML blocks do not occur with raw HTML off; kept as a paragraph of text should they.
    case MD_BLOCK_HTML:
    case MD_BLOCK_P: b.push(K::paragraph); break;
    case MD_BLOCK_TABLE: b.push(K::table); break;
    case MD_BLOCK_THEAD: b.push(K::tableHead); break;
    case MD_BLOCK_TBODY: b.push(K::tableBody); break;
    case MD_BLOCK_TR: b.push(K::tableRow); break;
    case MD_BLOCK_TH:
    case MD_BLOCK_TD: {
        auto& node = b.push(K::tableCell);
        node.header = type == MD_BLOCK_TH;
        // Header and body cells share this detail struct. A column without a set alignment keeps
        // the node's default.
        switch (static_cast<MD_BLOCK_TD_DETAIL*>(detail)->align) {
        case MD_ALIGN_LEFT: node.align = MarkdownNode::Align::left; break;
        case MD_ALIGN_CENTER: node.align = MarkdownNode::Align::centre; break;
        case MD_ALIGN_RIGHT: node.align = MarkdownNode::Align::right; break;
        default: break;
        }
        break;
    }
    }
    // A nonzero return would make md4c abort the parse.
    return 0;
}

int leaveBlock(MD_BLOCKTYPE type, void*, void* userdata) {
    if (type != MD_BLOCK_DOC) static_cast<Builder*>(userdata)->pop();
    return 0;
}

int enterSpan(MD_SPANTYPE type, void* detail, void* userdata) {
    auto& b = *static_cast<Builder*>(userdata);
    using K = MarkdownNode::Kind;
    switch (type) {
    case MD_SPAN_EM: b.push(K::emphasis); break;
    case MD_SPAN_STRONG: b.push(K::strong); break;
    case MD_SPAN_DEL: b.push(K::strikethrough); break;
    case MD_SPAN_CODE: b.push(K::inlineCode); break;
    case MD_SPAN_A: b.push(K::link).href = attributeText(static_cast<MD_SPAN_A_DETAIL*>(detail)->href); break;
    // A picture is never fetched: a message must not make the client contact a host the sender
    // chose. Its alt text links to its address instead.
    case MD_SPAN_IMG: b.push(K::link).href = attributeText(static_cast<MD_SPAN_IMG_DETAIL*>(detail)->src); break;
    // Even a span kind without a node of its own must push something, since leaveSpan pops for
    // every kind.
    default: b.push(K::emphasis); break;
    }
    return 0;
}

int leaveSpan(MD_SPANTYPE, void*, void* userdata) {
    static_cast<Builder*>(userdata)->pop();
    return 0;
}

int onText(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* userdata) {
    auto& b = *static_cast<Builder*>(userdata);
    const QString chunk = QString::fromUtf8(text, qsizetype(size));
    MarkdownNode* top = b.stack.back();
    switch (type) {
    case MD_TEXT_CODE:
        // Code is kept in the code node's own text rather than in a text child; topLevelCode reads
        // it from there.
        if (top->kind == MarkdownNode::Kind::codeBlock || top->kind == MarkdownNode::Kind::inlineCode) {
            top->text += chunk;
            return 0;
        }
        b.appendText(chunk);
        return 0;
    case MD_TEXT_NULLCHAR: b.appendText(QString(QChar(0xFFFD))); return 0;
    case MD_TEXT_BR: {
        MarkdownNode node;
        node.kind = MarkdownNode::Kind::lineBreak;
        // Being a node of its own, the break also keeps appendText from merging the text on either
        // side of it.
        top->children.push_back(std::move(node));
        return 0;
    }
    case MD_TEXT_SOFTBR: b.appendText(QStringLiteral(" ")); return 0;
    case MD_TEXT_ENTITY: b.appendText(decodeEntity(chunk)); return 0;
    default: b.appendText(chunk); return 0;
    }
}

}  // namespace

// Takes the leading run of ASCII letters, digits and underscores: "cpp title" gives "cpp", and an
// info string that starts with a brace gives an empty language.
QString fenceLanguage(const QString& info) {
    qsizetype end = 0;
    while (end < info.size()) {
        const QChar c = info.at(end);
        if (!(c.unicode() < 128 && (c.isLetterOrNumber() || c == QLatin1Char('_')))) break;
        ++end;
    }
    return info.left(end);
}

QString trimCodeEnd(const QString& code) {
    // Only the end is trimmed, as leading spaces are the first line's indentation. Blank code
    // becomes empty.
    qsizetype end = code.size();
    while (end > 0 && code.at(end - 1).isSpace()) --end;
    return code.left(end);
}

// Each tab becomes eight spaces whatever its column; it does not align to the next tab stop.
QString expandCodeTabs(const QString& code) {
    QString out = code;
    out.replace(QLatin1Char('\t'), QStringLiteral("        "));
    return out;
}

// Looks only at the root's direct children, so code inside a quote or a list item is not returned.
std::vector<CodeText> topLevelCode(const QString& text) {
    std::vector<CodeText> blocks;
    for (const MarkdownNode& node : parseMarkdown(text).children)
        if (node.kind == MarkdownNode::Kind::codeBlock) blocks.push_back({node.language, trimCodeEnd(node.text)});
    return blocks;
}

void highlightCodeAhead(const QVariantMap& message) {
    const QString text = messageText(message);
    // A cheap test that spares messages without a fence the choice of view and the parse.
    if (!text.contains(QLatin1String("```")) && !text.contains(QLatin1String("~~~"))) return;
    switch (chooseContentView(message).view) {
    case ContentView::markdown:
    case ContentView::markdownForced:
    // topLevelCode is handed over as a function, so the text is not parsed here.
    case ContentView::quote: CodeHighlighter::instance().highlightAhead(text, &topLevelCode); break;
    case ContentView::structured:
    case ContentView::linkified: break;
    }
}

// Depth first, a node's own text before its children's. Blocks and line breaks add no separator,
// so two paragraphs "a" and "b" give "ab".
QString markdownPlainText(const MarkdownNode& node) {
    QString out = node.text;
    for (const auto& child : node.children) out += markdownPlainText(child);
    return out;
}

MarkdownNode parseMarkdown(const QString& text) {
    // md4c works on bytes and does not copy its input, so this buffer must live until md_parse
    // returns.
    const QByteArray utf8 = escapeFootnoteMarkers(text).toUtf8();
    Builder builder;
    MD_PARSER parser{};
    parser.abi_version = 0;
    // The GitHub dialect adds tables, task lists, strikethrough and bare-address links. With raw
    // HTML off, tags arrive as ordinary text.
    parser.flags = MD_DIALECT_GITHUB | MD_FLAG_NOHTML;
    parser.enter_block = enterBlock;
    parser.leave_block = leaveBlock;
    parser.enter_span = enterSpan;
    parser.leave_span = leaveSpan;
    parser.text = onText;
    md_parse(utf8.constData(), MD_SIZE(utf8.size()), &parser, &builder);
    // A member of a local is not moved implicitly; without std::move the whole tree would be
    // copied. Empty text gives a root without children.
    return std::move(builder.root);
}

}  // namespace vontu

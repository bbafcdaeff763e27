#pragma once

#include "message_views/code_highlight.h"

#include <QString>
#include <QVariantMap>

#include <vector>

namespace vontu {

// A Markdown text as a tree, parsed with the GitHub dialect (tables, task lists, strikethrough,
// web, www and e-mail autolinks) and raw HTML kept as text: the views build their documents
// from it and never hand the text to an HTML engine.
struct MarkdownNode {
    enum class Kind {
        document,
        paragraph,
        heading,       // level 1..6
        quote,
        bulletList,
        orderedList,   // start
        listItem,      // task, checked
        codeBlock,     // language, text (the code as written)
        rule,
        table,
        tableHead,
        tableBody,
        tableRow,
        tableCell,     // header, align
        text,          // text (entities decoded, soft breaks as spaces)
        lineBreak,
        emphasis,
        strong,
        strikethrough,
        link,          // href
        inlineCode,    // text
    };
    enum class Align { none, left, centre, right };

    Kind kind = Kind::document;
    QString text;
    QString href;
    QString language;
    int level = 0;
    int start = 1;
    bool task = false;
    bool checked = false;
    bool header = false;
    Align align = Align::none;
    std::vector<MarkdownNode> children;
};

// The tree of a text. "[^" outside code is escaped first: footnotes are shown as written.
MarkdownNode parseMarkdown(const QString& text);

// The language of a fence's info string: its leading ASCII word characters ("shell-session"
// gives "shell"); empty without one.
QString fenceLanguage(const QString& info);
// The code of a block with its trailing white space removed; leading spaces stay.
QString trimCodeEnd(const QString& code);
// Tabs drawn as 8 spaces.
QString expandCodeTabs(const QString& code);
// The blocks of code at the top level of a text, each as its card highlights it (the language
// of its fence, the code without its trailing white space).
std::vector<CodeText> topLevelCode(const QString& text);

// Hands the code of a message that shows code cards to the highlighter's thread, ahead of the
// message's view (a list calls it as its rows come in).
void highlightCodeAhead(const QVariantMap& message);

// The plain text of a node and its children.
QString markdownPlainText(const MarkdownNode& node);

}  // namespace vontu

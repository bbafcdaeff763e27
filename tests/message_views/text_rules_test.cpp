#include "message_views/markdown_tree.h"
#include "message_views/message_text_rules.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

// The hint pattern decides between the Markdown renderer and plain linkified text.
TEST(LooksLikeMarkdown, FollowsTheHintPatternCaseByCase) {
    const struct {
        const char* text;
        bool markdown;
    } cases[] = {
        {"plain words", false},
        {"# Title", true},
        {"#Title", false},  // a "#" directly before a word is no heading
        {"#", false},
        {"a\n#\nb", true},   // "\s" takes the line break
        {"a\n-\nb", true},
        {"2*3*4", true},     // any two asterisks with something between them
        {"2 * 3", false},
        {"**bold**", true},
        {"~~gone~~", true},
        {"use `x`", true},
        {"- item", true},
        {"  + item", true},
        {"1. first", true},
        {"1.first", false},
        {"> quoted", true},
        {"| a | b |", true},
        {"[x](y)", true},
        {"[x] (y)", false},
        {"```\ncode\n```", true},
        {"```unclosed", true},  // two of the backticks pass for inline code
    };
    for (const auto& c : cases) EXPECT_EQ(looksLikeMarkdown(QString::fromUtf8(c.text)), c.markdown) << c.text;
}

// looksLikeMarkdown skips the pattern for text that holds none of its marks: that quick check must
// never change the answer, whatever the script, the spaces or the line breaks around a mark.
TEST(LooksLikeMarkdown, QuickCheckAgreesWithThePattern) {
    const QString cases[] = {
        QStringLiteral("好的，明天见 12"),
        QStringLiteral("see https://example.com/item/1 for details."),
        QStringLiteral("3.14 is pi"),
        QStringLiteral("a.b - c + d > e"),
        QStringLiteral("x\r- y"),
        QStringLiteral("x\r\n+ y"),
        QStringLiteral("x\u2028> y"),
        QStringLiteral("\u3000- 项目"),
        QStringLiteral("\u00a0\u00a0# t"),
        QStringLiteral("\u180e- x"),
        QStringLiteral("\uff11. first"),
        QStringLiteral("  \u0661\u0662. item"),
        QString::fromUcs4(U"\U0001D7CF. bold digit"),
        QStringLiteral("12.5%"),
        QStringLiteral("line\n\n  7. seven"),
        QStringLiteral("end -"),
        QStringLiteral("-\t"),
        QStringLiteral("# "),
        QStringLiteral("#tag"),
        QStringLiteral("a # b"),
        QStringLiteral("v1.2.3\n2.\tx"),
        QStringLiteral("```"),
        QStringLiteral("x ``` y"),
    };
    for (const QString& text : cases)
        EXPECT_EQ(looksLikeMarkdown(text), markdownHintPattern().match(text).hasMatch()) << text.toStdString();
}

// Tags become visible text outside fences and stay as written inside them.
TEST(HtmlEscapes, TagsOutsideFencesOnly) {
    const struct {
        const char* text;
        const char* outside;
        const char* all;
    } cases[] = {
        {"<b>x</b>", "&lt;b&gt;x&lt;/b&gt;", "&lt;b&gt;x&lt;/b&gt;"},
        {"a < b", "a < b", "a < b"},
        {"a <b", "a <b", "a <b"},
        {"<br/>```\n<br/>\n```", "&lt;br/&gt;```\n<br/>\n```", "&lt;br/&gt;```\n&lt;br/&gt;\n```"},
        {"```x``` <i> ```", "```x``` &lt;i&gt; ```", "```x``` &lt;i&gt; ```"},  // the trailing fence is no block
        {"<div class=\"a\">", "&lt;div class=\"a\"&gt;", "&lt;div class=\"a\"&gt;"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escapeHtmlOutsideCodeFences(QString::fromUtf8(c.text)), QString::fromUtf8(c.outside)) << c.text;
        EXPECT_EQ(escapeHtmlTags(QString::fromUtf8(c.text)), QString::fromUtf8(c.all)) << c.text;
    }
}

// Addresses run to the next white space; empty parts are left out.
TEST(SplitLinks, CutsAtEveryAddress) {
    using P = std::vector<TextPart>;
    const struct {
        QString text;
        P parts;
    } cases[] = {
        {QStringLiteral("no address"), P{{QStringLiteral("no address"), false}}},
        {QStringLiteral("see https://a.com, ok"),
         P{{QStringLiteral("see "), false}, {QStringLiteral("https://a.com,"), true}, {QStringLiteral(" ok"), false}}},
        {QStringLiteral("http://a.com中文 x"), P{{QStringLiteral("http://a.com中文"), true}, {QStringLiteral(" x"), false}}},
        {QStringLiteral("HTTPS://A.COM"), P{{QStringLiteral("HTTPS://A.COM"), true}}},
        {QStringLiteral("go http://a.b then https://c.d"),
         P{{QStringLiteral("go "), false}, {QStringLiteral("http://a.b"), true}, {QStringLiteral(" then "), false},
           {QStringLiteral("https://c.d"), true}}},
        {QStringLiteral("ftp://a.b"), P{{QStringLiteral("ftp://a.b"), false}}},
        {QStringLiteral("http:/a.b"), P{{QStringLiteral("http:/a.b"), false}}},
        {QString(), P{}},
    };
    for (const auto& c : cases) EXPECT_EQ(splitLinks(c.text), c.parts) << c.text.toStdString();
}

// Footnote markers show as written, except inside code where nothing is changed.
TEST(FootnoteEscape, OutsideCodeOnly) {
    EXPECT_EQ(escapeFootnoteMarkers(QStringLiteral("a[^1]\n\n[^1]: note")),
              QStringLiteral("a\\[^1]\n\n\\[^1]: note"));
    EXPECT_EQ(escapeFootnoteMarkers(QStringLiteral("`[^1]` and ```\n[^2]\n```")),
              QStringLiteral("`[^1]` and ```\n[^2]\n```"));
    const auto tree = parseMarkdown(QStringLiteral("text[^1]\n\n[^1]: the note"));
    EXPECT_TRUE(markdownPlainText(tree).contains(QStringLiteral("[^1]: the note")));
}

// The fence's language and the code as the block shows and copies it.
TEST(CodeBlockText, LanguageAndTrimmedCode) {
    const struct {
        const char* info;
        const char* language;
    } languages[] = {{"json", "json"}, {"shell-session", "shell"}, {"", ""}, {"c++ {.x}", "c"}, {"python3", "python3"},
                     {"-x", ""}};
    for (const auto& c : languages) EXPECT_EQ(fenceLanguage(QString::fromUtf8(c.info)), QString::fromUtf8(c.language));
    EXPECT_EQ(trimCodeEnd(QStringLiteral("  indented\n\n \t\n")), QStringLiteral("  indented"));
    EXPECT_EQ(expandCodeTabs(QStringLiteral("\tx")), QStringLiteral("        x"));

    const auto tree = parseMarkdown(QStringLiteral("```shell-session\n$ ls\n\n\n```"));
    ASSERT_EQ(tree.children.size(), 1u);
    EXPECT_EQ(tree.children[0].kind, MarkdownNode::Kind::codeBlock);
    EXPECT_EQ(tree.children[0].language, QStringLiteral("shell"));
    EXPECT_EQ(trimCodeEnd(tree.children[0].text), QStringLiteral("$ ls"));
}

// The tree keeps raw HTML as text, decodes entities, joins soft breaks and links pictures.
TEST(MarkdownTree, GithubDialectWithoutHtml) {
    const auto tree = parseMarkdown(QStringLiteral(
        "a <b>x</b> &amp; &#x4e2d;\nb\n\n- [x] done\n- [ ] open\n\n| h |\n|---|\n| c |\n\n![alt](http://img/x.png) ~~s~~ "
        "www.a.com"));
    ASSERT_GE(tree.children.size(), 3u);
    const auto& paragraph = tree.children[0];
    EXPECT_EQ(markdownPlainText(paragraph), QStringLiteral("a <b>x</b> & 中 b"));
    const auto& list = tree.children[1];
    ASSERT_EQ(list.kind, MarkdownNode::Kind::bulletList);
    ASSERT_EQ(list.children.size(), 2u);
    EXPECT_TRUE(list.children[0].task && list.children[0].checked);
    EXPECT_TRUE(list.children[1].task && !list.children[1].checked);
    EXPECT_EQ(tree.children[2].kind, MarkdownNode::Kind::table);
    const auto& last = tree.children.back();
    std::vector<QString> hrefs;
    std::function<void(const MarkdownNode&)> walk = [&](const MarkdownNode& n) {
        if (n.kind == MarkdownNode::Kind::link) hrefs.push_back(n.href);
        for (const auto& c : n.children) walk(c);
    };
    walk(last);
    ASSERT_EQ(hrefs.size(), 2u);
    EXPECT_EQ(hrefs[0], QStringLiteral("http://img/x.png"));
    EXPECT_EQ(markdownPlainText(last).left(3), QStringLiteral("alt"));
}

}  // namespace
}  // namespace vontu

#include "groups/html_tag_filter.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

// Tags go, everything that is not shaped like one stays, letter case of tag names included.
TEST(HtmlTagFilter, StripsTagsAndKeepsTheRest) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"<p>hello</p>", "hello"},
        {"<B>bold</B> and <br/>line", "bold and line"},
        {"<a href=\"x\">link</a>", "link"},
        {"a < b and c > d", "a < b and c > d"},
        {"<1>not a tag</1>", "<1>not a tag</1>"},
        {"unclosed <div", "unclosed <div"},
        {"<img src=x onerror=alert(1)>公告", "公告"},
        {"", ""},
        {"plain 文本", "plain 文本"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HtmlTagFilter::stripTags(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

}  // namespace
}  // namespace vontu

#include "message_views/code_highlight.h"
#include "message_views/markdown_tree.h"
#include "message_views/mention_filter.h"
#include "message_views/status_mark.h"
#include "message_views/swipe_maths.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vontu {
namespace {

// The first rule that holds picks the mark; others' messages have none.
TEST(StatusMarks, FirstRuleWins) {
    const struct {
        StatusLineInput input;
        const char* key;
        const char* text;
    } cases[] = {
        {{.own = true, .seqId = kPendingSeqId, .sendFailed = true}, "failed", ""},
        {{.own = true, .read = true, .seqId = kPendingSeqId, .group = true, .readCount = 3}, "sending", ""},
        {{.own = true, .seqId = 5, .group = true, .readCount = 0}, "group_read_0", "未读"},
        {{.own = true, .seqId = 5, .group = true, .readCount = 12}, "group_read_12", "已读 12 人"},
        {{.own = true, .read = true, .seqId = 5}, "read", ""},
        {{.own = true, .read = false, .seqId = 5}, "sent", ""},
        {{.own = false, .read = true, .seqId = 5, .sendFailed = true}, "", ""},
    };
    for (const auto& c : cases) {
        const StatusMark mark = statusMarkOf(c.input);
        EXPECT_EQ(mark.key(), QString::fromUtf8(c.key));
        EXPECT_EQ(mark.text(), QString::fromUtf8(c.text));
    }
}

// The overlay's number never leaves 0..100, and a progress that is not a number shows 0.
TEST(UploadPercent, ClampsAndTruncates) {
    const struct {
        double progress;
        int percent;
        double ring;
    } cases[] = {
        {0.456, 45, 0.456}, {1.2, 100, 1.0}, {0.999, 99, 0.999}, {1.0, 100, 1.0}, {-1.0, 0, 0.0},
        {std::numeric_limits<double>::quiet_NaN(), 0, 0.0}, {std::numeric_limits<double>::infinity(), 100, 1.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uploadPercent(c.progress), c.percent) << c.progress;
        EXPECT_DOUBLE_EQ(uploadRingValue(c.progress), c.ring) << c.progress;
    }
}

// The pull resists, gives one pulse at 96 and replies only when pulled far or flung.
TEST(SwipeMaths, PullHapticAndRelease) {
    SwipeModel first;
    first.dragUpdate(-10);
    EXPECT_NEAR(first.offset(), -144.0 * (1.0 - std::exp(-20.0 / 144.0)), 1e-9);
    EXPECT_NEAR(first.offset(), -18.7, 0.05);

    SwipeModel right;
    right.dragUpdate(15);
    EXPECT_EQ(right.offset(), 0.0);

    EXPECT_DOUBLE_EQ(SwipeModel::threshold(400), 88.0);
    EXPECT_DOUBLE_EQ(SwipeModel::threshold(1200), 96.0);

    // A slow pull to about 60: no pulse, no reply; the same pull flung replies.
    const auto pullTo = [](SwipeModel& model, double target) {
        while (std::abs(model.offset()) < target) model.dragUpdate(-1);
    };
    SwipeModel slow;
    pullTo(slow, 60);
    EXPECT_FALSE(slow.hapticFired());
    EXPECT_FALSE(slow.dragEnd(-100, 1200));
    EXPECT_EQ(slow.offset(), 0.0);
    SwipeModel flung;
    pullTo(flung, 60);
    EXPECT_TRUE(flung.dragEnd(-900, 1200));

    SwipeModel far;
    int pulses = 0;
    for (int i = 0; i < 200; ++i) pulses += far.dragUpdate(-5) ? 1 : 0;
    EXPECT_EQ(pulses, 1);
    EXPECT_GE(std::abs(far.offset()), 96.0);
    EXPECT_LE(std::abs(far.offset()), 144.0);
    EXPECT_TRUE(far.dragEnd(0, 1200));
    EXPECT_FALSE(far.hapticFired());

    EXPECT_DOUBLE_EQ(SwipeModel::progress(0), 0.0);
    EXPECT_DOUBLE_EQ(SwipeModel::progress(-96), 1.0);
    EXPECT_DOUBLE_EQ(SwipeModel::progress(-130), 1.0);
}

// Each dot peaks 0.15 of the 1400 ms cycle (210 ms) after the one before it.
TEST(TypingDots, PeaksStaggered) {
    for (int i = 0; i < 3; ++i) {
        const auto peak = typingDotLook(i, 0.5 + 0.15 * i);
        EXPECT_NEAR(peak.opacity, 1.0, 1e-9);
        EXPECT_NEAR(peak.scale, 1.0, 1e-9);
    }
    EXPECT_NEAR(typingDotLook(1, 0.15).opacity, 0.3, 1e-9);
}

// Who the picker offers for the typed query.
TEST(MentionFilter, QueryRolesAndNames) {
    const QList<QVariantMap> members = {
        {{QStringLiteral("userId"), QStringLiteral("me")}, {QStringLiteral("displayName"), QStringLiteral("Me")}},
        {{QStringLiteral("userId"), QStringLiteral("a")}, {QStringLiteral("displayName"), QStringLiteral("Alice")}},
        {{QStringLiteral("user_id"), QStringLiteral("b")}, {QStringLiteral("display_name"), QStringLiteral("bob")}},
        {{QStringLiteral("userId"), QStringLiteral("c")}, {QStringLiteral("myNickname"), QString()},
         {QStringLiteral("displayName"), QStringLiteral("Carol")}},
        {{QStringLiteral("userId"), QStringLiteral("d")}, {QStringLiteral("myNickname"), QStringLiteral("DANA")},
         {QStringLiteral("avatar_url"), QStringLiteral("http://x/d.png")}},
    };
    const auto ids = [](const MentionRows& rows) {
        QStringList out;
        if (rows.showAll) out << kMentionAllId;
        for (const auto& m : rows.members) out << m.userId;
        return out;
    };
    const struct {
        const char* query;
        bool canAll;
        QStringList expected;
    } cases[] = {
        {"", true, {"all", "a", "b", "c", "d"}},
        {"", false, {"a", "b", "c", "d"}},
        {"所", true, {"all"}},
        {"a", true, {"a", "d"}},    // either case; Carol's empty nickname wins over her display name
        {"zzz", false, {}},
        {"有人", true, {"all"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(filterMentionCandidates(members, QStringLiteral("me"), QString::fromUtf8(c.query), c.canAll)),
                  c.expected)
            << c.query;
    EXPECT_TRUE(filterMentionCandidates(members, QStringLiteral("me"), QStringLiteral("zzz"), true).isEmpty());
    const auto all = filterMentionCandidates(members, QStringLiteral("me"), QString(), false);
    EXPECT_EQ(all.members[2].name, QString());
    EXPECT_EQ(all.members[3].avatarUrl, QStringLiteral("http://x/d.png"));
}

// Highlighter elements map onto the classes of the colour table.
TEST(Highlight, ClassMapping) {
    const struct {
        const char* element;
        const char* cls;
    } cases[] = {{"keyword", "keyword"}, {"comment", "comment"}, {"string", "string"}, {"number", "number"},
                 {"variable", "variable"}, {"tag", "tag"}, {"type", "type"}, {"classname", "type"},
                 {"usertype", "type"}, {"function", "title"}, {"preproc", "meta"}, {"attribute", "attr"},
                 {"property", "attr"}, {"symbol", "root"}, {"normal", "root"}, {"cbracket", "root"}};
    for (const auto& c : cases) EXPECT_EQ(highlightClassOf(QString::fromUtf8(c.element)), QString::fromUtf8(c.cls));
}

// Real highlighting: known languages colour their tokens, unknown
// ones stay plain, and results are cached.
TEST(Highlight, SpansOfKnownAndUnknownLanguages) {
    auto& highlighter = CodeHighlighter::instance();
    const QString python = QStringLiteral("def f():\n    return \"中文\" # note");
    const auto spans = highlighter.highlightNow(QStringLiteral("python"), python);
    ASSERT_TRUE(spans);
    const auto has = [&](int line, const QString& text, const QString& cls) {
        const QStringList lines = python.split(QLatin1Char('\n'));
        for (const auto& s : *spans)
            if (s.line == line && s.cls == cls && lines[line].mid(s.start, s.length) == text) return true;
        return false;
    };
    EXPECT_TRUE(has(0, QStringLiteral("def"), QStringLiteral("keyword")));
    EXPECT_TRUE(has(1, QStringLiteral("\"中文\""), QStringLiteral("string")));
    EXPECT_TRUE(has(1, QStringLiteral("# note"), QStringLiteral("comment")));
    EXPECT_EQ(highlighter.cached(QStringLiteral("python"), python), spans);

    const auto json = highlighter.highlightNow(QStringLiteral("JSON"), QStringLiteral("{\"a\": 1}"));
    EXPECT_FALSE(json->empty());
    EXPECT_TRUE(highlighter.highlightNow(QStringLiteral("nosuchlang"), QStringLiteral("x = 1"))->empty());
    EXPECT_TRUE(highlighter.highlightNow(QString(), QStringLiteral("x = 1"))->empty());
    EXPECT_TRUE(highlighter.knowsLanguage(QStringLiteral("shell")));
    EXPECT_FALSE(highlighter.knowsLanguage(QStringLiteral("nosuchlang")));
}

// Short blocks highlighted on the caller's thread while long ones run on the highlighter's own
// come out as each does alone.
TEST(Highlight, ShortAndLongBlocksAtOnceGiveTheirOwnSpans) {
    auto& highlighter = CodeHighlighter::instance();
    const QString python = QStringLiteral("python");
    QStringList longBlocks;
    QStringList shortBlocks;
    for (int b = 0; b < 4; ++b) {
        QString code;
        for (int l = 0; l < 300; ++l) code += QStringLiteral("value_%1 = compute(%2, \"s\")  # step %3\n").arg(l).arg(b).arg(l % 7);
        longBlocks << code;
    }
    for (int b = 0; b < 40; ++b) shortBlocks << QStringLiteral("def f%1(x):\n    return x + %1  # one").arg(b);
    std::vector<std::vector<HighlightSpan>> alone;
    for (const QString& code : longBlocks + shortBlocks) alone.push_back(*highlighter.highlightNow(python, code));
    highlighter.clearCache();

    QObject context;
    std::vector<HighlightSpans> fromThread(longBlocks.size());
    int done = 0;
    for (qsizetype b = 0; b < longBlocks.size(); ++b) {
        highlighter.highlightLater(python, longBlocks[b], &context, [&, b](HighlightSpans spans) {
            fromThread[b] = spans;
            ++done;
        });
    }
    for (qsizetype b = 0; b < shortBlocks.size(); ++b) {
        const auto spans = highlighter.highlightNow(python, shortBlocks[b]);
        ASSERT_TRUE(spans);
        EXPECT_EQ(*spans, alone[longBlocks.size() + b]) << b;
    }
    ASSERT_TRUE(test::runUntil([&] { return done == longBlocks.size(); }));
    for (qsizetype b = 0; b < longBlocks.size(); ++b) {
        ASSERT_TRUE(fromThread[b]);
        EXPECT_EQ(*fromThread[b], alone[b]) << b;
        EXPECT_FALSE(fromThread[b]->empty());
    }
}


// The code of messages handed ahead is highlighted on the highlighter's thread, fence by fence
// as the cards key it, with nothing asked of the caller's thread; messages without code cards,
// unnamed code and long blocks (highlighted when their view opens) are passed by, and clearing
// the cache drops what still waits.
TEST(Highlight, CodeOfMessagesHighlightedAhead) {
    auto& highlighter = CodeHighlighter::instance();
    highlighter.clearCache();
    const QString python = QStringLiteral("python");
    const QString code = QStringLiteral("def f(x):\n    return x  # ahead");
    const QString json = QStringLiteral("{\"a\": 1}");
    QString longCode;
    for (int l = 0; l < kBackgroundHighlightLines + 10; ++l) longCode += QStringLiteral("v%1 = %1\n").arg(l);
    longCode.chop(1);
    const auto text = [](const QString& content, int type = 0) {
        return QVariantMap{{QStringLiteral("content"), content}, {QStringLiteral("contentType"), type}};
    };
    highlightCodeAhead(text(QStringLiteral("Look:\n\n```python\n") + code + QStringLiteral("\n\n```\n\nand\n\n~~~JSON\n") + json +
                            QStringLiteral("\n~~~")));
    highlightCodeAhead(text(QStringLiteral("```python\n") + longCode + QStringLiteral("\n```")));
    highlightCodeAhead(text(QStringLiteral("```\nunnamed = 1\n```")));
    // A file's content holds the fence in a field: it shows a file card, not code.
    const QString fileCode = QStringLiteral("print(1)");
    highlightCodeAhead(text(QStringLiteral("{\"url\":\"http://x/a\",\"name\":\"```python\\n%1\\n```\"}").arg(fileCode), 4));
    // The last one asked is highlighted last: once it is there, the others were passed by.
    const QString last = QStringLiteral("x = 2");
    highlightCodeAhead(text(QStringLiteral("```python\n") + last + QStringLiteral("\n```")));
    ASSERT_TRUE(test::runUntil([&] { return highlighter.cached(python, last) != nullptr; }));
    const HighlightSpans spans = highlighter.cached(python, code);
    ASSERT_TRUE(spans);
    EXPECT_FALSE(spans->empty());
    EXPECT_TRUE(highlighter.cached(QStringLiteral("JSON"), json));
    EXPECT_FALSE(highlighter.cached(python, longCode));
    EXPECT_FALSE(highlighter.cached(QString(), QStringLiteral("unnamed = 1")));
    EXPECT_FALSE(highlighter.cached(python, fileCode));
    const auto fresh = *spans;
    highlighter.clearCache();
    EXPECT_EQ(*highlighter.highlightNow(python, code), fresh);

    // What still waited when the cache was cleared is not highlighted after it.
    highlighter.clearCache();
    QStringList waiting;
    for (int b = 0; b < 200; ++b) {
        waiting << QStringLiteral("w%1 = %1").arg(b);
        highlightCodeAhead(text(QStringLiteral("```python\n") + waiting.back() + QStringLiteral("\n```")));
    }
    highlighter.clearCache();
    highlighter.highlightNow(python, QStringLiteral("after = 1"));
    highlightCodeAhead(text(QStringLiteral("```python\nmarker = 1\n```")));
    ASSERT_TRUE(test::runUntil([&] { return highlighter.cached(python, QStringLiteral("marker = 1")) != nullptr; }));
    int after = 0;
    for (const QString& w : waiting) after += highlighter.cached(python, w) != nullptr;
    EXPECT_LE(after, 1);
}

}  // namespace
}  // namespace vontu

#include "message_views/code_block_view.h"
#include "message_views/markdown_view.h"
#include "message_views/message_content_views.h"
#include "message_views/message_text_view.h"
#include "message_views/quote_block.h"
#include "shell/app_colors.h"
#include "shell/app_toast.h"
#include "shell/elided_text.h"
#include "shell/external_links.h"
#include "support/print_qt.h"
#include "support/run_task.h"
#include "support/view_harness.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace vontu {
namespace {

class ContentViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        setExternalUrlOpenerForTests([this](const QUrl& url) {
            opened << url.toString();
            return true;
        });
        layout = static_cast<QVBoxLayout*>(h.root->layout());
    }
    void TearDown() override {
        setExternalUrlOpenerForTests({});
        AppToast::hide();
        h.settle();
    }
    // Shows a view on the page at a bubble's width.
    template <typename W>
    W* host(W* view, int width = 600) {
        view->setParent(h.root);
        layout->addWidget(view);
        view->setFixedWidth(width);
        view->show();
        QCoreApplication::processEvents();
        return view;
    }
    QString toastText() const {
        const AppToastView* toast = AppToast::current();
        return toast != nullptr ? toast->message() : QString();
    }

    test::NavigatorHarness h;
    QVBoxLayout* layout = nullptr;
    QStringList opened;
};

QVariantMap message(int type, const QString& content, QVariantMap extra = {}) {
    extra.insert(QStringLiteral("contentType"), type);
    extra.insert(QStringLiteral("content"), content);
    return extra;
}

// The text views of a content view: the view itself when it is one (text alone), and those
// inside it.
QList<MessageTextView*> textViewsOf(QWidget* view) {
    QList<MessageTextView*> texts;
    if (auto* self = qobject_cast<MessageTextView*>(view)) texts << self;
    texts += view->findChildren<MessageTextView*>();
    return texts;
}

// The colour of the bubble a text content is drawn on.
QColor bubbleFillOf(QWidget* view) {
    if (auto* text = qobject_cast<MessageTextView*>(view)) return text->bubbleFill();
    if (auto* bubble = qobject_cast<TextBubble*>(view)) return bubble->fill();
    return {};
}

template <typename T>
T* only(QWidget* root) {
    const auto all = root->findChildren<T*>();
    return all.size() == 1 ? all.first() : nullptr;
}

// Plain text keeps its addresses tappable: an http tap reaches the browser, nothing else does.
TEST_F(ContentViewsTest, LinkifiedTextOpensWebAddresses) {
    auto* view = host(buildLinkifiedText(QStringLiteral("see https://example.com/x, and http://b.cn"), Qt::black, false, nullptr));
    EXPECT_EQ(view->linkTargets(), (QStringList{QStringLiteral("https://example.com/x,"), QStringLiteral("http://b.cn")}));
    EXPECT_EQ(view->document()->toPlainText(), QStringLiteral("see https://example.com/x, and http://b.cn"));
    // Selectable by mouse and keyboard, with no caret.
    EXPECT_TRUE(view->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    EXPECT_EQ(view->cursorWidth(), 0);
    view->activateLinkAt(5);
    EXPECT_EQ(opened, QStringList{QStringLiteral("https://example.com/x,")});
}

// A Markdown body is as tall as its pieces: every code card stands whole inside it.
TEST_F(ContentViewsTest, MarkdownBodyHoldsItsCodeCards) {
    const QString md = QStringLiteral("## t\n\n| a | b |\n|---|---:|\n| 1 | 2 |\n\n```json\n{\n  \"a\": 1,\n  \"b\": 2\n}\n```\n\n"
                                      "```python\ndef f(x):\n    return x\n```");
    QWidget* bubble = host(buildMessageContent({{QStringLiteral("contentType"), 17}, {QStringLiteral("content"), md}}, {}, nullptr), 400);
    bubble->setFixedHeight(bubble->heightForWidth(400));
    QCoreApplication::processEvents();
    auto* body = bubble->findChild<MarkdownBody*>();
    ASSERT_NE(body, nullptr);
    ASSERT_EQ(body->codeBlocks().size(), 2);
    for (CodeBlockView* code : body->codeBlocks()) {
        const QRect inBubble = QRect(code->mapTo(bubble, QPoint(0, 0)), code->size());
        EXPECT_LE(inBubble.bottom(), bubble->height()) << code->language().toStdString();
        EXPECT_GE(code->body()->height(), code->body()->heightForWidth(code->body()->width()));
    }
}

// Selectable text copies what is selected by the keys; a click on its address opens it.
TEST_F(ContentViewsTest, TextSelectsAndCopies) {
    const QString text = QStringLiteral("hello https://example.com/y world");
    auto* view = host(buildLinkifiedText(text, Qt::black, false, nullptr));
    view->setFocus();
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);

    const QFontMetrics metrics(view->document()->defaultFont());
    const int onLink = metrics.horizontalAdvance(QStringLiteral("hello https://exa"));
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(onLink, metrics.height() / 2));
    EXPECT_EQ(opened, QStringList{QStringLiteral("https://example.com/y")});
}

// What a view shows and measures, at a width.
struct Shown {
    int height = 0;
    QSize hint;
    QImage image;
};

Shown shownAt(QWidget* view, int width) {
    view->setFixedSize(width, view->heightForWidth(width));
    QCoreApplication::processEvents();
    return {view->heightForWidth(width), view->sizeHint(), view->grab().toImage()};
}

// Text is drawn from its layouts until a selection makes its document: the document must look
// and measure the same, or the first press on a row would move it and redraw its text.
TEST_F(ContentViewsTest, TextLooksTheSameOnceItsDocumentIsMade) {
    const struct {
        const char* name;
        int type;
        QString content;
    } cases[] = {
        {"links", 0, QStringLiteral("see https://example.com/a/very/long/address/that/wraps and 好的，明天见 then more words to wrap")},
        {"lines", 0, QStringLiteral("line one\nline two\n\nline four\r\nlast")},
        {"markdown", 17,
         QStringLiteral("# Title\n\n### Small\n\nSome **bold** and *italic* ~~gone~~ with `code` and [link](https://a.b) "
                        "running long enough to wrap\n\n- one\n- two\n  - nested\n\n1. first\n2. second\n\n"
                        "> quoted text\n> more\n\n- [x] done\n- [ ] todo\nend  \nbreak")},
        {"code", 17, QStringLiteral("look:\n\n```python\ndef f(x):\n\n    return \"s\"  # note\n\tx = 1\n```")},
        // Paragraphs whose only formats are links' colour and underline are drawn from their
        // glyphs, underlines included.
        {"markdown links", 17,
         QStringLiteral("plain [link one](https://a.b) and [two](https://c.d) then https://e.f/an/autolink that wraps at "
                        "the narrow width\n\n- item with [a link](https://g.h)\n\n> quoted [link](https://i.j)")},
    };
    for (const auto& c : cases) {
        for (const int width : {260, 600}) {
            MessageTextCache::clear();
            clearMarkdownRenderings();
            QWidget* view = host(buildMessageContent(message(c.type, c.content), {}, nullptr), width);
            const Shown light = shownAt(view, width);
            const QList<MessageTextView*> texts = textViewsOf(view);
            ASSERT_FALSE(texts.isEmpty()) << c.name;
            for (MessageTextView* text : texts) {
                ASSERT_FALSE(text->flow()->hasDocument()) << c.name;
                text->document();
                text->flow()->measures() = {};
                text->updateGeometry();
            }
            const Shown document = shownAt(view, width);
            EXPECT_EQ(document.height, light.height) << c.name << " at " << width;
            EXPECT_EQ(document.hint, light.hint) << c.name << " at " << width;
            EXPECT_TRUE(document.image == light.image) << c.name << " at " << width;
            if (document.image != light.image) {
                light.image.save(QStringLiteral("/tmp/light_%1_%2.png").arg(c.name).arg(width));
                document.image.save(QStringLiteral("/tmp/document_%1_%2.png").arg(c.name).arg(width));
            }
            delete view;
        }
    }
}

// A click on a Markdown link opens it, from the text's layouts as from its document.
TEST_F(ContentViewsTest, MarkdownLinkOpensByClick) {
    auto* body = host(static_cast<MarkdownBody*>(
        buildMarkdownBody(QStringLiteral("see **[web](https://w.example)** now"), Qt::black, false, nullptr, true)));
    ASSERT_EQ(body->textViews().size(), 1);
    MessageTextView* view = body->textViews().first();
    const QFontMetrics metrics(view->flow()->defaultFont());
    const QPoint onLink(metrics.horizontalAdvance(QStringLiteral("see w")), metrics.height() / 2);
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(2, metrics.height() / 2));
    EXPECT_TRUE(opened.isEmpty());
    QTest::mouseClick(view, Qt::LeftButton, {}, onLink);
    EXPECT_EQ(opened, QStringList{QStringLiteral("https://w.example")});
    view->document();
    QTest::mouseClick(view, Qt::LeftButton, {}, onLink);
    EXPECT_EQ(opened.size(), 2);
}

// Markdown shows tags as typed, links only web addresses, and never fetches a picture.
TEST_F(ContentViewsTest, MarkdownShowsTagsAndRefusesOtherSchemes) {
    auto* body = host(static_cast<MarkdownBody*>(buildMarkdownBody(
        QStringLiteral("**bold** <b>tag</b> `<i>code</i>`\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] done\n- [ ] todo\n\n"
                       "[local](file:///etc/passwd) [mail](mailto:a@b.c) [web](https://w.example) ![pic](http://img.example/p.png)"),
        Qt::black, false, nullptr)));
    ASSERT_NE(body, nullptr);
    const QString text = body->plainText();
    EXPECT_TRUE(text.contains(QStringLiteral("<b>tag</b>")));
    EXPECT_TRUE(text.contains(QStringLiteral("<i>code</i>")));
    EXPECT_FALSE(text.contains(QStringLiteral("&lt;")));
    EXPECT_TRUE(text.contains(QStringLiteral("☑ done")));
    EXPECT_TRUE(text.contains(QStringLiteral("☐ todo")));
    ASSERT_EQ(body->textViews().size(), 1);
    MessageTextView* view = body->textViews().first();
    EXPECT_EQ(view->linkTargets(), (QStringList{QStringLiteral("file:///etc/passwd"), QStringLiteral("mailto:a@b.c"),
                                                QStringLiteral("https://w.example"), QStringLiteral("http://img.example/p.png")}));
    const QString plain = view->document()->toPlainText();
    for (const auto& word : {QStringLiteral("local"), QStringLiteral("mail")}) {
        AppToast::hide();
        view->activateLinkAt(int(plain.indexOf(word)));
        EXPECT_EQ(toastText(), QStringLiteral("不支持的链接"));
    }
    EXPECT_TRUE(opened.isEmpty());
    view->activateLinkAt(int(plain.indexOf(QStringLiteral("web"))));
    EXPECT_EQ(opened, QStringList{QStringLiteral("https://w.example")});
    // The picture's alt text is a link to its address; nothing is loaded.
    EXPECT_TRUE(plain.contains(QStringLiteral("pic")));
    EXPECT_FALSE(plain.contains(QChar(QChar::ObjectReplacementCharacter)));
}

// Copying shows "已复制" for 2 s from the first tap; a later tap does not extend it.
TEST_F(ContentViewsTest, CopyShowsCopiedForTwoSeconds) {
    auto* code = host(new CodeBlockView(QStringLiteral("  {\"a\": 1}\n\n\n"), QStringLiteral("json"),
                                        Qt::white, Qt::black, nullptr));
    EXPECT_EQ(code->code(), QStringLiteral("  {\"a\": 1}"));
    ASSERT_NE(code->findChild<QLabel*>(QStringLiteral("codeLanguage")), nullptr);
    EXPECT_EQ(code->findChild<QLabel*>(QStringLiteral("codeLanguage"))->text(), QStringLiteral("JSON"));
    ASSERT_TRUE(code->spans());
    EXPECT_FALSE(code->spans()->empty());

    // Pressed the way assistive technology does; the press lands a moment later.
    QAccessible::queryAccessibleInterface(code->copyButton())->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(test::runUntil([&] { return code->copied(); }, 2000));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("  {\"a\": 1}"));
    EXPECT_EQ(code->copyButton()->text(), QStringLiteral("已复制"));
    EXPECT_EQ(toastText(), QStringLiteral("已复制"));
    h.clock.clock.advance(1000);
    code->copyButton()->click();
    h.clock.clock.advance(999);
    EXPECT_TRUE(code->copied());
    h.clock.clock.advance(1);
    EXPECT_FALSE(code->copied());
    EXPECT_EQ(code->copyButton()->text(), QStringLiteral("复制"));
    h.clock.clock.advance(1000);
    EXPECT_FALSE(code->copied());
}

// Leaving the chat within 2 s of a copy leaves nothing to fire.
TEST_F(ContentViewsTest, CopyTimerDiesWithTheView) {
    QPointer<CodeBlockView> code = host(new CodeBlockView(QStringLiteral("x"), QString(), Qt::white, Qt::black, nullptr));
    EXPECT_EQ(code->findChild<QLabel*>(QStringLiteral("codeLanguage")), nullptr);
    code->copyCode();
    const int timers = h.clock.clock.activeTimerCount();
    delete code.data();
    EXPECT_LT(h.clock.clock.activeTimerCount(), timers);
    h.clock.clock.advance(2500);
    EXPECT_FALSE(code);
}

// A line wider than the bubble scrolls sideways instead of wrapping.
TEST_F(ContentViewsTest, LongLineScrollsSideways) {
    auto* code = host(new CodeBlockView(QStringLiteral("x = ") + QString(400, QLatin1Char('y')), QStringLiteral("python"),
                                        Qt::white, Qt::black, nullptr),
                      300);
    MessageTextView* body = code->body();
    EXPECT_FALSE(body->wraps());
    EXPECT_EQ(body->document()->blockCount(), 1);
    ASSERT_NE(body->horizontalScrollBar(), nullptr);
    EXPECT_TRUE(body->horizontalScrollBar()->isVisibleTo(body));
    EXPECT_GT(body->horizontalScrollBar()->maximum(), 0);
}

// Pixels of the code's string colour (red well over green) as the view draws them.
int stringPixels(QWidget* view) {
    const QImage image = view->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const QColor c = image.pixelColor(x, y); c.red() - c.green() > 80) ++count;
    return count;
}

// The texts of a line drawn in the string colour.
QStringList stringsOf(const QTextBlock& line) {
    QStringList strings;
    for (const QTextLayout::FormatRange& range : line.layout()->formats())
        if (range.format.foreground().color() == AppColors::Code::string()) strings << line.text().mid(range.start, range.length);
    return strings;
}

// A short block is coloured as it opens; after a tab the colour stays on the string.
TEST_F(ContentViewsTest, ShortBlockColouredAtOnce) {
    auto* code = host(new CodeBlockView(QStringLiteral("def f():\n\treturn \"tabbed\"  # done"), QStringLiteral("python"), Qt::white,
                                        Qt::black, nullptr));
    ASSERT_TRUE(code->spans());
    EXPECT_GT(stringPixels(code->body()), 0);
    EXPECT_EQ(stringsOf(code->body()->document()->lastBlock()), QStringList{QStringLiteral("\"tabbed\"")});
}

// A long block opens plain and takes its colours from the highlighter's thread, laid over its
// lines a slice at a time.
TEST_F(ContentViewsTest, LongBlockHighlightedOffTheMainLoop) {
    QStringList lines;
    for (int i = 0; i < 260; ++i) lines << QStringLiteral("value_%1 = \"s%2\"  # line").arg(i).arg(i * 7 + 3);
    lines << QStringLiteral("\tlast = \"tabbed\"");
    auto* code = host(new CodeBlockView(lines.join(QLatin1Char('\n')), QStringLiteral("python"), Qt::white, Qt::black, nullptr));
    EXPECT_FALSE(code->spans());
    EXPECT_EQ(stringPixels(code->body()), 0);
    QSignalSpy spy(code, &CodeBlockView::highlighted);
    ASSERT_TRUE(spy.wait(20000));
    ASSERT_TRUE(code->spans());
    EXPECT_GT(code->spans()->size(), 260u);
    QTextDocument* doc = code->body()->document();
    EXPECT_EQ(doc->blockCount(), 261);
    EXPECT_GT(stringPixels(code->body()), 0);
    EXPECT_EQ(stringsOf(doc->lastBlock()), QStringList{QStringLiteral("\"tabbed\"")});
}

// Each content type reaches its view: installed bubbles through their factory, the others by
// their label until they are built, unreadable ones as their raw text.
TEST_F(ContentViewsTest, DispatchByContentType) {
    MessageContentContext context;
    int built = 0;
    MessageContentViews::setFactory(8, [&](const QVariantMap&, const ContentChoice& choice, const MessageContentContext&,
                                           QWidget* parent) {
        ++built;
        auto* label = new QLabel(parent);
        label->setText(choice.url);
        return label;
    });
    const auto shown = [&](const QVariantMap& m) {
        QWidget* view = host(buildMessageContent(m, context, nullptr));
        return accessibleTextOf(view);
    };
    const QString encrypted = QStringLiteral(R"({"url":"http://x/a.jpg","encrypted":{"keyId":"secret-key-id"}})");
    EXPECT_EQ(shown(message(1, encrypted)), QStringLiteral("[图片]"));
    EXPECT_EQ(shown(message(1, QStringLiteral("abc"))), QStringLiteral("abc"));
    EXPECT_EQ(shown(message(11, QStringLiteral("{}"))), QStringLiteral("[红包]"));
    EXPECT_EQ(shown(message(17, QStringLiteral("just words"))), QStringLiteral("just words"));
    QWidget* sticker = host(buildMessageContent(message(8, QStringLiteral(R"({"url":"s.png"})")), context, nullptr));
    EXPECT_EQ(built, 1);
    EXPECT_EQ(static_cast<QLabel*>(sticker)->text(), QStringLiteral("s.png"));
    MessageContentViews::setFactory(8, {});
    EXPECT_FALSE(MessageContentViews::hasFactory(8));

    // Forced Markdown for type 17 (a text that does not look like Markdown too); the same text as
    // type 0 stays linkified, its marks as written.
    EXPECT_EQ(shown(message(17, QStringLiteral("plain"))), QStringLiteral("plain"));
    EXPECT_EQ(shown(message(17, QStringLiteral("_plain_"))), QStringLiteral("plain"));
    EXPECT_EQ(shown(message(0, QStringLiteral("_plain_"))), QStringLiteral("_plain_"));

    // Another member's message that mentions the user takes the mention colours; the own does not.
    context.mentionsMe = true;
    EXPECT_EQ(bubbleFillOf(host(buildMessageContent(message(0, QStringLiteral("@me hi")), context, nullptr))), QColor(0xFF, 0xF3, 0xE0));
    context.own = true;
    EXPECT_EQ(bubbleFillOf(host(buildMessageContent(message(0, QStringLiteral("@me hi")), context, nullptr))), QColor(0x02, 0x72, 0xFC));
}

// A text view is named after its text for assistive technology only (naming hundreds of views
// had the toolkit build an accessibility interface for each), text alone in its bubble included:
// the bubble around a Markdown body with code, the quote and the Markdown body name the message
// without it, and the views made before it started take their names when it does.
TEST_F(ContentViewsTest, TextViewsAreNamedOnceAssistiveTechnologyStarts) {
    const QVariantMap quote{{QStringLiteral("messageId"), 7},
                            {QStringLiteral("senderName"), QStringLiteral("bob")},
                            {QStringLiteral("content"), QStringLiteral("hi")},
                            {QStringLiteral("contentType"), 0}};
    const struct {
        const char* name;
        QVariantMap message;
        QString bubbleName;
        QStringList viewNames;
    } cases[] = {
        {"plain", message(0, QStringLiteral("see https://a.b/c 好的")), QStringLiteral("see https://a.b/c 好的"),
         {QStringLiteral("see https://a.b/c 好的")}},
        {"markdown", message(17, QStringLiteral("**bold** words\n\n```sh\nls\tx\n```")), QStringLiteral("bold words\nls\tx"),
         {QStringLiteral("bold words"), QStringLiteral("ls\tx")}},
        {"quote", message(0, QStringLiteral("fine by me"), {{QStringLiteral("replyTo"), quote}}), QString(),
         {QStringLiteral("fine by me")}},
    };
    ASSERT_FALSE(QAccessible::isActive());
    for (const auto& c : cases) {
        QWidget* view = host(buildMessageContent(c.message, {}, nullptr));
        const QList<MessageTextView*> texts = textViewsOf(view);
        ASSERT_EQ(texts.size(), c.viewNames.size()) << c.name;
        for (MessageTextView* text : texts) EXPECT_TRUE(text->accessibleName().isEmpty()) << c.name;
        // Text alone (a view that draws its own bubble) is named like every text view; its text
        // is what the row's name reads.
        if (!c.bubbleName.isNull()) {
            EXPECT_EQ(accessibleTextOf(view), c.bubbleName) << c.name;
        } else {
            EXPECT_TRUE(view->accessibleName().endsWith(QStringLiteral("\nfine by me"))) << view->accessibleName().toStdString();
        }
        QAccessible::setActive(true);
        QStringList names;
        for (MessageTextView* text : texts) names << text->accessibleName();
        EXPECT_EQ(names, c.viewNames) << c.name;
        QAccessible::setActive(false);
        delete view;
    }
}

// A tap on the quote box jumps to the quoted message; a long press opens the menu instead.
TEST_F(ContentViewsTest, QuoteTapJumpsAndLongPressOpensTheMenu) {
    QStringList jumps;
    int menus = 0;
    MessageContentContext context;
    context.onQuoteTap = [&](const QString& id) { jumps << id; };
    context.onLongPress = [&] { ++menus; };
    const QVariantMap quote{{QStringLiteral("messageId"), 42},
                            {QStringLiteral("senderName"), QStringLiteral("bob")},
                            {QStringLiteral("content"), QStringLiteral(R"({"url":"x"})")},
                            {QStringLiteral("contentType"), 1}};
    auto* block = host(static_cast<QuoteBlock*>(
        buildMessageContent(message(0, QStringLiteral("see **this**"), {{QStringLiteral("replyTo"), quote}}), context, nullptr)));
    ASSERT_NE(block->quoteBox(), nullptr);
    EXPECT_EQ(block->quoteBox()->sender(), QStringLiteral("bob"));
    EXPECT_EQ(block->quoteBox()->previewText()->text(), QStringLiteral("[图片]"));
    EXPECT_NE(qobject_cast<MarkdownBody*>(block->body()), nullptr);

    QTest::mouseClick(block->quoteBox(), Qt::LeftButton);
    EXPECT_EQ(jumps, QStringList{QStringLiteral("42")});

    QTest::mousePress(block->quoteBox(), Qt::LeftButton);
    h.clock.clock.advance(600);
    QTest::mouseRelease(block->quoteBox(), Qt::LeftButton);
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(jumps.size(), 1);

    // An empty id does nothing.
    auto* empty = host(static_cast<QuoteBlock*>(buildMessageContent(
        message(0, QStringLiteral("x"), {{QStringLiteral("replyTo"), QVariantMap{{QStringLiteral("messageId"), QString()}}}}),
        context, nullptr)));
    bool clicked = false;
    QObject::connect(empty->quoteBox(), &QAbstractButton::clicked, [&] { clicked = true; });
    QAccessible::queryAccessibleInterface(empty->quoteBox())->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(test::runUntil([&] { return clicked; }, 2000));
    EXPECT_EQ(jumps.size(), 1);
}

// A long quoted text shows two lines and an ellipsis.
TEST_F(ContentViewsTest, LongQuotePreviewIsCutAtTwoLines) {
    const QVariantMap quote{{QStringLiteral("messageId"), QStringLiteral("m")},
                            {QStringLiteral("content"), QString(600, QChar(0x5B57))}};
    auto* block = host(static_cast<QuoteBlock*>(
        buildMessageContent(message(0, QStringLiteral("x"), {{QStringLiteral("replyTo"), quote}}), MessageContentContext{}, nullptr)),
        300);
    block->adjustSize();
    QCoreApplication::processEvents();
    const QStringList lines = block->quoteBox()->previewText()->visibleLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026)));
}

}  // namespace
}  // namespace vontu

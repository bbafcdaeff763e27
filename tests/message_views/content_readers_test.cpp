/*
 * Checks the functions that turn a raw message map into something to draw: the view a content
 * takes, the gallery's items, a card's fields, a quote's preview and sender lines, and a message's
 * label. Most inputs come from msg; maps are written by hand where a key has to be absent. The
 * expectations compare returned values, so no widget is built here. Meeting previews and labels
 * also take a callback that says whether a meeting id has ended, which the tests supply
 * themselves.
 */
#include "message_views/message_content_readers.h"
#include "message_views/quote_preview.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

// The content goes in as a string even when it holds JSON, so the readers under test have to parse
// it. Since extra is taken by value and the two keys are inserted last, the caller's map stays
// unchanged and type and content win over the same keys in extra.
QVariantMap msg(int type, const QString& content, QVariantMap extra = {}) {
    extra.insert(QStringLiteral("contentType"), type);
    extra.insert(QStringLiteral("content"), content);
    return extra;
}

// A structured content that does not read falls through to the text views so it is still shown.
TEST(ContentChoice, StructuredRowsAndTheirFallThroughs) {
    // For types that can fall through, valid JSON is not enough: "[1,2]" is no object, and a url
    // of 5 or null is no string. Type 4 also needs a name, and a size that is given must be a
    // whole number, so "12" and 1.5 both send the message to the text view. For type 0 the text
    // itself decides between linkified and Markdown.
    const struct {
        int type;
        const char* content;
        ContentView view;
    } cases[] = {
        {1, R"({"url":"http://x/a.jpg"})", ContentView::structured},
        {1, "abc", ContentView::linkified},
        {1, R"({"url":5})", ContentView::linkified},
        {19, R"({"url":"u"})", ContentView::structured},
        {3, "[1,2]", ContentView::linkified},
        {4, R"({"url":"u","name":"a.pdf","size":12})", ContentView::structured},
        {4, R"({"url":"u"})", ContentView::linkified},               // no "name"
        {4, R"({"url":"u","name":"a","size":"12"})", ContentView::linkified},
        {4, R"({"url":"u","name":"a","size":1.5})", ContentView::linkified},
        {8, R"({"url":null})", ContentView::linkified},
        {2, "not json", ContentView::structured},  // voice, calls, wallet cards … always take their row
        {5, "", ContentView::structured},
        {10, "", ContentView::structured},
        {11, "", ContentView::structured},
        {12, "", ContentView::structured},
        {16, "", ContentView::structured},
        {18, "", ContentView::structured},
        {17, "plain words", ContentView::markdownForced},
        {0, "plain words", ContentView::linkified},
        {0, "**bold**", ContentView::markdown},
        {6, "notice", ContentView::linkified},
        {7, "x", ContentView::linkified},
        {42, "x", ContentView::linkified},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chooseContentView(msg(c.type, QString::fromUtf8(c.content))).view, c.view) << c.type << c.content;

    // A missing size reads as 0 and keeps the file row, unlike a size of the wrong kind, which
    // rejects it.
    const auto file = chooseContentView(msg(4, QStringLiteral(R"({"url":"u","name":"n","encrypted":{"k":1}})")));
    EXPECT_EQ(file.size, 0);
    EXPECT_EQ(file.name, QStringLiteral("n"));
    // Stops the test here if the map is absent, because the next line dereferences it.
    ASSERT_TRUE(file.encrypted);
    EXPECT_EQ(file.encrypted->value(QStringLiteral("k")).toInt(), 1);
}

// A reply is drawn with its quote only when "replyTo" is a map; type 17 never as a reply.
TEST(ContentChoice, ReplyNeedsAMap) {
    const QVariantMap quote{{QStringLiteral("messageId"), QStringLiteral("m1")}};
    EXPECT_EQ(chooseContentView(msg(0, QStringLiteral("hi"), {{QStringLiteral("replyTo"), quote}})).view,
              ContentView::quote);
    // With a bare id in replyTo the message is handled as if it were no reply, and its text picks
    // the view.
    EXPECT_EQ(chooseContentView(msg(0, QStringLiteral("hi"), {{QStringLiteral("replyTo"), QStringLiteral("m1")}})).view,
              ContentView::linkified);
    EXPECT_EQ(chooseContentView(msg(17, QStringLiteral("hi"), {{QStringLiteral("replyTo"), quote}})).view,
              ContentView::markdownForced);
}

// The gallery runs oldest first and leaves out what it cannot show.
TEST(GalleryItems, OrderAndSkips) {
    // Of these seven, the text is skipped for its type, "recalled" for its flag, "badwidth"
    // because its width is a string, and "nourl" for lacking an address. That leaves video, live
    // and image, which come out reversed as image, live, video.
    const QList<QVariantMap> newestFirst = {
        msg(3, QStringLiteral(R"({"url":"v.mp4","videoUrl":"ignored"})"), {{QStringLiteral("id"), QStringLiteral("video")}}),
        msg(0, QStringLiteral("text")),
        msg(1, QStringLiteral(R"({"url":"r.jpg"})"), {{QStringLiteral("id"), QStringLiteral("recalled")}, {QStringLiteral("isRecalled"), true}}),
        msg(1, QStringLiteral(R"({"url":"w.jpg","width":"100"})"), {{QStringLiteral("id"), QStringLiteral("badwidth")}}),
        msg(1, QStringLiteral(R"({"thumbnail":"t"})"), {{QStringLiteral("id"), QStringLiteral("nourl")}}),
        msg(19, QStringLiteral(R"({"url":"l.jpg","videoUrl":"l.mov","videoEncrypted":{"a":1}})"), {{QStringLiteral("clientMessageId"), QStringLiteral("live")}}),
        msg(1, QStringLiteral(R"({"url":"i.jpg","thumbnail":"t.jpg","encrypted":{"keyId":"k"}})"), {{QStringLiteral("id"), QStringLiteral("image")}}),
    };
    const auto items = buildGalleryItems(newestFirst);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].id, QStringLiteral("image"));
    EXPECT_EQ(items[0].thumbnailUrl.value_or(QString()), QStringLiteral("t.jpg"));
    EXPECT_EQ(items[0].encrypted->value(QStringLiteral("keyId")).toString(), QStringLiteral("k"));
    // This message has no "id", so its item is named by "clientMessageId".
    EXPECT_EQ(items[1].id, QStringLiteral("live"));
    EXPECT_TRUE(items[1].isLivePhoto);
    EXPECT_EQ(items[1].videoUrl.value_or(QString()), QStringLiteral("l.mov"));
    EXPECT_TRUE(items[1].videoEncrypted.has_value());
    EXPECT_EQ(items[2].id, QStringLiteral("video"));
    EXPECT_TRUE(items[2].isVideo);
    // The videoUrl in the type 3 content is dropped; the live photo above keeps its own.
    EXPECT_FALSE(items[2].videoUrl.has_value());

    EXPECT_EQ(galleryIndexOf(items, QStringLiteral("video")), 2);
    // An unknown id gives 0, the same result as a match on the oldest item, so 0 alone does not
    // prove the id was found.
    EXPECT_EQ(galleryIndexOf(items, QStringLiteral("missing")), 0);
    // The image now stands at 0 and 3, and the first match wins.
    auto twice = items;
    twice.push_back(items[0]);
    EXPECT_EQ(galleryIndexOf(twice, QStringLiteral("image")), 0);
}

// Card contents never fail to read.
TEST(CardContent, DecodesOrGivesEmpty) {
    EXPECT_EQ(readCardContent(msg(13, QStringLiteral(R"({"userId":"u"})"))).value(QStringLiteral("userId")).toString(),
              QStringLiteral("u"));
    EXPECT_TRUE(readCardContent(msg(13, QStringLiteral("[1]"))).isEmpty());
    EXPECT_TRUE(readCardContent(msg(13, QStringLiteral("x"))).isEmpty());
    EXPECT_TRUE(readCardContent(QVariantMap{}).isEmpty());
    // Without a "content" key the JSON is taken from "text", and no contentType is needed.
    EXPECT_EQ(readCardContent({{QStringLiteral("text"), QStringLiteral(R"({"a":2})")}}).value(QStringLiteral("a")).toInt(), 2);
}

// The quote box's preview follows its own label table, meetings by their status.
TEST(QuotePreview, LabelsByContentType) {
    const QSet<QString> ended{QStringLiteral("gone")};
    // Holds the set by reference, so the set has to outlive the callback.
    const MeetingEndedFn isEnded = [&](const QString& id) { return ended.contains(id); };
    // A meeting counts as running only if its status is exactly "active" and its meetingId is
    // absent, empty, or a string the callback does not report as ended. So "Active", a numeric id
    // of 7 and unreadable content all give the ended label.
    const struct {
        // A QVariant lets a row leave the type out or give a fraction. 1.7 must be cut to 1, the
        // picture label; QVariant's own toInt would round it to 2, the voice label.
        QVariant type;
        const char* content;
        const char* preview;
    } cases[] = {
        {QVariant(), "hello", "hello"},
        {1, "anything", "[图片]"},
        {1.7, "x", "[图片]"},
        {2, "", "[语音]"},
        {3, "", "[视频]"},
        {4, "", "[文件]"},
        {5, "", "[通话]"},
        {6, "notice text", "notice text"},
        {8, "", "[表情]"},
        {10, "", "[转账]"},
        {11, "", "[红包]"},
        {12, "", "[钱包通知]"},
        {13, "", "[名片]"},
        {14, "", "[名片]"},
        {15, "", "[合并转发]"},
        {17, "**md**", "**md**"},
        {18, R"({"chain":1})", R"({"chain":1})"},
        {19, "", "[实况图]"},
        {16, R"({"status":"active"})", "[会议中]"},
        {16, R"({"status":"active","meetingId":""})", "[会议中]"},
        {16, R"({"status":"active","meetingId":"live"})", "[会议中]"},
        {16, R"({"status":"active","meetingId":"gone"})", "[会议已结束]"},
        {16, R"({"meetingId":"live"})", "[会议已结束]"},
        {16, R"({"status":"ended"})", "[会议已结束]"},
        {16, R"({"status":"Active"})", "[会议已结束]"},
        {16, R"({"status":1})", "[会议已结束]"},
        {16, R"({"status":"active","meetingId":7})", "[会议已结束]"},
        {16, "not json", "[会议已结束]"},
        {16, "[]", "[会议已结束]"},
    };
    for (const auto& c : cases) {
        QVariantMap quote{{QStringLiteral("content"), QString::fromUtf8(c.content)}};
        // The first row's invalid QVariant leaves the key out altogether, which checks that a
        // quote without a type previews as its text.
        if (c.type.isValid()) quote.insert(QStringLiteral("contentType"), c.type);
        EXPECT_EQ(quotePreviewLine(quote, isEnded), QString::fromUtf8(c.preview)) << c.content;
    }
    EXPECT_EQ(quoteSenderLine({{QStringLiteral("senderId"), QStringLiteral("u1")}}), QStringLiteral("u1"));
    // A senderName that is present but empty is kept; senderId steps in only when the name's key
    // is missing.
    EXPECT_EQ(quoteSenderLine({{QStringLiteral("senderName"), QString()}, {QStringLiteral("senderId"), QStringLiteral("u1")}}),
              QString());
    EXPECT_EQ(quoteSenderLine({}), QString());
}

// A structured message whose bubble is not built shows a label, never its JSON.
TEST(ContentLabel, StandInForUnbuiltBubbles) {
    // Reports no meeting as ended, so the meeting label below depends on the status alone.
    const auto none = [](const QString&) { return false; };
    EXPECT_EQ(messageContentLabel(msg(1, QStringLiteral(R"({"url":"u","encrypted":{"keyId":"k"}})")), none),
              QStringLiteral("[图片]"));
    // The quote preview shows type 18 as its raw content, whereas here it gets a label.
    EXPECT_EQ(messageContentLabel(msg(18, QStringLiteral(R"({"title":"t"})")), none), QStringLiteral("[接龙]"));
    EXPECT_EQ(messageContentLabel(msg(16, QStringLiteral(R"({"status":"active"})")), none), QStringLiteral("[会议中]"));
    EXPECT_EQ(messageContentLabel(msg(0, QStringLiteral("hi")), none), QStringLiteral("hi"));
}

}  // namespace
}  // namespace vontu

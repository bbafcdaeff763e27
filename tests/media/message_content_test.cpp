/*
 * Pins down how a message's type number and content are turned into labels, media maps, encrypted
 * payloads and file extensions, and how an encrypted upload is written back as content. Each test
 * calls plain functions on literal values, so the tests share no state and can run in any order.
 * Most go through a table of cases, and a failing row is named in the output. The last test
 * compares whole JSON strings, so there a change in key order counts as a failure just as a wrong
 * value does.
 */
#include "media/message_content.h"

#include "support/print_qt.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

// Lists, notifications and reply previews name each type as the table says; types that show
// their text (and unknown numbers, read as 7) show the content itself.
TEST(MessageContent, LabelsOfTheTable) {
    struct Case {
        int type;
        QString list;
        QString reply;
    };
    // The two labels differ for types 6, 12, 13, 14, 15 and 18. For 6 and 18 the list shows a
    // fixed label while the reply shows the content; for the other four both are fixed but worded
    // differently. The rows 42 and -1 stand for unknown numbers above and below the table.
    const Case cases[] = {
        {0, "hello", "hello"},          {1, "[图片]", "[图片]"},         {2, "[语音]", "[语音]"},
        {3, "[视频]", "[视频]"},         {4, "[文件]", "[文件]"},         {5, "[通话]", "[通话]"},
        {6, "[系统通知]", "hello"},      {7, "hello", "hello"},          {8, "[表情]", "[表情]"},
        {9, "hello", "hello"},          {10, "[转账]", "[转账]"},        {11, "[红包]", "[红包]"},
        {12, "[通知]", "[钱包通知]"},    {13, "[个人名片]", "[名片]"},     {14, "[群聊名片]", "[名片]"},
        {15, "[聊天记录]", "[合并转发]"}, {16, "[会议]", "[会议]"},         {17, "hello", "hello"},
        {18, "[接龙]", "hello"},         {19, "[实况图]", "[实况图]"},     {42, "hello", "hello"},
        {-1, "hello", "hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(contentListLabel(c.type, "hello"), c.list);
        EXPECT_EQ(contentReplyLabel(c.type, "hello"), c.reply);
    }
    // Type 17 shows its content like plain text and is not marked as JSON, while 13, a card with
    // fixed labels, is.
    EXPECT_FALSE(contentTypeInfo(17).jsonContent);
    EXPECT_TRUE(contentTypeInfo(13).jsonContent);
}

// A media message whose content lacks what its type needs is drawn as text (none here).
TEST(MessageContent, MediaMaps) {
    struct Case {
        const char* name;
        int type;
        QString content;
        bool map;
    };
    // The rows cover each reason for refusal: content that is not JSON, JSON that is not an
    // object, a url that is missing or not a string, a file without a name, and a type that is not
    // media even though its content would do.
    const Case cases[] = {
        {"image", 1, R"({"url":"https://o/x.jpg","width":3})", true},
        {"image not JSON", 1, "https://o/x.jpg", false},
        {"image url a number", 1, R"({"url":5})", false},
        {"image without url", 1, R"({"thumbnailUrl":"t"})", false},
        {"file with name", 4, R"({"url":"u","name":"a.pdf"})", true},
        {"file without name", 4, R"({"url":"u"})", false},
        {"sticker", 8, R"({"url":"u"})", true},
        {"live photo", 19, R"({"url":"u","videoUrl":"v"})", true},
        {"JSON array", 3, R"(["url"])", false},
        {"text type", 0, R"({"url":"u"})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mediaContentMap(c.type, c.content).has_value(), c.map);
    }
    // The same content as the "file with name" row, so the optional is known to hold a map when it
    // is dereferenced.
    const auto file = mediaContentMap(4, R"({"url":"u","name":"a.pdf"})");
    EXPECT_EQ(file->value("size").toLongLong(), 0);  // absent size reads as 0
    EXPECT_EQ(thumbnailAddressOf({{"thumbnail", "/tmp/t.jpg"}}), "/tmp/t.jpg");
    // With both keys present the thumbnailUrl wins over the thumbnail, which is used alone in the
    // line above; in the same way "content" wins over "text" below.
    EXPECT_EQ(thumbnailAddressOf({{"thumbnailUrl", "https://t"}, {"thumbnail", "/tmp/t.jpg"}}), "https://t");
    EXPECT_EQ(messageContentText({{"text", "t"}}), "t");
    EXPECT_EQ(messageContentText({{"content", "c"}, {"text", "t"}}), "c");
}

// The encrypted map is found in a message's content ("content" or "text"), only when it is a map.
TEST(MessageContent, EncryptedPayload) {
    // Both Qt containers with string keys are accepted, a map and a hash, while a plain string
    // under the same key is not.
    EXPECT_EQ(encryptedPayloadOf({{"encrypted", QVariantMap{{"mediaId", "m"}}}})->value("mediaId"), "m");
    EXPECT_EQ(encryptedPayloadOf({{"encrypted", QVariantHash{{"mediaId", "h"}}}})->value("mediaId"), "h");
    EXPECT_FALSE(encryptedPayloadOf({{"encrypted", "m"}}).has_value());
    EXPECT_FALSE(encryptedPayloadOf({}).has_value());
    // Here the map is one level deeper: the message's text is itself JSON and has to be parsed
    // before "encrypted" can be looked up. Text that does not parse gives an empty result rather
    // than an error.
    EXPECT_EQ(encryptedPayloadOfMessage({{"text", R"({"url":"u","encrypted":{"mediaId":"m2"}})"}})->value("mediaId"), "m2");
    EXPECT_FALSE(encryptedPayloadOfMessage({{"content", "not json"}}).has_value());
}

// Only /api/media/<kind>/<name> addresses other than keys and encrypted blobs are the proxy.
TEST(MessageContent, MediaProxyAddresses) {
    // The near misses each break one part of the rule: a reserved kind, a missing name after the
    // kind, swapped path segments, another second segment, an empty address, and a host with an
    // unclosed bracket that is no valid URL although its path would match.
    const std::pair<const char*, bool> cases[] = {
        {"https://im.example/api/media/file/abc", true},
        {"https://im.example/api/media/file/abc?x=1", true},
        {"https://im.example/api/media/keys/current", false},
        {"https://im.example/api/media/encrypted/x", false},
        {"https://im.example/api/media/x", false},
        {"https://im.example/media/api/file/abc", false},
        {"https://oss.example/api/other/file/abc", false},
        {"", false},
        {"http://[bad/api/media/file/abc", false},
    };
    for (const auto& [address, proxy] : cases) EXPECT_EQ(isMediaProxyUrl(address), proxy) << address;
}

// The extension: the map's "ext" when it is 1 to 5 letters or digits, else the address's suffix
// under the same rule, else the default; always lower case.
TEST(MessageContent, ExtensionRule) {
    struct Case {
        const char* name;
        std::optional<QVariantMap> encrypted;
        QString address;
        QString extension;
    };
    const Case cases[] = {
        {"ext of five", QVariantMap{{"ext", "HEIC5"}}, "https://o/x.png", "heic5"},
        {"ext of six falls to the address", QVariantMap{{"ext", "abcdef"}}, "https://o/x.PNG", "png"},
        {"ext not text", QVariantMap{{"ext", 5}}, "https://o/x.gif", "gif"},
        {"query ignored", std::nullopt, "https://o/x.webp?sig=a.b", "webp"},
        {"address ending in a dot", std::nullopt, "https://o/x.", "jpg"},
        {"no dot", std::nullopt, "https://o/x", "jpg"},
        {"suffix too long", std::nullopt, "https://o/x.jpegxl", "jpg"},
        {"suffix with a slash", std::nullopt, "https://o.example/path/x", "jpg"},
        {"ext with a dot", QVariantMap{{"ext", "p.g"}}, "https://o/x.bmp", "bmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(imageExtension(c.encrypted, c.address), c.extension);
    }
    // Without a map or a suffix only the default is left, and it differs by kind: mp4 for video,
    // m4a for voice, and jpg for images as in the table above.
    EXPECT_EQ(videoExtension(std::nullopt, "https://o/v"), "mp4");
    EXPECT_EQ(voiceFileExtension(std::nullopt, "https://o/v"), "m4a");
    EXPECT_FALSE(isValidMediaExtension(std::nullopt));
    EXPECT_FALSE(isValidMediaExtension(QStringLiteral("")));
    // Three characters is a valid length, so this one is refused for the é alone: letters means
    // ASCII letters.
    EXPECT_FALSE(isValidMediaExtension(QStringLiteral("jpé")));
}

// The content of an encrypted upload, keys in the order other clients and the server expect.
TEST(MessageContent, EncryptedUploadContentOrder) {
    // The thumbnail's extension is not set here, yet the output carries "thumbExt":"jpg" next to
    // the picture's own "png". The algorithm is not set either and comes out as the default
    // AES-256-GCM.
    EncryptedUploadResult full;
    full.mediaUrl = "https://o/m.bin";
    full.thumbnailUrl = "https://o/t.bin";
    full.keyId = "k1";
    full.mediaId = "m1";
    full.extension = "png";
    full.mime = "image/png";
    full.ossKey = "media/m.bin";
    full.thumbOssKey = "media/t.bin";
    full.ossEndpoint = "https://o";
    EXPECT_EQ(full.toMessageContent(640, 480).dump(),
              R"({"url":"https://o/m.bin","thumbnailUrl":"https://o/t.bin","width":640,"height":480,)"
              R"("encrypted":{"v":1,"alg":"AES-256-GCM","keyId":"k1","mediaId":"m1","ext":"png","mime":"image/png",)"
              R"("thumbExt":"jpg","ossKey":"media/m.bin","thumbOssKey":"media/t.bin","cipherUrl":"https://o/m.bin",)"
              R"("cipherThumbUrl":"https://o/t.bin","ossEndpoint":"https://o"}})");
    // Shows what happens to unset fields: url and cipherUrl stay in the output as null, while the
    // thumbnail keys, the size, ext and mime are left out altogether. The changed algorithm name
    // shows that "alg" follows the field and is not a constant.
    EncryptedUploadResult bare;
    bare.keyId = "k";
    bare.mediaId = "m";
    bare.ossKey = "o";
    bare.ossEndpoint = "e";
    bare.algorithm = "AES-256-GCM-X";
    EXPECT_EQ(bare.toMessageContent().dump(),
              R"({"url":null,"encrypted":{"v":1,"alg":"AES-256-GCM-X","keyId":"k","mediaId":"m","ossKey":"o","cipherUrl":null,"ossEndpoint":"e"}})");
}

}  // namespace
}  // namespace vontu

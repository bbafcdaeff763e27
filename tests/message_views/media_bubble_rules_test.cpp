#include "chat/pending_seq_id.h"
#include "message_views/media_bubble_rules.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace vontu {
namespace {

QVariantMap objectOf(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object().toVariantMap(); }

const QString kDomain = QStringLiteral("oss.example.com");
const QString kFitted = QStringLiteral("?x-oss-process=image/resize,m_lfit,w_400,h_400/quality,q_80");

// The bubble's box is fixed by the content's size before the picture arrives; without a size an
// image takes its own size inside the bounds once in, and the squares stand in until then.
TEST(MediaBubbleBox, RatioBoundsAndSquares) {
    const QSizeF bounds(400, 200);
    const struct {
        const char* content;
        std::optional<QSizeF> loaded;
        QSizeF box;
    } cases[] = {
        {R"({"width":1080,"height":1920})", std::nullopt, {200.0 * 1080 / 1920, 200}},  // tall: height bound
        {R"({"width":4000,"height":1000})", std::nullopt, {400, 100}},                // wide: width bound
        {R"({"width":40,"height":20})", std::nullopt, {400, 200}},                     // small: grows to the bound
        {R"({"width":12.5,"height":12.5})", std::nullopt, {200, 200}},                 // reals count
        {R"({"width":0,"height":1920})", std::nullopt, {150, 150}},                    // no ratio: the square
        {R"({"width":1080})", std::nullopt, {150, 150}},
        {R"({"width":"1080","height":"1920"})", std::nullopt, {150, 150}},             // texts are no size
        {R"({"width":-3,"height":5})", QSizeF(100, 50), {100, 50}},                    // own size once in
        {R"({})", QSizeF(800, 100), {400, 50}},                                        // shrunk, never grown
    };
    for (const auto& c : cases) {
        const QSizeF box = mediaBubbleBox(mediaSizeOf(objectOf(c.content)), bounds, 150, c.loaded);
        EXPECT_NEAR(box.width(), c.box.width(), 1e-9) << c.content;
        EXPECT_NEAR(box.height(), c.box.height(), 1e-9) << c.content;
    }
}

// Uploading covers the picture and blocks taps only while the progress is a number below 1.
TEST(MediaUploadProgress, BelowOneOnly) {
    const struct {
        const char* message;
        std::optional<double> progress;
    } cases[] = {
        {R"({"uploadProgress":0.5})", 0.5},
        {R"({"uploadProgress":0})", 0.0},
        {R"({"uploadProgress":1.0})", std::nullopt},
        {R"({"uploadProgress":1.7})", std::nullopt},
        {R"({"uploadProgress":"0.5"})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(mediaUploadProgress(objectOf(c.message)), c.progress) << c.message;
}

// The chat list never loads full-size pictures from the storage: its 400-pixel copy or the
// content's own thumbnail; encrypted descriptors pass through unchanged.
TEST(ImageThumbnailPayload, ResizeQueryAndDescriptor) {
    const QString storage = QStringLiteral("https://bucket.oss.example.com/a.jpg");
    const struct {
        QString url;
        const char* content;
        QString thumbnail;
        bool encrypted;
    } cases[] = {
        {storage, R"({"thumbnailUrl":""})", storage + kFitted, false},
        {storage, R"({})", storage + kFitted, false},
        {storage + "?v=2", R"({})", storage + "?v=2" + kFitted, false},  // appended even after a query
        {storage, R"({"thumbnailUrl":"https://t/x.jpg"})", QStringLiteral("https://t/x.jpg"), false},
        {QStringLiteral("https://other.host/a.jpg"), R"({})", QStringLiteral("https://other.host/a.jpg"), false},
        {QStringLiteral("/tmp/pick.jpg"), R"({"encrypted":{"mediaId":"m1"}})", QStringLiteral("/tmp/pick.jpg"), true},
        {storage, R"({"encrypted":null})", storage + kFitted, false},
        {storage, R"({"encrypted":"x"})", storage + kFitted, false},
    };
    for (const auto& c : cases) {
        const QVariantMap payload = imageThumbnailPayload(c.url, objectOf(c.content), kDomain);
        EXPECT_EQ(payload.value("url").toString(), c.url);
        EXPECT_EQ(payload.value("thumbnailUrl").toString(), c.thumbnail) << c.content;
        EXPECT_EQ(payload.contains("encrypted"), c.encrypted) << c.content;
    }
    // Without a storage domain in the build nothing is recognised as the storage's.
    EXPECT_EQ(imageThumbnailPayload(storage, {}, QString()).value("thumbnailUrl").toString(), storage);
}

// A video's picture: its thumbnail, the encrypted still, or the icon alone.
TEST(VideoPicture, ThumbnailSources) {
    const struct {
        const char* content;
        VideoPicture::Source source;
        const char* thumbnail;  // nullptr: no "thumbnailUrl" in the payload
        bool encrypted;
    } cases[] = {
        {R"({})", VideoPicture::Source::iconOnly, nullptr, false},
        {R"({"thumbnailUrl":"","thumbnail":""})", VideoPicture::Source::iconOnly, nullptr, false},
        {R"({"thumbnailUrl":"","thumbnail":"/tmp/t.jpg"})", VideoPicture::Source::picture, "/tmp/t.jpg", false},
        {R"({"thumbnailUrl":"https://t/v.jpg","thumbnail":"/tmp/t.jpg"})", VideoPicture::Source::picture,
         "https://t/v.jpg", false},
        {R"({"encrypted":{"mediaId":"m"}})", VideoPicture::Source::picture, nullptr, true},
    };
    for (const auto& c : cases) {
        const VideoPicture picture = videoPictureOf(QStringLiteral("https://v/a.mp4"), objectOf(c.content));
        EXPECT_EQ(picture.source, c.source) << c.content;
        EXPECT_EQ(picture.payload.contains("thumbnailUrl"), c.thumbnail != nullptr) << c.content;
        if (c.thumbnail) {
            EXPECT_EQ(picture.payload.value("thumbnailUrl").toString(), QString::fromUtf8(c.thumbnail));
        }
        EXPECT_EQ(picture.payload.contains("encrypted"), c.encrypted) << c.content;
    }
}

// A local path in a content is read only for the user's own pending row.
TEST(LocalMediaGate, OwnPendingRowsOnly) {
    const QVariantMap pending{{"seqId", double(kPendingSeqId)}};
    const QVariantMap server{{"seqId", 1234}};
    EXPECT_TRUE(mayReadLocalMedia(pending, true));
    EXPECT_FALSE(mayReadLocalMedia(pending, false));
    EXPECT_FALSE(mayReadLocalMedia(server, true));
    EXPECT_FALSE(mayReadLocalMedia({}, true));
}

// Stickers: scheme-relative addresses go over https, http stays http; the bound shrinks with a
// larger text and never grows with a smaller one.
TEST(StickerRules, AddressesAndBound) {
    const struct {
        const char* url;
        bool network;
        const char* absolute;
    } cases[] = {
        {"//host/x.png", true, "https://host/x.png"},
        {"http://host/x.png", true, "http://host/x.png"},
        {"https://host/x.png", true, "https://host/x.png"},
        {"/etc/hostname", false, "/etc/hostname"},
        {"", false, ""},
        {"httpx://host", false, "httpx://host"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sticker::isNetworkUrl(QString::fromUtf8(c.url)), c.network) << c.url;
        EXPECT_EQ(sticker::absoluteUrl(QString::fromUtf8(c.url)), QString::fromUtf8(c.absolute)) << c.url;
    }
    const struct {
        double scale;
        double side;
    } bounds[] = {{2.0, 80}, {0.8, 160}, {1.0, 160}, {1.25, 128}};
    for (const auto& b : bounds) EXPECT_DOUBLE_EQ(sticker::boundSide(160, b.scale), b.side) << b.scale;
}

// Only rows without a server number upload; the progress is clamped before it is tested.
TEST(FileUploadState, PendingRowsClampedProgress) {
    const double pending = double(kPendingSeqId);
    const struct {
        QVariantMap message;
        bool uploading;
        std::optional<double> progress;
        const char* line;
    } cases[] = {
        {{{"seqId", pending}, {"uploadProgress", 0.42}}, true, 0.42, "上传中... 42%"},
        {{{"seqId", pending}, {"uploadProgress", 1.0}}, false, 1.0, nullptr},
        {{{"seqId", pending}, {"uploadProgress", 1.7}}, false, 1.0, nullptr},
        {{{"seqId", pending}, {"uploadProgress", -0.2}}, true, 0.0, "上传中... 0%"},
        {{{"seqId", 1234}, {"uploadProgress", 0.3}}, false, 0.3, nullptr},
        {{{"uploadProgress", 0.3}}, true, 0.3, "上传中... 30%"},
        {{{"seqId", pending}}, false, std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        const FileUploadState state = fileUploadStateOf(c.message);
        EXPECT_EQ(state.uploading, c.uploading) << c.message.value("uploadProgress").toDouble();
        EXPECT_EQ(state.progress, c.progress);
        if (c.line) {
            EXPECT_EQ(fileUploadLine(*state.progress), QString::fromUtf8(c.line));
        }
    }
}

// The first family whose ending matches, case-insensitively; the rest get the document glyph.
TEST(FileIconFor, EndingsInOrder) {
    const struct {
        const char* name;
        FileIconKind kind;
    } cases[] = {
        {"Report.PDF", FileIconKind::pdf},       {"a.tar.gz", FileIconKind::archive},
        {"README", FileIconKind::document},      {"x.pdf.txt", FileIconKind::document},
        {"song.FLAC", FileIconKind::audio},      {"photo.HEIC", FileIconKind::picture},
        {"clip.mkv", FileIconKind::video},       {"cv.docx", FileIconKind::text},
        {"t.csv", FileIconKind::spreadsheet},    {"deck.pptx", FileIconKind::presentation},
        {"setup.exe", FileIconKind::package},    {"", FileIconKind::document},
    };
    for (const auto& c : cases) EXPECT_EQ(fileIconFor(QString::fromUtf8(c.name)), c.kind) << c.name;
}

// A card reads what it can and falls back; the footer follows "isGroup", not the type.
TEST(CardFields, SubtitlesAvatarsAndFooters) {
    const struct {
        int type;
        const char* content;
        const char* name;
        const char* subtitle;
        const char* avatar;
        const char* footer;
    } cases[] = {
        {13, R"({"name":"Bob","title":"","company":"Acme"})", "Bob", "Acme", "", "个人名片"},
        {13, R"({"name":"Bob","title":"CTO","company":"Acme"})", "Bob", "CTO · Acme", "", "个人名片"},
        {13, R"({"name":"Bob","title":"CTO"})", "Bob", "CTO", "", "个人名片"},
        {14, R"({"name":"Team"})", "Team", "", "", "个人名片"},
        {14, R"({"name":"Team","isGroup":true})", "Team", "", "", "群聊名片"},
        {13, R"({"name":"Bob","avatarUrl":"","userAvatarUrl":"https://a/u.png"})", "Bob", "", "https://a/u.png", "个人名片"},
        {13, R"({"avatarUrl":"https://a/1.png","userAvatarUrl":"https://a/u.png"})", "未知", "", "https://a/1.png",
         "个人名片"},
        {13, "not json", "未知", "", "", "个人名片"},
        {13, R"({"name":5,"isGroup":"yes"})", "未知", "", "", "个人名片"},
    };
    for (const auto& c : cases) {
        const QVariantMap message{{"contentType", c.type}, {"content", QString::fromUtf8(c.content)}};
        const CardFields fields = readCardFields(message);
        EXPECT_EQ(fields.name, QString::fromUtf8(c.name)) << c.content;
        EXPECT_EQ(fields.subtitle, QString::fromUtf8(c.subtitle)) << c.content;
        EXPECT_EQ(fields.avatarUrl, QString::fromUtf8(c.avatar)) << c.content;
        EXPECT_EQ(fields.footer, QString::fromUtf8(c.footer)) << c.content;
    }
}

// A chain shows two entries at most, its count, the closed tag and its id; no object, no card.
TEST(ChainFields, EntriesStatusAndId) {
    const char* five = R"({"title":"周末爬山","entryCount":5,"chainId":"c1","entries":[
        {"seq":1,"userName":"Alice","text":"我"},{"seq":2,"userName":"Bob","text":"+1"},
        {"seq":3,"userName":"C","text":"x"},{"seq":4,"userName":"D","text":"y"},{"seq":5,"userName":"E","text":"z"}]})";
    const struct {
        const char* content;
        bool readable;
        const char* title;
        bool active;
        QStringList lines;
        const char* count;
        const char* chainId;
    } cases[] = {
        {five, true, "周末爬山", true, {"1. Alice: 我", "2. Bob: +1"}, "5 人参与", "c1"},
        {R"({"status":"closed","entries":[]})", true, "接龙", false, {}, "0 人参与", ""},
        {R"({"status":"active","entries":[7,{"seq":1,"userName":"A","text":"t"}]})", true, "接龙", true, {"1. A: t"},
         "0 人参与", ""},
        {"[接龙]", false, "", true, {}, "0 人参与", ""},
    };
    for (const auto& c : cases) {
        const ChainFields fields = readChainFields({{"content", QString::fromUtf8(c.content)}});
        EXPECT_EQ(fields.readable, c.readable) << c.content;
        if (!c.readable) continue;
        EXPECT_EQ(fields.title, QString::fromUtf8(c.title));
        EXPECT_EQ(fields.active, c.active) << c.content;
        EXPECT_EQ(fields.entryLines, c.lines);
        EXPECT_EQ(fields.countText(), QString::fromUtf8(c.count));
        EXPECT_EQ(fields.chainId, QString::fromUtf8(c.chainId));
    }
}

}  // namespace
}  // namespace vontu

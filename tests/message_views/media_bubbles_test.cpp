/*
 * Drives the media bubbles as real widgets: from message row through buildMessageContent() to
 * size, texts, loaded picture and the page a tap opens. One test sends messages from bob to alice
 * through a test server and draws what arrives in her store; the others build their rows by hand.
 * The fixture holds the server, a navigator whose route count tells whether a tap opened
 * something, and lists filled by the card and chain openers. Pictures load through the event loop,
 * so checks on them wait with runUntil(), while checks on sizes known from the content do not.
 */
#include "chat/chat_rules.h"
#include "chat/pending_seq_id.h"
#include "media/encrypted_image.h"
#include "media/file_detail_page.h"
#include "media/media_gallery_viewer.h"
#include "media/network_image.h"
#include "media/oss_image_url.h"
#include "media/picture_cache.h"
#include "message_views/card_bubbles.h"
#include "message_views/file_bubble.h"
#include "message_views/file_type_row.h"
#include "message_views/image_video_bubbles.h"
#include "message_views/live_photo_bubble.h"
#include "message_views/media_bubble_install.h"
#include "message_views/message_content_views.h"
#include "message_views/message_text_view.h"
#include "message_views/sticker_bubble.h"
#include "messaging/ws_service.h"
#include "net/net_fixture.h"
#include "platform/standard_folders.h"
#include "shell/scale_service.h"
#include "store/local_database.h"
#include "support/engine_environment.h"
#include "support/picture_objects.h"
#include "support/seed_ids.h"
#include "support/signed_in_client.h"
#include "support/view_harness.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::kDirect;
using test::runUntil;

// Ninety seconds, passed to runUntil() as the limit for picture loads and message delivery.
constexpr int kBubbleLimitMs = 90000;

QString jsonText(const QJsonObject& object) { return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)); }

// Bob is the sender and 42 is a server number, not the pending one, so a local path in such a row
// must be refused even when the context says it is the user's own.
QVariantMap received(int type, const QString& content, const QString& id) {
    return {{"contentType", type}, {"content", content}, {"id", id}, {"seqId", 42}, {"senderId", test::kBob}};
}

// A narrow window: pages open on the navigator rather than in a detail pane.
class MediaBubblesTest : public test::NetTest {
protected:
    MediaBubblesTest() : h({420, 844}) {}
    // The folders, the scale and the picture cache outlive a single test, so they are reset here;
    // a picture left in memory by an earlier test could otherwise show without being loaded.
    void SetUp() override {
        test::NetTest::SetUp();
        StandardFolders::resetForTests();
        ScaleService::instance().resetForTests();
        PictureCache::desktopImageCacheManager().clearMemory();
        installMediaBubbles();
        // The openers are static and capture this fixture, so TearDown() has to clear them before
        // the fixture is gone.
        CardMessageBubble::setOpener([this](const QWidget*, const QVariantMap& m) { cardsOpened << messageIdOf(m); });
        ChainCardBubble::setOpener([this](const QWidget*, const QString& id) { chainsOpened << id; });
    }
    // Runs in reverse of the set-up: hooks first, then the pages a test left open, then the base
    // class. The first route is the navigator's own page and stays.
    void TearDown() override {
        CardMessageBubble::setOpener({});
        ChainCardBubble::setOpener({});
        while (h.navigator->routeCount() > 1) h.navigator->pop();
        h.settle();
        test::NetTest::TearDown();
    }
    // The view becomes a child of h.root, which owns it, so tests hold a borrowed pointer and may
    // show several views in turn. Events are processed once, which does not wait for a picture to
    // arrive.
    QWidget* show(const QVariantMap& message, MessageContentContext context = {}) {
        QWidget* view = buildMessageContent(message, context, h.root);
        h.root->layout()->addWidget(view);
        view->show();
        QCoreApplication::processEvents();
        return view;
    }
    // The click is delivered to the view itself, even where a child widget covers its centre.
    static void tap(QWidget* view) { QTest::mouseClick(view, Qt::LeftButton, {}, view->rect().center()); }
    // Gives the class name with its namespace, as in "vontu::FileDetailPage", or an empty string
    // when there is no route or no page.
    QString topPageClass() const {
        QWidget* top = h.navigator->currentRoute() ? h.navigator->currentRoute()->page() : nullptr;
        return top ? QString::fromLatin1(top->metaObject()->className()) : QString();
    }
    // Waits for the error state, since a picture that is still loading does not yet prove a
    // refusal. Returns false when the limit runs out first.
    bool settledOnError(EncryptedImage* image) {
        return runUntil([image] { return image->showing() == EncryptedImage::Showing::error; }, kBubbleLimitMs);
    }

    // Declared before the harness, so it is destroyed after it.
    test::DevServerFixture server;
    test::NavigatorHarness h;
    // Holds message ids, whereas chainsOpened holds the chain's own id, as each opener receives
    // them.
    QStringList cardsOpened;
    QStringList chainsOpened;
};

// Bob's media messages reach alice through the test server and each draws as its bubble, sized
// from the content before any picture arrives; what does not read stays drawable.
TEST_F(MediaBubblesTest, FixtureConversationFromBob) {
    // 108 by 192 has the ratio of the 1080 by 1920 declared for it below, so the declared size
    // decides the box without distorting the picture.
    const QString tallUrl = test::putObject(server, "fx/tall.png", test::encodedPicture({108, 192}, Qt::blue));
    const QString wideUrl = test::putObject(server, "fx/wide.png", test::encodedPicture({300, 100}, Qt::red));
    const QJsonObject chainFive{{"title", "周末爬山"}, {"entryCount", 5}, {"chainId", "c1"},
                                {"entries", QJsonArray{QJsonObject{{"seq", 1}, {"userName", "Alice"}, {"text", "我"}},
                                                       QJsonObject{{"seq", 2}, {"userName", "Bob"}, {"text", "+1"}},
                                                       QJsonObject{{"seq", 3}, {"userName", "C"}, {"text", "x"}},
                                                       QJsonObject{{"seq", 4}, {"userName", "D"}, {"text", "y"}},
                                                       QJsonObject{{"seq", 5}, {"userName", "E"}, {"text", "z"}}}}};
    // The key names a message across the test: it is sent inside the client message id and used
    // later to find the row again.
    const struct {
        const char* key;
        int type;
        QString content;
    } sent[] = {
        {"tall", 1, jsonText({{"url", tallUrl}, {"width", 1080}, {"height", 1920}})},
        {"nosize", 1, jsonText({{"url", wideUrl}})},
        {"video", 3, jsonText({{"url", "https://v.example/a.mp4"}})},
        {"live", 19, jsonText({{"url", tallUrl}, {"videoUrl", "https://v.example/l.mov"}, {"width", 108}, {"height", 192}})},
        {"stickerRel", 8, jsonText({{"url", "//host/x.png"}})},
        {"stickerHttp", 8, jsonText({{"url", "http://host/y.png"}})},
        {"stickerEmpty", 8, jsonText({{"url", ""}})},
        {"f1023", 4, jsonText({{"url", "https://f.example/a"}, {"name", "a.bin"}, {"size", 1023}})},
        {"f1k", 4, jsonText({{"url", "https://f.example/b"}, {"name", "b.bin"}, {"size", 1024}})},
        {"f1m", 4, jsonText({{"url", "https://f.example/c"}, {"name", "c.bin"}, {"size", 1048576}})},
        {"f1g", 4, jsonText({{"url", "https://f.example/d"}, {"name", "report.pdf"}, {"size", 1073741824LL}})},
        {"card13", 13, jsonText({{"name", "Carol"}, {"title", "CTO"}, {"company", "Acme"}, {"userId", "10003"}})},
        {"card14group", 14, jsonText({{"name", "Team"}, {"isGroup", true}})},
        {"card14", 14, jsonText({{"name", "Team"}})},
        {"cardUserAvatar", 13, jsonText({{"name", "Dan"}, {"avatarUrl", ""}, {"userAvatarUrl", wideUrl}})},
        {"chain5", 18, jsonText(chainFive)},
        {"chainClosed", 18, jsonText({{"title", "报名"}, {"status", "closed"}, {"entries", QJsonArray{}}, {"chainId", "c2"}})},
        {"chainNoId", 18, jsonText({{"title", "无编号"}})},
        {"badImage", 1, QStringLiteral("not json")},
        {"badCard", 13, QStringLiteral("not json")},
        {"badChain", 18, QStringLiteral("[1,2]")},
    };

    // The order of these declarations matters on both sides: folder, store, link, client. They are
    // destroyed in reverse, so each outlives the ones that use it.
    QTemporaryDir bobFolder;
    LocalDatabase bobStore(LocalDatabaseOptions{bobFolder.path()});
    WsService bobLink(test::engineEnvironment(bobStore));
    test::SignedInClient bob(server, "bob", "bob-pass-2", &bobLink, &bobStore);
    ASSERT_TRUE(bob.ok());
    QTemporaryDir aliceFolder;
    // Alice has a store of her own, so a row found there came through the server and is not bob's
    // local copy.
    LocalDatabase aliceStore(LocalDatabaseOptions{aliceFolder.path()});
    WsService aliceLink(test::engineEnvironment(aliceStore));
    test::SignedInClient alice(server, "alice", "alice-pass-1", &aliceLink, &aliceStore);
    ASSERT_TRUE(alice.ok());
    for (const auto& s : sent) {
        ChatSendOptions options;
        options.contentType = s.type;
        // The prefix tells these messages from others that the conversation may already hold.
        options.clientMessageId = QStringLiteral("fx-") + QString::fromLatin1(s.key);
        // Nothing is awaited here; the loop below takes the arrival in alice's store as the sign
        // of success.
        bobLink.sendChatMessage(kDirect, s.content, options);
    }
    QList<QVariantMap> rows;
    // Each poll reads the page afresh, and the rows of the poll that succeeds are the ones used
    // for the rest of the test.
    ASSERT_TRUE(runUntil(
        [&] {
            // Read as the chat page reads its stored rows.
            rows.clear();
            MessageContext reading;
            reading.myUserId = alice.userId();
            // The page limit of 100 must stay above the 21 messages sent, plus whatever else the
            // conversation holds, or the count below may never be reached.
            for (const QVariantMap& stored : test::runTask(aliceStore.getMessagesPage(kDirect, 100)))
                rows << normaliseStoreRow(stored, reading);
            int mine = 0;
            for (const QVariantMap& row : rows) mine += row.value("clientMessageId").toString().startsWith("fx-");
            return mine == int(std::size(sent));
        },
        kBubbleLimitMs));
    QHash<QString, QVariantMap> byKey;
    // Cuts off the three characters of "fx-", which leaves the key from the table.
    for (const QVariantMap& row : rows) byKey.insert(row.value("clientMessageId").toString().mid(3), row);
    MessageContentContext context;
    context.galleryItems = buildGalleryItems(rows);
    const auto view = [&](const char* key) { return show(byKey.value(QString::fromLatin1(key)), context); };

    // The tall picture is as tall as the height bound before its picture is in.
    auto* tall = qobject_cast<ImageMessageBubble*>(view("tall"));
    ASSERT_NE(tall, nullptr);
    // Repeats the bubble's own rounding. With an unscaled bound of 200 the width would be 200 *
    // 1080 / 1920 = 112.5, rounded to 113.
    const int boundHeight = int(std::lround(scaledHeight(200)));
    EXPECT_EQ(tall->sizeHint().height(), boundHeight);
    EXPECT_EQ(tall->sizeHint().width(), int(std::lround(boundHeight * 1080.0 / 1920.0)));
    // The index counts gallery items, not rows, so the text-like messages in between do not shift
    // it.
    EXPECT_EQ(tall->galleryIndex(), galleryIndexOf(context.galleryItems, messageIdOf(byKey.value("tall"))));

    // Without a size: the square while it loads, then the picture's own size.
    auto* noSize = qobject_cast<ImageMessageBubble*>(view("nosize"));
    ASSERT_NE(noSize, nullptr);
    // The content names no size, so the final box is known once the picture is in; checking
    // earlier would meet the square.
    ASSERT_TRUE(runUntil([&] { return noSize->picture()->showing() == EncryptedImage::Showing::image; }, kBubbleLimitMs));
    const double boundWidth = mediaBubbleBounds().width();  // the wide picture meets the width bound
    // The picture is 300 by 100, so at the width bound its height is a third of that width. This
    // relies on the bound being no more than 300, because a smaller picture is not enlarged.
    EXPECT_EQ(noSize->sizeHint(), QSize(int(std::lround(boundWidth)), int(std::lround(boundWidth / 3))));

    auto* video = qobject_cast<VideoMessageBubble*>(view("video"));
    ASSERT_NE(video, nullptr);
    // With no thumbnail there is no picture widget at all; the play mark stands on a square box.
    EXPECT_EQ(video->picture(), nullptr);
    EXPECT_TRUE(video->showsPlayMark());
    EXPECT_EQ(video->sizeHint().width(), video->sizeHint().height());

    EXPECT_NE(qobject_cast<LivePhotoMessageBubble*>(view("live")), nullptr);

    const struct {
        const char* key;
        const char* address;
        bool picture;
    } stickers[] = {{"stickerRel", "https://host/x.png", true}, {"stickerHttp", "http://host/y.png", true},
                    {"stickerEmpty", "", false}};
    // The address without a scheme gains https, the http one is left as it is, and the empty one
    // creates no picture widget.
    for (const auto& s : stickers) {
        auto* sticker = qobject_cast<StickerMessageBubble*>(view(s.key));
        ASSERT_NE(sticker, nullptr) << s.key;
        EXPECT_EQ(sticker->loadedAddress(), QString::fromLatin1(s.address));
        EXPECT_EQ(sticker->picture() != nullptr, s.picture) << s.key;
    }

    const struct {
        const char* key;
        const char* line;
    } files[] = {{"f1023", "1023 B"}, {"f1k", "1.0 KB"}, {"f1m", "1.0 MB"}, {"f1g", "1.00 GB"}};
    // The steps are powers of 1024: 1023 stays in bytes, 1024 is 1.0 KB, 1048576 is 1.0 MB, and
    // 1073741824 is 1.00 GB, with two decimals from there.
    for (const auto& f : files) {
        auto* file = qobject_cast<FileMessageBubble*>(view(f.key));
        ASSERT_NE(file, nullptr) << f.key;
        EXPECT_EQ(file->subtitleText(), QString::fromUtf8(f.line));
    }

    const struct {
        const char* key;
        const char* footer;
        const char* subtitle;
    } cards[] = {{"card13", "个人名片", "CTO · Acme"}, {"card14group", "群聊名片", ""}, {"card14", "个人名片", ""},
                 {"cardUserAvatar", "个人名片", ""}, {"badCard", "个人名片", ""}};
    // "badCard" is no JSON and still gets a card with the personal footer, unlike an unreadable
    // picture, which falls back to text.
    for (const auto& c : cards) {
        auto* card = qobject_cast<CardMessageBubble*>(view(c.key));
        ASSERT_NE(card, nullptr) << c.key;
        EXPECT_EQ(card->fields().footer, QString::fromUtf8(c.footer)) << c.key;
        EXPECT_EQ(card->fields().subtitle, QString::fromUtf8(c.subtitle)) << c.key;
    }
    auto* userAvatar = qobject_cast<CardMessageBubble*>(view("cardUserAvatar"));
    ASSERT_NE(userAvatar->avatar(), nullptr);
    // "avatarUrl" is sent empty, so the second field supplies the avatar, and the bubble asks for
    // its resized address rather than the full picture.
    EXPECT_EQ(userAvatar->avatar()->address(), ossResizedImageUrl(wideUrl));
    tap(userAvatar);
    // Comparing the whole list also shows that drawing the other cards opened nothing.
    EXPECT_EQ(cardsOpened, QStringList{messageIdOf(byKey.value("cardUserAvatar"))});

    auto* five = qobject_cast<ChainCardBubble*>(view("chain5"));
    ASSERT_NE(five, nullptr);
    // Two of the five entries are drawn; the full number survives in the count text.
    EXPECT_EQ(five->fields().entryLines.size(), 2);
    EXPECT_TRUE(five->accessibleName().contains(QStringLiteral("5 人参与")));
    auto* closed = qobject_cast<ChainCardBubble*>(view("chainClosed"));
    EXPECT_TRUE(closed->accessibleName().contains(QStringLiteral("已结束")));
    auto* noId = qobject_cast<ChainCardBubble*>(view("chainNoId"));
    // The chain without an id is tapped first. Had it called the opener, its entry would stand
    // before "c1" in the list.
    tap(noId);
    tap(five);
    EXPECT_EQ(chainsOpened, QStringList{"c1"});
    // "[1,2]" is valid JSON but an array, not an object, so the plain label stands in for the
    // card.
    EXPECT_EQ(qobject_cast<ChainCardBubble*>(view("badChain"))->accessibleName(), QStringLiteral("[接龙]"));

    // A picture content that is no JSON object is shown as text, not as a picture.
    QWidget* badImage = view("badImage");
    EXPECT_EQ(qobject_cast<ImageMessageBubble*>(badImage), nullptr);
    auto* asText = qobject_cast<MessageTextView*>(badImage);
    ASSERT_NE(asText, nullptr);
    EXPECT_TRUE(asText->hasBubble());
}

// A received message naming a local path shows the error view and opens nothing; the user's own
// pending row may show the file they picked.
TEST_F(MediaBubblesTest, LocalPathsOnlyForOwnPendingRows) {
    const QString path = QStringLiteral("/etc/hostname");
    auto* image = qobject_cast<ImageMessageBubble*>(show(received(1, jsonText({{"url", path}}), "m1")));
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(settledOnError(image->picture()));
    auto* sticker = qobject_cast<StickerMessageBubble*>(show(received(8, jsonText({{"url", path}}), "m2")));
    ASSERT_NE(sticker, nullptr);
    EXPECT_TRUE(settledOnError(sticker->picture()));
    // Both the video address and its thumbnail are local here; the thumbnail is what the bubble
    // would load for its still.
    auto* video = qobject_cast<VideoMessageBubble*>(show(received(3, jsonText({{"url", path}, {"thumbnail", path}}), "m3")));
    ASSERT_NE(video->picture(), nullptr);
    EXPECT_TRUE(settledOnError(video->picture()));
    // The user's own message that the server numbered no longer names their picked file either.
    MessageContentContext ownContext;
    // The context says the message is the user's own, but its number is 42, and both conditions
    // are needed to read a local file.
    ownContext.own = true;
    auto* live = qobject_cast<LivePhotoMessageBubble*>(
        show(received(19, jsonText({{"url", path}, {"videoUrl", path}}), "m5"), ownContext));
    ASSERT_NE(live, nullptr);
    EXPECT_TRUE(settledOnError(live->still()));
    auto* file = qobject_cast<FileMessageBubble*>(show(received(4, jsonText({{"url", path}, {"name", "hostname"}}), "m4")));
    ASSERT_NE(file, nullptr);
    // The flag and the tap are checked separately, so a handler that ignored the flag would still
    // be caught by the route count.
    EXPECT_FALSE(file->opensDetail());
    tap(file);
    h.settle();
    EXPECT_EQ(h.navigator->routeCount(), 1);
    // Nor does a tap on the picture or the video open the gallery over the path.
    const QList<QVariantMap> named{received(1, jsonText({{"url", path}}), "m6"), received(3, jsonText({{"url", path}}), "m7")};
    MessageContentContext gallery;
    // The gallery list is filled from the same two rows, so a missing page cannot be put down to a
    // context without gallery items.
    gallery.galleryItems = buildGalleryItems(named);
    for (const QVariantMap& row : named) {
        tap(show(row, gallery));
        h.settle();
        EXPECT_EQ(h.navigator->routeCount(), 1) << row.value("id").toString().toStdString();
    }

    // The same picture in the user's own pending row is a picked file: it shows.
    QTemporaryDir folder;
    const QString picked = folder.filePath("picked.png");
    {
        // The block closes the file, which flushes the picture to disk before a bubble reads it.
        QFile out(picked);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(test::encodedPicture({40, 30}, Qt::green));
    }
    MessageContentContext own;
    own.own = true;
    // A row not yet sent has no "id", just its client message id, and the pending number takes the
    // place of a server one.
    QVariantMap pending{{"contentType", 1}, {"content", jsonText({{"url", picked}})}, {"clientMessageId", "p1"},
                        {"seqId", double(kPendingSeqId)}};
    auto* mine = qobject_cast<ImageMessageBubble*>(show(pending, own));
    ASSERT_TRUE(runUntil([&] { return mine->picture()->showing() == EncryptedImage::Showing::image; }, kBubbleLimitMs));
    // Once the server row replaces it, the path is no longer read.
    pending.insert("seqId", 77);
    // The file is a valid picture that has just been shown, so the error comes from the changed
    // number and not from data that cannot be decoded.
    auto* acknowledged = qobject_cast<ImageMessageBubble*>(show(pending, own));
    EXPECT_TRUE(settledOnError(acknowledged->picture()));
}

// Taps open the gallery at the message's item and the file page, but not while uploading.
TEST_F(MediaBubblesTest, TapsOpenGalleryAndFilePage) {
    const QString url = QStringLiteral("https://img.example/a.jpg");
    QList<QVariantMap> rows{received(1, jsonText({{"url", url}, {"width", 10}, {"height", 10}}), "m2"),
                            received(3, jsonText({{"url", "https://v.example/b.mp4"}}), "m1")};
    MessageContentContext context;
    context.galleryItems = buildGalleryItems(rows);
    // Works on a copy, so rows[0] stays without a progress for the second half of the test.
    QVariantMap uploading = rows[0];
    uploading.insert("uploadProgress", 0.5);
    auto* busy = qobject_cast<ImageMessageBubble*>(show(uploading, context));
    // Makes sure the bubble sees the upload; without this the silent tap below could have another
    // cause.
    ASSERT_TRUE(busy->isUploading());
    tap(busy);
    h.settle();
    EXPECT_EQ(h.navigator->routeCount(), 1);

    auto* image = qobject_cast<ImageMessageBubble*>(show(rows[0], context));
    // The same row without a progress does open, so it was the upload that held back the first
    // tap.
    tap(image);
    h.settle();
    // The class is asserted before the next line casts the page without a check.
    ASSERT_EQ(topPageClass(), QStringLiteral("vontu::MediaGalleryViewer"));
    EXPECT_EQ(static_cast<MediaGalleryViewer*>(h.navigator->currentRoute()->page())->currentIndex(), image->galleryIndex());
    // Back to the base page, so that the file checks below start again from one route.
    h.navigator->pop();
    h.settle();

    QVariantMap fileRow{{"contentType", 4}, {"content", jsonText({{"url", "https://f.example/r.pdf"}, {"name", "r.pdf"}, {"size", 12}})},
                        {"clientMessageId", "p9"}, {"seqId", double(kPendingSeqId)}, {"uploadProgress", 0.42}};
    MessageContentContext own;
    own.own = true;
    auto* pendingFile = qobject_cast<FileMessageBubble*>(show(fileRow, own));
    // The size of 12 bytes is known, yet the progress line takes its place while the upload runs.
    EXPECT_EQ(pendingFile->subtitleText(), QStringLiteral("上传中... 42%"));
    tap(pendingFile);
    h.settle();
    EXPECT_EQ(h.navigator->routeCount(), 1);
    // The row keeps its pending number; a progress of 1.0 alone ends the upload and lets the tap
    // through.
    fileRow.insert("uploadProgress", 1.0);
    auto* done = qobject_cast<FileMessageBubble*>(show(fileRow, own));
    tap(done);
    h.settle();
    EXPECT_EQ(topPageClass(), QStringLiteral("vontu::FileDetailPage"));
}

// The row of a file about to be sent: its kind by name, its size when known, and removal.
// A tap reads the conversation's gallery list as it is then: an older page loaded after the row
// was built moves the picture's index, and the viewer opens at it over the whole list.
TEST_F(MediaBubblesTest, TapOpensTheGalleryOverTheListOfThatMoment) {
    // The id goes into the address too, so the pictures remain distinct items in the gallery.
    const auto picture = [](const QString& id) {
        return received(1, jsonText({{"url", QStringLiteral("https://img.example/%1.jpg").arg(id)}, {"width", 10}, {"height", 10}}), id);
    };
    QList<QVariantMap> loaded{picture(QStringLiteral("m2"))};
    MessageContentContext context;
    context.galleryItems = buildGalleryItems(loaded);
    // Captures the list by reference and rebuilds the items on every call, so it sees rows
    // appended later, while galleryItems keeps the single item from above. The list has to outlive
    // the bubble's last tap.
    context.galleryItemsNow = [&loaded] { return buildGalleryItems(loaded); };
    auto* image = qobject_cast<ImageMessageBubble*>(show(loaded[0], context));
    ASSERT_NE(image, nullptr);
    loaded.append(picture(QStringLiteral("m1")));  // the list runs newest first: m1 is older
    tap(image);
    h.settle();
    ASSERT_EQ(topPageClass(), QStringLiteral("vontu::MediaGalleryViewer"));
    auto* viewer = static_cast<MediaGalleryViewer*>(h.navigator->currentRoute()->page());
    // The snapshot would give one item at index 0. The list of the moment gives two with the
    // oldest first, m1 at 0 and m2 at 1, so the tapped picture is now at 1.
    EXPECT_EQ(viewer->itemCount(), 2);
    EXPECT_EQ(viewer->currentIndex(), 1);
}

TEST_F(MediaBubblesTest, FileRowRemoves) {
    int removed = 0;
    // The row lives on the stack although it has a parent: it is destroyed before the harness and
    // detaches itself then, so it is not deleted twice. The counter is declared earlier because
    // the callback refers to it.
    FileTypeTileRow row(QStringLiteral("Report.PDF"), 1048576, [&] { ++removed; }, h.root);
    row.show();
    EXPECT_EQ(row.iconKind(), FileIconKind::pdf);
    QStringList texts;
    // Gathers the accessible names of the child widgets, so the size is found without knowing
    // which child shows it.
    for (QWidget* child : row.findChildren<QWidget*>()) texts << child->accessibleName();
    EXPECT_TRUE(texts.contains(QStringLiteral("1.0 MB")));
    // click() runs the callback before it returns, so the counter can be read at once.
    row.removeButton()->click();
    EXPECT_EQ(removed, 1);
    // No size and no ending: the row is still built, with the document glyph.
    FileTypeTileRow unknown(QStringLiteral("README"), std::nullopt, {}, h.root);
    EXPECT_EQ(unknown.iconKind(), FileIconKind::document);
    unknown.removeButton()->click();  // no callback: nothing happens
}

}  // namespace
}  // namespace vontu

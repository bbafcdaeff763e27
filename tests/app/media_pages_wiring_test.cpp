// The media pages and services as the program joins them: the message menu's 转文字 and 收藏表情
// against the test server, the voice transcripts the bubbles read, 我的文件 of the discover tab,
// the media gallery's tiles and viewer, and the merged-forward record page's pictures and gallery.

#include "app/media_pages_wiring.h"

#include "chat/views/chat_media_gallery_page.h"
#include "media/encrypted_image.h"
#include "media/favorite_sticker_service.h"
#include "media/media_gallery_viewer.h"
#include "media/my_files_page.h"
#include "media/picture_cache.h"
#include "media/voice_audio_output.h"
#include "media/voice_message_rules.h"
#include "media/voice_player.h"
#include "message_views/merged_forward_bubble.h"
#include "message_views/message_bubble.h"
#include "message_views/message_context_menu.h"
#include "message_views/voice_transcript_store.h"
#include "platform/standard_folders.h"
#include "shell/app_toast.h"
#include "shell/home/discover_page.h"
#include "store/local_database.h"
#include "support/dev_server_fixture.h"
#include "support/page_harness.h"
#include "support/picture_objects.h"
#include "support/run_task.h"
#include "support/signed_in_api.h"
#include "support/temp_home.h"
#include "support/test_video.h"
#include "support/view_harness.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QPushButton>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runUntil;

QString compact(const QJsonObject& o) {
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

class MenuServicesWiring : public ::testing::Test {
protected:
    void SetUp() override {
        StandardFolders::resetForTests();
        session = std::make_unique<test::SignedInApi>(server, test::SignedInApi::Options{.storeFolder = home.filePath("store")});
        FavoriteStickerService::instance().setDatabase(session->store());
        wireMediaPages();
    }
    void TearDown() override {
        bubble.reset();
        MessageContextMenu::setServices({});
        VoiceTranscripts::install(nullptr);
        session.reset();
        FavoriteStickerService::instance().setDatabase(nullptr);
        StandardFolders::resetForTests();
    }
    void showAndChoose(QVariantMap message, const QString& label) {
        MessageRowProps props;
        props.message = std::move(message);
        props.conversation = {{"id", "d_10001_10002"}, {"type", 0}};
        props.myUserId = QStringLiteral("10001");
        bubble = std::make_unique<MessageBubble>(harness.root);
        bubble->setProps(std::move(props));
        bubble->setGeometry(0, 200, 600, bubble->heightForWidth(600));
        bubble->show();
        QApplication::processEvents();
        bubble->showMessageMenu(QPoint(100, 100));
        ASSERT_NE(bubble->openMenu(), nullptr);
        harness.settle(300);
        QPushButton* row = nullptr;
        for (QPushButton* b : bubble->openMenu()->findChildren<QPushButton*>())
            if (b->accessibleName() == label && b->isVisible()) row = b;
        ASSERT_NE(row, nullptr) << label.toStdString();
        row->click();
    }
    static QVariantMap received(const QString& id, int type, const QJsonObject& content) {
        return {{"id", id}, {"clientMessageId", "c-" + id}, {"text", compact(content)}, {"contentType", type}, {"senderId", "10002"},
                {"senderName", "Bob"}, {"isMe", false}, {"seqId", 7}, {"time", "09:30"}};
    }

    test::TempHome home;
    test::DevServerFixture server;
    std::unique_ptr<test::SignedInApi> session;
    test::NavigatorHarness harness{QSize(1000, 800)};
    std::unique_ptr<MessageBubble> bubble;
};

// 转文字 of the menu asks the server's recogniser and the text lands where the voice bubbles read
// it; 收藏表情 keeps the picture on the server and in the user's table.
TEST_F(MenuServicesWiring, TranscribeAndFavouriteStickerReachTheServer) {
    const QString voice = test::putObject(server, "voice/10002/w1.m4a", QByteArray(2000, 'a'), "audio/mp4");
    showAndChoose(received("d_10001_10002-7", 2, {{"url", voice}, {"duration", 3}}), QStringLiteral("转文字"));
    ASSERT_TRUE(harness.waitFor([&] { return VoiceTranscripts::current().transcriptFor("d_10001_10002-7").has_value(); }));
    EXPECT_EQ(VoiceTranscripts::current().transcriptFor("d_10001_10002-7"), std::optional<QString>("你好，这是一条语音消息"));
    EXPECT_EQ(test::requestCount(server, "/api/asr/transcribe", "POST"), 1);

    // The bubbles hear of a transcript the menu's store got. The store outlives the test, so the
    // counter's connection ends with the test: a later test's signal would write a dead frame.
    int changes = 0;
    QObject listener;
    QObject::connect(&VoiceTranscripts::current(), &VoiceTranscripts::transcriptsChanged, &listener, [&] { ++changes; });
    VoiceTranscriptStore::instance().setTranscript("other", "x");
    EXPECT_EQ(changes, 1);

    const QString picture = test::putObject(server, "im/10002/p1.png", test::encodedPicture({30, 30}, Qt::blue), "image/png");
    showAndChoose(received("d_10001_10002-8", 1, {{"url", picture}}), QStringLiteral("收藏表情"));
    ASSERT_TRUE(harness.waitFor([&] {
        return AppToast::current() && AppToast::current()->message() == QStringLiteral("已添加至收藏表情");
    })) << (AppToast::current() ? AppToast::current()->message().toStdString() : "");
    const QList<QVariantMap> rows = test::runTask(session->store()->getFavoriteStickers());
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(test::requestCount(server, "/api/v1/stickers", "POST"), 1);
}

// A recogniser that takes a while is waited for: the menu's request goes once and its text lands.
// The limits of the request run on the page's clock, which must not get ahead of the server.
TEST_F(MenuServicesWiring, SlowRecogniserIsAskedOnce) {
    const QString voice = test::putObject(server, "voice/10002/w2.m4a", QByteArray(2000, 'a'), "audio/mp4");
    const QJsonObject script{{"url", voice}, {"text", "慢慢说"}, {"delayMs", 600}};
    ASSERT_EQ(test::httpRequest("POST", server.url("/__test/asr"), QJsonDocument(script).toJson()).status, 200);
    showAndChoose(received("d_10001_10002-9", 2, {{"url", voice}, {"duration", 3}}), QStringLiteral("转文字"));
    ASSERT_TRUE(harness.waitFor([&] { return VoiceTranscripts::current().transcriptFor("d_10001_10002-9").has_value(); }));
    EXPECT_EQ(VoiceTranscripts::current().transcriptFor("d_10001_10002-9"), std::optional<QString>("慢慢说"));
    EXPECT_EQ(test::requestCount(server, "/api/asr/transcribe", "POST"), 1);
}

class PagesWiring : public ::testing::Test {
protected:
    void SetUp() override {
        StandardFolders::resetForTests();
        wireMediaPages();
    }
    void TearDown() override {
        DiscoverPage::setMyFilesPageFactory({});
        ChatMediaGalleryPage::setTileFactory({});
        ChatMediaGalleryPage::setViewerOpener({});
        MergedForwardDetailPage::setMakers({});
        StandardFolders::resetForTests();
    }
    template <typename T>
    T* shown() {
        for (T* w : harness.window.findChildren<T*>())
            if (w->isVisibleTo(&harness.window)) return w;
        return nullptr;
    }

    test::TempHome home;
    test::DevServerFixture server;
    test::PageHarness harness{QSize(480, 800)};
};

// The shared voice player plays the program's own voice files through a media player and opens
// none for a file outside its folders.
TEST_F(PagesWiring, SharedVoicePlayerPlaysThroughTheMediaPlayer) {
    const QString cached = VoicePlayer::cacheDirectory() + QStringLiteral("/tone.aac");
    QFile file(cached);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(test::testToneWavBytes(3000));
    file.close();
    auto resolveTo = [](QString location) {
        return [location]() -> QCoro::Task<std::optional<QString>> { co_return location; };
    };
    test::runTask(VoicePlayer::instance().setUrl("https://voice.example/own", resolveTo(cached)), 60000);
    EXPECT_EQ(MediaPlayer::liveCount(), 1);
    EXPECT_EQ(VoicePlayer::instance().status().url, QStringLiteral("https://voice.example/own"));
    test::runTask(VoicePlayer::instance().setUrl("https://voice.example/foreign", resolveTo("/etc/passwd")), 60000);
    EXPECT_EQ(MediaPlayer::liveCount(), 0);
    EXPECT_FALSE(VoicePlayer::instance().status().playing);
}

// 发现 shows 我的文件, and the entry opens the page listing the documents folder.
TEST_F(PagesWiring, DiscoverOpensMyFiles) {
    auto* discover = harness.open(new DiscoverPage);
    ASSERT_TRUE(discover->filesEntry()->isVisibleTo(&harness.window));
    discover->filesEntry()->click();
    harness.settle();
    EXPECT_TRUE(runUntil([&] { return shown<MyFilesPage>() != nullptr; }, 10000));
}

// The conversation's media gallery draws its tiles from the stored pictures and a tile opens the
// full-window viewer at that item.
TEST_F(PagesWiring, MediaGalleryTilesShowPicturesAndOpenTheViewer) {
    PictureCache::desktopImageCacheManager().clearMemory();
    QStringList urls;
    for (int i = 1; i <= 3; ++i)
        urls << test::putObject(server, QStringLiteral("im/g%1.png").arg(i), test::encodedPicture({40, 40}, Qt::green), "image/png");
    const qint64 at = QDateTime::currentDateTime().toMSecsSinceEpoch();
    auto reader = [urls, at](QString, std::optional<qint64> before) -> QCoro::Task<QList<QVariantMap>> {
        QList<QVariantMap> page;
        if (before) co_return page;
        for (int seq = 3; seq >= 1; --seq)
            page << QVariantMap{{"id", QStringLiteral("m%1").arg(seq)}, {"seq_id", seq}, {"content_type", 1},
                                {"content", compact({{"url", urls[seq - 1]}})}, {"created_at", at}};
        co_return page;
    };
    auto finder = [](QString, QString id) -> QCoro::Task<std::optional<qint64>> { co_return id.mid(1).toLongLong(); };
    auto* page = harness.open(new ChatMediaGalleryPage("c1", "图片与视频", {{"id", "c1"}}, new ConversationMediaLoader("c1", reader, finder)));
    ASSERT_TRUE(runUntil([&] { return page->bodyState() == QLatin1String("grid"); }, 10000));
    ASSERT_EQ(page->tiles().size(), 3);
    ASSERT_TRUE(runUntil([&] {
        for (ChatMediaTile* tile : page->tiles()) {
            auto* picture = tile->findChild<EncryptedImage*>();
            if (!picture || picture->showing() != EncryptedImage::Showing::image) return false;
        }
        return true;
    }, 30000));
    page->tiles().at(1)->click();
    harness.settle();
    MediaGalleryViewer* viewer = nullptr;
    ASSERT_TRUE(runUntil([&] { return (viewer = shown<MediaGalleryViewer>()) != nullptr; }, 10000));
    EXPECT_EQ(viewer->itemCount(), 3);
    EXPECT_EQ(viewer->positionText(), QStringLiteral("2 / 3"));
}

// A merged forward's picture records show their pictures, and a tap opens the gallery over them.
TEST_F(PagesWiring, RecordPagePicturesAndGallery) {
    PictureCache::desktopImageCacheManager().clearMemory();
    const QString a = test::putObject(server, "im/r1.png", test::encodedPicture({40, 30}, Qt::red), "image/png");
    const QString b = test::putObject(server, "im/r2.png", test::encodedPicture({40, 30}, Qt::blue), "image/png");
    const QList<QVariantMap> records{
        {{"senderName", "Bob"}, {"contentType", 0}, {"content", "看这两张"}, {"createdAt", 1700000000000LL}},
        {{"senderName", "Bob"}, {"contentType", 1}, {"content", compact({{"url", a}})}, {"createdAt", 1700000001000LL}},
        {{"senderName", "Bob"}, {"contentType", 1}, {"content", compact({{"url", b}})}, {"createdAt", 1700000002000LL}},
    };
    auto* page = harness.open(new MergedForwardDetailPage(records));
    QList<EncryptedImage*> pictures;
    ASSERT_TRUE(runUntil([&] {
        pictures = page->findChildren<EncryptedImage*>();
        if (pictures.size() != 2) return false;
        for (EncryptedImage* p : pictures)
            if (p->showing() != EncryptedImage::Showing::image) return false;
        return true;
    }, 30000));
    auto* button = qobject_cast<QAbstractButton*>(pictures.at(1)->parentWidget());
    ASSERT_NE(button, nullptr);
    button->click();
    harness.settle();
    MediaGalleryViewer* viewer = nullptr;
    ASSERT_TRUE(runUntil([&] { return (viewer = shown<MediaGalleryViewer>()) != nullptr; }, 10000));
    EXPECT_EQ(viewer->itemCount(), 2);
    EXPECT_EQ(viewer->positionText(), QStringLiteral("2 / 2"));
}

}  // namespace
}  // namespace vontu

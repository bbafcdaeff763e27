#include "media/encrypted_image.h"
#include "media/image_viewer.h"
#include "media/media_download_service.h"
#include "media/media_preview_page.h"
#include "media/picture_cache.h"
#include "media/video_views.h"
#include "platform/photo_album.h"
#include "platform/standard_folders.h"
#include "shell/app_toast.h"
#include "support/picture_objects.h"
#include "support/sealed_media.h"
#include "support/temp_home.h"
#include "support/test_video.h"
#include "support/view_harness.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QDir>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runUntil;

constexpr int kViewLimit = 90000;

void pressNamed(QWidget* root, const QString& name) {
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (w->accessibleName() != name || !w->isVisibleTo(root)) continue;
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(face, nullptr);
        face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        return;
    }
    FAIL() << "no control " << name.toStdString();
}

// The decrypted file's extension: the map's own (lower-cased), else the address's short suffix
// before any query, else "jpg".
TEST(EncryptedImageExtension, FollowsTheMapThenTheAddress) {
    const QVariantMap png{{"mediaId", "m"}, {"ext", "PNG"}, {"thumbExt", "WEBP"}};
    struct Case {
        QVariantMap payload;
        bool thumbnail;
        QString ext;
    } cases[] = {
        {{{"url", "https://x/a.jpg"}, {"encrypted", png}}, false, "png"},
        {{{"url", "https://x/a.jpg"}, {"encrypted", png}}, true, "webp"},
        {{{"url", "https://x/a.jpg"}, {"thumbnailUrl", "https://x/t.webp?sig=1"}, {"encrypted", QVariantMap{{"mediaId", "m"}}}},
         true, "webp"},
        {{{"url", "https://x/a.HEIC?x=y"}}, false, "heic"},
        {{{"url", "https://x/a.toolong"}}, false, "jpg"},
        {{{"url", "https://x.y/blob"}}, false, "jpg"},  // the last dot is in the host
        {{{"url", "https://x/a."}}, false, "jpg"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(encryptedImageExtension(c.payload, c.thumbnail), c.ext)
            << c.payload.value("url").toString().toStdString();
}

// The seek bars: nothing drawn and no seek without a duration, touches beyond either end clamp.
TEST(SeekArithmetic, ClampsAndNeedsADuration) {
    EXPECT_EQ(playedFraction(5'000'000, 0), 0.0);
    EXPECT_DOUBLE_EQ(playedFraction(5'000'000, 10'000'000), 0.5);
    EXPECT_EQ(playedFraction(20'000'000, 10'000'000), 1.0);
    EXPECT_EQ(seekTargetMs(0, 50, 100), std::nullopt);
    EXPECT_EQ(seekTargetMs(10'000'000, -20, 100), 0);
    EXPECT_EQ(seekTargetMs(10'000'000, 250, 100), 10'000);
    EXPECT_EQ(seekTargetMs(10'000'999, 50, 100), 5'000);
}

class MediaViewsTest : public ::testing::Test {
protected:
    MediaViewsTest() : h({390, 844}) {}
    void SetUp() override {
        StandardFolders::resetForTests();
        PictureCache::desktopImageCacheManager().clearMemory();
        test::useServerMediaKeys(server);
        MediaPlayer::Options quiet;
        quiet.noAudio = true;
        MediaPreviewPage::setPlayerOptions(quiet);
    }
    void TearDown() override {
        AppToast::hide();
        while (h.navigator->routeCount() > 1) h.navigator->pop();
        h.settle();
        test::drainMediaDownloads();
        test::dropServerMediaKeys();
        StandardFolders::resetForTests();
    }
    EncryptedImage* image(QVariantMap payload, bool thumbnail) {
        EncryptedImage::Settings s;
        s.payload = std::move(payload);
        s.thumbnail = thumbnail;
        s.size = QSize(120, 90);
        s.errorBuilder = [this](QWidget* p, const QString& address, const QString& error) {
            errors << address + "|" + error;
            return new QWidget(p);
        };
        auto* view = new EncryptedImage(s, h.root);
        view->show();
        return view;
    }

    test::TempHome home;
    test::DevServerFixture server;
    test::NavigatorHarness h;
    QStringList errors;
};

// Every failure reaches the error builder with its text; none of these touches the network.
TEST_F(MediaViewsTest, FailuresReachTheErrorBuilder) {
    struct Case {
        QVariantMap payload;
        QString error;
    } cases[] = {
        {{{"url", ""}}, "|no url"},
        {{{"url", server.url("/api/media/image/a.jpg")}}, server.url("/api/media/image/a.jpg") + "|media proxy disabled"},
        {{{"url", "/etc/passwd"}}, "/etc/passwd|unsupported address"},
        {{{"url", "file:///etc/passwd"}}, "file:///etc/passwd|unsupported address"},
        {{{"url", "x"}, {"encrypted", QVariantMap{{"mediaId", "gone"}, {"ossEndpoint", server.httpBase() + "/oss"}, {"ossKey", "none"}}}},
         "|decrypt failed"},
    };
    for (const Case& c : cases) {
        errors.clear();
        EncryptedImage* view = image(c.payload, false);
        ASSERT_TRUE(runUntil([&] { return view->showing() == EncryptedImage::Showing::error; }, kViewLimit));
        EXPECT_EQ(errors, QStringList{c.error});
        delete view;
    }
    EXPECT_EQ(test::requestCount(server, "/api/media/image/a.jpg"), 0);
}

// The thumbnail and then the full picture of one media id are two decrypted files, the full one
// without "_t"; the old picture stays on screen while the new one decodes.
TEST_F(MediaViewsTest, SwitchingToTheFullPictureDecryptsAgain) {
    QVariantMap encrypted =
        test::sealOnServer(server, "e/full", "media-full", test::encodedPicture({200, 150}, Qt::blue), "png");
    encrypted.insert("thumbOssKey", "e/full");
    encrypted.insert("thumbExt", "png");
    const QVariantMap payload{{"url", encrypted.value("cipherUrl")}, {"encrypted", encrypted}};
    EncryptedImage* view = image(payload, true);
    ASSERT_TRUE(runUntil([&] { return view->showing() == EncryptedImage::Showing::image; }, kViewLimit));
    EXPECT_TRUE(view->file().endsWith("media-full_t.png")) << view->file().toStdString();
    view->setPayload(payload, false);
    EXPECT_EQ(view->showing(), EncryptedImage::Showing::image);  // the thumbnail stays meanwhile
    ASSERT_TRUE(runUntil([&] { return view->file().endsWith("media-full.png"); }, kViewLimit));
    EXPECT_EQ(view->showing(), EncryptedImage::Showing::image);
}

// The preview page plays a video from the program's files: a spinner first, then the video with
// a play mark only while paused; a tap on the content toggles. A foreign path shows the error
// view and is never opened.
TEST_F(MediaViewsTest, PreviewPagePlaysAndRefusesForeignPaths) {
    const QString clip = QDir(StandardFolders::temporary()).filePath("preview.mp4");
    ASSERT_TRUE(test::writeTestVideo(clip, 64, 48, 100));
    MediaPreviewPage::open(h.root, clip);
    h.settle();
    auto* page = qobject_cast<MediaPreviewPage*>(h.navigator->currentRoute()->page());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(runUntil([&] { return page->isInitialized() && page->isPlaying(); }, kViewLimit));
    QTest::mouseClick(page, Qt::LeftButton, {}, QPoint(page->width() / 2, page->height() / 3));
    ASSERT_TRUE(runUntil([&] { return !page->isPlaying(); }, kViewLimit));

    // 保存 twice: the second tap during the save does nothing.
    pressNamed(page, "保存");
    pressNamed(page, "保存");
    ASSERT_TRUE(runUntil([&] { return !page->isSaving() && QDir(PhotoAlbum::videoFolder()).exists("preview.mp4"); },
                         kViewLimit));
    h.settle();
    EXPECT_EQ(QDir(PhotoAlbum::videoFolder()).entryList(QDir::Files), QStringList{"preview.mp4"});
    QTest::keyClick(page, Qt::Key_Escape);
    h.settle();
    EXPECT_EQ(h.navigator->routeCount(), 1);

    MediaPreviewPage::open(h.root, "/etc/passwd");
    h.settle();
    page = qobject_cast<MediaPreviewPage*>(h.navigator->currentRoute()->page());
    ASSERT_TRUE(runUntil([&] { return page->hasError(); }, kViewLimit));
    EXPECT_EQ(page->player()->videoWidth(), 0);
    pressNamed(page, "关闭");
    ASSERT_TRUE(runUntil([&] { return h.navigator->routeCount() == 1; }, kViewLimit));
    h.settle();
    EXPECT_EQ(h.navigator->routeCount(), 1);
}

// The image viewer counts only when there are two or more pictures and follows the page.
TEST_F(MediaViewsTest, ImageViewerCounter) {
    const QString a = test::putObject(server, "p/a.png", test::encodedPicture({40, 40}, Qt::red));
    ImageViewer single({a}, 0);
    EXPECT_FALSE(single.counterShown());
    ImageViewer four({a, a, a, a}, 2);
    four.resize(390, 844);
    EXPECT_TRUE(four.counterShown());
    EXPECT_EQ(four.counterText(), "3 / 4");
    four.goToPage(3);
    EXPECT_EQ(four.counterText(), "4 / 4");
    EXPECT_NE(four.pageView(2), nullptr);
    EXPECT_EQ(four.pageView(0), nullptr);
}

}  // namespace
}  // namespace vontu

// 识别二维码 of the gallery viewer and 识别 of the image viewer, against pictures the test server
// holds: a code's text reaches the handler the program installs; a picture without one says so.

#include "contacts/qr_image_decoder.h"
#include "contacts/qr_recognition.h"
#include "media/image_viewer.h"
#include "media/media_download_service.h"
#include "media/media_gallery_viewer.h"
#include "media/network_file_cache.h"
#include "media/picture_cache.h"
#include "platform/standard_folders.h"
#include "shell/app_toast.h"
#include "support/picture_objects.h"
#include "support/qr_pictures.h"
#include "support/sealed_media.h"
#include "support/temp_home.h"
#include "support/view_harness.h"

#include <QAccessible>
#include <QAccessibleActionInterface>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runUntil;

constexpr int kRecognitionLimit = 90000;

// Presses the visible control of that accessible name as a screen reader would.
bool pressVisible(QWidget* root, const QString& name) {
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (w->accessibleName() != name || !w->isVisibleTo(root)) continue;
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
        if (!face || !face->actionInterface()) continue;
        face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        return true;
    }
    return false;
}

class ViewerQrTest : public ::testing::Test {
protected:
    ViewerQrTest() : h({390, 844}) {}
    void SetUp() override {
        StandardFolders::resetForTests();
        PictureCache::desktopImageCacheManager().clearMemory();
        test::useServerMediaKeys(server);
        QrImageDecoder::setFileFetcher([](QString url) { return NetworkFileCache::defaultCache().getFile(std::move(url)); });
        QrRecognition::setDecryptor([](QVariantMap encrypted, QString extension) {
            return MediaDownloadService::instance().downloadDecrypted(std::move(encrypted), std::move(extension), false);
        });
        QrRecognition::setTextHandler([this](QPointer<QObject>, QString text) -> QCoro::Task<> {
            handled << text;
            co_return;
        });
    }
    void TearDown() override {
        AppToast::hide();
        while (h.navigator->routeCount() > 1) h.navigator->pop();
        h.settle();
        QrRecognition::setTextHandler({});
        QrRecognition::setDecryptor({});
        QrImageDecoder::setFileFetcher({});
        test::drainMediaDownloads();
        test::dropServerMediaKeys();
        StandardFolders::resetForTests();
    }
    QString toast() const { return AppToast::current() ? AppToast::current()->message() : QString(); }

    test::TempHome home;
    test::DevServerFixture server;
    test::NavigatorHarness h;
    QStringList handled;
};

// The gallery's 识别二维码 reads the current picture, a plain one by its address and an encrypted
// one from its decrypted file, and hands the code's text on; a picture without a code shows
// "未发现二维码或无法识别" and hands nothing on.
TEST_F(ViewerQrTest, GalleryRecognisesPlainAndEncryptedPictures) {
    const QString invite = QStringLiteral("vontu://invite?=10002");
    std::vector<GalleryMediaItem> items(3);
    items[0].id = "m0";
    items[0].url = test::putObject(server, "qr/plain.png", test::pngBytes(test::qrPicture(invite)), "image/png");
    items[1].id = "m1";
    items[1].encrypted = test::sealOnServer(server, "qr/sealed", "media-qr", test::pngBytes(test::qrPicture("encrypted " + invite)), "png");
    items[1].url = items[1].encrypted->value("cipherUrl").toString();
    items[2].id = "m2";
    items[2].url = test::putObject(server, "qr/none.png", test::encodedPicture({200, 200}, Qt::darkGreen), "image/png");
    GalleryViewerRequest request;
    request.items = items;
    MediaGalleryViewer::open(h.root, std::move(request));
    h.settle();
    auto* viewer = qobject_cast<MediaGalleryViewer*>(h.navigator->currentRoute()->page());
    ASSERT_NE(viewer, nullptr);

    ASSERT_TRUE(pressVisible(viewer, QStringLiteral("识别二维码")));
    ASSERT_TRUE(runUntil([&] { return handled.size() == 1; }, kRecognitionLimit));
    EXPECT_EQ(handled, QStringList{invite});

    viewer->goToPage(1);
    h.settle();
    ASSERT_TRUE(pressVisible(viewer, QStringLiteral("识别二维码")));
    ASSERT_TRUE(runUntil([&] { return handled.size() == 2; }, kRecognitionLimit));
    EXPECT_EQ(handled.last(), "encrypted " + invite);

    viewer->goToPage(2);
    h.settle();
    ASSERT_TRUE(pressVisible(viewer, QStringLiteral("识别二维码")));
    ASSERT_TRUE(runUntil([&] { return toast() == QStringLiteral("未发现二维码或无法识别"); }, kRecognitionLimit));
    EXPECT_EQ(handled.size(), 2);
}

// The image viewer's 识别 reads its picture by address and hands the code's text on.
TEST_F(ViewerQrTest, ImageViewerRecognisesItsPicture) {
    const QString text = QStringLiteral("https://vontu.example/page?id=7");
    const QString url = test::putObject(server, "qr/moment.png", test::pngBytes(test::qrPicture(text)), "image/png");
    auto* viewer = new ImageViewer({url}, 0);
    h.navigator->push(AppRoutes::page(viewer));
    h.settle();
    ASSERT_TRUE(pressVisible(viewer, QStringLiteral("识别")));
    ASSERT_TRUE(runUntil([&] { return !handled.isEmpty(); }, kRecognitionLimit));
    EXPECT_EQ(handled, QStringList{text});
}

}  // namespace
}  // namespace vontu

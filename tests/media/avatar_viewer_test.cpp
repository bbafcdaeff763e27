#include "media/avatar_viewer.h"

#include "media/network_file_cache.h"
#include "media/network_image.h"
#include "media/picture_cache.h"
#include "media/zoom_pan_view.h"
#include "platform/photo_album.h"
#include "shell/bottom_sheet.h"
#include "shell/app_toast.h"
#include "support/view_harness.h"
#include "support/dev_server_fixture.h"
#include "support/picture_objects.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::requestCount;

// Presses a control the way assistive technology does (the press lands a moment later).
void press(QWidget* control) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
    ASSERT_NE(face, nullptr);
    ASSERT_NE(face->actionInterface(), nullptr);
    face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

template <typename T = QWidget>
T* shownByName(QWidget* root, const QString& name) {
    for (T* w : root->findChildren<T*>()) {
        if (w->accessibleName() == name && w->isVisibleTo(root)) return w;
    }
    return nullptr;
}

class AvatarViewerTest : public ::testing::Test {
protected:
    AvatarViewerTest() : h({390, 844}) {}
    void SetUp() override { PictureCache::desktopImageCacheManager().clearMemory(); }
    void TearDown() override {
        AppToast::hide();
        h.settle();
    }

    // Opens the viewer from the root page as a phone-sized window does: a page of its own.
    AvatarViewer* open(const QString& url) {
        AvatarViewer::open(h.root, url, QStringLiteral("avatar"));
        h.settle();
        return qobject_cast<AvatarViewer*>(h.navigator->currentRoute()->page());
    }
    bool waitForPicture(AvatarViewer* viewer) {
        return test::runUntil([&] { return viewer->picture()->showing() != NetworkImage::Showing::placeholder; });
    }
    QString toast() const { return AppToast::current() ? AppToast::current()->message() : QString(); }
    bool waitForToast() {
        return test::runUntil([&] { return AppToast::current() != nullptr; });
    }
    void rightClick(AvatarViewer* viewer) {
        const QPoint at = viewer->zoom()->rect().center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewer->zoom()->mapToGlobal(at));
        QCoreApplication::sendEvent(viewer->zoom(), &event);
        h.settle();
    }
    // Lets transitions run on the test clock while real events arrive, until pred holds.
    bool settleUntil(const std::function<bool()>& pred) {
        return test::runUntil([&] {
            h.settle(50);
            return pred();
        });
    }
    QStringList temporaryAvatars() const {
        return QDir(QDir::tempPath()).entryList({QStringLiteral("avatar_*.jpg")}, QDir::Files);
    }

    test::TempHome home;
    test::DevServerFixture server;
    test::NavigatorHarness h;
};

// The avatar opens as a faded-in page showing the picture; a tap on it closes the viewer, and so
// does the close button.
TEST_F(AvatarViewerTest, ShowsThePictureAndClosesOnTapOrButton) {
    const QString url = test::putObject(server, "avatars/alice.png", test::encodedPicture({64, 64}, Qt::blue));
    AvatarViewer* viewer = open(url);
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(h.navigator->currentRoute()->transition(), RouteTransition::linearFade);
    EXPECT_EQ(viewer->transitionTag(), QStringLiteral("avatar"));
    ASSERT_TRUE(waitForPicture(viewer));
    EXPECT_EQ(viewer->picture()->showing(), NetworkImage::Showing::image);

    QTest::mouseClick(viewer->zoom(), Qt::LeftButton, {}, viewer->zoom()->rect().center());
    h.settle();
    EXPECT_EQ(h.navigator->routeCount(), 1);

    viewer = open(url);
    QPushButton* close = shownByName<QPushButton>(viewer, QStringLiteral("关闭"));
    ASSERT_NE(close, nullptr);
    press(close);
    EXPECT_TRUE(settleUntil([&] { return h.navigator->routeCount() == 1; }));
}

// A picture that will not load shows the person symbol and leaves the default file cache without
// an entry for it; a drag is not a tap, and the zoom stays between half and four times.
TEST_F(AvatarViewerTest, FailedPictureDropsTheFileCacheEntry) {
    const QString url = server.url("/oss/avatars/gone.png");
    ASSERT_TRUE(test::runTask(NetworkFileCache::defaultCache().putFile(url, "old picture", "png")).has_value());
    AvatarViewer* viewer = open(url);
    ASSERT_TRUE(waitForPicture(viewer));
    EXPECT_EQ(viewer->picture()->showing(), NetworkImage::Showing::error);
    EXPECT_NE(shownByName(viewer, QStringLiteral("头像加载失败")), nullptr);
    EXPECT_FALSE(NetworkFileCache::defaultCache().cachedFile(url).has_value());

    ZoomPanView* zoom = viewer->zoom();
    const QPoint centre = zoom->rect().center();
    QTest::mousePress(zoom, Qt::LeftButton, {}, centre);
    QTest::mouseMove(zoom, centre + QPoint(60, 40));
    QTest::mouseRelease(zoom, Qt::LeftButton, {}, centre + QPoint(60, 40));
    h.settle();
    EXPECT_EQ(h.navigator->routeCount(), 2);
    EXPECT_LE((QRectF(viewer->picture()->geometry()).center() - QPointF(centre + QPoint(60, 40))).manhattanLength(), 2.0);

    for (int i = 0; i < 40; ++i) {
        QWheelEvent up(QPointF(centre), zoom->mapToGlobal(QPointF(centre)), {}, {0, 120}, Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(zoom, &up);
    }
    EXPECT_DOUBLE_EQ(zoom->scale(), 4.0);
    for (int i = 0; i < 80; ++i) {
        QWheelEvent down(QPointF(centre), zoom->mapToGlobal(QPointF(centre)), {}, {0, -120}, Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(zoom, &down);
    }
    EXPECT_DOUBLE_EQ(zoom->scale(), 0.5);
    EXPECT_NEAR(viewer->picture()->width(), viewer->picture()->sizeHint().width() / 2.0, 1.0);
}

// Without an address there is nothing to save: neither a right click nor a long press opens the
// sheet, and a tap still closes the viewer.
TEST_F(AvatarViewerTest, EmptyAddressHasNoSheet) {
    AvatarViewer* viewer = open(QString());
    EXPECT_EQ(viewer->picture()->showing(), NetworkImage::Showing::error);
    rightClick(viewer);
    QTest::mousePress(viewer->zoom(), Qt::LeftButton, {}, viewer->zoom()->rect().center());
    h.clock.clock.advance(ZoomPanView::kLongPressMs);
    QTest::mouseRelease(viewer->zoom(), Qt::LeftButton, {}, viewer->zoom()->rect().center());
    h.settle();
    EXPECT_EQ(BottomSheet::current(), nullptr);
    EXPECT_EQ(h.navigator->routeCount(), 2);
    QTest::mouseClick(viewer->zoom(), Qt::LeftButton, {}, viewer->zoom()->rect().center());
    h.settle();
    EXPECT_EQ(h.navigator->routeCount(), 1);
}

// "保存到相册" from a long press saves the avatar into the album as avatar_<ms>.jpg, whatever its
// real format, under a loading dialog, and the temporary copy goes; "取消" only closes the sheet.
TEST_F(AvatarViewerTest, SaveToAlbum) {
    const QByteArray png = test::encodedPicture({32, 32}, Qt::magenta);
    const QString url = test::putObject(server, "avatars/save.png", png);
    AvatarViewer* viewer = open(url);
    ASSERT_TRUE(waitForPicture(viewer));

    rightClick(viewer);
    ASSERT_NE(BottomSheet::current(), nullptr);
    QPushButton* cancel = shownByName<QPushButton>(&h.window, QStringLiteral("取消"));
    ASSERT_NE(cancel, nullptr);
    press(cancel);
    EXPECT_TRUE(settleUntil([] { return BottomSheet::current() == nullptr; }));
    EXPECT_EQ(AppToast::current(), nullptr);

    server.addFault({{"path", "/oss/avatars/save.png"}, {"delayMs", 300}, {"times", 1}});
    QTest::mousePress(viewer->zoom(), Qt::LeftButton, {}, viewer->zoom()->rect().center());
    h.clock.clock.advance(ZoomPanView::kLongPressMs);
    QTest::mouseRelease(viewer->zoom(), Qt::LeftButton, {}, viewer->zoom()->rect().center());
    h.settle();
    EXPECT_EQ(h.navigator->routeCount(), 3);  // the sheet, not a tap that closed the viewer
    press(shownByName<QPushButton>(&h.window, QStringLiteral("保存到相册")));
    // The sheet closes first; the loading dialog stands while the download is delayed.
    EXPECT_TRUE(settleUntil([&] { return shownByName(&h.window, QStringLiteral("正在保存")) != nullptr; }));
    EXPECT_TRUE(settleUntil([] { return BottomSheet::current() == nullptr; }));

    ASSERT_TRUE(waitForToast());
    EXPECT_EQ(toast(), QStringLiteral("已保存到相册"));
    EXPECT_EQ(AppToast::current()->type(), AppToastType::success);
    h.settle();
    EXPECT_EQ(shownByName(&h.window, QStringLiteral("正在保存")), nullptr);
    const QStringList inAlbum = QDir(PhotoAlbum::folder()).entryList(QDir::Files);
    ASSERT_EQ(inAlbum.size(), 1);
    EXPECT_TRUE(QRegularExpression("^avatar_\\d{13}\\.jpg$").match(inAlbum.first()).hasMatch()) << inAlbum.first().toStdString();
    QFile saved(QDir(PhotoAlbum::folder()).filePath(inAlbum.first()));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), png);
    EXPECT_TRUE(temporaryAvatars().isEmpty());
    EXPECT_EQ(h.navigator->routeCount(), 2);
}

// A failed save says why; when the album step failed the temporary copy stays behind.
TEST_F(AvatarViewerTest, FailedSaves) {
    const QString url = test::putObject(server, "avatars/kept.png", test::encodedPicture({8, 8}, Qt::cyan));
    AvatarViewer* viewer = open(url);
    ASSERT_TRUE(waitForPicture(viewer));

    server.addFault({{"path", "/oss/avatars/kept.png"}, {"status", 404}, {"body", "{}"}, {"times", 1}});
    test::runTask(viewer->saveToAlbum());
    EXPECT_EQ(toast(), QStringLiteral("保存失败: HTTP 404"));
    EXPECT_TRUE(temporaryAvatars().isEmpty());

    // A file where the album's folder should be: the album cannot be written.
    QDir().mkpath(QFileInfo(PhotoAlbum::folder()).absolutePath());
    QFile blocker(PhotoAlbum::folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    test::runTask(viewer->saveToAlbum());
    EXPECT_TRUE(toast().startsWith(QStringLiteral("保存失败: "))) << toast().toStdString();
    EXPECT_NE(toast(), QStringLiteral("保存失败: "));
    EXPECT_EQ(AppToast::current()->type(), AppToastType::error);
    EXPECT_EQ(temporaryAvatars().size(), 1);
    h.settle();
    EXPECT_EQ(h.navigator->routeCount(), 2);  // the loading dialog is gone
}

// A viewer taken away while it saves (a forced logout, say) must not leave the modal spinner up,
// which would block the whole window; the save still ends, without a toast.
TEST_F(AvatarViewerTest, ViewerGoneDuringSaveTakesTheSpinnerAlong) {
    const QString url = test::putObject(server, "avatars/slow.png", test::encodedPicture({8, 8}, Qt::yellow));
    AvatarViewer* viewer = open(url);
    Route* viewerRoute = h.navigator->currentRoute();
    server.addFault({{"path", "/oss/avatars/slow.png"}, {"delayMs", 300}, {"times", 1}});
    fireAndForget(viewer->saveToAlbum(), "test");
    EXPECT_TRUE(settleUntil([&] { return shownByName(&h.window, QStringLiteral("正在保存")) != nullptr; }));
    h.navigator->popRoute(viewerRoute);
    EXPECT_TRUE(settleUntil([&] {
        return h.navigator->routeCount() == 1 && shownByName(&h.window, QStringLiteral("正在保存")) == nullptr;
    }));
    EXPECT_TRUE(settleUntil([] { return !QDir(PhotoAlbum::folder()).isEmpty(); }));
    EXPECT_EQ(AppToast::current(), nullptr);
}

}  // namespace
}  // namespace vontu

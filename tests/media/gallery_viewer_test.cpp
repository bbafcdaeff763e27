#include "media/gallery_pages.h"
#include "media/gallery_players.h"
#include "media/gallery_thumbnails.h"
#include "media/encrypted_image.h"
#include "media/live_photo_playback.h"
#include "media/media_download_service.h"
#include "media/media_gallery_viewer.h"
#include "media/picture_cache.h"
#include "media/video_views.h"
#include "media/zoom_pan_view.h"
#include "platform/photo_album.h"
#include "platform/standard_folders.h"
#include "shell/app_toast.h"
#include "support/manual_clock.h"
#include "support/picture_objects.h"
#include "support/sealed_media.h"
#include "support/temp_home.h"
#include "support/test_video.h"
#include "support/view_harness.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QDir>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace vontu {
namespace {

using test::runUntil;

constexpr int kLimit = 90000;

void pressControl(QWidget* control) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
    ASSERT_NE(face, nullptr);
    ASSERT_NE(face->actionInterface(), nullptr);
    face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

template <typename T = QWidget>
T* shownNamed(QWidget* root, const QString& name) {
    for (T* w : root->findChildren<T*>())
        if (w->accessibleName() == name && w->isVisibleTo(root)) return w;
    return nullptr;
}

// Bob's conversation as the gallery gets it: encrypted pictures (one with "ext" "PNG"), a plain
// picture on the object storage, two encrypted videos, a plain video served by ranges, a live
// photo and a video of the media proxy.
class GalleryTest : public ::testing::Test {
protected:
    GalleryTest() : h({390, 844}) {}

    void SetUp() override {
        StandardFolders::resetForTests();
        PictureCache::desktopImageCacheManager().clearMemory();
        test::useServerMediaKeys(server);
        MediaPlayer::Options quiet;
        quiet.noAudio = true;
        GalleryPlayers::setPlayerOptions(quiet);
        LivePhotoPlayback::setPlayerOptions(quiet);
        const QByteArray clip = test::testVideoBytes(64, 48, 50);
        const QString plainPicture = test::putObject(server, "p/plain.png", test::encodedPicture({300, 200}, Qt::green));
        const QString plainVideo = test::putObject(server, "v/plain.mp4", clip, "video/mp4");
        auto add = [&](GalleryMediaItem item) { items.push_back(std::move(item)); };
        GalleryMediaItem p0;
        p0.id = "m0";
        p0.encrypted = test::sealOnServer(server, "e/p0", "media-p0", test::encodedPicture({400, 300}, Qt::red), "PNG");
        p0.url = p0.encrypted->value("cipherUrl").toString();
        add(p0);
        GalleryMediaItem p1;
        p1.id = "m1";
        p1.url = plainPicture;
        add(p1);
        GalleryMediaItem v2;
        v2.id = "m2";
        v2.isVideo = true;
        v2.encrypted = test::sealOnServer(server, "e/v2", "media-v2", clip);
        v2.url = v2.encrypted->value("cipherUrl").toString();
        add(v2);
        GalleryMediaItem v3 = v2;
        v3.id = "m3";
        v3.encrypted = test::sealOnServer(server, "e/v3", "media-v3", clip);
        add(v3);
        GalleryMediaItem v4;
        v4.id = "m4";
        v4.isVideo = true;
        v4.url = plainVideo;
        add(v4);
        GalleryMediaItem l5;
        l5.id = "m5";
        l5.isLivePhoto = true;
        l5.url = plainPicture;
        l5.videoUrl = QStringLiteral("https://unused.example/live.mov");
        l5.videoEncrypted = test::sealOnServer(server, "e/l5", "media-l5", clip);
        add(l5);
        GalleryMediaItem v6;
        v6.id = "m6";
        v6.isVideo = true;
        v6.url = server.url("/api/media/video/abc.mp4");
        add(v6);
        GalleryMediaItem p7 = p0;
        p7.id = "m7";
        add(p7);
    }
    void TearDown() override {
        AppToast::hide();
        while (h.navigator->routeCount() > 1) h.navigator->pop();
        h.settle();
        test::drainMediaDownloads();
        test::dropServerMediaKeys();
        StandardFolders::resetForTests();
    }

    MediaGalleryViewer* open(int index, std::function<void(const QString&)> onLocate = {}) {
        GalleryViewerRequest request;
        request.items = items;
        request.initialIndex = index;
        request.onLocate = std::move(onLocate);
        MediaGalleryViewer::open(h.root, std::move(request));
        h.settle();
        return qobject_cast<MediaGalleryViewer*>(h.navigator->currentRoute()->page());
    }

    test::TempHome home;
    test::DevServerFixture server;
    test::NavigatorHarness h;
    std::vector<GalleryMediaItem> items;
};

// The gallery opens at the tapped item with its decrypted picture, shows where it is, and offers
// 识别二维码 on pictures only.
TEST_F(GalleryTest, OpensAtTheTappedItemWithItsDecryptedPicture) {
    MediaGalleryViewer* viewer = open(0);
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->positionText(), "1 / 8");
    auto* page = qobject_cast<GalleryImagePage*>(viewer->pageView(0));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(runUntil([&] { return page->picture()->showing() == EncryptedImage::Showing::image; }, kLimit));
    // "PNG" names a lower-case file in the decrypted cache.
    EXPECT_TRUE(page->picture()->file().endsWith("media-p0.png")) << page->picture()->file().toStdString();
    EXPECT_NE(shownNamed(viewer, "识别二维码"), nullptr);
    // Only the page and its neighbour exist.
    EXPECT_EQ(viewer->builtPageCount(), 2);
    viewer->goToPage(2);
    EXPECT_EQ(viewer->positionText(), "3 / 8");
    EXPECT_EQ(shownNamed(viewer, "识别二维码"), nullptr);
    EXPECT_EQ(viewer->builtPageCount(), 3);
}

// Paging through all eight items and back never holds more than five players.
TEST_F(GalleryTest, PagingHoldsAtMostFivePlayers) {
    MediaGalleryViewer* viewer = open(0);
    for (int i = 1; i < 8; ++i) {
        viewer->goToPage(i);
        EXPECT_LE(viewer->players()->playerCount(), 5);
        EXPECT_LE(MediaPlayer::liveCount(), 5);
    }
    for (int i = 6; i >= 0; --i) viewer->goToPage(i);
    EXPECT_LE(viewer->players()->peakPlayerCount(), 5);
    EXPECT_GT(viewer->players()->peakPlayerCount(), 0);
    h.navigator->pop();
    h.settle();
    EXPECT_EQ(MediaPlayer::liveCount(), 0);
}

// Swiping away pauses a playing video, coming back plays it on where it was, and three pages away
// drops it: back again it is a new player from the start.
TEST_F(GalleryTest, PausesResumesAndRestartsVideos) {
    MediaGalleryViewer* viewer = open(2);
    GalleryPlayers* players = viewer->players();
    ASSERT_TRUE(runUntil([&] { return players->isReady(2) && players->playerAt(2)->isPlaying(); }, kLimit));
    auto* page = qobject_cast<VideoView*>(viewer->pageView(2));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->showing(), VideoView::Showing::video);
    EXPECT_NE(viewer->seekBar(), nullptr);
    EXPECT_TRUE(viewer->seekBar()->isVisibleTo(viewer));
    MediaPlayer* first = players->playerAt(2);
    // It has played a little before it is swiped away: a player paused at once on a loaded
    // machine would stand at 0 and the position kept across the pause would show nothing.
    ASSERT_TRUE(runUntil([&] { return first->positionUs() > 0; }, kLimit));
    // The neighbour video is opened paused.
    ASSERT_TRUE(runUntil([&] { return players->isReady(3); }, kLimit));
    EXPECT_FALSE(players->playerAt(3)->isPlaying());

    viewer->goToPage(3);
    EXPECT_TRUE(runUntil([&] { return first->isPaused(); }, kLimit));
    EXPECT_TRUE(runUntil([&] { return players->playerAt(3)->isPlaying(); }, kLimit));
    ASSERT_TRUE(runUntil([&] { return first->positionUs() > 0; }, kLimit));
    const qint64 stoppedAt = first->positionUs();
    viewer->goToPage(2);
    EXPECT_EQ(players->playerAt(2), first);
    EXPECT_TRUE(runUntil([&] { return first->isPlaying(); }, kLimit));
    EXPECT_GE(first->positionUs(), stoppedAt);

    viewer->goToPage(3);
    viewer->goToPage(4);
    viewer->goToPage(5);
    EXPECT_EQ(players->playerAt(2), nullptr);
    viewer->goToPage(4);
    viewer->goToPage(3);
    viewer->goToPage(2);
    ASSERT_NE(players->playerAt(2), nullptr);
    ASSERT_TRUE(runUntil([&] { return players->isReady(2); }, kLimit));
    EXPECT_LT(players->playerAt(2)->positionUs(), stoppedAt + 1000000);
}

// A plain video of the media proxy shows the error view at once, and its retry fails alike;
// no player ever opens it.
TEST_F(GalleryTest, AMediaProxyVideoFailsAndItsRetryToo) {
    MediaGalleryViewer* viewer = open(6);
    auto* page = qobject_cast<VideoView*>(viewer->pageView(6));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(runUntil([&] { return page->showing() == VideoView::Showing::error; }, kLimit));
    QWidget* retry = shownNamed(viewer, "视频加载失败，点击重试");
    ASSERT_NE(retry, nullptr);
    pressControl(retry);
    ASSERT_TRUE(runUntil([&] { return page->showing() == VideoView::Showing::error; }, kLimit));
    EXPECT_TRUE(viewer->players()->isFailed(6));
    EXPECT_EQ(test::requestCount(server, "/api/media/video/abc.mp4"), 0);
}

// Escape closes the viewer; 定位到聊天 closes it too and hands back the current item's id.
TEST_F(GalleryTest, EscapeClosesAndLocateHandsBackTheId) {
    MediaGalleryViewer* viewer = open(1);
    EXPECT_EQ(shownNamed(viewer, "定位到聊天"), nullptr);
    QTest::keyClick(viewer, Qt::Key_Escape);
    h.settle();
    EXPECT_EQ(h.navigator->routeCount(), 1);

    QString located;
    GalleryViewerRequest request;
    request.items = items;
    request.initialIndex = 7;
    request.onLocate = [&](const QString& id) { located = id; };
    Completion<QVariant> result = h.navigator->push(AppRoutes::page(new MediaGalleryViewer(request)));
    h.settle();
    auto* second = qobject_cast<MediaGalleryViewer*>(h.navigator->currentRoute()->page());
    QWidget* locate = shownNamed(second, "定位到聊天");
    ASSERT_NE(locate, nullptr);
    pressControl(locate);
    ASSERT_TRUE(runUntil([&] { return result.isDone(); }, kLimit));
    h.settle();
    EXPECT_EQ(located, "m7");
    EXPECT_EQ(h.navigator->routeCount(), 1);
}

// A live photo shows its video once the first frame is in while pressed, stops on release, and
// a tap on it hides the bars.
TEST_F(GalleryTest, ALivePhotoPlaysWhilePressed) {
    MediaGalleryViewer* viewer = open(5);
    auto* page = qobject_cast<LivePhotoPage*>(viewer->pageView(5));
    ASSERT_NE(page, nullptr);
    QWidget* zoom = page->still()->zoom();
    QTest::mousePress(zoom, Qt::LeftButton, {}, zoom->rect().center());
    h.clock.clock.advance(ZoomPanView::kLongPressMs + 10);
    ASSERT_TRUE(runUntil([&] { return page->videoShown(); }, kLimit));
    EXPECT_TRUE(page->badge()->isActive());
    QTest::mouseRelease(zoom, Qt::LeftButton, {}, zoom->rect().center());
    EXPECT_FALSE(page->videoShown());
    EXPECT_FALSE(page->playback()->isActive());
    EXPECT_FALSE(page->badge()->isActive());
    EXPECT_EQ(LivePhotoPlayback::liveCount(), 0);
    EXPECT_TRUE(viewer->overlaysVisible());
    QTest::mouseClick(zoom, Qt::LeftButton, {}, zoom->rect().center());
    EXPECT_FALSE(viewer->overlaysVisible());
}

// The strip draws an encrypted picture sent without a thumbnail blob from its full blob; an
// encrypted video without one stays a dark tile (with its play mark) and its blob is not fetched.
TEST_F(GalleryTest, StripDrawsPicturesWithoutThumbnailBlobs) {
    GalleryThumbnailModel model(items, {}, 80);
    (void)model.data(model.index(0), GalleryThumbnailModel::PictureRole);
    (void)model.data(model.index(2), GalleryThumbnailModel::PictureRole);
    ASSERT_TRUE(runUntil([&] {
        return !model.data(model.index(0), GalleryThumbnailModel::PictureRole).value<QImage>().isNull() &&
               model.data(model.index(2), GalleryThumbnailModel::FailedRole).toBool();
    }, kLimit));
    EXPECT_FALSE(model.data(model.index(0), GalleryThumbnailModel::FailedRole).toBool());
    EXPECT_EQ(test::requestCount(server, "/oss/e/v2"), 0);
}

// A new press while the live photo's video plays releases that player before the next one
// starts: one live photo never holds two players, not even for a moment.
TEST_F(GalleryTest, ANewLivePhotoPressReleasesThePlayingPlayerFirst) {
    LivePhotoPlayback playback;
    int mostAlive = 0;
    QObject::connect(&playback, &LivePhotoPlayback::changed, [&] { mostAlive = std::max(mostAlive, LivePhotoPlayback::liveCount()); });
    const GalleryMediaItem& live = items[5];
    playback.start(*live.videoUrl, live.videoEncrypted);
    ASSERT_TRUE(runUntil([&] { return playback.isReady(); }, kLimit));
    QPointer<MediaPlayer> first(playback.player());
    ASSERT_FALSE(first.isNull());

    playback.start(*live.videoUrl, live.videoEncrypted);
    EXPECT_TRUE(first.isNull());
    EXPECT_LE(LivePhotoPlayback::liveCount(), 1);
    ASSERT_TRUE(runUntil([&] { return playback.isReady(); }, kLimit));
    EXPECT_EQ(LivePhotoPlayback::liveCount(), 1);
    EXPECT_EQ(mostAlive, 1);
    playback.stop();
}

// 保存 puts an encrypted video into the videos folder as "<mediaId>.mp4", a second time as
// "(1)", and a live photo's still into the pictures folder.
TEST_F(GalleryTest, SavesIntoTheAlbum) {
    MediaGalleryViewer* viewer = open(2);
    QWidget* save = shownNamed(viewer, "保存");
    ASSERT_NE(save, nullptr);
    const QDir videos(PhotoAlbum::videoFolder());
    pressControl(save);
    ASSERT_TRUE(runUntil([&] { return videos.exists("media-v2.mp4"); }, kLimit));
    pressControl(save);
    ASSERT_TRUE(runUntil([&] { return videos.exists("media-v2 (1).mp4"); }, kLimit));
    viewer->goToPage(5);
    const int before = QDir(PhotoAlbum::imageFolder()).entryList(QDir::Files).size();
    pressControl(shownNamed(viewer, "保存"));
    ASSERT_TRUE(runUntil([&] { return QDir(PhotoAlbum::imageFolder()).entryList(QDir::Files).size() == before + 1; },
                         kLimit));
    EXPECT_EQ(videos.entryList(QDir::Files).size(), 2);
}

// The strip keeps a bounded amount of its pictures however far it is paged, so a long gallery
// does not grow with every thumbnail it has drawn; a row whose picture went comes back when asked.
TEST(GalleryStrip, KeepsABoundedAmountOfPictures) {
    test::TempHome home;
    StandardFolders::resetForTests();
    const QString path = QDir(StandardFolders::temporary()).filePath(QStringLiteral("tile.png"));
    QImage tile(400, 400, QImage::Format_RGB32);
    tile.fill(Qt::darkCyan);
    ASSERT_TRUE(tile.save(path));
    std::vector<GalleryMediaItem> many(120);
    for (size_t i = 0; i < many.size(); ++i) {
        many[i].id = QStringLiteral("m%1").arg(i);
        many[i].url = path;
    }
    // 256 pixels square: a quarter of a MiB a picture, far more than the bound for all rows.
    GalleryThumbnailModel model(many, {}, 256);
    auto picture = [&](int row) { return model.data(model.index(row), GalleryThumbnailModel::PictureRole).value<QImage>(); };
    for (int row = 0; row < model.rowCount(); ++row)
        ASSERT_TRUE(runUntil([&] { return !picture(row).isNull(); }, kLimit)) << row;
    EXPECT_GT(model.keptBytes(), 0);
    EXPECT_LE(model.keptBytes(), GalleryThumbnailModel::kKeptBytes);
    EXPECT_TRUE(picture(0).isNull());
    EXPECT_TRUE(runUntil([&] { return !picture(0).isNull(); }, kLimit));
    StandardFolders::resetForTests();
}

// The opened picture flies from the message view it was tapped in to its place in the viewer and
// is gone once the flight is over; a source that is not shown (scrolled away, hidden) gives no
// flight at all, since there is nothing on screen to fly from.
TEST(GalleryFlight, FliesFromAShownSourceOnly) {
    test::TempHome home;
    StandardFolders::resetForTests();
    test::ManualClock clock;
    Clock::setInstance(&clock);
    const QString path = QDir(StandardFolders::temporary()).filePath(QStringLiteral("shot.png"));
    QImage shot(300, 200, QImage::Format_RGB32);
    shot.fill(Qt::darkYellow);
    ASSERT_TRUE(shot.save(path));
    std::vector<GalleryMediaItem> items(1);
    items[0].id = QStringLiteral("m1");
    items[0].url = path;

    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "shown source" : "hidden source");
        QWidget window;
        window.resize(800, 600);
        auto* source = new QWidget(&window);
        source->setGeometry(40, 400, 150, 100);
        source->setVisible(shown);
        window.show();
        GalleryViewerRequest request;
        request.items = items;
        request.source = source;
        auto* viewer = new MediaGalleryViewer(request, &window);
        viewer->setGeometry(window.rect());
        viewer->show();
        if (!shown) {
            EXPECT_EQ(viewer->flight(), nullptr);
            continue;
        }
        ASSERT_NE(viewer->flight(), nullptr);
        const QRect start = viewer->flight()->geometry();
        EXPECT_EQ(start, QRect(40, 400, 150, 100));
        clock.advance(MediaGalleryViewer::kFlightMs / 2);
        ASSERT_NE(viewer->flight(), nullptr);
        const QRect midway = viewer->flight()->geometry();
        // On its way up and growing towards the picture's place in the middle of the window.
        EXPECT_LT(midway.center().y(), start.center().y());
        EXPECT_GT(midway.width(), start.width());
        clock.advance(MediaGalleryViewer::kFlightMs);
        EXPECT_EQ(viewer->flight(), nullptr);
    }
    Clock::setInstance(nullptr);
    StandardFolders::resetForTests();
}

}  // namespace
}  // namespace vontu

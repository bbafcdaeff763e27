// Opens the media viewers in a phone-sized window against the test server and saves what they
// show into PNG files, for the screenshots under docs/screenshots:
//   media_viewers_preview OUTPUT_FOLDER
// The gallery on a picture, on a ready video with its seek bar, on a failed video, its 更多
// sheet; the image viewer; the video preview page; a live photo still with its badge. Runs offscreen or on
// a real display. It is not part of the test run.

#include "media/encrypted_image.h"
#include "media/gallery_pages.h"
#include "media/gallery_players.h"
#include "media/image_viewer.h"
#include "media/media_gallery_viewer.h"
#include "media/media_preview_page.h"
#include "media/video_views.h"
#include "platform/standard_folders.h"
#include "shell/bottom_sheet.h"
#include "shell/navigator.h"
#include "shell/route.h"
#include "support/picture_objects.h"
#include "support/sealed_media.h"
#include "support/temp_home.h"
#include "support/test_video.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QJsonDocument>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

using namespace vontu;

namespace {

// Lets the window settle in the event loop before grabbing it, so a shot taken right after a page
// change does not catch it halfway. A failed write is reported and returned, and main carries on
// with the next shot.
bool saveShot(QWidget& window, const QString& path) {
    test::processEventsFor(700);
    const bool ok = window.grab().save(path);
    fprintf(stderr, "%s %s\n", ok ? "wrote" : "failed", qPrintable(path));
    return ok;
}

// A photo-like picture: a sky over a field with a sun.
QByteArray scenery(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, size.height());
    // The stops at 0.6 and 0.61 lie so close together that the blend between sky and field looks
    // like a sharp horizon: in a picture 900 high it takes 9 pixels, from y 540 to 549.
    sky.setColorAt(0, QColor(90, 160, 230));
    sky.setColorAt(0.6, QColor(200, 225, 245));
    sky.setColorAt(0.61, QColor(90, 170, 80));
    sky.setColorAt(1, QColor(50, 120, 50));
    p.fillRect(image.rect(), sky);
    p.setBrush(QColor(255, 210, 80));
    p.setPen(Qt::NoPen);
    // Both radii come from the width, so the sun stays round whatever the proportions; at 1200 by
    // 900 it is centred at (840, 225) with a radius of 96.
    p.drawEllipse(QPointF(size.width() * 0.7, size.height() * 0.25), size.width() * 0.08, size.width() * 0.08);
    // The painter must finish before the image is encoded. The JPEG goes to memory because the
    // callers need bytes to upload and to seal, not a file.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

}  // namespace

int main(int argc, char* argv[]) {
    // As the program does, so that on a display the videos are drawn with OpenGL.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vontu"));
    if (argc < 2) {
        fprintf(stderr, "usage: media_viewers_preview OUTPUT_FOLDER\n");
        return 2;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(out);

    test::TempHome home;
    // Comes after the temporary home is set up, so that folders are looked up afresh from here on.
    StandardFolders::resetForTests();
    test::DevServerFixture server;
    // Needed before anything is sealed or decrypted below; dropServerMediaKeys at the end of main
    // is its counterpart.
    test::useServerMediaKeys(server);
    MediaPlayer::Options quiet;
    quiet.noAudio = true;
    // The gallery and the preview page keep separate player options, so both are set, and before
    // either page is opened.
    GalleryPlayers::setPlayerOptions(quiet);
    MediaPreviewPage::setPlayerOptions(quiet);

    const QByteArray photo = scenery({1200, 900});
    const QString photoUrl = test::putObject(server, "p/scenery.jpg", photo, "image/jpeg");
    const QByteArray clip = test::testVideoBytes(320, 180, 200);
    // The position of an item in this list is its page number in the gallery: 0 is the sealed
    // picture, 1 the sealed video, 2 the video that is expected to fail, and 3 a plain picture
    // that is not visited.
    std::vector<GalleryMediaItem> items;
    GalleryMediaItem picture;
    picture.id = "m0";
    picture.encrypted = test::sealOnServer(server, "e/scenery", "shot-scenery", photo, "JPG");
    // For sealed media the item's address is that of the encrypted object, taken from the map that
    // sealOnServer returned.
    picture.url = picture.encrypted->value("cipherUrl").toString();
    items.push_back(picture);
    GalleryMediaItem video;
    video.id = "m1";
    video.isVideo = true;
    video.encrypted = test::sealOnServer(server, "e/clip", "shot-clip", clip);
    video.url = video.encrypted->value("cipherUrl").toString();
    items.push_back(video);
    GalleryMediaItem proxy;
    proxy.id = "m2";
    proxy.isVideo = true;
    // A media proxy address without an encrypted map. The run counts on this item failing, and
    // waits for that state before its shot.
    proxy.url = server.url("/api/media/video/x.mp4");
    items.push_back(proxy);
    GalleryMediaItem plain;
    plain.id = "m3";
    plain.url = photoUrl;
    items.push_back(plain);

    QWidget window;
    window.resize(390, 844);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    NavigatorKey key;
    auto* navigator = new Navigator(&window, &key);
    layout->addWidget(navigator);
    // This plain page is the bottom route. The viewers open on top of it and are popped again, so
    // each one starts from the same state, and the live photo is finally drawn on it.
    auto* chat = new QWidget;
    chat->setStyleSheet(QStringLiteral("background:#F2F3FB;"));
    navigator->push(AppRoutes::page(chat));
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) fprintf(stderr, "the window was not exposed\n");
    bool ok = true;

    GalleryViewerRequest request;
    request.items = items;
    request.onLocate = [](const QString&) {};
    MediaGalleryViewer::open(chat, request);
    test::processEventsFor(500);
    auto* viewer = qobject_cast<MediaGalleryViewer*>(navigator->currentRoute()->page());
    auto* page = qobject_cast<GalleryImagePage*>(viewer->pageView(0));
    // Throughout main the wait stands left of the &&, so it still runs after an earlier failure
    // and later shots get their chance; ok only remembers that something went wrong.
    ok = test::runUntil([&] { return page->picture()->showing() == EncryptedImage::Showing::image; }, 30000) && ok;
    ok = saveShot(window, out + "/gallery_picture.png") && ok;

    viewer->goToPage(1);
    // isReady is tested first, so the player is asked for its position only once it is ready.
    // Positions are in microseconds: 2000000 means the shot shows a frame past the second second
    // rather than the opening one.
    ok = test::runUntil([&] { return viewer->players()->isReady(1) && viewer->players()->playerAt(1)->positionUs() > 2000000; },
                        60000) && ok;
    // Paused before the shot, because saveShot keeps the event loop running and the video would
    // otherwise play on meanwhile.
    viewer->players()->playerAt(1)->pause();
    ok = saveShot(window, out + "/gallery_video_ready.png") && ok;
    if (auto* video = qobject_cast<VideoView*>(viewer->pageView(1)))
        fprintf(stderr, "video drawn with %s\n", video->output()->drawsWithOpenGl() ? "OpenGL" : "the software renderer");

    viewer->goToPage(2);
    ok = test::runUntil([&] { return viewer->players()->isFailed(2); }, 30000) && ok;
    ok = saveShot(window, out + "/gallery_video_failed.png") && ok;

    viewer->showMoreSheet();
    ok = test::runUntil([] { return BottomSheet::current() != nullptr; }, 5000) && ok;
    ok = saveShot(window, out + "/gallery_more_sheet.png") && ok;
    // Answers the sheet with no choice, so that it is gone before the gallery beneath it is
    // popped.
    BottomSheet::current()->choose(std::nullopt);
    test::processEventsFor(400);
    navigator->pop();
    test::processEventsFor(400);

    // The same address three times is enough to fill three pages. Pages count from 0, so starting
    // at 1 opens the middle one, which the counter shows as "2 / 3".
    ImageViewer::open(chat, {photoUrl, photoUrl, photoUrl}, 1);
    test::processEventsFor(500);
    auto* images = qobject_cast<ImageViewer*>(navigator->currentRoute()->page());
    // The picture is found by type inside the page's widget, since the wait below needs its
    // loading state.
    auto* shown = images->pageView(1)->findChild<EncryptedImage*>();
    ok = test::runUntil([&] { return shown->showing() == EncryptedImage::Showing::image; }, 30000) && ok;
    ok = saveShot(window, out + "/image_viewer.png") && ok;
    navigator->pop();
    test::processEventsFor(400);

    // The clip must lie in one of the program's own folders, because the preview page shows its
    // error view for a path from elsewhere.
    const QString local = QDir(StandardFolders::temporary()).filePath("preview.mp4");
    test::writeTestVideo(local, 320, 180, 200);
    MediaPreviewPage::open(chat, local);
    test::processEventsFor(300);
    auto* preview = qobject_cast<MediaPreviewPage*>(navigator->currentRoute()->page());
    ok = test::runUntil([&] { return preview->isInitialized() && preview->player()->positionUs() > 2000000; }, 60000) && ok;
    preview->player()->pause();
    // The pause takes effect only after events have run. Waiting for it matters here because the
    // page draws its play mark only while paused.
    ok = test::runUntil([&] { return !preview->isPlaying(); }, 10000) && ok;
    ok = saveShot(window, out + "/media_preview_page.png") && ok;
    navigator->pop();
    test::processEventsFor(400);

    // A live photo as the chat shows it: its still with the LIVE badge.
    EncryptedImage::Settings stillSettings;
    // The payload has an address but no encrypted map, so the still is loaded as a plain picture.
    stillSettings.payload = QVariantMap{{"url", photoUrl}};
    stillSettings.thumbnail = true;
    stillSettings.size = QSize(240, 180);
    auto* still = new EncryptedImage(stillSettings, chat);
    // The still is placed by hand, as the chat page has no layout. The rectangle repeats the size
    // given in the settings so that the picture fills the widget exactly.
    still->setGeometry(QRect(QPoint(20, 120), QSize(240, 180)));
    still->show();
    auto* badge = new LiveBadge(chat);
    // Six pixels in from the still's top left corner at (20, 120). Still and badge are siblings,
    // so the badge has to be moved with the still if that position changes, and raised to stay on
    // top.
    badge->move(26, 126);
    badge->show();
    badge->raise();
    ok = test::runUntil([&] { return still->showing() == EncryptedImage::Showing::image; }, 30000) && ok;
    ok = saveShot(window, out + "/live_photo_still.png") && ok;
    test::dropServerMediaKeys();
    // One failed wait or write makes the exit code 1, even though the other pictures were still
    // saved; 2 is kept for a missing argument.
    return ok ? 0 : 1;
}

// Opens the avatar viewer in a phone-sized window against the test server and saves what it
// shows into PNG files, for the screenshots under docs/screenshots:
//   avatar_viewer_preview OUTPUT_FOLDER
// The picture, its save sheet, and a picture that cannot be loaded. Runs offscreen or on a real
// display. It is not part of the test run.

#include "media/avatar_viewer.h"
#include "media/network_image.h"
#include "media/zoom_pan_view.h"
#include "shell/bottom_sheet.h"
#include "shell/navigator.h"
#include "shell/route.h"
#include "support/dev_server_fixture.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

using namespace vontu;

namespace {

// Runs the event loop for 700 ms first, so that transitions and late repaints are in the picture.
// A failed write is reported and returned, not fatal, which lets the remaining pictures still be
// made.
bool save(QWidget& window, const QString& path) {
    test::processEventsFor(700);
    const bool ok = window.grab().save(path);
    fprintf(stderr, "%s %s\n", ok ? "wrote" : "failed", qPrintable(path));
    return ok;
}

// The page is read from the route on top right after open, so nothing else may be pushed in
// between. The wait's result is dropped: after 10 s without an outcome the viewer comes back still
// on its placeholder, and the caller must check showing() itself.
AvatarViewer* openViewer(Navigator* navigator, QWidget* from, const QString& url) {
    AvatarViewer::open(from, url, QStringLiteral("avatar"));
    auto* viewer = qobject_cast<AvatarViewer*>(navigator->currentRoute()->page());
    test::runUntil([&] { return viewer->picture()->showing() != NetworkImage::Showing::placeholder; }, 10000);
    return viewer;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vontu"));
    if (argc < 2) {
        fprintf(stderr, "usage: avatar_viewer_preview OUTPUT_FOLDER\n");
        return 2;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    // Saving a pixmap does not create missing folders.
    QDir().mkpath(out);

    test::TempHome home;
    test::DevServerFixture server;

    QWidget window;
    window.resize(390, 844);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    NavigatorKey key;
    auto* navigator = new Navigator(&window, &key);
    layout->addWidget(navigator);
    auto* home_page = new QLabel(QStringLiteral("我的"));
    navigator->push(AppRoutes::page(home_page));
    window.show();
    // Only a warning, since grab() renders the widget itself and does not need it on screen.
    if (!QTest::qWaitForWindowExposed(&window)) fprintf(stderr, "the window was not exposed\n");

    AvatarViewer* viewer = openViewer(navigator, home_page, server.url("/seed/alice/560"));
    bool ok = viewer->picture()->showing() == NetworkImage::Showing::image;
    // save() stands left of && so that an earlier failure cannot skip it; ok only gathers the exit
    // code.
    ok = save(window, out + QStringLiteral("/avatar_viewer.png")) && ok;

    const QPoint at = viewer->zoom()->rect().center();
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, viewer->zoom()->mapToGlobal(at));
    QCoreApplication::sendEvent(viewer->zoom(), &menu);
    ok = test::runUntil([] { return BottomSheet::current() != nullptr; }, 5000) && ok;
    ok = save(window, out + QStringLiteral("/avatar_viewer_sheet.png")) && ok;
    BottomSheet::current()->choose(std::nullopt);
    // The sheet needs time to leave before pop(), which is meant for the viewer beneath it.
    test::processEventsFor(400);
    navigator->pop();
    test::processEventsFor(400);

    viewer = openViewer(navigator, home_page, server.url("/oss/avatars/missing.png"));
    // Here the error state is the wanted outcome, as nothing was stored under this address.
    ok = viewer->picture()->showing() == NetworkImage::Showing::error && ok;
    ok = save(window, out + QStringLiteral("/avatar_viewer_failed.png")) && ok;
    return ok ? 0 : 1;
}

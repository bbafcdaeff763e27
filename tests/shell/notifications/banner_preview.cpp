// Renders in-app banners over a page in a window and saves them as PNG files, for the screenshots
// under docs/screenshots:
//   notification_banner_preview OUTPUT_FOLDER
// A one-to-one text, a group message with its sender, a red packet with its red label and a
// channel with its green mark. Runs offscreen; not part of the test run.

#include "shell/app_colors.h"
#include "shell/navigator.h"
#include "shell/notifications/root_notification_surface.h"
#include "shell/route.h"
#include "support/run_task.h"

#include <QApplication>
#include <QDir>
#include <QPalette>
#include <QTest>
#include <QVBoxLayout>

using namespace vontu;

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc < 2) {
        fprintf(stderr, "usage: notification_banner_preview OUTPUT_FOLDER\n");
        return 2;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(out);

    QWidget window;
    window.resize(480, 260);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    NavigatorKey key;
    auto* navigator = new Navigator(&window, &key);
    layout->addWidget(navigator);
    auto* page = new QWidget;
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, AppColors::pageBackground());
    page->setPalette(palette);
    navigator->push(AppRoutes::page(page));
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    test::processEventsFor(500);

    struct Shot {
        const char* file;
        BannerContent content;
    } shots[] = {
        {"banner_direct.png", {QStringLiteral("Bob 鲍勃"), {}, QStringLiteral("明天下午三点开会，记得带上电脑"), false, false, false}},
        {"banner_group.png", {QStringLiteral("Vontu 开发群"), {}, QStringLiteral("Bob 鲍勃: hello"), false, false, true}},
        {"banner_red_packet.png", {QStringLiteral("Bob 鲍勃"), {}, QStringLiteral("[红包]"), true, false, false}},
        {"banner_channel.png", {QStringLiteral("Vontu 官方"), {}, QStringLiteral("[通知] 版本更新: 1.0.3 已发布"), true, true, false}},
    };
    RootNotificationSurface surface(&key);
    bool ok = true;
    for (const Shot& shot : shots) {
        surface.showBanner(shot.content, {}, {});
        test::processEventsFor(600);
        const QString path = out + QLatin1Char('/') + QString::fromLatin1(shot.file);
        const bool saved = window.grab().save(path);
        fprintf(stderr, "%s %s\n", saved ? "wrote" : "failed", qPrintable(path));
        ok = ok && saved;
    }
    surface.removeBanner();
    return ok ? 0 : 1;
}

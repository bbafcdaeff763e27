// Renders the QR pages into PNG files for the screenshots under docs/screenshots:
//   qr_pages_preview OUTPUT_FOLDER
// 我的二维码, 邀请码, 群聊二维码 (the card, against an in-process test server, and the error
// view) and the 扫码结果 dialog, each in a window of the start-up's size. Not part of the tests.

#include "contacts/group_qr_page.h"
#include "contacts/invite_code_page.h"
#include "contacts/my_qr_code_page.h"
#include "contacts/qr_link_handler.h"
#include "messaging/ws_service.h"
#include "net/api_client.h"
#include "net/node_service.h"
#include "shell/navigator.h"
#include "shell/route.h"
#include "support/dev_server_fixture.h"
#include "support/run_task.h"
#include "support/session_token.h"
#include "support/temp_home.h"

#include <QApplication>
#include <QDir>
#include <QVBoxLayout>

using namespace vontu;

namespace {

// Gives each picture a fresh top-level widget with its own navigator and key, so no page from an
// earlier shot can show up in a later one.
struct Window {
    Window(QSize size = {1200, 800}) {
        widget.resize(size);
        auto* layout = new QVBoxLayout(&widget);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(&widget, &key);
        layout->addWidget(navigator);
        widget.show();
    }
    // Pushes the page, waits for `ready` if there is one, lets events run, then grabs the whole
    // window. When `ready` stays false for 10000 ms it returns false and writes no file.
    bool shoot(QWidget* page, const QString& path, const std::function<bool()>& ready = {}) {
        navigator->push(AppRoutes::fade(page));
        // An empty std::function tests as false, so pages passed without a condition skip this
        // wait.
        if (ready && !test::runUntil(ready, 10000)) {
            fprintf(stderr, "not ready: %s\n", qPrintable(path));
            return false;
        }
        // The fade and the painting advance only while events are processed; a grab straight after
        // the push would catch the page before it has settled.
        test::processEventsFor(700);
        const bool ok = widget.grab().save(path);
        fprintf(stderr, "%s %s\n", ok ? "wrote" : "failed", qPrintable(path));
        return ok;
    }
    QWidget widget;
    NavigatorKey key;
    Navigator* navigator;
};

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Checked after QApplication is built, which takes the Qt options it knows out of argc and
    // argv, so only the program's own arguments count.
    if (argc < 2) {
        fprintf(stderr, "usage: qr_pages_preview OUTPUT_FOLDER\n");
        return 2;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(out);
    test::TempHome home;
    test::DevServerFixture server;

    // Set before any page is built: the own card shows a spinner until this map arrives, and its
    // shot has no `ready` condition to wait for it.
    WsService::instance().currentUserNotifier().set(QVariantMap{{"id", "10001"},
                                                                {"username", "alice"},
                                                                {"displayName", "Alice 爱丽丝"},
                                                                {"gender", 1},
                                                                {"bio", "喜欢旅行和摄影，周末常去爬山。"},
                                                                {"myInviteCode", "VT8K2Q"}});
    ServerNode node;
    node.id = "preview";
    node.appServerUrl = server.httpBase();
    // Becomes the text of the invite page's QR code, while requests go to the test server.
    node.baseUrl = QStringLiteral("https://download.vontu.app");
    NodeService::instance().selectManually(node);
    ApiClient::instance().setBaseUrl(server.httpBase());
    ApiClient::instance().setToken(test::sessionToken(server, "alice", "alice-pass-1"));

    bool ok = true;
    {
        Window window;
        // The shot stands left of &&, so it runs even after an earlier failure, and one failure
        // keeps `ok` false to the end.
        ok = window.shoot(new MyQrCodePage(true), out + "/qr_my_card.png") && ok;
    }
    {
        Window window;
        ok = window.shoot(new InviteCodePage, out + "/qr_invite_code.png") && ok;
    }
    {
        Window window;
        auto* page = new GroupQrPage("g_20001", QStringLiteral("Vontu 开发群"), QString());
        ok = window.shoot(page, out + "/qr_group_card.png", [page] { return !page->isLoading(); }) && ok;
    }
    {
        Window window;
        auto* page = new GroupQrPage("g_99999", QStringLiteral("不存在的群"), QString());
        // Loading also ends when the server refuses the group, so the error view satisfies the
        // same condition and counts as a success.
        ok = window.shoot(page, out + "/qr_group_error.png", [page] { return !page->isLoading(); }) && ok;
    }
    {
        Window window;
        // An empty page for the dialog to open over. The dialog must come between push and grab,
        // which is why shoot() isn't used here.
        auto* viewer = new QWidget;
        window.navigator->push(AppRoutes::fade(viewer));
        test::processEventsFor(400);
        QrLinkHandler::showResultDialog(viewer, QStringLiteral("WIFI:S:Vontu-Guest;T:WPA;P:vontu2026;;\n这是一段扫描到的文字，可以选中复制。"));
        test::processEventsFor(700);
        ok = window.widget.grab().save(out + "/qr_scan_result.png") && ok;
        fprintf(stderr, "wrote %s\n", qPrintable(out + "/qr_scan_result.png"));
    }
    // The notifier belongs to a singleton that outlives main's locals; by now every window is
    // destroyed, so no page rebuilds on the change.
    WsService::instance().currentUserNotifier().set(std::nullopt);
    return ok ? 0 : 1;
}

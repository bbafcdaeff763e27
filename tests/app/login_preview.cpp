// Drives the root view against the test server in a window of the start-up's size and saves what
// it shows into PNG files, for the screenshots under docs/screenshots:
//   login_preview OUTPUT_FOLDER
// The login page as it opens, after a sign-in with a wrong password, and in a window narrowed
// below 600. Run it on a real display (Xvfb with QT_QPA_PLATFORM=xcb) or offscreen. It is not
// part of the test run.

#include "accounts/login_page.h"
#include "app/root_view.h"
#include "messaging/ws_service.h"
#include "net/api_client.h"
#include "platform/connectivity.h"
#include "platform/secret_store.h"
#include "shell/navigator.h"
#include "shell/route.h"
#include "support/dev_server_fixture.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

using namespace vontu;

namespace {

bool save(QWidget& window, const QString& path) {
    test::processEventsFor(600);
    const bool ok = window.grab().save(path);
    fprintf(stderr, "%s %s\n", ok ? "wrote" : "failed", qPrintable(path));
    return ok;
}

LoginPage* loginPageOf(MyApp* root) {
    Route* route = root->navigator()->currentRoute();
    return route ? qobject_cast<LoginPage*>(route->page()) : nullptr;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vontu"));
    if (argc < 2) {
        fprintf(stderr, "usage: login_preview OUTPUT_FOLDER\n");
        return 2;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(out);

    test::TempHome home;
    test::DevServerFixture server;
    SecretStore::setInstance(std::make_unique<MemorySecretStore>());
    Connectivity::instance().ignoreSystemForTests();
    ApiClient::instance().setBaseUrl(server.httpBase());
    WsService::instance().setBaseUrl(server.wsBase());

    QWidget window;
    window.setWindowTitle(QStringLiteral("Vontu"));
    window.resize(1200, 800);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* root = new MyApp(false, &window);
    layout->addWidget(root);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window) ||
        !test::runUntil([&] { return loginPageOf(root) && loginPageOf(root)->usernameField(); }, 5000)) {
        fprintf(stderr, "the login page did not open\n");
        return 1;
    }
    bool ok = save(window, out + QStringLiteral("/login_page.png"));

    LoginPage* page = loginPageOf(root);
    QTest::keyClicks(page->usernameField()->lineEdit(), QStringLiteral("alice"));
    QTest::keyClicks(page->passwordField()->lineEdit(), QStringLiteral("not-her-password"));
    QTest::mouseClick(page->agreement()->circle(), Qt::LeftButton);
    QTest::keyClick(page->passwordField()->lineEdit(), Qt::Key_Return);
    if (!test::runUntil([&] { return page->errorLabel() && page->errorLabel()->isVisible(); }, 10000)) {
        fprintf(stderr, "the failed sign-in showed no message\n");
        return 1;
    }
    ok = save(window, out + QStringLiteral("/login_failed.png")) && ok;

    window.resize(480, 820);
    if (!test::runUntil([&] { return !page->isWide(); }, 5000)) {
        fprintf(stderr, "the narrow layout did not appear\n");
        return 1;
    }
    ok = save(window, out + QStringLiteral("/login_narrow.png")) && ok;

    WsService::instance().disconnect();
    SecretStore::setInstance(nullptr);
    return ok ? 0 : 1;
}

// Renders the register page (wide and narrow), the devices page and the deletion dialog into PNG
// files for docs/screenshots:
//   account_pages_preview OUTPUT_FOLDER
// Runs offscreen or on a display; it is not part of the test run.

#include "accounts/account_deletion_dialog.h"
#include "accounts/devices_page.h"
#include "accounts/register_page.h"
#include "platform/clock.h"
#include "shell/app_text_field.h"
#include "support/page_harness.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>

using namespace vontu;

namespace {

// Handles events for 600 ms before grabbing, so that pending layout, painting and running
// animations can reach the picture. A failed write is reported on stderr and in the result, but
// does not stop the run.
bool save(QWidget& window, const QString& path) {
    test::processEventsFor(600);
    const bool ok = window.grab().save(path);
    fprintf(stderr, "%s %s\n", ok ? "wrote" : "failed", qPrintable(path));
    return ok;
}

// Stands in for the server: requests do nothing, and the page's event handler is handed out
// through deliver, so the caller plays the answers itself. The pointer is kept in the listen
// closure and must stay valid until listen has been called.
DevicesPageState::Link sampleLink(std::function<void(const QVariantMap&)>* deliver) {
    DevicesPageState::Link l;
    l.getActiveSessions = [] {};
    l.terminateSession = [](const QString&) {};
    l.terminateAllOtherSessions = [] {};
    l.listen = [deliver](QObject*, std::function<void(const QVariantMap&)> handler) {
        *deliver = std::move(handler);
        return QMetaObject::Connection();
    };
    return l;
}

}  // namespace

// Exits with 2 without an output folder, 1 when at least one picture could not be written, and 0
// otherwise.
int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc < 2) {
        fprintf(stderr, "usage: account_pages_preview OUTPUT_FOLDER\n");
        return 2;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(out);
    test::TempHome home;
    bool ok = true;

    {
        test::PageHarness harness({1100, 820});
        auto* page = harness.open(new RegisterPage);
        // Two characters are below the minimum of three and the passwords differ, so the pictures
        // include the messages under the fields.
        QTest::keyClicks(page->usernameField()->lineEdit(), QStringLiteral("ab"));
        QTest::keyClicks(page->passwordField()->lineEdit(), QStringLiteral("secret1"));
        QTest::keyClicks(page->confirmationField()->lineEdit(), QStringLiteral("secret2"));
        // save() stands before && so that it still runs when an earlier picture failed; ok only
        // remembers the failure.
        ok = save(harness.window, out + QStringLiteral("/register_wide.png")) && ok;
        // The same page is resized, not rebuilt, so the narrow picture carries the input typed
        // above.
        harness.window.resize(420, 860);
        ok = save(harness.window, out + QStringLiteral("/register_narrow.png")) && ok;
    }
    {
        test::PageHarness harness({720, 640});
        std::function<void(const QVariantMap&)> deliver;
        auto* page = harness.open(new DevicesPage(sampleLink(&deliver)));
        const double now = static_cast<double>(Clock::instance().nowMs());
        // Callable only once the page has subscribed and filled deliver; an empty std::function
        // would throw here. The times count back from now in milliseconds: 12 * 60 * 1000 = 720000
        // is twelve minutes ago, and the last entry is three days ago.
        deliver({{"type", "active_sessions_response"},
                 {"data", QVariantList{QVariantMap{{"id", "a"}, {"deviceName", "Alice 的笔记本"}, {"platform", "linux"}, {"isCurrent", true}},
                                       QVariantMap{{"id", "b"}, {"deviceName", "iPhone 15"}, {"platform", "ios"},
                                                   {"ip", "192.0.2.14"}, {"lastActiveAt", now - 12 * 60 * 1000}},
                                       QVariantMap{{"id", "c"}, {"deviceName", "Chrome"}, {"platform", "web"},
                                                   {"lastActiveAt", now - 3 * 24 * 3600 * 1000.0}}}}});
        (void)page;
        ok = save(harness.window, out + QStringLiteral("/devices_page.png")) && ok;
    }
    {
        test::PageHarness harness({720, 640});
        auto* settings = harness.open(test::makeNamedPage("settings"));
        AccountDeletionDialog::open(settings, [](QString) -> QCoro::Task<QVariantMap> {
            co_return QVariantMap{{"success", false}, {"message", "密码错误"}};
        });
        harness.settle();
        if (auto* dialog = harness.window.findChild<AccountDeletionDialog*>()) {
            // The field needs some text, since an empty password is refused locally and the
            // refusal from the lambda above would not appear.
            QTest::keyClicks(dialog->passwordField()->lineEdit(), QStringLiteral("wrong"));
            test::runTask(dialog->state()->submit());
        }
        ok = save(harness.window, out + QStringLiteral("/account_deletion_dialog.png")) && ok;
    }
    return ok ? 0 : 1;
}

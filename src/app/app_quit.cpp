#include "app/app_quit.h"

#include "app/quit_signals.h"
#include "chat/views/chat_page.h"
#include "diagnostics/app_log.h"
#include "diagnostics/file_sink.h"
#include "diagnostics/startup_diagnostics.h"
#include "messaging/ws_service.h"
#include "platform/async.h"
#include "platform/preferences.h"
#include "store/database.h"
#include "store/local_database.h"

#include <QCoreApplication>

namespace vontu {

namespace {

constexpr int kIdlePollMs = 10;

bool gQuitting = false;

QCoro::Task<> closeStore() {
    LocalDatabase& facade = LocalDatabase::instance();
    if (!facade.hasOpenDatabase()) co_return;
    // The open file as it is; database() opens nothing when one is open. Closing lets the jobs
    // already queued finish first.
    const std::shared_ptr<Database> db = co_await facade.database();
    co_await db->close();
}

QCoro::Task<> closeInOrder() {
    // Open chat pages go first: each writes its draft to the store, which must still be open.
    ChatPage::tearDownAll();
    WsService& link = WsService::instance();
    link.disconnect();
    // What the link received last is still being written: a message acknowledged to the server
    // must reach the file before it closes.
    while (!link.isIdle()) co_await delayMs(kIdlePollMs);
    try {
        co_await closeStore();
    } catch (...) {
        appLog(QStringLiteral("[App] closing the store failed: ") + currentExceptionText());
    }
    co_await Preferences::instance().flush();
}

}  // namespace

QCoro::Task<> quitInOrder(QString reason, int limitMs) {
    if (gQuitting) co_return;
    gQuitting = true;
    appLog(QStringLiteral("[App] quitting: ") + reason);
    const bool finished = co_await withTimeout(closeInOrder(), limitMs);
    if (!finished) appLog(QStringLiteral("[App] quitting: closing took longer than %1 ms, leaving the rest").arg(limitMs));
    // The sinks last, so that the lines above are in the files too.
    co_await FileSink::instance().flush();
    StartupDiagnostics::instance().waitIdle();
    FileSink::instance().waitIdle();
    QCoreApplication::exit(0);
}

void quitOnTerminationSignals() {
    QObject::connect(&QuitSignals::install(), &QuitSignals::received, QCoreApplication::instance(), [](int signal) {
        fireAndForget(quitInOrder(QuitSignals::name(signal) + QStringLiteral(" received")), QStringLiteral("App.quit"));
    });
}

}  // namespace vontu

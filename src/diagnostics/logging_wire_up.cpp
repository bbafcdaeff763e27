/*
 * Connects the logging parts at startup, in a fixed order: the user id source, the file sink and
 * the stored level come first, then the pull executor and the snapshotter are installed. Callbacks
 * are moved out of the wiring argument, so each can be used once.
 */
#include "diagnostics/logging_wire_up.h"

#include "diagnostics/file_sink.h"
#include "diagnostics/im_logger.h"
#include "diagnostics/processed_request_store.h"
#include "platform/async.h"

namespace vontu {

namespace {
QCoro::Task<QStringList> dailyLogsOf(int days) {
    co_return co_await FileSink::instance().filesInRange(days);
}
}  // namespace

QCoro::Task<> wireUpLogging(LoggingWiring wiring) {
    setCurrentUserIdSource(std::move(wiring.currentUserId));
    co_await FileSink::instance().init();
    co_await ImLogger::instance().restoreLevel();

    ImLogger::instance().setSessionHeaderProvider([] { return collectDeviceInfoMap(); });

    PullLogExecutor::Parts parts;
    parts.send = std::move(wiring.send);
    parts.upload = std::move(wiring.upload);
    parts.deviceInfoProvider = [] { return collectDeviceInfo(); };
    parts.dailyLogs = [](int days) { return dailyLogsOf(days); };
    parts.processed = &ProcessedRequestStore::instance();
    PullLogExecutor::install(std::make_unique<PullLogExecutor>(std::move(parts)));
    // Called after install, so the callback can already reach the executor through current().
    if (wiring.executorReady) wiring.executorReady();
    ImLogger::instance().pullLogInfo(QStringLiteral("wire_up done"), QVariantMap{{QStringLiteral("execReady"), true}});

    LocalStateSnapshotter::install(std::make_unique<LocalStateSnapshotter>(std::move(wiring.providers)));

    // Both tasks run detached, so awaiting wireUpLogging does not wait for them to finish;
    // current() is dereferenced unchecked because install ran above.
    fireAndForget(PullLogExecutor::current()->resumePending(), QStringLiteral("PullLogExecutor.resumePending"));
    fireAndForget(ImLogger::instance().logSessionHeader(QVariantMap{{QStringLiteral("phase"), QStringLiteral("startup")}}),
                  QStringLiteral("ImLogger.logSessionHeader"));
}

}  // namespace vontu

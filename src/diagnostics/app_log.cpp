#include "diagnostics/app_log.h"

#include "diagnostics/app_event_log.h"
#include "diagnostics/crash_reporter.h"
#include "diagnostics/file_sink.h"
#include "diagnostics/im_logger.h"

namespace vontu {

void appLog(const QString& line) {
    AppEventLog::instance().add(line);
    ImLogger::instance().logApp(line);
    CrashReporter::addBreadcrumb(QStringLiteral("app.log"), line);
}

void appLog(const QString& head, SharedLogTail tail) {
    if (!tail) {
        appLog(head);
        return;
    }
    AppEventLog::instance().add(head, tail);
    ImLogger& logger = ImLogger::instance();
    logger.logApp(head, tail);
    // A breadcrumb keeps only the first line of a message; when the head holds it, the tail is
    // not needed for it.
    if (CrashReporter::isEnabled())
        CrashReporter::addBreadcrumb(QStringLiteral("app.log"), head.contains(QLatin1Char('\n')) ? head : head + tail->text());
    // Nobody else would write the tail soon, and until then it holds what it is written from.
    if (logger.threshold() > LogLevel::debug || !FileSink::instance().takesLines()) tail->text();
}

QString shortenId(const QString& id) {
    if (id.size() <= 8) return id;
    return id.left(4) + QStringLiteral("...") + id.right(4);
}

}  // namespace vontu

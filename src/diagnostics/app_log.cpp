#include "diagnostics/app_log.h"

#include "diagnostics/app_event_log.h"
#include "diagnostics/crash_reporter.h"
#include "diagnostics/file_sink.h"
#include "diagnostics/im_logger.h"
#include "diagnostics/log_time.h"
#include "platform/clock.h"

namespace vontu {

// The clock is read once per line, for every log the line goes to.
void appLog(const QString& line) {
    const qint64 us = Clock::instance().nowUs();
    AppEventLog::instance().add(line, unixMsOfUs(us));
    ImLogger::instance().logAppAt(us, line);
    CrashReporter::addBreadcrumb(QStringLiteral("app.log"), line);
}

void appLog(const QString& head, SharedLogTail tail) {
    if (!tail) {
        appLog(head);
        return;
    }
    const qint64 us = Clock::instance().nowUs();
    AppEventLog::instance().add(head, tail, unixMsOfUs(us));
    ImLogger& logger = ImLogger::instance();
    logger.logAppAt(us, head, tail);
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

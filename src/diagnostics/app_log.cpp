#include "diagnostics/app_log.h"

#include "diagnostics/app_event_log.h"
#include "diagnostics/crash_reporter.h"
#include "diagnostics/im_logger.h"

namespace vontu {

void appLog(const QString& line) {
    AppEventLog::instance().add(line);
    ImLogger::instance().logApp(line);
    CrashReporter::addBreadcrumb(QStringLiteral("app.log"), line);
}

QString shortenId(const QString& id) {
    if (id.size() <= 8) return id;
    return id.left(4) + QStringLiteral("...") + id.right(4);
}

}  // namespace vontu

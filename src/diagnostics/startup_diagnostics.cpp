/*
 * Appends time-stamped start-up lines to two files through one SerialWorker, so both share a
 * single order. init() chooses the daily file, and event(), which the other daily-file calls go
 * through, writes nothing until that has happened. startupMark() needs no init() and makes its own
 * folder. The error hooks feed failure(), which shortens the stack and passes it on to event().
 */
#include "diagnostics/startup_diagnostics.h"

#include "diagnostics/app_event_log.h"
#include "diagnostics/app_log.h"
#include "diagnostics/crash_reporter.h"
#include "diagnostics/error_hooks.h"
#include "diagnostics/file_sink.h"
#include "diagnostics/log_time.h"
#include "platform/async.h"
#include "platform/clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <stdexcept>

namespace vontu {

namespace {

constexpr int kStartupStackLines = 5;

// Opens, appends, flushes and closes; a failure loses this line only.
void appendLine(const QString& path, const QByteArray& line) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    file.write(line);
    file.flush();
    file.close();
}

QString nowLocal() {
    return isoLocalTime(Clock::instance().nowUs());
}

}  // namespace

StartupDiagnostics& StartupDiagnostics::instance() {
    static StartupDiagnostics diagnostics;
    return diagnostics;
}

QString markPidLabel() {
    return QStringLiteral("vontu pid=");
}

// Trimming serves only to test for blank lines; a kept line retains its indentation. For example,
// "a", an empty line, "b" and "c" become "a <- b <- c", and reading stops at the fifth kept line.
QString stackSummary(const QString& stack) {
    QStringList kept;
    for (const QString& line : stack.split(QLatin1Char('\n'))) {
        if (line.trimmed().isEmpty()) continue;
        kept << line;
        if (kept.size() == kStartupStackLines) break;
    }
    return kept.join(QStringLiteral(" <- "));
}

QString startupMarksFolder() {
    const QString local = qEnvironmentVariable("LOCALAPPDATA");
    const QString base = local.isEmpty() ? QDir::tempPath() : local;
    return QDir(base).filePath(QStringLiteral("Vontu/logs"));
}

QCoro::Task<> StartupDiagnostics::init() {
    if (_initialized) co_return;
    // Set before any work, so a second call returns at once even while the first is still
    // awaiting, and a failed attempt is not repeated.
    _initialized = true;
    try {
        const QString folder = startupLogFolder();
        if (!QDir().mkpath(folder)) throw std::runtime_error(("cannot create " + folder).toStdString());
        // Reached only when the folder exists; otherwise the path stays unset and event() drops
        // its lines. The date is taken once, so a process that runs past midnight keeps writing to
        // the file of the day it started.
        _dailyFile = QDir(folder).filePath(QStringLiteral("startup-") + localDateCompact(Clock::instance().nowMs()) +
                                           QStringLiteral(".log"));
        co_await event(QStringLiteral("session"), QStringLiteral("start"),
                       QStringLiteral("pid=%1 cwd=%2 os=windows")
                           .arg(QCoreApplication::applicationPid())
                           .arg(QDir::currentPath()));
    } catch (...) {
        appLog(QStringLiteral("[StartupDiagnostics] initialization failed: ") + currentExceptionText() +
               QLatin1Char('\n') + stackSummary(captureStackTrace()));
    }
}

// The reference parameters are read only before the await, because stage() and ok() pass
// temporaries that end when the task is returned. The time stamp is also taken here, at the call,
// not when the worker gets to the line.
QCoro::Task<> StartupDiagnostics::event(const QString& event, const QString& text, const QString& detail) {
    if (!_dailyFile) co_return;
    QString line = QLatin1Char('[') + nowLocal() + QStringLiteral("] [startup][") + event + QStringLiteral("] ") + text;
    if (!detail.isEmpty()) line += QStringLiteral(" | ") + detail;
    appLog(line);
    // The job is built before the await: temporaries inside an awaited expression are not safe
    // with this compiler.
    const QString path = *_dailyFile;
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    // Captures copies, so the worker touches neither the caller's strings nor _dailyFile.
    SerialWorker::Job job = [path, bytes] { appendLine(path, bytes); };
    co_await _worker.run(std::move(job));
}

// With name "load", error "x" and a stack of "a" and "b", the line ends in "[startup][error] load
// | error=x | a <- b".
QCoro::Task<> StartupDiagnostics::failure(const QString& name, const QString& error, const QString& stack) {
    co_await event(QStringLiteral("error"), name, QStringLiteral("error=") + error + QStringLiteral(" | ") + stackSummary(stack));
}

void StartupDiagnostics::wrapErrorHooks() {
    // The hook in place is kept before it is replaced, so the new one can call it. Each further
    // call of this method adds another layer, and an error is then recorded once per layer.
    FrameworkErrorHook keptFramework = frameworkErrorHook();
    setFrameworkErrorHook([keptFramework](const FrameworkErrorDetails& details) {
        // Without a supplied stack it is captured here, while the code that reported the error is
        // still on the call stack.
        const QString stack = details.stack.isEmpty() ? captureStackTrace() : details.stack;
        fireAndForget(StartupDiagnostics::instance().failure(QStringLiteral("framework_error"), details.exception, stack),
                      QStringLiteral("StartupDiagnostics.framework_error"));
        if (keptFramework) keptFramework(details);
    });
    UncaughtErrorHook keptUncaught = uncaughtErrorHook();
    setUncaughtErrorHook([keptUncaught](const QString& error, const QString& stack) {
        // Not awaited, since a hook must return directly. The coroutine runs up to its first
        // suspension, so the line is already queued when the earlier hook is called.
        fireAndForget(StartupDiagnostics::instance().failure(QStringLiteral("uncaught_error"), error, stack),
                      QStringLiteral("StartupDiagnostics.uncaught_error"));
        // The earlier hook alone decides the result; recording the error does not count as
        // handling it, hence false when there was none.
        return keptUncaught ? keptUncaught(error, stack) : false;
    });
}

void StartupDiagnostics::resetForTests() {
    // Drains the queue first, so no append for the old file is still pending when init() may run
    // again.
    _worker.waitIdle();
    _initialized = false;
    _dailyFile.reset();
}

// Takes its strings by value so that the coroutine owns them. Name "window" with detail "shown"
// and process id 42 gives "[time] [vontu pid=42] window | shown".
QCoro::Task<> startupMark(QString name, QString detail) {
    const QString text = detail.isEmpty() ? name : name + QStringLiteral(" | ") + detail;
    AppEventLog::instance().add(QStringLiteral("[Startup] ") + text);
    CrashReporter::addBreadcrumb(QStringLiteral("startup.log"), text);
    const QString folder = startupMarksFolder();
    const qint64 pid = QCoreApplication::applicationPid();
    // Stamped when the line is queued, which is the order of the callers.
    const QByteArray line =
        (QLatin1Char('[') + nowLocal() + QStringLiteral("] [") + markPidLabel() + QString::number(pid) +
         QStringLiteral("] ") + text + QLatin1Char('\n'))
            .toUtf8();
    // The folder is created inside the job, which keeps that disk access on the worker too. If it
    // fails, the line is dropped but the await still completes.
    SerialWorker::Job job = [folder, line] {
        if (!QDir().mkpath(folder)) return;
        appendLine(QDir(folder).filePath(QStringLiteral("startup.log")), line);
    };
    co_await StartupDiagnostics::instance().worker().run(std::move(job));
}

}  // namespace vontu

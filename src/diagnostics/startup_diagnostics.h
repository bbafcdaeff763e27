#pragma once

#include "diagnostics/serial_worker.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace vontu {

// Records how far each start got, in files that survive a crash or a hang: one daily events file
// ("startup-YYYYMMDD.log" in startupLogFolder()) and the marks file. Written from the first
// moments of the process; never fails the start. Appends run on a worker thread in call order.
class StartupDiagnostics final {
public:
    static StartupDiagnostics& instance();

    // Once per process: makes the folder, picks today's file, writes the "session" line.
    QCoro::Task<> init();
    QCoro::Task<> stage(const QString& name) { return event(QStringLiteral("stage"), name); }
    QCoro::Task<> ok(const QString& name) { return event(QStringLiteral("ok"), name); }
    QCoro::Task<> failure(const QString& name, const QString& error, const QString& stack);
    QCoro::Task<> event(const QString& event, const QString& text, const QString& detail = {});

    // Wraps the error hooks in place: each error is written as an event first, then handed on.
    void wrapErrorHooks();

    std::optional<QString> dailyFile() const { return _dailyFile; }
    // Blocks until every queued append has run (tests and exit).
    void waitIdle() { _worker.waitIdle(); }
    SerialWorker& worker() { return _worker; }

    void resetForTests();

private:
    StartupDiagnostics() = default;

    SerialWorker _worker;
    bool _initialized = false;
    std::optional<QString> _dailyFile;
};

// Writes a start-up mark: into the event log ("[Startup] " + text), the crash-report
// breadcrumbs ("startup.log") and the marks file. Completes when the line is written or given up.
QCoro::Task<> startupMark(QString name, QString detail = {});

// Base folder (LOCALAPPDATA when set and not empty, else the temporary folder) + Vontu/logs.
QString startupMarksFolder();
// "pid=" label of the marks lines.
QString markPidLabel();

// The first 5 non-blank lines of a stack, untrimmed, joined with " <- ".
QString stackSummary(const QString& stack);

}  // namespace vontu

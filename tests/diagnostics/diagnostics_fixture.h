/*
 * Gives diagnostics tests a common start and end: setup and teardown both drain pending work and
 * then reset the shared singletons, so that state does not pass from one test to the next. Printed
 * lines and sent crash events land in fixture members that tests inspect. A test that needs crash
 * reporting turns it on itself, after setup.
 */
#pragma once

#include "diagnostics/app_event_log.h"
#include "diagnostics/crash_reporter.h"
#include "diagnostics/file_sink.h"
#include "diagnostics/im_logger.h"
#include "diagnostics/log_ring_buffer.h"
#include "diagnostics/print_hook.h"
#include "diagnostics/startup_diagnostics.h"
#include "platform/crash_client.h"
#include "support/temp_home.h"

#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

namespace vontu::test {

// Keeps the events a test's crash-report client would send.
class RecordingCrashTransport final : public CrashTransport {
public:
    explicit RecordingCrashTransport(std::vector<CrashEvent>* sink) : _sink(sink) {}
    void send(const CrashEvent& event) override { _sink->push_back(event); }
    QCoro::Task<> flush() override { co_return; }

private:
    // Not owned: it points at the fixture's events, which must outlive every send.
    std::vector<CrashEvent>* _sink;
};

// A fresh HOME and fresh diagnostics singletons for each test; printed lines are collected.
class DiagnosticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetAll();
        setPrintHook([this](const QString& line) { printed << line; });
    }
    void TearDown() override {
        resetAll();
        // The hook captures this fixture, so it is removed before the fixture is destroyed.
        setPrintHook({});
        qunsetenv("VONTU_CRASH_REPORT_ADDRESS");
    }

    // Turns crash reporting on with an in-memory transport.
    void enableCrashReporting() {
        // Set before the options are configured, since without an address reporting stays off.
        qputenv("VONTU_CRASH_REPORT_ADDRESS", "http://publickey@127.0.0.1:9/7");
        CrashClientOptions options;
        CrashReporter::configureOptions(options);
        options.log = [this](const QString& line) { printed << line; };
        CrashClient::instance().setTransport(std::make_unique<RecordingCrashTransport>(&events));
        runStart(std::move(options));
    }

    static void runStart(CrashClientOptions options);
    // Lets writes and completions still in flight finish, so no coroutine outlives the test.
    static void drain();

    static void resetAll() {
        // Draining comes first, so that work in flight does not write into singletons already
        // reset.
        drain();
        FileSink::instance().resetForTests();
        StartupDiagnostics::instance().resetForTests();
        ImLogger::instance().resetForTests();
        LogRingBuffer::instance().resetForTests();
        AppEventLog::instance().resetForTests();
        CrashReporter::resetForTests();
        CrashClient::instance().resetForTests();
    }

    static QStringList readLines(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return {};
        QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        // A final line break leaves an empty last piece: "a\nb\n" splits into three and yields two
        // lines.
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        return lines;
    }

    TempHome home;
    QStringList printed;
    std::vector<CrashEvent> events;
};

}  // namespace vontu::test

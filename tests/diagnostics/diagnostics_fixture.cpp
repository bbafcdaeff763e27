/*
 * Runs the crash client's start to completion and drains background diagnostics work in rounds.
 */
#include "diagnostics_fixture.h"

#include "platform/preferences.h"
#include "support/run_task.h"

namespace vontu::test {

void DiagnosticsTest::runStart(CrashClientOptions options) {
    runTask(CrashClient::instance().start(std::move(options), {}));
}

void DiagnosticsTest::drain() {
    // Later rounds catch work that completions of an earlier round started.
    for (int i = 0; i < 3; ++i) {
        StartupDiagnostics::instance().waitIdle();
        FileSink::instance().waitIdle();
        runTask(Preferences::instance().flush());
        processEventsFor(20);
    }
}

}  // namespace vontu::test

// Termination signals reach the main loop instead of ending the process where it stands.

#include "app/quit_signals.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

#include <csignal>

namespace vontu {
namespace {

// Each of the three signals a desktop session or a terminal sends arrives as received() with its
// number, and the process lives on to act on it; two in a row are both announced.
TEST(QuitSignals, TerminationSignalsArriveOnTheLoop) {
    QList<int> got;
    QObject context;
    QObject::connect(&QuitSignals::install(), &QuitSignals::received, &context, [&](int s) { got << s; });
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        got.clear();
        ASSERT_EQ(::raise(signal), 0);
        ASSERT_TRUE(test::runUntil([&] { return !got.isEmpty(); }, 5000)) << QuitSignals::name(signal).toStdString();
        EXPECT_EQ(got, QList<int>{signal});
    }
    got.clear();
    ::raise(SIGTERM);
    ::raise(SIGTERM);
    ASSERT_TRUE(test::runUntil([&] { return got.size() == 2; }, 5000));
    EXPECT_EQ(QuitSignals::name(SIGHUP), "SIGHUP");
}

}  // namespace
}  // namespace vontu

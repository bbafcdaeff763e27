#include "diagnostics/app_event_log.h"
#include "diagnostics/app_log.h"
#include "diagnostics/file_sink.h"
#include "diagnostics/im_logger.h"
#include "diagnostics/log_level.h"
#include "diagnostics/log_ring_buffer.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

class AppLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppEventLog::instance().resetForTests();
        ImLogger::instance().resetForTests();
        LogRingBuffer::instance().resetForTests();
        FileSink::instance().resetForTests();
    }
    void TearDown() override {
        ImLogger::instance().resetForTests();
        FileSink::instance().resetForTests();
    }
    test::TempHome home;
};

// The event log keeps the newest 5000 lines; every add notifies the listeners.
TEST_F(AppLogTest, EventLogCapAndListeners) {
    auto& log = AppEventLog::instance();
    int calls = 0;
    const int id = log.addListener([&] { ++calls; });
    for (int i = 0; i < 5001; ++i) appLog(QStringLiteral("[T] line %1").arg(i));
    EXPECT_EQ(log.entries().size(), 5000u);
    EXPECT_EQ(log.entries().front().text, "[T] line 1");
    EXPECT_EQ(log.entries().back().text, "[T] line 5000");
    EXPECT_EQ(calls, 5001);
    log.clear();
    EXPECT_TRUE(log.entries().empty());
    EXPECT_EQ(calls, 5002);
    log.removeListener(id);
    log.add("x");
    EXPECT_EQ(calls, 5002);
}

// With the INFO threshold of a log pull, appLog still fills the event log but not the ring.
TEST_F(AppLogTest, InfoThresholdDropsAppRecordsOnly) {
    test::runTask(ImLogger::instance().setLevelForPullLog());
    appLog("[T] quiet");
    EXPECT_EQ(AppEventLog::instance().entries().back().text, "[T] quiet");
    EXPECT_EQ(LogRingBuffer::instance().size(), 0);
}

TEST(LogLevelParse, ExactCaseOnly) {
    const struct {
        std::optional<QString> in;
        std::optional<LogLevel> out;
    } cases[] = {{"WARN", LogLevel::warn}, {"warn", LogLevel::warn}, {"Warn", std::nullopt}, {"", std::nullopt},
                 {std::nullopt, std::nullopt}, {"DEBUG", LogLevel::debug}, {"error", LogLevel::error},
                 {"INFO", LogLevel::info}};
    for (const auto& c : cases) EXPECT_EQ(parseLogLevel(c.in), c.out) << qPrintable(c.in.value_or("<none>"));
    EXPECT_EQ(logLevelText(LogLevel::warn), "LogLevel.warn");
}

TEST(ShortenId, Lengths) {
    EXPECT_EQ(shortenId(""), "");
    EXPECT_EQ(shortenId("12345678"), "12345678");
    EXPECT_EQ(shortenId("123456789"), "1234...6789");
    EXPECT_EQ(shortenId(QString(36, QLatin1Char('a'))).size(), 11);
}

}  // namespace
}  // namespace vontu

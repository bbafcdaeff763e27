#include "diagnostics_fixture.h"

#include "diagnostics/app_event_log.h"
#include "diagnostics/app_log.h"
#include "diagnostics/file_sink.h"
#include "diagnostics/im_logger.h"
#include "diagnostics/log_level.h"
#include "diagnostics/log_ring_buffer.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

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

class DeferredLineTest : public test::DiagnosticsTest {
protected:
    // A tail that counts how often it is written out.
    SharedLogTail countedTail(const QString& text) {
        return std::make_shared<const LogTail>([this, text](QString& out) {
            ++writes;
            out += text;
        });
    }
    std::atomic<int> writes = 0;
};

// A line whose tail is written out later still reaches every destination as one text, head and
// tail: the event log, the ring, the day file; the crash-report trail keeps its first line, as it
// does of any line. The tail is written once, whoever reads it first.
TEST_F(DeferredLineTest, EveryDestinationGetsTheWholeLine) {
    enableCrashReporting();
    appLog(QStringLiteral("[T] head\n"), countedTail(QStringLiteral("{\n  \"k\": 1\n}")));
    const QString whole = QStringLiteral("[T] head\n{\n  \"k\": 1\n}");
    test::runTask(FileSink::instance().flush());
    const auto file = FileSink::instance().currentFile();
    ASSERT_TRUE(file);
    QFile f(*file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(f.readAll()).endsWith(QStringLiteral("[DEBUG] [APP] ") + whole + QLatin1Char('\n')));
    ASSERT_FALSE(AppEventLog::instance().entries().empty());
    EXPECT_EQ(AppEventLog::instance().entries().back().text, whole);
    ASSERT_EQ(LogRingBuffer::instance().size(), 1);
    EXPECT_EQ(LogRingBuffer::instance().records().back().message, whole);
    const auto& crumbs = CrashClient::instance().breadcrumbs();
    ASSERT_FALSE(crumbs.empty());
    EXPECT_EQ(crumbs.back().category, "app.log");
    EXPECT_EQ(crumbs.back().message, "[T] head");
    EXPECT_EQ(writes.load(), 1);

    // A head without a line break: the first line runs into the tail, and the trail gets it.
    appLog(QStringLiteral("[T] a"), countedTail(QStringLiteral("b\nc")));
    EXPECT_EQ(CrashClient::instance().breadcrumbs().back().message, "[T] ab");
    EXPECT_EQ(AppEventLog::instance().entries().back().text, "[T] ab\nc");
}

// When the day file does not take a line (the INFO threshold of a log pull), nobody would write
// the tail out soon, and until then it holds what it is written from: it is written at once.
TEST_F(DeferredLineTest, TailIsWrittenAtOnceWithoutTheDayFile) {
    test::runTask(ImLogger::instance().setLevelForPullLog());
    appLog(QStringLiteral("[T] quiet\n"), countedTail(QStringLiteral("tail")));
    EXPECT_EQ(writes.load(), 1);
    EXPECT_EQ(LogRingBuffer::instance().size(), 0);
    EXPECT_EQ(AppEventLog::instance().entries().back().text, "[T] quiet\ntail");
}

// The event log finds each tail's line again after old lines have left it and after a clear.
TEST_F(DeferredLineTest, EventLogKeepsTailsWithTheirLines) {
    auto& log = AppEventLog::instance();
    for (int i = 0; i < AppEventLog::kCapacity + 3; ++i) {
        if (i % 2 == 0) {
            appLog(QStringLiteral("[T] %1|").arg(i), std::make_shared<const LogTail>(QStringLiteral("tail %1").arg(i)));
        } else {
            appLog(QStringLiteral("[T] %1").arg(i));
        }
        if (i == 10) {
            EXPECT_EQ(log.entries().back().text, "[T] 10|tail 10");
        }
    }
    const auto& entries = log.entries();
    ASSERT_EQ(entries.size(), static_cast<size_t>(AppEventLog::kCapacity));
    EXPECT_EQ(entries.front().text, "[T] 3");
    EXPECT_EQ(entries[1].text, "[T] 4|tail 4");
    EXPECT_EQ(entries.back().text, QStringLiteral("[T] %1|tail %1").arg(AppEventLog::kCapacity + 2));
    log.clear();
    appLog(QStringLiteral("[T] x|"), std::make_shared<const LogTail>(QStringLiteral("y")));
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries().front().text, "[T] x|y");
}

// Readers on several threads at once: the tail is written once and all read the same text.
TEST(LogTailTest, WrittenOnceForAllThreads) {
    std::atomic<int> writes = 0;
    const LogTail tail([&writes](QString& out) {
        ++writes;
        out += QStringLiteral("text");
    });
    std::vector<std::thread> readers;
    std::atomic<int> same = 0;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            if (tail.text() == QStringLiteral("text")) ++same;
        });
    for (auto& t : readers) t.join();
    EXPECT_EQ(writes.load(), 1);
    EXPECT_EQ(same.load(), 4);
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

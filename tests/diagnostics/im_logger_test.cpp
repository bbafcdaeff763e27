#include "diagnostics_fixture.h"

#include "platform/preferences.h"
#include "support/manual_clock.h"
#include "support/run_task.h"

#include <stdexcept>

namespace vontu {
namespace {

using test::DiagnosticsTest;
using test::runTask;

class ImLoggerTest : public DiagnosticsTest {};

class ThrowingSink final : public LogSink {
public:
    QString name() const override { return QStringLiteral("boom"); }
    void write(const LogRecord&) override { throw std::runtime_error("disk on fire"); }
};

// The ring keeps the newest 500 records; the 501st overwrites the first.
TEST_F(ImLoggerTest, RingKeepsNewest500) {
    auto& logger = ImLogger::instance();
    for (int i = 0; i < 501; ++i) logger.log(LogLevel::info, "T", QString::number(i));
    auto& ring = LogRingBuffer::instance();
    EXPECT_EQ(ring.size(), 500);
    const auto records = ring.records();
    EXPECT_EQ(records.front().message, "1");
    EXPECT_EQ(records.back().message, "500");
    EXPECT_EQ(logger.dumpState()["ringBuffer"].toMap()["size"], 500);
}

// A failing sink is reported once by name and the other sinks are still served.
TEST_F(ImLoggerTest, FailingSinkDoesNotStopOthers) {
    ImLogger::instance().replaceSinkForTests(1, std::make_unique<ThrowingSink>());
    ImLogger::instance().log(LogLevel::warn, "T", "m");
    EXPECT_EQ(LogRingBuffer::instance().size(), 1);
    runTask(FileSink::instance().flush());
    ASSERT_TRUE(FileSink::instance().currentFile().has_value());
    EXPECT_EQ(readLines(*FileSink::instance().currentFile()).size(), 1);
    EXPECT_TRUE(printed.contains("[ImLogger] sink boom failed: disk on fire")) << printed.join('\n').toStdString();
}

// WARN and ERROR records become breadcrumbs with their tag and data; INFO and DEBUG do not.
TEST_F(ImLoggerTest, BreadcrumbSinkTakesWarningsAndErrors) {
    enableCrashReporting();
    auto& logger = ImLogger::instance();
    logger.log(LogLevel::debug, "D", "debug");
    logger.log(LogLevel::info, "I", "info");
    logger.log(LogLevel::warn, "W", "careful", QVariantMap{{"k", 1}, {"token", "abc"}});
    logger.log(LogLevel::error, "E", "broken");
    std::vector<CrashBreadcrumb> crumbs;
    for (const auto& b : CrashClient::instance().breadcrumbs())
        if (b.category.size() == 1) crumbs.push_back(b);
    ASSERT_EQ(crumbs.size(), 2u);
    EXPECT_EQ(crumbs[0].category, "W");
    EXPECT_EQ(crumbs[0].level, CrashLevel::warning);
    EXPECT_EQ(crumbs[0].data.value("k"), 1);
    EXPECT_EQ(crumbs[0].data.value("token"), "[REDACTED]");
    EXPECT_EQ(crumbs[1].level, CrashLevel::error);
}

// A log pull raises the threshold to INFO for 24 h (persisted); then DEBUG is accepted again and
// the keys are gone.
TEST_F(ImLoggerTest, PullLogLevelResetsAfter24Hours) {
    test::ScopedManualClock fake;
    auto& logger = ImLogger::instance();
    runTask(logger.setLevelForPullLog());
    auto& prefs = Preferences::instance();
    EXPECT_EQ(prefs.getString("im_logger_level").value_or(""), "INFO");
    EXPECT_EQ(prefs.getInt("im_logger_level_expiry").value_or(0), fake.clock.nowMs() + 24LL * 3600 * 1000);
    logger.log(LogLevel::debug, "T", "dropped");
    EXPECT_EQ(LogRingBuffer::instance().size(), 0);
    fake.clock.advance(24LL * 3600 * 1000 - 1);
    EXPECT_EQ(logger.threshold(), LogLevel::info);
    fake.clock.advance(1);
    EXPECT_EQ(logger.threshold(), LogLevel::debug);
    EXPECT_TRUE(test::runUntil([&] { return !prefs.containsKey("im_logger_level_expiry"); }));
    EXPECT_FALSE(prefs.containsKey("im_logger_level"));
    logger.log(LogLevel::debug, "T", "kept");
    EXPECT_EQ(LogRingBuffer::instance().size(), 1);
}

// restoreLevel applies a stored level only while its expiry lies ahead; an expired pair is
// removed; half a pair or a wrongly cased name changes nothing.
TEST_F(ImLoggerTest, RestoreLevelCases) {
    test::ScopedManualClock fake;
    const qint64 now = fake.clock.nowMs();
    const struct {
        std::optional<QString> level;
        std::optional<qint64> expiry;
        LogLevel threshold;
        bool keysRemain;
    } cases[] = {
        {"INFO", now + 3600000, LogLevel::info, true},
        {"INFO", now - 1, LogLevel::debug, false},
        {"INFO", std::nullopt, LogLevel::debug, true},
        {std::nullopt, now + 3600000, LogLevel::debug, true},
        {"Info", now + 3600000, LogLevel::debug, true},
    };
    auto& prefs = Preferences::instance();
    for (const auto& c : cases) {
        ImLogger::instance().resetForTests();
        runTask(prefs.clear());
        if (c.level) runTask(prefs.setString("im_logger_level", *c.level));
        if (c.expiry) runTask(prefs.setInt("im_logger_level_expiry", *c.expiry));
        runTask(ImLogger::instance().restoreLevel());
        EXPECT_EQ(ImLogger::instance().threshold(), c.threshold) << qPrintable(c.level.value_or("-"));
        EXPECT_EQ(prefs.containsKey("im_logger_level") || prefs.containsKey("im_logger_level_expiry"), c.keysRemain);
    }
    // The first case's reset fires one hour later.
    ImLogger::instance().resetForTests();
    runTask(prefs.setString("im_logger_level", "INFO"));
    runTask(prefs.setInt("im_logger_level_expiry", now + 3600000));
    runTask(ImLogger::instance().restoreLevel());
    fake.clock.advance(3600000);
    EXPECT_EQ(ImLogger::instance().threshold(), LogLevel::debug);
}

// The session header is written whatever the threshold, with a provider failure in its data.
TEST_F(ImLoggerTest, SessionHeaderIgnoresThreshold) {
    auto& logger = ImLogger::instance();
    runTask(logger.setLevelForPullLog());
    logger.setSessionHeaderProvider([]() -> QCoro::Task<QVariantMap> {
        throw std::runtime_error("no device");
        co_return QVariantMap{};
    });
    runTask(logger.logSessionHeader({{"phase", "auth_success"}}));
    const auto records = LogRingBuffer::instance().records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].tag, "IM_ENV");
    EXPECT_EQ(records[0].level, "INFO");
    EXPECT_EQ(*records[0].data, (QVariantMap{{"providerError", "no device"}, {"phase", "auth_success"}}));
}

}  // namespace
}  // namespace vontu

#include "diagnostics_fixture.h"

#include "diagnostics/log_time.h"
#include "support/manual_clock.h"
#include "support/run_task.h"

#include <QDir>
#include <QFileInfo>
#include <QSize>
#include <QStandardPaths>

namespace vontu {
namespace {

using test::runTask;

class FileSinkTest : public test::DiagnosticsTest {
protected:
    QString logsDir() const {
        return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath("logs");
    }
    static LogRecord record(const QString& message, std::optional<QVariantMap> data = std::nullopt) {
        return LogRecord{1767225600123456, "INFO", "PULL_LOG", message, std::move(data)};
    }
    static void writeFile(const QString& path, qint64 size) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'x'));
    }
};

// One line per record: UTC time with "Z", level, tag, the message as written and the redacted
// data as compact JSON; data that cannot be encoded is left out rather than written wrong.
TEST_F(FileSinkTest, LineFormat) {
    EXPECT_EQ(FileSink::formatLine(record("wire_up done", QVariantMap{{"execReady", true}})),
              "2026-01-01T00:00:00.123456Z [INFO] [PULL_LOG] wire_up done {\"execReady\":true}");
    LogRecord plain = record("call 13812345678", QVariantMap{});
    plain.timeUs = 1767225600123000;
    EXPECT_EQ(FileSink::formatLine(plain), "2026-01-01T00:00:00.123Z [INFO] [PULL_LOG] call 13812345678");
    EXPECT_EQ(FileSink::formatLine(record("m", QVariantMap{{"phone", "13812345678"}})),
              "2026-01-01T00:00:00.123456Z [INFO] [PULL_LOG] m {\"phone\":\"138****5678\"}");
    EXPECT_EQ(FileSink::formatLine(record("m", QVariantMap{{"size", QSize(1, 2)}})),
              "2026-01-01T00:00:00.123456Z [INFO] [PULL_LOG] m");
}

// The stamp of a line at the edges: before 1970 the sub-second part still counts up from the
// second before, whole milliseconds drop the microsecond digits, and the last representable
// microsecond of year 9999 keeps four year digits.
TEST_F(FileSinkTest, LineStampEdges) {
    const struct {
        qint64 us;
        const char* stamp;
    } cases[] = {{0, "1970-01-01T00:00:00.000Z"},
                 {-1, "1969-12-31T23:59:59.999999Z"},
                 {-1000, "1969-12-31T23:59:59.999Z"},
                 {1767225600000001, "2026-01-01T00:00:00.000001Z"},
                 {253402300799999999, "9999-12-31T23:59:59.999999Z"}};
    for (const auto& c : cases) EXPECT_EQ(isoUtcTime(c.us), QLatin1String(c.stamp)) << c.us;
}

// Each line goes to the file of the local day it was written on.
TEST_F(FileSinkTest, NewDayNewFile) {
    // One second before local midnight.
    QDateTime beforeMidnight(QDate(2026, 3, 7), QTime(23, 59, 59));
    test::ScopedManualClock fake(beforeMidnight.toMSecsSinceEpoch());
    auto& sink = FileSink::instance();
    runTask(sink.append(record("late")));
    fake.clock.advance(2000);
    runTask(sink.append(record("early")));
    EXPECT_EQ(readLines(QDir(logsDir()).filePath("im_2026-03-07.log")).size(), 1);
    EXPECT_EQ(readLines(QDir(logsDir()).filePath("im_2026-03-08.log")).size(), 1);
    EXPECT_EQ(*sink.currentFile(), QDir(logsDir()).filePath("im_2026-03-08.log"));
}

// At start, every .log file older than 3 days goes, not only day files; newer ones stay.
TEST_F(FileSinkTest, CleanupRemovesOldLogFiles) {
    QDir().mkpath(logsDir());
    const QDateTime now = QDateTime::currentDateTime();
    const struct {
        const char* name;
        qint64 ageHours;
        bool kept;
    } files[] = {{"other.log", 96, false}, {"im_2020-01-01.log", 73, false}, {"im_recent.log", 71, true},
                 {"notes.txt", 200, true}};
    for (const auto& f : files) {
        const QString path = QDir(logsDir()).filePath(f.name);
        writeFile(path, 10);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(now.addSecs(-f.ageHours * 3600), QFileDevice::FileModificationTime));
    }
    ASSERT_TRUE(FileSink::instance().initNow());
    FileSink::instance().waitIdle();
    for (const auto& f : files) EXPECT_EQ(QFileInfo::exists(QDir(logsDir()).filePath(f.name)), f.kept) << f.name;

    const QStringList recent = runTask(FileSink::instance().filesInRange(3));
    EXPECT_EQ(recent, QStringList{QDir(logsDir()).filePath("im_recent.log")});
}

// The day files stay within 20 MiB: older days go first; today's file alone above the limit is
// emptied.
TEST_F(FileSinkTest, TotalSizeLimit) {
    test::ScopedManualClock fake(QDateTime(QDate(2026, 3, 8), QTime(12, 0)).toMSecsSinceEpoch());
    QDir().mkpath(logsDir());
    const QString yesterday = QDir(logsDir()).filePath("im_2026-03-07.log");
    const QString today = QDir(logsDir()).filePath("im_2026-03-08.log");
    writeFile(yesterday, 21 * 1024 * 1024);
    runTask(FileSink::instance().append(record("today")));
    EXPECT_FALSE(QFileInfo::exists(yesterday));
    EXPECT_EQ(readLines(today).size(), 1);

    writeFile(today, 21 * 1024 * 1024);
    runTask(FileSink::instance().append(record("too much")));
    EXPECT_TRUE(QFileInfo::exists(today));
    EXPECT_EQ(QFileInfo(today).size(), 0);
}

// Three failed appends in a row stop file logging for good; a success in between resets the count.
TEST_F(FileSinkTest, DegradesAfterThreeFailuresInARow) {
    test::ScopedManualClock fake(QDateTime(QDate(2026, 3, 8), QTime(12, 0)).toMSecsSinceEpoch());
    QDir().mkpath(logsDir());
    const QString today = QDir(logsDir()).filePath("im_2026-03-08.log");
    auto& sink = FileSink::instance();
    // A folder in place of the day file makes every append fail.
    ASSERT_TRUE(QDir().mkpath(today));
    runTask(sink.append(record("a")));
    runTask(sink.append(record("b")));
    EXPECT_EQ(sink.consecutiveFailures(), 2);
    ASSERT_TRUE(QDir(today).removeRecursively());
    runTask(sink.append(record("c")));
    EXPECT_EQ(sink.consecutiveFailures(), 0);
    EXPECT_FALSE(sink.degraded());

    ASSERT_TRUE(QFile::remove(today));
    ASSERT_TRUE(QDir().mkpath(today));
    for (const char* m : {"d", "e", "f"}) runTask(sink.append(record(m)));
    EXPECT_TRUE(sink.degraded());
    const QStringList failures = printed.filter("[FileSink] append failed");
    ASSERT_EQ(failures.size(), 5);
    EXPECT_TRUE(failures[4].startsWith("[FileSink] append failed (3): "));
    EXPECT_TRUE(printed.contains("[FileSink] degraded to console-only"));

    ASSERT_TRUE(QDir(today).removeRecursively());
    runTask(sink.append(record("g")));
    EXPECT_FALSE(QFileInfo::exists(today));
    EXPECT_TRUE(ImLogger::instance().dumpState()["fileSink"].toMap()["degraded"].toBool());
}

// Lines queued without waiting land in call order.
TEST_F(FileSinkTest, QueuedLinesKeepOrder) {
    auto& sink = FileSink::instance();
    for (int i = 0; i < 200; ++i) sink.enqueue(record(QString::number(i)));
    runTask(sink.flush());
    const QStringList lines = readLines(*sink.currentFile());
    ASSERT_EQ(lines.size(), 200);
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(lines[i].endsWith(QLatin1Char(' ') + QString::number(i)));
}

}  // namespace
}  // namespace vontu

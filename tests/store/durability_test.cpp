#include "store_test_support.h"

#include <QCoreApplication>
#include <QProcess>

#include <signal.h>

namespace vontu::test {
namespace {

constexpr int kBatchSize = 400;

// A writer killed with SIGKILL in the middle of its batches leaves a file that passes the
// integrity check, in which every batch is whole or absent, and every batch it reported as
// committed is there.
TEST(Durability, KilledWriterLeavesWholeBatches) {
    QTemporaryDir dir;
    QProcess writer;
    writer.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/store_crash_writer"));
    writer.setArguments({dir.path(), QStringLiteral("30003"), QString::number(kBatchSize)});
    writer.start();
    ASSERT_TRUE(writer.waitForStarted(10000));

    int reported = -1;
    QByteArray pending;
    while (reported < 12) {
        ASSERT_TRUE(writer.waitForReadyRead(60000)) << writer.readAllStandardError().toStdString();
        pending += writer.readAllStandardOutput();
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (line.startsWith("batch ")) reported = line.mid(6).toInt();
        }
    }
    // Mid-stream: the next batch is being written now.
    ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
    ASSERT_TRUE(writer.waitForFinished(10000));
    EXPECT_EQ(writer.exitStatus(), QProcess::CrashExit);

    auto c = SqlConnection::open(QDir(dir.path()).filePath(QStringLiteral("vontu_30003_v2.db")));
    EXPECT_EQ(c->queryValue("PRAGMA integrity_check").toString(), QStringLiteral("ok"));
    const auto counts = c->query(
        "SELECT substr(id, 2, instr(id, '-') - 2) AS batch, COUNT(*) AS n FROM messages GROUP BY batch");
    int highest = -1;
    for (const auto& row : counts) {
        const int batch = row.value("batch").toInt();
        EXPECT_EQ(row.value("n").toInt(), kBatchSize) << "batch " << batch << " is partly written";
        highest = std::max(highest, batch);
    }
    EXPECT_GE(highest, reported);
    EXPECT_EQ(static_cast<int>(counts.size()), highest + 1);  // no batch missing below the last one

    LocalDatabase reopened(LocalDatabaseOptions{dir.path(), 5000});
    runTask(reopened.openForUser(QStringLiteral("30003")));
    EXPECT_EQ(reopened.lastSchemaReport()->outcome, SchemaReport::Outcome::Current);
    EXPECT_EQ(runTask(reopened.countMessages()), (highest + 1) * kBatchSize);
    closeDatabase(reopened);
}

}  // namespace
}  // namespace vontu::test

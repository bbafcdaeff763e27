#include "pull_log_fixture.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

namespace vontu {
namespace {

using test::runTask;

class PullLogExecutorTest : public test::PullLogTest {
protected:
    QString ack(const QString& id) const { return QStringLiteral(R"({"v":1,"type":"pull_log_ack","requestId":"%1"})").arg(id); }
    static QString failed(const QString& id, const QString& code, const QString& message) {
        return QStringLiteral(R"({"v":1,"type":"pull_log_failed","requestId":"%1","errorCode":"%2","errorMsg":"%3"})")
            .arg(id, code, message);
    }
    bool pending(const QString& id) { return Preferences::instance().containsKey("pending_pull_log:" + id); }
};

// Commands that must be refused before anything is acknowledged, each with the one reply (or
// silence) the server gets.
TEST_F(PullLogExecutorTest, RefusedCommands) {
    test::ScopedManualClock fake;
    const qint64 now = fake.clock.nowMs();
    struct Case {
        const char* name;
        QVariantMap command;
        QString localId;
        QString reply;  // empty: no reply at all
    };
    const Case cases[] = {
        {"no version", {{"requestId", "r"}, {"targetDeviceId", "dev-1"}}, "dev-1", failed("r", "BAD_VERSION", "v=0")},
        {"version 2", {{"requestId", "r"}, {"v", 2}, {"targetDeviceId", "dev-1"}}, "dev-1", failed("r", "BAD_VERSION", "v=2")},
        {"version as text", {{"requestId", "r"}, {"v", "1"}, {"targetDeviceId", "dev-1"}}, "dev-1", failed("r", "BAD_VERSION", "v=0")},
        {"bad version, no id", {{"v", 2}, {"targetDeviceId", "dev-1"}}, "dev-1", {}},
        {"no id", {{"v", 1}, {"targetDeviceId", "dev-1"}}, "dev-1", {}},
        {"null id", {{"requestId", QVariant::fromValue(nullptr)}, {"v", 1}}, "dev-1", {}},
        {"other device", {{"requestId", "r"}, {"v", 1}, {"targetDeviceId", "dev-2"}}, "dev-1",
         failed("r", "DEVICE_MISMATCH", "target=dev-2 local=dev-1")},
        {"empty target, empty local", {{"requestId", "r"}, {"v", 1}, {"targetDeviceId", ""}}, "",
         failed("r", "DEVICE_MISMATCH", "target= local=")},
        {"expired a millisecond ago", {{"requestId", "r"}, {"v", 1}, {"targetDeviceId", "dev-1"}, {"expireAt", now - 1}}, "dev-1",
         failed("r", "EXPIRED", "cmd expired")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        replies.clear();
        localDeviceId = c.localId;
        PullLogExecutor executor(parts());
        runTask(executor.handleCommand(c.command));
        EXPECT_EQ(replies, c.reply.isEmpty() ? QStringList{} : QStringList{c.reply});
        EXPECT_EQ(uploads, 0);
        EXPECT_FALSE(pending("r"));
    }
    // Nothing refused counts as processed: the same ids may come again.
    EXPECT_FALSE(runTask(ProcessedRequestStore::instance().contains("r")));
}

// A number id, v given as 1.0 and an expiry equal to the corrected clock are all still handled.
TEST_F(PullLogExecutorTest, LooseFieldsAccepted) {
    test::ScopedManualClock fake;
    ClockSync::instance().update(fake.clock.nowMs() + 5000);  // the server's clock is 5 s ahead
    PullLogExecutor executor(parts());
    runTask(executor.handleCommand({{"requestId", 77}, {"v", 1.0}, {"targetDeviceId", "dev-1"},
                                    {"expireAt", ClockSync::instance().now()}}));
    ASSERT_EQ(replies.size(), 2);
    EXPECT_EQ(replies[0], ack("77"));
    EXPECT_TRUE(replies[1].startsWith(R"({"v":1,"type":"pull_log_done","requestId":"77",)")) << replies[1].toStdString();
    EXPECT_EQ(listedDays, 7);  // no timeRangeDays: a week
}

// The whole pull: acknowledgement, then the archive with both snapshots, the daily logs of the
// range and the start-up logs, uploaded under the request id; the reply carries key, size and
// count; afterwards the archive and its private folder are gone, the pending entry is cleared
// and the result is cached.
TEST_F(PullLogExecutorTest, PacksUploadsAndAnswers) {
    test::ScopedManualClock fake(QDateTime::currentMSecsSinceEpoch());
    ASSERT_TRUE(FileSink::instance().initNow());
    dailyLogs = {writeFile(dailyLogFolder() + "/im_2020-01-01.log", "day one\n"),
                 writeFile(dailyLogFolder() + "/im_2020-01-02.log", "day two\n"),
                 dailyLogFolder() + "/im_gone.log"};  // listed, then removed before it was read
    const QString startup = startupLogFolder();
    writeFile(startup + "/startup-20261215.log", "stage bootstrap\n");
    writeFile(startup + "/startup.log", "MAIN_ENTER\n");
    writeFile(startup + "/notes.txt", "not a log\n");
    writeFile(startup + "/nested/startup-old.log", "in a sub-folder\n");
    const QString old = writeFile(startup + "/startup-20260101.log", "too old\n");
    QFile oldFile(old);
    oldFile.open(QIODevice::ReadWrite);
    oldFile.setFileTime(QDateTime::currentDateTime().addDays(-10), QFileDevice::FileModificationTime);
    oldFile.close();
    LocalStateSnapshotter::install(std::make_unique<LocalStateSnapshotter>(LocalStateProviders{}));

    PullLogExecutor executor(parts());
    runTask(executor.handleCommand(command("req/1")));

    ASSERT_EQ(replies.size(), 2) << replies.join('\n').toStdString();
    EXPECT_EQ(replies[0], ack("req/1"));
    EXPECT_EQ(replies[1], QStringLiteral(R"({"v":1,"type":"pull_log_done","requestId":"req/1",)"
                                         R"("logObjectKey":"debug_log/10001/x.tar.gz","fileSize":4242,"fileCount":6})"));
    EXPECT_EQ(uploadedKind, "debug_log");
    EXPECT_EQ(uploadedRequestId, "req/1");
    // The archive is packed on a worker thread; the upload, which uses the API client, must
    // still start on the main thread.
    EXPECT_EQ(uploadThread, QCoreApplication::instance()->thread());
    EXPECT_EQ(listedDays, 3);
    EXPECT_EQ(QFileInfo(archivePath).fileName(), "debug_log_req_1.tar.gz");
    EXPECT_EQ(archiveFolderMode & 0x0077, 0);  // nothing for group or others
    EXPECT_TRUE(archiveFolderMode.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    EXPECT_FALSE(QFileInfo::exists(archivePath));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(archivePath).absolutePath()));

    EXPECT_EQ(tarListing(keptArchive),
              (QStringList{"device_info.json", "local_state.json", "im_2020-01-01.log", "im_2020-01-02.log",
                           "startup/startup-20261215.log", "startup/startup.log"}));
    EXPECT_EQ(tarEntry(keptArchive, "im_2020-01-02.log"), "day two\n");
    const QJsonObject device = QJsonDocument::fromJson(tarEntry(keptArchive, "device_info.json")).object();
    EXPECT_EQ(device.value("deviceId").toString(), "dev-1");
    EXPECT_TRUE(device.contains("clockOffsetMs") && device.contains("dumpedAt"));
    EXPECT_TRUE(QJsonDocument::fromJson(tarEntry(keptArchive, "local_state.json")).object().contains("loggerSelfHealth"));
    EXPECT_TRUE(printed.contains("[PullLog] read " + dailyLogFolder() + "/im_gone.log failed: No such file or directory"))
        << printed.join('\n').toStdString();

    EXPECT_FALSE(pending("req/1"));
    EXPECT_TRUE(runTask(ProcessedRequestStore::instance().contains("req/1")));
    EXPECT_EQ(Preferences::instance().getString("pull_log_result:req/1").value_or(""),
              R"({"requestId":"req/1","logObjectKey":"debug_log/10001/x.tar.gz","fileSize":4242,"fileCount":6,"v":1})");
    EXPECT_EQ(ImLogger::instance().threshold(), LogLevel::info);
    EXPECT_EQ(records("PULL_LOG"),
              (QStringList{"INFO cmd received", "INFO before ack", "INFO after ack", "INFO pending written", "INFO level set",
                           "INFO bg begin", "INFO pack&upload enter", "INFO logs listed", "INFO packed",
                           "INFO before upload", "INFO upload returned", "INFO bg end"}));
}

// The device_info.json entry keeps the snapshot's key order, with the clock offset and dump time
// at its end and the monotonic reading replaced in place; without a snapshotter the archive has
// no local_state.json and the count says so.
TEST_F(PullLogExecutorTest, DeviceEntryOrderAndNoSnapshotter) {
    PullLogExecutor executor(parts());
    uploadResult.fileSize.reset();  // the archive's own size is reported then
    runTask(executor.handleCommand(command()));
    ASSERT_EQ(replies.size(), 2);
    EXPECT_EQ(tarListing(keptArchive), QStringList{"device_info.json"});
    const QString device = QString::fromUtf8(tarEntry(keptArchive, "device_info.json"));
    EXPECT_TRUE(device.startsWith(R"({"os":"Windows","deviceId":"dev-1","monotonicMs":)")) << device.toStdString();
    EXPECT_TRUE(device.contains(R"(,"clockOffsetMs":0,"dumpedAt":)")) << device.toStdString();
    const QJsonObject done = QJsonDocument::fromJson(replies[1].toUtf8()).object();
    EXPECT_EQ(done.value("fileCount").toInt(), 1);
    EXPECT_EQ(done.value("fileSize").toInteger(), QFileInfo(keptArchive).size());
}

// A repeated request id gets the cached answer without a new acknowledgement or upload; without
// a cached answer it gets "already_processed".
TEST_F(PullLogExecutorTest, RepeatedRequestAnsweredFromCache) {
    PullLogExecutor executor(parts());
    runTask(executor.handleCommand(command("a")));
    ASSERT_EQ(replies.size(), 2);
    const QString first = replies[1];
    replies.clear();
    runTask(executor.handleCommand(command("a")));
    EXPECT_EQ(replies, QStringList{first});
    EXPECT_EQ(uploads, 1);

    runTask(ProcessedRequestStore::instance().markProcessed("b"));
    replies.clear();
    runTask(executor.handleCommand(command("b")));
    EXPECT_EQ(replies, QStringList{R"({"v":1,"type":"pull_log_done","requestId":"b","logObjectKey":"already_processed",)"
                                   R"("fileSize":0,"fileCount":0})"});
    EXPECT_EQ(uploads, 1);
    EXPECT_TRUE(records("PULL_LOG").contains("WARN already processed"));
}

// Every way the upload can fail ends in "pull_log_failed" with its code; the archive goes, the
// pending entry is cleared and nothing is cached.
TEST_F(PullLogExecutorTest, UploadFailures) {
    struct Case {
        const char* name;
        PullLogUploadResult result;
        bool throws;
        QString code;
        QString message;
    };
    const Case cases[] = {
        {"server said no", {false, std::nullopt, std::nullopt, QStringLiteral("HTTP 403")}, false, "UPLOAD_FAILED", "HTTP 403"},
        {"no reason", {false, std::nullopt, std::nullopt, std::nullopt}, false, "UPLOAD_FAILED", "upload failed"},
        {"hook threw", {true, QStringLiteral("k"), 1, std::nullopt}, true, "UPLOAD_FAILED", "socket closed"},
        {"no key", {true, QString(), 10, std::nullopt}, false, "UPLOAD_NO_KEY", "upload returned no objectKey"},
        {"key missing", {true, std::nullopt, 10, std::nullopt}, false, "UPLOAD_NO_KEY", "upload returned no objectKey"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QStringLiteral("u%1").arg(++n);
        replies.clear();
        uploadResult = c.result;
        uploadThrows = c.throws;
        PullLogExecutor executor(parts());
        runTask(executor.handleCommand(command(id)));
        EXPECT_EQ(replies, (QStringList{ack(id), failed(id, c.code, c.message)}));
        EXPECT_FALSE(QFileInfo::exists(archivePath));
        EXPECT_FALSE(pending(id));
        EXPECT_FALSE(Preferences::instance().containsKey("pull_log_result:" + id));
    }
}

// A daily log listing that fails is answered with READ_FAILED and nothing is uploaded.
TEST_F(PullLogExecutorTest, ListingFailure) {
    listFails = true;
    PullLogExecutor executor(parts());
    runTask(executor.handleCommand(command()));
    EXPECT_EQ(replies, (QStringList{ack("req-1"), failed("req-1", "READ_FAILED", "disk gone")}));
    EXPECT_EQ(uploads, 0);
    EXPECT_FALSE(pending("req-1"));
    EXPECT_TRUE(records("PULL_LOG").contains("ERROR read logs failed"));
}

// A reply the link cannot take is lost with one printed line; the pull still runs to its end.
TEST_F(PullLogExecutorTest, FailedSendIsPrintedAndIgnored) {
    auto p = parts();
    p.send = [](OrderedJson) -> QCoro::Task<> { return test::throwingTask("no channel"); };
    PullLogExecutor executor(std::move(p));
    runTask(executor.handleCommand(command()));
    EXPECT_EQ(printed.count("[PullLog] ws send failed: no channel"), 2);
    EXPECT_EQ(uploads, 1);
    EXPECT_TRUE(Preferences::instance().containsKey("pull_log_result:req-1"));
}

// Pending entries at the next start: a young one is handled again (and, being processed already,
// answered from the cache); an old one, one without a start time, and one whose id is only in the
// key are answered EXPIRED_LOCAL and removed; unusable ones go without a reply.
TEST_F(PullLogExecutorTest, ResumePendingAtStart) {
    test::ScopedManualClock fake;
    const qint64 now = fake.clock.nowMs();
    const qint64 hour = 60LL * 60 * 1000;
    auto& prefs = Preferences::instance();
    auto entry = [](const QString& cmd, const QString& startedAt) {
        QString text = QStringLiteral(R"({"cmd":%1,"status":"executing")").arg(cmd);
        if (!startedAt.isEmpty()) text += QStringLiteral(R"(,"startedAt":%1)").arg(startedAt);
        return text + QLatin1Char('}');
    };
    runTask(prefs.setString("pending_pull_log:young", entry(R"({"requestId":"young","v":1,"targetDeviceId":"dev-1"})",
                                                               QString::number(now - 23 * hour))));
    runTask(prefs.setString("pending_pull_log:old", entry(R"({"requestId":"old","v":1})", QString::number(now - 25 * hour))));
    runTask(prefs.setString("pending_pull_log:nostart", entry(R"({"requestId":"nostart"})", {})));
    runTask(prefs.setString("pending_pull_log:keyonly", entry("null", QString::number(now - 30 * hour))));
    runTask(prefs.setString("pending_pull_log:garbage", "not json {"));
    runTask(prefs.setString("pending_pull_log:list", "[1,2]"));
    runTask(prefs.setString("pending_pull_log:noid", entry(R"({"v":1})", QString::number(now))));
    runTask(ProcessedRequestStore::instance().markProcessed("young"));

    PullLogExecutor executor(parts());
    runTask(executor.resumePending());
    ASSERT_TRUE(test::runUntil([&] { return replies.size() >= 4; }, 5000));
    test::processEventsFor(50);

    QStringList sorted = replies;
    sorted.sort();
    QStringList expected{failed("keyonly", "EXPIRED_LOCAL", "pending ttl expired on cold start"),
                                   failed("nostart", "EXPIRED_LOCAL", "pending ttl expired on cold start"),
                                   failed("old", "EXPIRED_LOCAL", "pending ttl expired on cold start"),
                                   R"({"v":1,"type":"pull_log_done","requestId":"young","logObjectKey":"already_processed",)"
                                   R"("fileSize":0,"fileCount":0})"};
    expected.sort();
    EXPECT_EQ(sorted, expected);
    EXPECT_TRUE(printed.contains("[PullLog] resume pending requestId=young"));
    EXPECT_EQ(printed.filter("[PullLog] resume entry pending_pull_log:garbage failed: ").size(), 1);
    QStringList left;
    for (const QString& k : prefs.keys())
        if (k.startsWith("pending_pull_log:")) left << k;
    EXPECT_EQ(left, QStringList{"pending_pull_log:young"});
    for (const char* id : {"old", "nostart", "keyonly"}) EXPECT_TRUE(runTask(ProcessedRequestStore::instance().contains(id)));
    EXPECT_EQ(uploads, 0);
}

// Cached answers live as long as the processed mark they answer for: at the next start the
// answer of a request whose mark aged out goes, the answer of a request still marked stays.
TEST_F(PullLogExecutorTest, CachedAnswersExpireWithTheirMarks) {
    test::ScopedManualClock fake;
    const qint64 now = fake.clock.nowMs();
    const qint64 day = 24LL * 60 * 60 * 1000;
    auto& prefs = Preferences::instance();
    runTask(prefs.setString("debug_log_processed_ids", QStringLiteral(R"({"aged":%1,"recent":%2})").arg(now - 8 * day).arg(now - day)));
    const QString answer = R"({"requestId":"%1","logObjectKey":"debug_log/k","fileSize":1,"fileCount":1,"v":1})";
    for (const char* id : {"aged", "recent", "unmarked"})
        runTask(prefs.setString(QStringLiteral("pull_log_result:") + id, answer.arg(QLatin1String(id))));

    PullLogExecutor executor(parts());
    runTask(executor.resumePending());

    QStringList left;
    for (const QString& k : prefs.keys())
        if (k.startsWith("pull_log_result:")) left << k;
    EXPECT_EQ(left, QStringList{"pull_log_result:recent"});
    EXPECT_TRUE(replies.isEmpty());
}

// Processed marks older than a week are dropped when the store is first loaded, so that id is
// handled in full again; younger marks survive and the pruned map is written back.
TEST_F(PullLogExecutorTest, ProcessedMarksExpireAfterAWeek) {
    test::ScopedManualClock fake;
    const qint64 now = fake.clock.nowMs();
    const qint64 day = 24LL * 60 * 60 * 1000;
    runTask(Preferences::instance().setString(
        "debug_log_processed_ids",
        QStringLiteral(R"({"stale":%1,"fresh":%2,"odd":"text"})").arg(now - 8 * day).arg(now - 6 * day)));
    PullLogExecutor executor(parts());
    runTask(executor.handleCommand(command("stale")));
    EXPECT_EQ(replies.value(0), ack("stale"));
    EXPECT_EQ(uploads, 1);
    const QJsonObject stored =
        QJsonDocument::fromJson(Preferences::instance().getString("debug_log_processed_ids").value_or("").toUtf8()).object();
    EXPECT_EQ(stored.keys(), (QStringList{"fresh", "stale"}));
    EXPECT_EQ(stored.value("fresh").toInteger(), now - 6 * day);
}

// The archive name keeps only what is safe in a file name.
TEST(PullLogArchiveName, UnsafeCharactersReplaced) {
    EXPECT_EQ(PullLogExecutor::archiveFileName("ab-C_9"), "debug_log_ab-C_9.tar.gz");
    EXPECT_EQ(PullLogExecutor::archiveFileName("../../etc/x y"), "debug_log_______etc_x_y.tar.gz");
    EXPECT_EQ(PullLogExecutor::archiveFileName(QString::fromUtf8("日志.1")), "debug_log____1.tar.gz");
}

}  // namespace
}  // namespace vontu

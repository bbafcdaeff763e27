/*
 * Gives the pull-log tests a fixture in which the outside world is replaced by members of the test
 * object. A test sets the input fields, builds an executor from parts() and hands it command();
 * the fakes then write what they were given back into other fields for the test to check. Uploaded
 * archives are copied into a folder under the temporary home, where tarListing and tarEntry can
 * open them later. The singletons involved live as long as the process, so they are reset both
 * before and after a test.
 */
#pragma once

#include "diagnostics_fixture.h"

#include "diagnostics/clock_sync.h"
#include "diagnostics/local_state_snapshotter.h"
#include "diagnostics/ordered_json.h"
#include "diagnostics/processed_request_store.h"
#include "diagnostics/pull_log_executor.h"
#include "platform/preferences.h"
#include "support/manual_clock.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <functional>
#include <stdexcept>

namespace vontu::test {

// The co_return after the throw is never reached, but it makes this a coroutine: the exception is
// kept in the task and comes out where the task is awaited, not at the call.
inline QCoro::Task<> throwingTask(QString text) {
    throw std::runtime_error(text.toStdString());
    co_return;
}

// An executor whose link, upload and device are fakes: replies are kept as JSON text, the upload
// copies the archive aside (it is deleted afterwards) and answers what the test chose.
class PullLogTest : public DiagnosticsTest {
protected:
    void SetUp() override {
        DiagnosticsTest::SetUp();
        resetPullLog();
        keptDir = QDir(home.path()).filePath(QStringLiteral("kept"));
        QDir().mkpath(keptDir);
    }
    void TearDown() override {
        drain();
        resetPullLog();
        DiagnosticsTest::TearDown();
    }
    // Run from SetUp as well as TearDown, so a test starts clean even if an earlier one left an
    // executor or stored requests behind.
    static void resetPullLog() {
        PullLogExecutor::install(nullptr);
        LocalStateSnapshotter::install(nullptr);
        ProcessedRequestStore::instance().resetForTests();
        ResyncMarkerStore::instance().resetForTests();
        ClockSync::instance().resetForTests();
    }

    // The lambdas hold this and read the fields when they are called, so a test may change
    // listFails or uploadResult after building the parts. An executor made from them must not call
    // them once the fixture is gone.
    PullLogExecutor::Parts parts() {
        PullLogExecutor::Parts p;
        p.send = [this](OrderedJson reply) { return record(std::move(reply)); };
        p.upload = [this](QString path, QString kind, QString requestId) { return fakeUpload(path, kind, requestId); };
        p.deviceInfoProvider = [this] { return device(); };
        p.dailyLogs = [this](int days) { return listLogs(days); };
        p.processed = &ProcessedRequestStore::instance();
        return p;
    }

    QCoro::Task<> record(OrderedJson reply) {
        replies << jsonText(reply);
        co_return;
    }
    // Reports the same id that command() targets, so by default a command is addressed to this
    // device.
    QCoro::Task<OrderedJson> device() {
        co_return OrderedJson{{"os", "Windows"}, {"deviceId", localDeviceId.toStdString()}, {"monotonicMs", 1}};
    }
    QCoro::Task<QStringList> listLogs(int days) {
        // Noted before the failure, so a test can check the requested range even when listing
        // throws.
        listedDays = days;
        if (listFails) throw std::runtime_error("disk gone");
        co_return QStringList(dailyLogs);  // a copy: co_return moves
    }
    // Everything is recorded and the archive copied before the throw, so a failed upload can be
    // inspected like a successful one.
    QCoro::Task<PullLogUploadResult> fakeUpload(QString path, QString kind, QString requestId) {
        uploadedKind = kind;
        uploadedRequestId = requestId;
        uploadThread = QThread::currentThread();
        archivePath = path;
        archiveFolderMode = QFileInfo(QFileInfo(path).absolutePath()).permissions();
        // QFile::copy does not overwrite an existing file, so the counter gives a new name per
        // attempt: upload-1.tar.gz, then upload-2.tar.gz.
        const QString kept = QDir(keptDir).filePath(QStringLiteral("upload-%1.tar.gz").arg(++uploads));
        QFile::copy(path, kept);
        keptArchive = kept;
        if (uploadThrows) throw std::runtime_error("socket closed");
        co_return PullLogUploadResult(uploadResult);
    }

    QVariantMap command(const QString& requestId = QStringLiteral("req-1")) const {
        return {{"requestId", requestId}, {"v", 1}, {"targetDeviceId", localDeviceId}, {"timeRangeDays", 3}};
    }

    // The archive's entry names as `tar tzf` lists them.
    static QStringList tarListing(const QString& path) {
        QProcess tar;
        tar.start(QStringLiteral("tar"), {QStringLiteral("tzf"), path});
        // The marker entry makes a failed run differ from an empty archive in the test's output.
        if (!tar.waitForFinished(10000) || tar.exitCode() != 0) return {QStringLiteral("<tar failed>")};
        return QString::fromUtf8(tar.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    static QByteArray tarEntry(const QString& path, const QString& name) {
        QProcess tar;
        tar.start(QStringLiteral("tar"), {QStringLiteral("xzOf"), path, name});
        // Empty bytes stand for a failed run, a missing entry and an empty entry alike.
        if (!tar.waitForFinished(10000) || tar.exitCode() != 0) return {};
        return tar.readAllStandardOutput();
    }
    static QString dailyLogFolder() {
        return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath(QStringLiteral("logs"));
    }
    // Creates missing parent folders, replaces earlier content and returns the path so the call
    // can be used inline.
    static QString writeFile(const QString& path, const QByteArray& data) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(data);
        return path;
    }
    // Records of the logger with the tag, oldest first, as "LEVEL message".
    static QStringList records(const QString& tag) {
        QStringList out;
        for (const auto& r : LogRingBuffer::instance().records())
            if (r.tag == tag) out << r.level + QLatin1Char(' ') + r.message;
        return out;
    }

    QString localDeviceId = QStringLiteral("dev-1");
    QStringList dailyLogs;
    bool listFails = false;
    // Stays -1 until listLogs runs, which tells "never asked" from a request for 0 days.
    int listedDays = -1;
    PullLogUploadResult uploadResult{true, QStringLiteral("debug_log/10001/x.tar.gz"), 4242, std::nullopt};
    bool uploadThrows = false;
    QString uploadedKind, uploadedRequestId, archivePath, keptArchive, keptDir;
    QFileDevice::Permissions archiveFolderMode;
    int uploads = 0;
    QThread* uploadThread = nullptr;
    QStringList replies;
};

}  // namespace vontu::test

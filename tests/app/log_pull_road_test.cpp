// The road of a log pull against the test server: the command pushed over the link, the
// acknowledgement, the archive uploaded through the direct upload, the done reply, repeats,
// upload failures, and the pending pull found at a later start.

#include "support/engine_idle.h"
#include "../messaging/link_test_support.h"

#include "accounts/secure_storage.h"
#include "app/logging_wiring.h"
#include "diagnostics/app_event_log.h"
#include "diagnostics/app_log.h"
#include "diagnostics/crash_reporter.h"
#include "diagnostics/file_sink.h"
#include "diagnostics/im_logger.h"
#include "diagnostics/log_ring_buffer.h"
#include "diagnostics/processed_request_store.h"
#include "diagnostics/startup_diagnostics.h"
#include "net/api_client.h"
#include "platform/connectivity.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"
#include "support/print_qt.h"
#include "store/local_database.h"
#include "support/run_task.h"
#include "support/temp_home.h"
#include "support/seed_ids.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runTask;
using test::runUntil;

using test::kAlice;

class LogPullRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The keyring of the session, as the program has it (each test process under a service
        // of its own): reads of it on the way of a pull are part of what is tested.
        SecretStore::setInstance(nullptr);
        SecureStorage::instance().resetForTests();
        Connectivity::instance().ignoreSystemForTests();
        token = linkServer.login(QStringLiteral("alice"), QStringLiteral("alice-pass-1"));
        ASSERT_FALSE(token.isEmpty());
        runTask(SecureStorage::instance().writeToken(token));
        ApiClient::instance().setBaseUrl(server.httpBase());
        ApiClient::instance().setToken(token);
        // Something in the day file and in the start-up diagnostics, as a real run leaves.
        runTask(StartupDiagnostics::instance().init());
        runTask(StartupDiagnostics::instance().stage(QStringLiteral("bootstrap.start")));
        appLog(QStringLiteral("[Test] a line of today"));
    }
    void TearDown() override {
        // The keyring's answers come on a later turn of the loop: the catch-up may still be
        // reading the store.
        EXPECT_TRUE(test::waitForEngineIdle(*link));
        link.reset();
        test::processEventsFor(100);
        StartupDiagnostics::instance().waitIdle();
        FileSink::instance().waitIdle();
        runTask(Preferences::instance().flush());
        reset();
        SecretStore::setInstance(nullptr);
    }
    static void reset() {
        PullLogExecutor::install(nullptr);
        LocalStateSnapshotter::install(nullptr);
        ProcessedRequestStore::instance().resetForTests();
        FileSink::instance().resetForTests();
        StartupDiagnostics::instance().resetForTests();
        ImLogger::instance().resetForTests();
        LogRingBuffer::instance().resetForTests();
        AppEventLog::instance().resetForTests();
        ApiClient::instance().resetForTests();
    }

    void connect() {
        link->setBaseUrl(server.wsBase());
        ASSERT_TRUE(runUntil([&] { return link->isAuthenticated(); }, 10000)) << log.lines().join('\n').toStdString();
    }
    void wireUp() { runTask(wireUpLogging(makeLoggingWiring(*link, store))); }

    QJsonObject push(const QJsonObject& fields) {
        QJsonObject body = fields;
        body.insert("userId", kAlice);
        return linkServer.control(QStringLiteral("/__test/pull-log/push"), body).value("data").toObject();
    }
    QJsonArray replies(const QString& requestId) {
        QUrl url(server.url(QStringLiteral("/__test/pull-log/replies")));
        url.setQuery(QUrlQuery{{QStringLiteral("requestId"), requestId}});
        return test::httpGet(url).json().value("data").toArray();
    }
    QJsonArray waitForReplies(const QString& requestId, int count) {
        QJsonArray got;
        runUntil([&] {
            got = replies(requestId);
            return got.size() >= count;
        }, 15000);
        return got;
    }
    static QStringList types(const QJsonArray& replies) {
        QStringList out;
        for (const auto& r : replies) out << r.toObject().value("type").toString();
        return out;
    }
    QStringList listing(const QString& objectKey) {
        const auto object = test::httpGet(QUrl(server.url(QStringLiteral("/") + objectKey)));
        const QString path = home.filePath(QStringLiteral("pulled.tar.gz"));
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(object.body);
        f.close();
        QProcess tar;
        tar.start(QStringLiteral("tar"), {QStringLiteral("tzf"), path});
        tar.waitForFinished(10000);
        return QString::fromUtf8(tar.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }

    test::TempHome home;
    test::DevServerFixture server;
    test::LinkServer linkServer{server};
    test::LogCapture log;
    std::unique_ptr<WsService> link = std::make_unique<WsService>();
    LocalDatabase store{LocalDatabaseOptions{home.filePath(QStringLiteral("store")), 5000}};
    QString token;
};

// Before the wire-up the link has no executor: the command is dropped with a log line and no
// reply. After it, a pushed command is acknowledged and answered with the uploaded object's key,
// size and entry count; the object is a tar.gz with both snapshots, the day's log and the start-up
// logs; a repeated request id gets the same answer without a new acknowledgement.
TEST_F(LogPullRoadTest, PulledArchiveReachesObjectStorage) {
    connect();
    push({{"requestId", "early"}});
    ASSERT_TRUE(runUntil([&] { return log.contains("[WS] pull_log_cmd received but executor not initialized"); }, 10000));

    wireUp();
    push({{"requestId", "road-1"}, {"timeRangeDays", 2}});
    const QJsonArray got = waitForReplies("road-1", 2);
    ASSERT_EQ(types(got), (QStringList{"pull_log_ack", "pull_log_done"})) << log.lines().join('\n').toStdString();
    const QJsonObject done = got[1].toObject().value("message").toObject();
    EXPECT_EQ(done.keys(), (QStringList{"fileCount", "fileSize", "logObjectKey", "requestId", "type", "v"}));
    const QString key = done.value("logObjectKey").toString();
    EXPECT_TRUE(key.startsWith("oss/debug_log/10001/")) << key.toStdString();
    EXPECT_TRUE(got[1].toObject().value("objectExists").toBool());

    const QStringList entries = listing(key);
    EXPECT_EQ(done.value("fileCount").toInt(), entries.size());
    EXPECT_EQ(entries.mid(0, 2), (QStringList{"device_info.json", "local_state.json"}));
    EXPECT_EQ(entries.filter(QRegularExpression("^im_\\d{4}-\\d\\d-\\d\\d\\.log$")).size(), 1) << entries.join(' ').toStdString();
    EXPECT_FALSE(entries.filter(QRegularExpression("^startup/startup-\\d{8}\\.log$")).isEmpty()) << entries.join(' ').toStdString();
    EXPECT_TRUE(replies("early").isEmpty());

    push({{"requestId", "road-1"}});
    const QJsonArray again = waitForReplies("road-1", 3);
    EXPECT_EQ(types(again), (QStringList{"pull_log_ack", "pull_log_done", "pull_log_done"}));
    EXPECT_EQ(again[2].toObject().value("message").toObject(), done);
}

// The local-state snapshot in the archive reads the store and the link and carries no secret.
TEST_F(LogPullRoadTest, LocalStateInArchiveHasNoToken) {
    connect();
    // The server answers the profile request of the catch-up; the link keeps the user id it gives.
    ASSERT_TRUE(runUntil([] { return Preferences::instance().getString(QStringLiteral("userId")) == QStringLiteral("10001"); }, 10000));
    wireUp();
    const OrderedJson state = runTask(LocalStateSnapshotter::current()->snapshot());
    const QString text = jsonText(state);
    EXPECT_EQ(jsonText(state["db"]), R"({"messageCount":0,"conversationCount":0})");
    EXPECT_EQ(jsonText(state["webSocket"]), R"({"isConnected":true,"isAuthenticated":true,"status":"connected","nodeId":"local-1"})");
    EXPECT_EQ(jsonText(state["auth"]), R"({"hasToken":true,"userId":"10001"})");
    EXPECT_FALSE(text.contains(token));
}

// An upload the object storage refuses is answered with UPLOAD_FAILED and its reason.
TEST_F(LogPullRoadTest, RefusedUploadIsReported) {
    connect();
    wireUp();
    server.addFault({{"path", "/upload/put/"}, {"status", 500}, {"body", "{}"}});
    push({{"requestId", "road-2"}});
    const QJsonArray got = waitForReplies("road-2", 2);
    ASSERT_EQ(types(got), (QStringList{"pull_log_ack", "pull_log_failed"}));
    const QJsonObject failed = got[1].toObject().value("message").toObject();
    EXPECT_EQ(failed.value("errorCode").toString(), "UPLOAD_FAILED");
    EXPECT_EQ(failed.value("errorMsg").toString(), "HTTP 500");
}

// A pull left pending by a run that ended more than 24 hours ago is answered with the expired
// failure at the next start, and its entry goes.
TEST_F(LogPullRoadTest, StalePendingPullExpiresAtNextStart) {
    const qint64 startedAt = QDateTime::currentMSecsSinceEpoch() - 25LL * 60 * 60 * 1000;
    runTask(Preferences::instance().setString(
        "pending_pull_log:stale-1",
        QStringLiteral(R"({"cmd":{"requestId":"stale-1","v":1},"status":"executing","startedAt":%1})").arg(startedAt)));
    connect();
    wireUp();
    const QJsonArray got = waitForReplies("stale-1", 1);
    ASSERT_EQ(types(got), QStringList{"pull_log_failed"});
    EXPECT_EQ(got[0].toObject().value("message").toObject().value("errorCode").toString(), "EXPIRED_LOCAL");
    EXPECT_FALSE(Preferences::instance().containsKey("pending_pull_log:stale-1"));
}

// A media key pushed over the link is masked wherever the received frame is written down: the
// run-log page's lines, the day file, a pulled log archive and the crash-report trail keep the
// key's id but not the key; the trail also keeps no message text.
TEST_F(LogPullRoadTest, KeyMaterialStaysOutOfEveryLog) {
    qputenv("VONTU_CRASH_REPORT_ADDRESS", QStringLiteral("http://pk-1@127.0.0.1:%1/crash/7").arg(server.port()).toUtf8());
    struct ReportingOff {
        ~ReportingOff() {
            CrashReporter::resetForTests();
            CrashClient::instance().resetForTests();
            qunsetenv("VONTU_CRASH_REPORT_ADDRESS");
        }
    } reportingOff;
    CrashClientOptions options;
    CrashReporter::configureOptions(options);
    runTask(CrashClient::instance().start(std::move(options), {}));
    ASSERT_TRUE(CrashReporter::isEnabled());
    connect();
    wireUp();

    const QString key = QString::fromLatin1(QByteArray(32, '\x5a').toBase64());  // a well-formed AES-256 key
    linkServer.push(kAlice, {{"type", "media_keys_push"},
                             {"data", QJsonObject{{"currentKeyId", "mk-7"},
                                                  {"keys", QJsonArray{QJsonObject{{"keyId", "mk-7"}, {"keyB64", key}}}}}}});
    const QString text = QStringLiteral("meet me at the north gate");
    linkServer.control(QStringLiteral("/__test/messages/post"),
                       {{"senderId", "10002"}, {"conversationIds", QJsonArray{"d_10001_10002"}}, {"perConversation", 1}, {"prefix", text}});
    ASSERT_TRUE(runUntil([&] { return log.contains("[WS 收到] type=media_keys_push"); }, 10000));
    ASSERT_TRUE(runUntil([&] { return log.contains(text); }, 10000));
    FileSink::instance().waitIdle();

    QString shown;
    for (const AppEventEntry& e : AppEventLog::instance().entries()) shown += e.text + '\n';
    EXPECT_TRUE(shown.contains("\"keyId\": \"mk-7\""));
    EXPECT_FALSE(shown.contains(key.left(12)));

    QFile day(*FileSink::instance().currentFile());
    ASSERT_TRUE(day.open(QIODevice::ReadOnly));
    const QString dayText = QString::fromUtf8(day.readAll());
    EXPECT_TRUE(dayText.contains("mk-7"));
    EXPECT_FALSE(dayText.contains(key.left(12)));

    push({{"requestId", "keys-1"}});
    const QJsonArray got = waitForReplies("keys-1", 2);
    ASSERT_EQ(types(got), (QStringList{"pull_log_ack", "pull_log_done"})) << log.lines().join('\n').toStdString();
    const QString objectKey = got[1].toObject().value("message").toObject().value("logObjectKey").toString();
    const QByteArray archive = test::httpGet(QUrl(server.url(QStringLiteral("/") + objectKey))).body;
    QFile packed(home.filePath(QStringLiteral("keys.tar.gz")));
    ASSERT_TRUE(packed.open(QIODevice::WriteOnly));
    packed.write(archive);
    packed.close();
    QProcess tar;
    tar.start(QStringLiteral("tar"), {QStringLiteral("xzOf"), packed.fileName()});  // every entry to stdout
    ASSERT_TRUE(tar.waitForFinished(10000));
    const QString unpacked = QString::fromUtf8(tar.readAllStandardOutput());
    EXPECT_TRUE(unpacked.contains("mk-7"));
    EXPECT_FALSE(unpacked.contains(key.left(12)));

    CrashReporter::uncaughtErrorHandler(QStringLiteral("probe"), QString());
    runTask(CrashClient::instance().flush());
    const QJsonArray events = test::httpGet(QUrl(server.url(QStringLiteral("/__test/crash-events")))).json().value("data").toArray();
    ASSERT_FALSE(events.isEmpty());
    const QString trail = QString::fromUtf8(
        QJsonDocument(events.last().toObject().value("event").toObject().value("breadcrumbs").toArray()).toJson());
    EXPECT_TRUE(trail.contains("[WS 收到] type=media_keys_push")) << trail.toStdString();
    EXPECT_FALSE(trail.contains(key.left(12)));
    EXPECT_FALSE(trail.contains(text)) << trail.toStdString();
}

}  // namespace
}  // namespace vontu

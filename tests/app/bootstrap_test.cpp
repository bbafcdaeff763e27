#include "app/bootstrap.h"
#include "app/startup_wiring.h"
#include "media/media_player_library.h"
#include "diagnostics/app_event_log.h"
#include "diagnostics/crash_reporter.h"
#include "diagnostics/error_hooks.h"
#include "diagnostics/file_sink.h"
#include "diagnostics/im_logger.h"
#include "diagnostics/print_hook.h"
#include "diagnostics/startup_diagnostics.h"
#include "platform/async.h"
#include "platform/crash_client.h"
#include "platform/preferences.h"
#include "support/manual_clock.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <stdexcept>

namespace vontu {
namespace {

class NullTransport final : public CrashTransport {
public:
    void send(const CrashEvent&) override {}
    QCoro::Task<> flush() override { co_return; }
};

QCoro::Task<> failWith(QString text) {
    throw std::runtime_error(text.toStdString());
    co_return;
}

QCoro::Task<std::optional<QString>> tokenAfter(int ms, bool* finished) {
    co_await delayMs(ms);
    *finished = true;
    co_return QStringLiteral("late-token");
}

QCoro::Task<> doneAfter(int ms) {
    co_await delayMs(ms);
}

class BootstrapTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset();
        // Crash reporting on, so that printed lines are visible as breadcrumbs.
        qputenv("VONTU_CRASH_REPORT_ADDRESS", "http://publickey@127.0.0.1:9/7");
        CrashClient::instance().setTransport(std::make_unique<NullTransport>());
    }
    void TearDown() override {
        for (int i = 0; i < 3; ++i) {
            StartupDiagnostics::instance().waitIdle();
            FileSink::instance().waitIdle();
            test::runTask(Preferences::instance().flush());
            test::processEventsFor(20);
        }
        reset();
        qunsetenv("VONTU_CRASH_REPORT_ADDRESS");
    }
    static void reset() {
        FileSink::instance().resetForTests();
        StartupDiagnostics::instance().resetForTests();
        ImLogger::instance().resetForTests();
        AppEventLog::instance().resetForTests();
        CrashReporter::resetForTests();
        CrashClient::instance().resetForTests();
        setPrintHook({});
        setUncaughtErrorHook({});
        setFrameworkErrorHook({});
    }

    // Starts the entry; `done` completes when it has ended.
    void start(std::shared_ptr<StartupHooks> hooks) {
        fireAndForget(finish(runEntry({"vontu"}, hooks), done), "test");
    }
    static QCoro::Task<> finish(QCoro::Task<> task, Completion<> done) {
        co_await std::move(task);
        done.complete();
    }

    static QStringList marks() {
        QStringList out;
        for (const auto& e : AppEventLog::instance().entries())
            if (e.text.startsWith("[Startup] ")) out << e.text.mid(10);
        return out;
    }
    static bool hasMark(const QString& m) { return marks().contains(m); }
    static QStringList dailyEvents() {
        QStringList out;
        QFile f(*StartupDiagnostics::instance().dailyFile());
        if (!f.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const int at = line.indexOf("[startup][");
            if (at >= 0) out << QString::fromUtf8(line.mid(at + 10));
        }
        return out;
    }
    static bool printed(const QString& line) {
        for (const auto& b : CrashClient::instance().breadcrumbs())
            if (b.message == line) return true;
        return false;
    }

    test::TempHome home;
    Completion<> done;
};

// With every hook completing at once, the daily file holds the session, the stages and oks of
// every named step in order and ends with "ok run_app"; the marks follow their fixed order.
TEST_F(BootstrapTest, FixedOrderOfEventsAndMarks) {
    auto hooks = std::make_shared<StartupHooks>();
    hooks->readToken = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("t"); };
    start(hooks);
    ASSERT_TRUE(test::runUntil([&] { return done.isDone(); }));
    StartupDiagnostics::instance().waitIdle();

    QStringList expected{"session] start", "stage] bootstrap.start"};
    for (const char* step : {"media_player.init", "platform_version.init", "sqlite.init", "window_config.init",
                             "node_service.init", "api_client.ensure_client_info", "logging.wire_up",
                             "in_app_notification_service.init", "desktop_notification_service.init",
                             "android_notification_service.init"}) {
        expected << QStringLiteral("stage] ") + step << QStringLiteral("ok] ") + step;
    }
    expected << "ok] run_app";
    QStringList events = dailyEvents();
    ASSERT_FALSE(events.isEmpty());
    events[0] = events[0].section(" | ", 0, 0);
    EXPECT_EQ(events, expected);

    const QString prefix = QStringLiteral("PREFERENCE_PREFIX_SET | vontu_main_");
    EXPECT_EQ(marks(), (QStringList{"MAIN_ENTER", prefix, "CRASH_REPORT_INIT_BEGIN", "CRASH_REPORT_APP_RUNNER_ENTER",
                                    "BOOTSTRAP_BEGIN", "BOOTSTRAP_ENTER", "CRASH_REPORT_SCOPE_READY",
                                    "MEDIA_PLAYER_READY", "PLATFORM_VERSION_READY", "NATIVE_SPLASH_PRESERVED",
                                    "SQLITE_READY", "PREFERENCES_BEGIN", "PREFERENCES_READY", "MEDIA_KEY_LOADED",
                                    "AUTH_TOKEN_BEGIN", "AUTH_TOKEN_END | present", "NATIVE_SPLASH_REMOVED",
                                    "RUN_APP_BEGIN | hasToken=false isDesktop=true", "RUN_APP_END",
                                    "CRASH_REPORT_INIT_END"}));
    EXPECT_EQ(Preferences::instance().prefix(), "vontu_main_");
    EXPECT_TRUE(Preferences::instance().isOpen());
}

// A token read of 6 s: the start does not wait past 5 s, records the time-out and "null", and
// the late result changes nothing.
TEST_F(BootstrapTest, SlowTokenReadTimesOut) {
    test::ScopedManualClock fake;
    bool finished = false;
    auto hooks = std::make_shared<StartupHooks>();
    hooks->readToken = [&finished] { return tokenAfter(6000, &finished); };
    start(hooks);
    // The read and its time limit are both pending.
    ASSERT_TRUE(test::runUntil([&] { return fake.clock.nextDueInMs() == 5000; }));
    EXPECT_TRUE(hasMark("AUTH_TOKEN_BEGIN"));
    fake.clock.advance(4999);
    test::processEventsFor(20);
    EXPECT_FALSE(hasMark("AUTH_TOKEN_END | null"));
    fake.clock.advance(1);
    ASSERT_TRUE(test::runUntil([&] { return done.isDone(); }));
    const QStringList m = marks();
    const auto begin = m.indexOf("AUTH_TOKEN_BEGIN");
    const auto end = m.indexOf("AUTH_TOKEN_END | null");
    ASSERT_GE(begin, 0);
    ASSERT_GT(end, begin);
    EXPECT_TRUE(m.contains("AUTH_TOKEN_TIMEOUT"));
    EXPECT_TRUE(printed("[Bootstrap] AuthService getToken timeout"));
    EXPECT_TRUE(m.contains("RUN_APP_END"));
    EXPECT_FALSE(finished);
    fake.clock.advance(1000);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(marks().contains("AUTH_TOKEN_END | present"));
}

// Media keys that take longer than 3 s still give "MEDIA_KEY_LOADED"; slow window and node
// steps end "ok" after their time-out lines; failures of plain actions are one printed line.
TEST_F(BootstrapTest, TimeLimitsLetTheStartGoOn) {
    test::ScopedManualClock fake;
    auto hooks = std::make_shared<StartupHooks>();
    hooks->loadMediaKeys = [] { return doneAfter(4000); };
    hooks->initWindow = [] { return doneAfter(60000); };
    hooks->initNodeService = [] { return doneAfter(60000); };
    hooks->loadFontSize = [] { return failWith("font store broken"); };
    start(hooks);
    ASSERT_TRUE(test::runUntil([&] { return fake.clock.nextDueInMs() == 3000; }));
    fake.clock.advance(3000);
    ASSERT_TRUE(test::runUntil([] { return hasMark("MEDIA_KEY_LOADED"); }));
    EXPECT_TRUE(printed("[Bootstrap] MediaKeyService loadFromStorage timeout"));
    fake.clock.advance(1000);  // the key load itself ends later
    ASSERT_TRUE(test::runUntil([] { return hasMark("RUN_APP_END"); }));
    ASSERT_TRUE(test::runUntil([] { return printed("[Bootstrap] FontSizeService init failed: font store broken"); }));
    ASSERT_TRUE(test::runUntil([&] { return fake.clock.nextDueInMs() == 5000; }));
    fake.clock.advance(5000);
    ASSERT_TRUE(test::runUntil([] { return printed("[Bootstrap] WindowConfig init timeout (5s)"); }));
    // The window's own 60 s operation goes on beside the node step's 10 s limit.
    ASSERT_TRUE(test::runUntil([&] { return fake.clock.nextDueInMs() == 10000; }));
    fake.clock.advance(10000);
    ASSERT_TRUE(test::runUntil([&] { return done.isDone(); }));
    EXPECT_TRUE(printed("[Bootstrap] NodeService init timeout (10s), continue boot"));
    const QStringList events = dailyEvents();
    EXPECT_TRUE(events.contains("ok] window_config.init"));
    EXPECT_TRUE(events.contains("ok] node_service.init"));
    EXPECT_EQ(events.last(), "ok] run_app");
    fake.clock.advance(60000);  // the timed-out operations end on their own
}

// A failing step body writes its error event instead of its ready mark; the later steps still
// run. A failing media-key load and token read end in their failure marks.
TEST_F(BootstrapTest, FailuresAreRecordedAndPassedOver) {
    auto hooks = std::make_shared<StartupHooks>();
    hooks->sqliteInit = [] { return failWith("no sqlite"); };
    hooks->loadMediaKeys = [] { return failWith("keyring locked"); };
    hooks->readToken = []() -> QCoro::Task<std::optional<QString>> {
        throw std::runtime_error("store gone");
        co_return std::nullopt;
    };
    hooks->wireUpLogging = [] { return failWith("wire"); };
    start(hooks);
    ASSERT_TRUE(test::runUntil([&] { return done.isDone(); }));
    StartupDiagnostics::instance().waitIdle();
    const QStringList m = marks();
    EXPECT_FALSE(m.contains("SQLITE_READY"));
    EXPECT_TRUE(m.contains("MEDIA_KEY_LOAD_FAILED | keyring locked"));
    EXPECT_FALSE(m.contains("MEDIA_KEY_LOADED"));
    EXPECT_TRUE(m.contains("AUTH_TOKEN_FAILED | store gone"));
    const QStringList events = dailyEvents();
    const auto sqliteError = events.indexOf(QRegularExpression("^error\\] sqlite.init \\| error=no sqlite \\| .*"));
    EXPECT_GE(sqliteError, 0);
    EXPECT_FALSE(events.contains("ok] sqlite.init"));
    EXPECT_GE(events.indexOf(QRegularExpression("^error\\] logging.wire_up \\| error=wire \\| .*")), 0);
    EXPECT_TRUE(events.contains("ok] android_notification_service.init"));
    EXPECT_EQ(events.last(), "ok] run_app");
}

// "--multi-instance" anywhere selects the extra-instance prefix with the process id.
bool playbackLibraryMapped() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) return false;
    return maps.readAll().contains("libmpv.so");
}

// The playback library is not part of the process until it is asked for, and then it loads and
// speaks the client API the program was built with.
TEST(MediaPlayerLibrary, LoadsOnDemandAndIsUsable) {
    ASSERT_FALSE(playbackLibraryMapped());
    QFuture<QString> load = mediaPlayerLoading();
    load.waitForFinished();
    EXPECT_EQ(load.result(), QString());
    EXPECT_TRUE(playbackLibraryMapped());
}

TEST(PreferencePrefix, Selection) {
    EXPECT_EQ(preferencePrefixFor({"vontu"}, 4242), "vontu_main_");
    EXPECT_EQ(preferencePrefixFor({"vontu", "--x", "--multi-instance"}, 4242), "vontu_4242_");
    EXPECT_EQ(preferencePrefixFor({"vontu", "--multi-instance=1"}, 4242), "vontu_main_");
}

}  // namespace
}  // namespace vontu

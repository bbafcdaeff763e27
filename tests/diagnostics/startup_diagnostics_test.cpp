/*
 * Checks what start-up logging writes and where, by reading back the files and in-memory logs it
 * fills. Events go through the single StartupDiagnostics instance, which records them once init()
 * has run, in a daily file and in AppEventLog. Startup marks take another path, to startup.log,
 * and need no init(). Error hooks and environment variables belong to the whole process, so the
 * tests that set them restore or clear them before they end.
 */
#include "diagnostics_fixture.h"

#include "support/run_task.h"

#include <QCoreApplication>
#include <QDir>

namespace vontu {
namespace {

using test::runTask;

class StartupDiagnosticsTest : public test::DiagnosticsTest {};

// Where the daily start-up file goes, by the environment; set-but-empty variables fall through.
TEST_F(StartupDiagnosticsTest, FolderRules) {
    // Read before the loop because the last case empties HOME, while the third still expects a
    // path under the real one.
    const QString home = qEnvironmentVariable("HOME");
    const QString tmp = QDir::tempPath();
    const struct {
        const char* local;
        const char* appdata;
        const char* homeVar;  // nullptr: unset
        QString daily;
        QString marks;
    } cases[] = {
        {"/la", "/ad", nullptr, "/la/Vontu/logs", "/la/Vontu/logs"},
        {nullptr, "/ad", nullptr, "/ad/Vontu/logs", tmp + "/Vontu/logs"},
        {"", "/ad", nullptr, home + "/.vontu/logs", tmp + "/Vontu/logs"},
        {nullptr, nullptr, "", tmp + "/vontu/logs", tmp + "/Vontu/logs"},
    };
    for (const auto& c : cases) {
        auto set = [](const char* name, const char* value) {
            if (value) {
                qputenv(name, value);
            } else {
                qunsetenv(name);
            }
        };
        set("LOCALAPPDATA", c.local);
        set("APPDATA", c.appdata);
        // A null homeVar leaves HOME at its saved value, which the third case's expected path is
        // built from.
        if (c.homeVar) qputenv("HOME", c.homeVar);
        EXPECT_EQ(startupLogFolder(), c.daily) << (c.local ? c.local : "<unset>");
        EXPECT_EQ(startupMarksFolder(), c.marks);
        qunsetenv("LOCALAPPDATA");
        qunsetenv("APPDATA");
        qputenv("HOME", home.toUtf8());
    }
}

// The session line comes first and names the process; events fired without waiting keep their
// call order.
TEST_F(StartupDiagnosticsTest, EventsInCallOrder) {
    auto& d = StartupDiagnostics::instance();
    // An event before init() is dropped, not queued: it appears neither in the event log nor among
    // the four lines counted below.
    runTask(d.stage("before_init"));
    EXPECT_TRUE(AppEventLog::instance().entries().empty());
    runTask(d.init());
    ASSERT_TRUE(d.dailyFile().has_value());
    EXPECT_TRUE(d.dailyFile()->startsWith(qEnvironmentVariable("HOME") + "/.vontu/logs/startup-"));
    // All three are called before any is waited for, then waited for as c, a, b. The file must
    // still read one, ok one, two, so the call fixes the order, not the wait.
    auto a = d.stage("one");
    auto b = d.ok("one");
    // The stack has six non-blank lines. Blank ones are skipped, the first five are joined with "
    // <- " keeping their indentation, and "f" is cut off.
    auto c = d.failure("two", "boom", "\n  frame a\n\n  frame b\nc\nd\ne\nf\n");
    runTask(std::move(c));
    runTask(std::move(a));
    runTask(std::move(b));
    const QStringList lines = readLines(*d.dailyFile());
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("] [startup][session] start | pid=%1 cwd=%2 os=windows")
                                      .arg(QCoreApplication::applicationPid())
                                      .arg(QDir::currentPath())));
    EXPECT_TRUE(lines[1].endsWith("] [startup][stage] one"));
    EXPECT_TRUE(lines[2].endsWith("] [startup][ok] one"));
    EXPECT_TRUE(lines[3].endsWith("] [startup][error] two | error=boom |   frame a <-   frame b <- c <- d <- e"));
    EXPECT_TRUE(lines[0].startsWith('['));
    EXPECT_EQ(AppEventLog::instance().entries().size(), 4u);
}

TEST(StackSummary, Cases) {
    EXPECT_EQ(stackSummary(""), "");
    // Lines holding only spaces or tabs count as blank, so nothing is left to join.
    EXPECT_EQ(stackSummary("  \n\t\n"), "");
    EXPECT_EQ(stackSummary("a\nb"), "a <- b");
}

// A mark reaches the event log, the breadcrumbs and the marks file with the process id; an empty
// detail adds no " | ".
TEST_F(StartupDiagnosticsTest, MarksEverywhere) {
    enableCrashReporting();
    runTask(startupMark("MAIN_ENTER"));
    runTask(startupMark("PREFERENCE_PREFIX_SET", "vontu_main_"));
    const auto& entries = AppEventLog::instance().entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].text, "[Startup] MAIN_ENTER");
    EXPECT_EQ(entries[1].text, "[Startup] PREFERENCE_PREFIX_SET | vontu_main_");
    const QStringList lines = readLines(startupMarksFolder() + "/startup.log");
    ASSERT_EQ(lines.size(), 2);
    const QString pid = QStringLiteral("[vontu pid=%1] ").arg(QCoreApplication::applicationPid());
    EXPECT_TRUE(lines[0].endsWith(pid + "MAIN_ENTER"));
    EXPECT_TRUE(lines[1].endsWith(pid + "PREFERENCE_PREFIX_SET | vontu_main_"));
    const auto& crumbs = CrashClient::instance().breadcrumbs();
    ASSERT_FALSE(crumbs.empty());
    EXPECT_EQ(crumbs.back().category, "startup.log");
    EXPECT_EQ(crumbs.back().message, "PREFERENCE_PREFIX_SET | vontu_main_");
}

// The wrapped hooks write an error event first, then hand the error to the hook they replaced.
TEST_F(StartupDiagnosticsTest, WrappedErrorHooks) {
    runTask(StartupDiagnostics::instance().init());
    QStringList seen;
    // The hooks must be in place before wrapErrorHooks(), which keeps whichever ones it finds and
    // passes errors on to them.
    setUncaughtErrorHook([&](const QString& e, const QString&) {
        seen << e;
        return true;
    });
    setFrameworkErrorHook([&](const FrameworkErrorDetails& d) { seen << d.exception; });
    StartupDiagnostics::instance().wrapErrorHooks();
    EXPECT_TRUE(raiseUncaughtError("bad thing", "s1\ns2"));
    raiseFrameworkError({"layout broke", {}, "Qt", {}, false});
    // Checked before any waiting: the kept hooks run inside the raise calls, while the file lines
    // may land later.
    EXPECT_EQ(seen, (QStringList{"bad thing", "layout broke"}));
    StartupDiagnostics::instance().waitIdle();
    // Three lines are the session line from init() plus one for each raised error.
    EXPECT_TRUE(test::runUntil([&] { return readLines(*StartupDiagnostics::instance().dailyFile()).size() == 3; }));
    const QStringList lines = readLines(*StartupDiagnostics::instance().dailyFile());
    EXPECT_TRUE(lines[1].contains("[startup][error] uncaught_error | error=bad thing | s1 <- s2"));
    EXPECT_TRUE(lines[2].contains("[startup][error] framework_error | error=layout broke | "));
    // Clearing both removes the wrappers and the lambdas that refer to the local list, so the next
    // wrap finds no hook to keep.
    setUncaughtErrorHook({});
    setFrameworkErrorHook({});
    // Without a kept hook the error counts as not handled.
    StartupDiagnostics::instance().wrapErrorHooks();
    EXPECT_FALSE(raiseUncaughtError("x", ""));
    setUncaughtErrorHook({});
    setFrameworkErrorHook({});
}

}  // namespace
}  // namespace vontu

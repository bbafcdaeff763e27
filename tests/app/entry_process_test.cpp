// The real program, started twice side by side with a fresh HOME: both instances write into the
// same diagnostics files, each with its own process id and preference prefix.

#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vontu {
namespace {

// Starts the program twice against one temporary home, polls the shared marks file until both
// processes have got far enough, kills them and then checks what they left on disk. Files are read
// whole through a helper that yields an empty string when a file cannot be opened, so polling may
// begin before the marks file exists. The checks come after waiting for both processes to end, so
// that nothing is still being written while they read.
QString readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(EntryProcess, TwoInstancesShareTheDiagnosticsFiles) {
    QTemporaryDir home;
    QDir(home.path()).mkpath("tmp");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("TMPDIR", home.filePath("tmp"));
    env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    env.insert("XDG_DATA_HOME", home.filePath(".local/share"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("VONTU_NODE_CONFIG_URL", "http://127.0.0.1:9/config/cdn.json");
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    for (const char* name : {"LOCALAPPDATA", "APPDATA", "USERPROFILE", "VONTU_CRASH_REPORT_ADDRESS"}) env.remove(name);

    QProcess main;
    QProcess extra;
    for (QProcess* p : {&main, &extra}) {
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->setStandardOutputFile(QProcess::nullDevice());
    }
    main.start(VONTU_BIN, {});
    extra.start(VONTU_BIN, {"--x", "--multi-instance"});
    ASSERT_TRUE(main.waitForStarted());
    ASSERT_TRUE(extra.waitForStarted());

    const QString marksPath = home.filePath("tmp/Vontu/logs/startup.log");
    // The result is kept instead of asserted here: a failing ASSERT leaves the test body at once,
    // and both processes must be killed and waited for even when the wait times out.
    const bool bothDone = test::runUntil([&] { return readAll(marksPath).count("CRASH_REPORT_INIT_END") == 2; }, 60000);
    main.kill();
    extra.kill();
    main.waitForFinished();
    extra.waitForFinished();
    ASSERT_TRUE(bothDone) << readAll(marksPath).toStdString();

    const QString marks = readAll(marksPath);
    // Every marks line names its process; the extra instance's prefix holds its own pid.
    const QRegularExpression line(QStringLiteral("^\\[[0-9T:.-]+\\] \\[vontu pid=(\\d+)\\] (.*)$"));
    QMap<QString, QStringList> byPid;
    // Lines of the two processes may interleave, so they are grouped by pid, which keeps the order
    // within a process: "[...] [vontu pid=41] MAIN_ENTER" appends "MAIN_ENTER" to byPid["41"].
    for (const QString& l : marks.split('\n', Qt::SkipEmptyParts)) {
        const auto m = line.match(l);
        ASSERT_TRUE(m.hasMatch()) << l.toStdString();
        byPid[m.captured(1)] << m.captured(2);
    }
    ASSERT_EQ(byPid.size(), 2);
    int extraInstances = 0;
    for (auto it = byPid.cbegin(); it != byPid.cend(); ++it) {
        const QStringList& m = it.value();
        // Guards the fixed positions read below. indexOf gives -1 for a missing mark, so the
        // comparisons with 4 also fail when the mark is absent.
        ASSERT_GE(m.size(), 5);
        EXPECT_EQ(m[0], "MAIN_ENTER");
        EXPECT_EQ(m.indexOf("BOOTSTRAP_BEGIN"), 4);
        EXPECT_GT(m.indexOf("RUN_APP_BEGIN | hasToken=false isDesktop=true"), 4);
        EXPECT_GT(m.indexOf("RUN_APP_END"), m.indexOf("RUN_APP_BEGIN | hasToken=false isDesktop=true"));
        // The key is the process's own pid, so pid 41 must show "vontu_41_" to count as the extra
        // instance; the other must show the main prefix. A count of 1 out of two processes proves
        // one of each.
        if (m[1] == "PREFERENCE_PREFIX_SET | vontu_" + it.key() + "_") {
            ++extraInstances;
        } else {
            EXPECT_EQ(m[1], "PREFERENCE_PREFIX_SET | vontu_main_");
        }
    }
    EXPECT_EQ(extraInstances, 1);

    // One daily start-up file with a session line per process, each closed by "ok run_app".
    const QStringList daily = QDir(home.filePath(".vontu/logs")).entryList({"startup-*.log"});
    ASSERT_EQ(daily.size(), 1);
    const QString events = readAll(home.filePath(".vontu/logs/") + daily[0]);
    EXPECT_EQ(events.count("[startup][session] start | pid="), 2);
    EXPECT_EQ(events.count("[startup][ok] run_app"), 2);
    EXPECT_EQ(events.count("[startup][stage] bootstrap.start"), 2);

    // The daily application log: UTC times ending in "Z".
    const QStringList appLogs = QDir(home.filePath("Documents/logs")).entryList({"im_*.log"});
    ASSERT_EQ(appLogs.size(), 1);
    const QStringList appLines = readAll(home.filePath("Documents/logs/") + appLogs[0]).split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(appLines.isEmpty());
    // The optional group allows three or six fraction digits: ".678Z" and ".678901Z" pass, ".67Z"
    // does not.
    const QRegularExpression utc(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}(\\d{3})?Z \\["));
    for (const QString& l : appLines) EXPECT_TRUE(utc.match(l).hasMatch()) << l.toStdString();
}

}  // namespace
}  // namespace vontu

#include "platform/preferences.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace vontu {
namespace {

class PreferencesTest : public ::testing::Test {
protected:
    test::TempHome home;
    Preferences& prefs = Preferences::instance();
    QString file = home.filePath(QStringLiteral("prefs.db"));

    void reopen(const QString& prefix) {
        test::runTask(prefs.flush());
        Preferences::resetForTests();
        ASSERT_TRUE(prefs.setPrefix(prefix));
        ASSERT_TRUE(prefs.open(file));
    }
};

// Every type comes back exactly as written after the store is reopened.
TEST_F(PreferencesTest, ValuesSurviveReopen) {
    reopen(QStringLiteral("vontu_main_"));
    EXPECT_TRUE(test::runTask(prefs.setString(QStringLiteral("s"), QStringLiteral("héllo 你好"))));
    EXPECT_TRUE(test::runTask(prefs.setBool(QStringLiteral("b"), false)));
    EXPECT_TRUE(test::runTask(prefs.setInt(QStringLiteral("i"), 9007199254740991LL)));
    EXPECT_TRUE(test::runTask(prefs.setDouble(QStringLiteral("d"), 1.25)));
    EXPECT_TRUE(test::runTask(prefs.setStringList(QStringLiteral("l"), {QStringLiteral("a"), QString()})));
    reopen(QStringLiteral("vontu_main_"));
    EXPECT_EQ(prefs.getString(QStringLiteral("s")), QStringLiteral("héllo 你好"));
    EXPECT_EQ(prefs.getBool(QStringLiteral("b")), false);
    EXPECT_EQ(prefs.getInt(QStringLiteral("i")), 9007199254740991LL);
    EXPECT_EQ(prefs.getDouble(QStringLiteral("d")), 1.25);
    EXPECT_EQ(prefs.getStringList(QStringLiteral("l")), (QStringList{QStringLiteral("a"), QString()}));
}

// A value of another type reads as absent instead of being converted.
TEST_F(PreferencesTest, WrongTypeReadsAsAbsent) {
    reopen(QStringLiteral("p_"));
    prefs.setString(QStringLiteral("k"), QStringLiteral("1"));
    EXPECT_FALSE(prefs.getInt(QStringLiteral("k")).has_value());
    EXPECT_FALSE(prefs.getBool(QStringLiteral("k")).has_value());
    prefs.setInt(QStringLiteral("n"), 3);
    EXPECT_EQ(prefs.getDouble(QStringLiteral("n")), 3.0);
}

// Instances with different prefixes never see or remove each other's keys, and a prefix with
// LIKE wildcards is matched literally.
TEST_F(PreferencesTest, PrefixesAreIsolated) {
    reopen(QStringLiteral("vontu_main_"));
    test::runTask(prefs.setString(QStringLiteral("k"), QStringLiteral("main")));
    reopen(QStringLiteral("vontu_4242_"));
    EXPECT_FALSE(prefs.containsKey(QStringLiteral("k")));
    test::runTask(prefs.setString(QStringLiteral("k"), QStringLiteral("extra")));
    EXPECT_TRUE(test::runTask(prefs.clear()));
    reopen(QStringLiteral("vontu_%_"));
    EXPECT_TRUE(prefs.keys().isEmpty());
    reopen(QStringLiteral("vontu_main_"));
    EXPECT_EQ(prefs.getString(QStringLiteral("k")), QStringLiteral("main"));
}

TEST_F(PreferencesTest, PrefixIsFixedOnceOpened) {
    reopen(QStringLiteral("a_"));
    EXPECT_FALSE(prefs.setPrefix(QStringLiteral("b_")));
    EXPECT_EQ(prefs.prefix(), QStringLiteral("a_"));
}

TEST_F(PreferencesTest, RemoveDeletesFromFile) {
    reopen(QStringLiteral("p_"));
    test::runTask(prefs.setString(QStringLiteral("gone"), QStringLiteral("x")));
    test::runTask(prefs.remove(QStringLiteral("gone")));
    EXPECT_FALSE(prefs.containsKey(QStringLiteral("gone")));
    reopen(QStringLiteral("p_"));
    EXPECT_FALSE(prefs.containsKey(QStringLiteral("gone")));
}

// A write is visible to readers at once, before it reaches the file.
TEST_F(PreferencesTest, WriteIsVisibleBeforeItCompletes) {
    reopen(QStringLiteral("p_"));
    auto pending = prefs.setString(QStringLiteral("fast"), QStringLiteral("now"));
    EXPECT_EQ(prefs.getString(QStringLiteral("fast")), QStringLiteral("now"));
    EXPECT_TRUE(test::runTask(std::move(pending)));
}

// A file that cannot be created (its folder is a regular file) leaves the store in memory: the
// value is still read back, and the write says it never reached the file.
TEST_F(PreferencesTest, UncreatableFileKeepsValuesInMemoryAndFailsWrites) {
    QFile blocker(home.filePath(QStringLiteral("not_a_folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    test::runTask(prefs.flush());
    Preferences::resetForTests();
    ASSERT_TRUE(prefs.setPrefix(QStringLiteral("p_")));
    prefs.open(home.filePath(QStringLiteral("not_a_folder/prefs.db")));
    EXPECT_FALSE(test::runTask(prefs.setString(QStringLiteral("k"), QStringLiteral("v"))));
    EXPECT_FALSE(test::runTask(prefs.setString(QStringLiteral("k2"), QStringLiteral("v2"))));
    EXPECT_EQ(prefs.getString(QStringLiteral("k")), QStringLiteral("v"));
}

// Two processes writing the same file at the same time, each under its own prefix, lose nothing.
TEST_F(PreferencesTest, ConcurrentProcessesDoNotClobberEachOther) {
    const QString helper = QCoreApplication::applicationDirPath() + QStringLiteral("/prefs_writer");
    QProcess a, b;
    a.start(helper, {file, QStringLiteral("inst_a_"), QStringLiteral("200")});
    b.start(helper, {file, QStringLiteral("inst_b_"), QStringLiteral("200")});
    ASSERT_TRUE(a.waitForFinished(60000));
    ASSERT_TRUE(b.waitForFinished(60000));
    EXPECT_EQ(a.exitCode(), 0) << a.readAllStandardError().toStdString();
    EXPECT_EQ(b.exitCode(), 0) << b.readAllStandardError().toStdString();
    for (const QString& prefix : {QStringLiteral("inst_a_"), QStringLiteral("inst_b_")}) {
        reopen(prefix);
        EXPECT_EQ(prefs.keys().size(), 200) << prefix.toStdString();
        EXPECT_EQ(prefs.getInt(QStringLiteral("key199")), 199);
    }
}

}  // namespace
}  // namespace vontu

#include "platform/standard_folders.h"

#include "support/print_qt.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace vontu {
namespace {

class StandardFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        StandardFolders::resetForTests();
        StandardFolders::setLogHook([this](const QString& line) { log << line; });
        QDir().mkpath(QDir::tempPath());
        wanted = QDir(QDir::tempPath()).filePath(QStringLiteral("vontu-%1").arg(::getuid()));
    }
    void TearDown() override { StandardFolders::resetForTests(); }

    static unsigned modeOf(const QString& path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    test::TempHome home;
    QString wanted;
    QStringList log;
};

// The first use makes <temp>/vontu-<uid> with mode 0700 and keeps using it, without a word.
TEST_F(StandardFoldersTest, MakesItsOwnPrivateFolder) {
    EXPECT_EQ(StandardFolders::temporary(), wanted);
    EXPECT_EQ(modeOf(wanted), 0700u);
    EXPECT_EQ(StandardFolders::temporary(), wanted);
    const QString sub = StandardFolders::privateSubfolder(QStringLiteral("vontu_media_decrypted"));
    EXPECT_EQ(sub, QDir(wanted).filePath(QStringLiteral("vontu_media_decrypted")));
    EXPECT_EQ(modeOf(sub), 0700u);
    EXPECT_TRUE(StandardFolders::privateSubfolder(QStringLiteral("../x")).isEmpty());
    EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
}

// A folder of that name that another local user could have planted or could read — a link to
// elsewhere, a folder open to others — is never used: a fresh private folder is made instead and
// the reason logged. What the link points at is left alone.
TEST_F(StandardFoldersTest, RefusesPlantedFolders) {
    const QString elsewhere = home.filePath(QStringLiteral("attacker"));
    QDir().mkpath(elsewhere);
    ::chmod(QFile::encodeName(elsewhere).constData(), 0700);
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"symlink to a private folder", [&] { QFile::link(elsewhere, wanted); }},
        {"folder open to others", [&] { QDir().mkdir(wanted); ::chmod(QFile::encodeName(wanted).constData(), 0755); }},
        {"plain file", [&] { QFile f(wanted); f.open(QIODevice::WriteOnly); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandardFolders::resetForTests();
        log.clear();
        StandardFolders::setLogHook([this](const QString& line) { log << line; });
        c.plant();
        const QString chosen = StandardFolders::temporary();
        EXPECT_NE(chosen, wanted);
        EXPECT_TRUE(chosen.startsWith(wanted + QLatin1Char('-'))) << chosen.toStdString();
        EXPECT_TRUE(StandardFolders::isPrivateFolder(chosen));
        ASSERT_EQ(log.size(), 1);
        EXPECT_TRUE(log.front().startsWith(QStringLiteral("[StandardFolders] ") + wanted));
        const QString sub = StandardFolders::privateSubfolder(QStringLiteral("vontu_media_decrypted"));
        EXPECT_TRUE(sub.startsWith(chosen));
        EXPECT_TRUE(QDir(elsewhere).isEmpty());
        QFileInfo planted(wanted);
        if (planted.isSymLink() || planted.isFile()) {
            QFile::remove(wanted);
        } else {
            QDir().rmdir(wanted);
        }
    }
}

// The other folders are the desktop's own.
TEST_F(StandardFoldersTest, DesktopFolders) {
    for (const QString& folder : {StandardFolders::documents(), StandardFolders::downloads(),
                                  StandardFolders::applicationSupport(), StandardFolders::pictures(),
                                  StandardFolders::videos()})
        EXPECT_TRUE(folder.startsWith(home.path())) << folder.toStdString();
}

}  // namespace
}  // namespace vontu

/*
 * Checks which media addresses may be opened, by passing a table of them to checkedMediaSource and
 * comparing the result with the expected verdict and kind. The fixture supplies a temporary home
 * and resets StandardFolders around the test; real files and one symbolic link are created first,
 * because some verdicts depend on what is on disk. Each row pairs an address with the flag that
 * marks it as the user's own pending file, and several addresses appear with both flag values to
 * show what the flag alone changes.
 */
#include "media/media_source_gate.h"
#include "platform/standard_folders.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace vontu {
namespace {

// The home member is built before SetUp and destroyed after TearDown, so both resets run while the
// temporary home exists.
struct GateFixture : ::testing::Test {
    void SetUp() override { StandardFolders::resetForTests(); }
    void TearDown() override { StandardFolders::resetForTests(); }
    // Creates the parent folders and a one-byte file, then returns the canonical path, which Qt
    // gives as empty for a file that does not exist; the file must therefore be created first. A
    // function that returns a value cannot use ASSERT_TRUE, hence the EXPECT_TRUE.
    static QString writeFile(const QString& path) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        return QFileInfo(path).canonicalFilePath();
    }
    test::TempHome home;
};

// Addresses a received message names never reach a player or reader unless they are web
// addresses or the program's own files: the player would otherwise read local files and run its
// own source types and helper programs.
TEST_F(GateFixture, OnlyWebAddressesOwnPendingFilesAndProgramFilesPass) {
    const QString cacheFile = writeFile(QDir(StandardFolders::temporary()).filePath("vontu_media_decrypted/m1.mp4"));
    const QString picked = writeFile(home.filePath("Videos/picked.mp4"));
    // The link lies in the same folder as the accepted cache file, so only following it to its
    // target tells the two apart. That folder exists because writeFile made it above.
    const QString link = QDir(StandardFolders::temporary()).filePath("vontu_media_decrypted/evil.mp4");
    ASSERT_TRUE(QFile::link("/etc/passwd", link));

    struct Case {
        QString address;
        bool ownPending;
        bool passes;
        MediaSource::Kind kind;
    } cases[] = {
        {"https://oss.example.com/v.mp4", false, true, MediaSource::Kind::network},
        {"http://127.0.0.1:8080/oss/v.mp4?x=1", false, true, MediaSource::Kind::network},
        {"HTTPS://oss.example.com/v.mp4", false, true, MediaSource::Kind::network},
        {"/etc/passwd", false, false, {}},
        {"/etc/passwd", true, true, MediaSource::Kind::localFile},  // the user's own pick
        {"file:///etc/passwd", false, false, {}},
        {"file:///etc/passwd", true, false, {}},
        {"lavfi://testsrc", false, false, {}},
        {"ytdl://some-video", false, false, {}},
        {"edl://%10%/etc/passwd", false, false, {}},
        {"av://v4l2:/dev/video0", false, false, {}},
        {"http://", false, false, {}},
        {"relative/path.mp4", true, false, {}},
        {"", false, false, {}},
        {picked, false, false, {}},
        {picked, true, true, MediaSource::Kind::localFile},
        {cacheFile, false, true, MediaSource::Kind::localFile},
        {link, false, false, {}},  // a link out of the program's folders
        {home.filePath("Videos/missing.mp4"), true, false, {}},
    };
    for (const Case& c : cases) {
        const auto source = checkedMediaSource(c.address, c.ownPending);
        EXPECT_EQ(source.has_value(), c.passes) << c.address.toStdString() << " own=" << c.ownPending;
        // Guards the dereference of an empty optional, and skips the kind for rows that expect a
        // refusal, where it is only a filler.
        if (source && c.passes) {
            EXPECT_EQ(source->kind, c.kind) << c.address.toStdString();
        }
    }
}

}  // namespace
}  // namespace vontu

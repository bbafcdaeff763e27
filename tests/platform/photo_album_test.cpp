#include "platform/photo_album.h"

#include "support/run_task.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace vontu {
namespace {

using test::runTask;

QString writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
    return path;
}

// A minimal PNG signature is enough for the content check.
const QByteArray kPng = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(64, '\0');

// Pictures land in the album under their own name, a taken name gets a number, and nothing is
// overwritten.
TEST(PhotoAlbum, SavesPicturesWithoutOverwriting) {
    test::TempHome home;
    EXPECT_TRUE(runTask(PhotoAlbum::checkAccess()));
    const QString source = writeFile(home.filePath("tmp/avatar_1.jpg"), kPng);
    const PhotoAlbumResult first = runTask(PhotoAlbum::saveImageFile(source));
    ASSERT_TRUE(first.ok()) << first.error->message.toStdString();
    EXPECT_EQ(QFileInfo(first.savedPath).fileName(), "avatar_1.jpg");
    EXPECT_EQ(QFileInfo(first.savedPath).absolutePath(), QFileInfo(PhotoAlbum::folder()).absoluteFilePath());
    const PhotoAlbumResult second = runTask(PhotoAlbum::saveImageFile(source));
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(QFileInfo(second.savedPath).fileName(), "avatar_1 (1).jpg");
    QFile copy(second.savedPath);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), kPng);
    EXPECT_TRUE(QFile::exists(source));  // the album copies; the caller decides about the source
}

// Each way a save fails has its kind and a message for the user.
TEST(PhotoAlbum, FailuresAreTyped) {
    test::TempHome home;
    const QString text = writeFile(home.filePath("tmp/notes.jpg"), "plain text, not a picture");
    const QString picture = writeFile(home.filePath("tmp/p.png"), kPng);
    struct Case {
        const char* name;
        QString path;
        bool blockAlbum;
        PhotoAlbumErrorKind kind;
    };
    const Case cases[] = {
        {"missing file", home.filePath("tmp/none.png"), false, PhotoAlbumErrorKind::unexpected},
        {"not a picture", text, false, PhotoAlbumErrorKind::unsupportedFormat},
        {"album cannot be written", picture, true, PhotoAlbumErrorKind::accessDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.blockAlbum) {
            QDir().mkpath(QFileInfo(PhotoAlbum::folder()).absolutePath());
            QDir(PhotoAlbum::folder()).removeRecursively();
            writeFile(PhotoAlbum::folder(), "a file where the folder should be");
            EXPECT_FALSE(runTask(PhotoAlbum::checkAccess()));
        }
        const PhotoAlbumResult r = runTask(PhotoAlbum::saveImageFile(c.path));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error->kind, c.kind);
        EXPECT_FALSE(r.error->message.isEmpty());
        EXPECT_TRUE(r.savedPath.isEmpty());
    }
}

// Videos go to the videos folder under their own name, and again as " (1)"; picture bytes get the
// extension of what they really are, whatever name they came with; a name with folders in it
// stays inside the album.
TEST(PhotoAlbum, VideosAndPictureBytesLandUnderTheirNames) {
    test::TempHome home;
    // An MP4 box header is what the type database recognises.
    const QByteArray mp4 = QByteArray("\0\0\0\x18" "ftypisom", 12) + QByteArray(64, '\x01');
    const QString video = writeFile(home.filePath("tmp/m42.mp4"), mp4);
    const PhotoAlbumResult first = runTask(PhotoAlbum::saveVideoFile(video));
    ASSERT_TRUE(first.ok()) << first.error->message.toStdString();
    EXPECT_EQ(QFileInfo(first.savedPath).absolutePath(), QFileInfo(PhotoAlbum::videoFolder()).absoluteFilePath());
    EXPECT_EQ(QFileInfo(first.savedPath).fileName(), "m42.mp4");
    EXPECT_EQ(QFileInfo(runTask(PhotoAlbum::saveVideoFile(video)).savedPath).fileName(), "m42 (1).mp4");

    struct Case {
        QString name;
        QString saved;
    } cases[] = {{"image_1700000000000", "image_1700000000000.png"}, {"../../escape", "escape.png"}};
    for (const Case& c : cases) {
        const PhotoAlbumResult r = runTask(PhotoAlbum::saveImageBytes(kPng, c.name));
        ASSERT_TRUE(r.ok()) << c.name.toStdString();
        EXPECT_EQ(QFileInfo(r.savedPath).fileName(), c.saved);
        EXPECT_EQ(QFileInfo(r.savedPath).absolutePath(), QFileInfo(PhotoAlbum::imageFolder()).absoluteFilePath());
    }
    // A picture is no video, and text is neither.
    EXPECT_EQ(runTask(PhotoAlbum::saveVideoFile(writeFile(home.filePath("tmp/p.mp4"), kPng))).error->kind,
              PhotoAlbumErrorKind::unsupportedFormat);
    EXPECT_EQ(runTask(PhotoAlbum::saveImageBytes("just text", "x")).error->kind, PhotoAlbumErrorKind::unsupportedFormat);
}

// System errors are typed as the savers report them, with the system's reason in the text.
TEST(PhotoAlbum, SystemErrorsAreTyped) {
    struct Case {
        int error;
        PhotoAlbumErrorKind kind;
        const char* prefix;
    } cases[] = {
        {EACCES, PhotoAlbumErrorKind::accessDenied, "无法写入相册"},
        {EPERM, PhotoAlbumErrorKind::accessDenied, "无法写入相册"},
        {EROFS, PhotoAlbumErrorKind::accessDenied, "无法写入相册"},
        {ENOSPC, PhotoAlbumErrorKind::notEnoughSpace, "存储空间不足"},
        {EDQUOT, PhotoAlbumErrorKind::notEnoughSpace, "存储空间不足"},
        {EIO, PhotoAlbumErrorKind::unexpected, ""},
    };
    for (const Case& c : cases) {
        const PhotoAlbumResult r = photoAlbumFailureOf(c.error);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error->kind, c.kind) << c.error;
        EXPECT_TRUE(r.error->message.startsWith(QString::fromUtf8(c.prefix))) << r.error->message.toStdString();
        EXPECT_TRUE(r.error->message.contains(QString::fromLocal8Bit(std::strerror(c.error))));
    }
}

// A folder the user may not write is access denied, with the system's reason in the text, and
// leaves nothing behind.
TEST(PhotoAlbum, AReadOnlyFolderIsAccessDenied) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    test::TempHome home;
    const QString picture = writeFile(home.filePath("tmp/p.png"), kPng);
    QDir().mkpath(PhotoAlbum::imageFolder());
    QFile::setPermissions(PhotoAlbum::imageFolder(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    EXPECT_FALSE(runTask(PhotoAlbum::checkAccess()));
    const PhotoAlbumResult r = runTask(PhotoAlbum::saveImageFile(picture));
    QFile::setPermissions(PhotoAlbum::imageFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error->kind, PhotoAlbumErrorKind::accessDenied);
    EXPECT_TRUE(r.error->message.startsWith(QStringLiteral("无法写入相册")));
    EXPECT_TRUE(QDir(PhotoAlbum::imageFolder()).isEmpty());
}

}  // namespace
}  // namespace vontu

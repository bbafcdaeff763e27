#include "platform/photo_album.h"

#include "support/run_task.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vontu

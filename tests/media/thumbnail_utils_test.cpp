/*
 * Runs ThumbnailUtils over real files and checks the sizes, bytes and failure results it gives
 * back. Pictures are drawn with QImage or ImageMagick's convert into a temporary home that each
 * test makes for itself, while videos come from a fixture folder fixed at build time. Asynchronous
 * calls pass through runTask, so their results can be asserted in plain sequence. Thumbnails are
 * judged by decoding them again and comparing sizes, not by comparing encoded bytes.
 */
#include "media/thumbnail_utils.h"

#include "support/print_qt.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runTask;

const QString kFixtures = QStringLiteral(VONTU_MEDIA_FIXTURES);

QSize jpegSize(const QByteArray& bytes) {
    // Bytes that cannot be decoded give a null image, whose size is 0 x 0, so a broken thumbnail
    // fails the size comparison.
    return QImage::fromData(bytes, "JPEG").size();
}

// Thumbnails keep the longest side at 512 without enlarging, and the result reports the source's
// size; a file that is no picture gives the neutral result.
TEST(ThumbnailUtilsTest, PictureSizes) {
    test::TempHome home;
    struct Case {
        QSize source;
        QSize thumbnail;
    };
    // 4000 x 3000 shrinks by 512/4000 = 0.128, so 3000 becomes 384; 1000 x 2000 shrinks by
    // 512/2000 = 0.256, so 1000 becomes 256. The other two already fit and keep their size.
    for (const Case& c : {Case{{4000, 3000}, {512, 384}}, Case{{300, 200}, {300, 200}}, Case{{1000, 2000}, {256, 512}},
                          Case{{512, 512}, {512, 512}}}) {
        SCOPED_TRACE(QString("%1x%2").arg(c.source.width()).arg(c.source.height()).toStdString());
        QImage image(c.source, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        // The widths differ between cases, so no case overwrites another's file.
        const QString path = home.filePath(QString("p%1.png").arg(c.source.width()));
        ASSERT_TRUE(image.save(path));
        const ThumbnailResult r = runTask(ThumbnailUtils::processImage(path));
        EXPECT_EQ(r.width, c.source.width());
        EXPECT_EQ(r.height, c.source.height());
        ASSERT_TRUE(r.bytes);
        EXPECT_EQ(jpegSize(*r.bytes), c.thumbnail);
        const auto compressed = runTask(ThumbnailUtils::generateImageThumbnail(path));
        ASSERT_TRUE(compressed);
        EXPECT_EQ(jpegSize(*compressed), c.thumbnail);
        EXPECT_EQ(runTask(ThumbnailUtils::getImageDimensions(path)), QSizeF(c.source));
    }

    // The name says PNG but the content is text, so the extension alone must not make it count as
    // a picture.
    const QString text = home.filePath("notes.png");
    QFile f(text);
    f.open(QIODevice::WriteOnly);
    f.write("not a picture at all");
    f.close();
    const ThumbnailResult none = runTask(ThumbnailUtils::processImage(text));
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(none.height, 0);
    EXPECT_FALSE(none.bytes);
    EXPECT_FALSE(runTask(ThumbnailUtils::generateImageThumbnail(text)));
    EXPECT_EQ(runTask(ThumbnailUtils::getImageDimensions(text)), QSizeF(0, 0));
    EXPECT_FALSE(ThumbnailUtils::readThumbnailBytes(QString()));
    EXPECT_FALSE(ThumbnailUtils::readThumbnailBytes(home.filePath("none.jpg")));
    // Reading bytes involves no decoding: even this text comes back unchanged, and only an empty
    // path or a missing file gives nothing.
    EXPECT_EQ(ThumbnailUtils::readThumbnailBytes(text).value_or(""), "not a picture at all");
}

// A picture larger than the reader's default allocation limit (256 MB: here 8200 x 8200 true
// colour, 269 MB decoded) still decodes: the send limit is the file's size, not its pixels.
TEST(ThumbnailUtilsTest, LargePictureDecodes) {
    test::TempHome home;
    const QString path = home.filePath("large.png");
    // Colour type 2 forces RGB; a single-colour picture could otherwise be written with a palette
    // and decode to far less than the limit.
    ASSERT_EQ(QProcess::execute("convert", {"-size", "8200x8200", "xc:#3366cc", "-define", "png:color-type=2", path}), 0);
    const ThumbnailResult r = runTask(ThumbnailUtils::processImage(path), 120000);
    EXPECT_EQ(r.width, 8200);
    ASSERT_TRUE(r.bytes);
    EXPECT_EQ(jpegSize(*r.bytes), QSize(512, 512));
}

// The first frame of a video, turned upright: a phone's portrait video stays portrait.
TEST(ThumbnailUtilsTest, VideoThumbnails) {
    test::TempHome home;
    struct Case {
        const char* file;
        QSize size;
    };
    for (const Case& c : {Case{"landscape_320x240.mp4", {320, 240}}, Case{"rotated_320x240.mp4", {240, 320}}}) {
        SCOPED_TRACE(c.file);
        const QString out = home.filePath(QString(c.file) + ".jpg");
        ASSERT_TRUE(runTask(ThumbnailUtils::generateVideoThumbnail(out, kFixtures + "/" + c.file)));
        EXPECT_EQ(QImageReader(out).size(), c.size);
    }
    const QString notVideo = home.filePath("clip.mp4");
    QFile f(notVideo);
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray(4096, 'x'));
    f.close();
    EXPECT_FALSE(runTask(ThumbnailUtils::generateVideoThumbnail(home.filePath("x.jpg"), notVideo)));
    // A failed run must leave no file at the output path.
    EXPECT_FALSE(QFile::exists(home.filePath("x.jpg")));
}

}  // namespace
}  // namespace vontu

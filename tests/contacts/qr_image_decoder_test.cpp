// Recognition of codes in picture files: every kind of failure gives nothing instead of a crash
// or an unbounded allocation, and addresses go through the fetcher.

#include "contacts/qr_image_decoder.h"
#include "support/qr_pictures.h"
#include "support/run_task.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runTask;

class QrImageDecoderTest : public ::testing::Test {
protected:
    QString save(const QImage& image, const QString& name, const char* format = nullptr) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path, format)) << name.toStdString();
        return path;
    }
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QTemporaryDir dir;
};

// No code, no file, a file that is no picture, and a picture far beyond the allocation limit
// all end in nothing.
TEST_F(QrImageDecoderTest, FailuresGiveNothing) {
    QImage blank(400, 400, QImage::Format_RGB32);
    blank.fill(Qt::white);
    // 30000 × 30000 pixels: 900 MB or more once decoded, about a megabyte as a file.
    const QString hugePath = dir.filePath("huge.png");
    ASSERT_TRUE(test::writeHugeGreyPng(hugePath, 30000, 30000));
    const QString paths[] = {
        save(blank, "blank.png"),
        dir.filePath("missing.png"),
        write("corrupt.png", QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(4096, '\x5a')),
        write("text.jpg", "not a picture"),
        hugePath,
    };
    for (const QString& path : paths)
        EXPECT_EQ(runTask(QrImageDecoder::decodeFile(path), 60000), std::nullopt) << path.toStdString();
}

// An address is decoded from the file the fetcher hands back; no fetcher or no file gives
// nothing.
TEST_F(QrImageDecoderTest, AddressesGoThroughTheFetcher) {
    const QString picture = save(test::qrPicture("fetched"), "fetched.png");
    QStringList asked;
    QrImageDecoder::setFileFetcher([&asked, picture](QString url) -> QCoro::Task<std::optional<QString>> {
        asked.append(url);
        if (url.endsWith("missing")) co_return std::nullopt;
        co_return picture;
    });
    EXPECT_EQ(runTask(QrImageDecoder::decodeUrl("http://127.0.0.1:9/a.png")), std::optional<QString>("fetched"));
    EXPECT_EQ(runTask(QrImageDecoder::decodeUrl("http://127.0.0.1:9/missing")), std::nullopt);
    EXPECT_EQ(asked, (QStringList{"http://127.0.0.1:9/a.png", "http://127.0.0.1:9/missing"}));
    QrImageDecoder::setFileFetcher({});
    EXPECT_EQ(runTask(QrImageDecoder::decodeUrl("http://127.0.0.1:9/a.png")), std::nullopt);
}

}  // namespace
}  // namespace vontu

#include "media/picture_cache.h"

#include "support/dev_server_fixture.h"
#include "support/picture_objects.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <QtEndian>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::requestCount;
using test::runTask;

// A PNG whose header announces a picture of 50000 × 50000 pixels (10 GB decoded) around a few
// bytes of data: decoding it must be refused, not attempted.
QByteArray decompressionBomb() {
    const auto crc32 = [](const QByteArray& data) {
        quint32 crc = 0xFFFFFFFFu;
        for (const char ch : data) {
            crc ^= static_cast<quint8>(ch);
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        return crc ^ 0xFFFFFFFFu;
    };
    const auto chunk = [&crc32](const QByteArray& type, const QByteArray& data) {
        QByteArray out(4, '\0');
        qToBigEndian<quint32>(static_cast<quint32>(data.size()), out.data());
        const QByteArray body = type + data;
        QByteArray crc(4, '\0');
        qToBigEndian<quint32>(crc32(body), crc.data());
        return out + body + crc;
    };
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(50000, header.data());
    qToBigEndian<quint32>(50000, header.data() + 4);
    header[8] = 8;  // bit depth
    header[9] = 2;  // truecolour
    const QByteArray compressed = qCompress(QByteArray(64, '\0')).mid(4);  // zlib stream without Qt's length
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", compressed) + chunk("IEND", {});
}

class PictureCacheTest : public ::testing::Test {
protected:
    PictureCacheTest() : cache({QStringLiteral("testPictures"), 30LL * 24 * 60 * 60 * 1000, 200, 10, 256 * 1024}) {}

    static QCoro::Task<QList<std::optional<QImage>>> together(PictureCache& cache, QString url, int count) {
        std::vector<QCoro::Task<std::optional<QImage>>> tasks;
        for (int i = 0; i < count; ++i) tasks.push_back(cache.image(url));
        QList<std::optional<QImage>> results;
        for (auto& task : tasks) results.append(co_await std::move(task));
        co_return results;
    }

    test::TempHome home;
    test::DevServerFixture server;
    PictureCache cache;
};

// A picture is downloaded once: asked again it comes from memory, and once memory is cleared from
// the disk.
TEST_F(PictureCacheTest, DownloadedOnceThenFromMemoryAndDisk) {
    const QString url = test::putObject(server, "avatars/a.png", test::encodedPicture({6, 4}, Qt::red));
    const std::optional<QImage> first = runTask(cache.image(url));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size(), QSize(6, 4));
    EXPECT_EQ(first->pixelColor(0, 0), QColor(Qt::red));
    EXPECT_TRUE(runTask(cache.image(url)).has_value());
    cache.clearMemory();
    const std::optional<QImage> fromDisk = runTask(cache.image(url));
    ASSERT_TRUE(fromDisk.has_value());
    EXPECT_EQ(fromDisk->size(), QSize(6, 4));
    EXPECT_EQ(requestCount(server, "/oss/avatars/a.png"), 1);
}

// Views that ask for one picture at the same time share one download.
TEST_F(PictureCacheTest, ConcurrentAsksFetchOnce) {
    const QString url = test::putObject(server, "avatars/slow.jpg", test::encodedPicture({8, 8}, Qt::blue, "JPEG"), "image/jpeg");
    server.addFault({{"path", "/oss/avatars/slow.jpg"}, {"delayMs", 300}});
    const auto results = runTask(together(cache, url, 5));
    for (const auto& result : results) {
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->size(), QSize(8, 8));
    }
    EXPECT_EQ(requestCount(server, "/oss/avatars/slow.jpg"), 1);
}

// Evicting drops the picture from memory and disk, so a changed picture at the same address is
// fetched again.
TEST_F(PictureCacheTest, EvictFetchesAgain) {
    const QString url = test::putObject(server, "avatars/me.png", test::encodedPicture({4, 4}, Qt::red));
    ASSERT_TRUE(runTask(cache.image(url)).has_value());
    cache.evict(url);
    EXPECT_FALSE(cache.files().cachedFile(url).has_value());
    EXPECT_TRUE(runTask(cache.image(url)).has_value());
    EXPECT_EQ(requestCount(server, "/oss/avatars/me.png"), 2);
}

// Every failure is nullopt; a body that does not decode is not kept, so the next ask tries again.
TEST_F(PictureCacheTest, Failures) {
    const QString text = test::putObject(server, "avatars/text.png", "this is not a picture");
    const QString bomb = test::putObject(server, "avatars/bomb.png", decompressionBomb());
    const QString big = test::putObject(server, "avatars/big.png", QByteArray(300 * 1024, 'x'));
    struct Case {
        const char* name;
        QString url;
    };
    const Case cases[] = {
        {"missing picture", server.url("/oss/avatars/none.png")},
        {"undecodable body", text},
        {"picture too large to decode", bomb},
        {"file over the size limit", big},
        {"local path", "/tmp/a.png"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(runTask(cache.image(c.url)).has_value());
        EXPECT_FALSE(cache.files().cachedFile(c.url).has_value());
    }
    EXPECT_FALSE(runTask(cache.image(text)).has_value());
    EXPECT_EQ(requestCount(server, "/oss/avatars/text.png"), 2);
}

// The placeholder-picture service of the test server gives the contacts pages a real picture.
TEST_F(PictureCacheTest, PlaceholderPictureOfTheTestServer) {
    const std::optional<QImage> picture = runTask(cache.image(server.url("/seed/10001/200")));
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->size(), QSize(200, 200));
}

}  // namespace
}  // namespace vontu

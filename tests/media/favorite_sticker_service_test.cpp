/*
 * Runs the favourite sticker service against a test HTTP server and a local database, checking the
 * requests sent, the rows kept and the files written. The fixture signs a session in and lends its
 * database to the service, a singleton that outlives every test, so TearDown has to take it back.
 * Tests seed the server or give it faults, drive one service task at a time to its end with
 * runTask, then read the rows straight from the database. A picked file goes through
 * prepareStickerFile first, and the path that gives is what uploadFavoriteSticker takes.
 */
#include "media/favorite_sticker_service.h"

#include "media/network_file_cache.h"
#include "platform/standard_folders.h"
#include "store/local_database.h"
#include "support/dev_server_fixture.h"
#include "support/picture_objects.h"
#include "support/print_qt.h"
#include "support/run_task.h"
#include "support/signed_in_api.h"
#include "support/temp_home.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QPainter>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <algorithm>

namespace vontu {
namespace {

using test::runTask;

// A file that cannot be opened gives the same empty array as an empty one.
QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class StickerServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        StandardFolders::resetForTests();
        session = std::make_unique<test::SignedInApi>(server, test::SignedInApi::Options{.storeFolder = home.filePath("store")});
        store = session->store();
        FavoriteStickerService::instance().setDatabase(store);
    }
    void TearDown() override {
        // The service lets go of the store before the session it came from is reset; in the other
        // order the singleton could be left with a dangling pointer.
        FavoriteStickerService::instance().setDatabase(nullptr);
        session.reset();
        StandardFolders::resetForTests();
    }
    FavoriteStickerService& service() { return FavoriteStickerService::instance(); }
    // Goes past the service, so the checks see what was really stored.
    QList<QVariantMap> rows() { return runTask(store->getFavoriteStickers()); }

    // Members are destroyed in reverse order, so the server and the home folder outlive the
    // session that uses them, even if TearDown had not reset it.
    test::TempHome home;
    test::DevServerFixture server;
    std::unique_ptr<test::SignedInApi> session;
    LocalDatabase* store = nullptr;
};

// 120 favourites on the server arrive as pages 0, 1 and 2 of 50, in the server's order.
TEST_F(StickerServiceTest, SyncPagesThroughTheServersList) {
    // 10001 is the user the session is signed in as (the upload test finds the same id in its
    // address); favourites seeded for another user would not show up in the sync.
    const auto seeded = test::httpRequest("POST", server.url("/__test/stickers/seed"),
                                          QJsonDocument(QJsonObject{{"userId", "10001"}, {"count", 120}}).toJson());
    ASSERT_EQ(seeded.status, 200);
    runTask(service().syncFavoriteStickers());
    const QList<QVariantMap> kept = rows();
    ASSERT_EQ(kept.size(), 120);
    // The numbers fall along the list, 120 for the first row and 1 for the last, so reading from
    // the highest down keeps the server's order.
    EXPECT_EQ(kept.first().value("sort_order").toLongLong(), 120);
    EXPECT_EQ(kept.last().value("sort_order").toLongLong(), 1);
    EXPECT_TRUE(kept.first().value("local_path").isNull());
    QStringList pages;
    for (const auto& r : server.recordedRequests()) {
        const QJsonObject o = r.toObject();
        // The method is checked too, because adding a favourite is a POST to this same path.
        if (o.value("path").toString() == "/api/v1/stickers" && o.value("method").toString() == "GET") {
            const QUrlQuery q(o.value("query").toString());
            pages << q.queryItemValue("page") + "/" + q.queryItemValue("limit");
        }
    }
    // Compared as a whole list: page 2 brings only the last 20, and a further request for page 3
    // would fail the test just as a missing page would.
    EXPECT_EQ(pages, (QStringList{"0/50", "1/50", "2/50"}));
}

// A received JPEG is favourited, cached under its own extension, and its row stored.
TEST_F(StickerServiceTest, AddFromReceivedPicture) {
    const QString url = test::putObject(server, "pics/cat.JPEG", test::encodedPicture({40, 40}, Qt::red, "JPEG"), "image/jpeg");
    const StickerAddResult added = runTask(service().addFavoriteStickerFromUrl(url));
    ASSERT_TRUE(added.row.has_value()) << added.error.toStdString();
    EXPECT_EQ(added.row->value("original_url").toString(), url);
    EXPECT_TRUE(QFileInfo(added.row->value("local_path").toString()).isFile());
    const std::optional<QString> cached = NetworkFileCache::defaultCache().cachedFile(url);
    ASSERT_TRUE(cached.has_value());
    // The address ends in .JPEG but the cached name in .jpg: the case is dropped and the two
    // spellings become one.
    EXPECT_TRUE(cached->endsWith(".jpg")) << cached->toStdString();
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows().first().value("id"), added.row->value("id"));
}

// Refusals give the server's message, or the fixed text when it sent none.
TEST_F(StickerServiceTest, AddRefusals) {
    const StickerAddResult refused = runTask(service().addFavoriteStickerFromUrl("ftp://example.com/a.png"));
    EXPECT_FALSE(refused.row);
    EXPECT_EQ(refused.error, "表情地址无效");
    // A 200 whose body says success is false and carries no message: the HTTP status alone does
    // not make an add succeed. The fault answers one request and is then used up.
    server.addFault({{"path", "/api/v1/stickers"}, {"method", "POST"}, {"status", 200}, {"body", QJsonObject{{"success", false}}}, {"times", 1}});
    const StickerAddResult bare = runTask(service().addFavoriteStickerFromUrl("https://example.com/a.png"));
    EXPECT_FALSE(bare.row);
    EXPECT_EQ(bare.error, "收藏失败");
    EXPECT_TRUE(rows().isEmpty());
}

// The row goes only once the server confirmed: offline it stays and the reason is returned.
TEST_F(StickerServiceTest, RemoveOnlyAfterTheServerConfirmed) {
    test::httpRequest("POST", server.url("/__test/stickers/seed"), QJsonDocument(QJsonObject{{"userId", "10001"}, {"count", 2}}).toJson());
    runTask(service().syncFavoriteStickers());
    const QString id = rows().first().value("id").toString();

    // Dropped connections all along, the client's retries included.
    server.addFault({{"path", "/api/v1/stickers/" + id}, {"drop", true}});
    const StickerRemoveResult offline = runTask(service().removeFavoriteSticker(id));
    // The drop has no "times" limit, so without this the last removal of the same id below would
    // fail as well.
    server.clearFaults();
    EXPECT_FALSE(offline.removed);
    EXPECT_FALSE(offline.error.isEmpty());
    EXPECT_EQ(rows().size(), 2);

    const StickerRemoveResult foreign = runTask(service().removeFavoriteSticker("stk_not_mine"));
    EXPECT_FALSE(foreign.removed);
    EXPECT_EQ(foreign.error, "表情不存在");

    const StickerRemoveResult done = runTask(service().removeFavoriteSticker(id));
    EXPECT_TRUE(done.removed);
    // One row left of two also shows that the refused id above took nothing with it.
    ASSERT_EQ(rows().size(), 1);
    EXPECT_NE(rows().first().value("id").toString(), id);
}

// A picture with a green centred square between red and blue margins (across a wide picture,
// down a tall one).
QImage framedSquare(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::green);
    const int side = std::min(size.width(), size.height());
    QPainter p(&image);
    if (size.width() > side) {
        p.fillRect(0, 0, (size.width() - side) / 2, size.height(), Qt::red);
        // For 1200 × 800 the side is 800: red fills columns 0 to 199, blue starts at (1200 + 800)
        // / 2 = 1000, and 800 green columns stay between. The width given runs past the picture
        // and the painter clips it.
        p.fillRect((size.width() + side) / 2, 0, size.width(), size.height(), Qt::blue);
    } else {
        p.fillRect(0, 0, size.width(), (size.height() - side) / 2, Qt::red);
        p.fillRect(0, (size.height() + side) / 2, size.width(), size.height(), Qt::blue);
    }
    return image;
}

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // At quality 95 a JPEG's flat colours stay close to pure, which the limits on the sampled
    // pixels rely on. PNG is lossless at any quality.
    image.save(&buffer, format, 95);
    return bytes;
}

// A decodable picture becomes its middle square at 300 × 300 PNG (a square of exactly 300 taken
// as it is, a small one scaled up); a GIF or WebP, told by its magic bytes alone, is kept byte
// for byte; each is named by the digest of what was written; what no decoder reads gives none.
TEST_F(StickerServiceTest, PreparesPickedPictures) {
    QImage exact(300, 300, QImage::Format_RGB32);
    // The colours change from pixel to pixel, so a rescale or a shift by one pixel would show,
    // where a flat picture would hide it. Coordinates reach 299 and a channel ends at 255, hence
    // the remainders.
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x) exact.setPixelColor(x, y, QColor(x % 256, y % 256, (x * y) % 256));
    QByteArray gif = test::encodedPicture({8, 8}, Qt::yellow, "GIF");
    // Where no GIF could be encoded, the signature with filler bytes will do, since such a file is
    // copied and not decoded.
    if (gif.isEmpty()) gif = QByteArray("GIF89a") + QByteArray(40, '\x01');
    // Only bytes 8 to 11 count: the rest need not be a WebP a decoder reads.
    const QByteArray webp = QByteArray("RIFF") + QByteArray(4, '\x10') + "WEBP" + QByteArray(20, '\x02');
    // Each kind sets how the result is checked: square by sampled pixels, copied by its bytes,
    // exact by the whole image, none by there being no path.
    enum class Kind { square, copied, exact, none };
    // named.png holds WebP bytes and must come out as .webp, so the content decides and not the
    // name. small.png is cut to 90 × 90 before it grows to 300.
    const struct {
        const char* name;
        QByteArray bytes;
        Kind kind;
        const char* extension;
    } cases[] = {
        {"wide.jpg", encoded(framedSquare({1200, 800}), "JPEG"), Kind::square, ".png"},
        {"tall.png", encoded(framedSquare({800, 1200}), "PNG"), Kind::square, ".png"},
        {"small.png", encoded(framedSquare({120, 90}), "PNG"), Kind::square, ".png"},
        {"exact.png", encoded(exact, "PNG"), Kind::exact, ".png"},
        {"anim.gif", gif, Kind::copied, ".gif"},
        {"named.png", webp, Kind::copied, ".webp"},
        {"junk.bin", "not a picture at all", Kind::none, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = home.filePath(QString::fromLatin1(c.name));
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();
        const std::optional<QString> prepared = runTask(service().prepareStickerFile(source));
        if (c.kind == Kind::none) {
            EXPECT_FALSE(prepared.has_value());
            continue;
        }
        ASSERT_TRUE(prepared.has_value());
        const QByteArray written = bytesOf(*prepared);
        EXPECT_TRUE(prepared->endsWith("/sticker_" + QCryptographicHash::hash(written, QCryptographicHash::Md5).toHex() + c.extension))
            << prepared->toStdString();
        if (c.kind == Kind::copied) {
            EXPECT_EQ(written, c.bytes);
            continue;
        }
        const QImage out = QImage::fromData(written, "PNG");
        ASSERT_EQ(out.size(), QSize(300, 300));
        if (c.kind == Kind::exact) {
            // Images of different formats never compare equal, and a decoded PNG need not come
            // back as RGB32, so it is converted first.
            EXPECT_EQ(out.convertToFormat(QImage::Format_RGB32), exact);
            continue;
        }
        // The margins are cut away: green right to the edges, across and down.
        for (const QPoint at : {QPoint(2, 150), QPoint(150, 150), QPoint(297, 150), QPoint(150, 2), QPoint(150, 297)}) {
            // Points 2 pixels from the edge tell a cut from a squeeze: with all 1200 columns
            // squeezed into 300, x = 2 would show source column 8 or so, well inside the 200 red
            // ones. The limits leave room for JPEG and scaling losses.
            const QColor color = out.pixelColor(at);
            EXPECT_GT(color.green(), 200) << at.x() << "," << at.y();
            EXPECT_LT(color.red(), 60) << at.x() << "," << at.y();
            EXPECT_LT(color.blue(), 60) << at.x() << "," << at.y();
        }
    }
}

// A prepared file goes up as a sticker, its address is favourited, and the picture is cached.
TEST_F(StickerServiceTest, UploadsAPreparedFile) {
    const QString source = home.filePath("pick.png");
    ASSERT_TRUE(QImage::fromData(test::encodedPicture({500, 500}, Qt::magenta)).save(source));
    const std::optional<QString> prepared = runTask(service().prepareStickerFile(source));
    ASSERT_TRUE(prepared.has_value());
    const StickerAddResult added = runTask(service().uploadFavoriteSticker(*prepared));
    ASSERT_TRUE(added.row.has_value()) << added.error.toStdString();
    const QString url = added.row->value("original_url").toString();
    EXPECT_TRUE(url.startsWith(server.url("/oss/stickers/10001/"))) << url.toStdString();
    // The local copy holds the prepared file's very bytes, not those of the 500 × 500 source.
    EXPECT_EQ(bytesOf(added.row->value("local_path").toString()), bytesOf(*prepared));
    EXPECT_EQ(rows().size(), 1);

    // The same bare refusal as in AddRefusals, but uploading has its own fixed text, so the two
    // ways of adding must not share one.
    server.addFault({{"path", "/api/v1/stickers"}, {"method", "POST"}, {"status", 200}, {"body", QJsonObject{{"success", false}}}, {"times", 1}});
    const StickerAddResult bare = runTask(service().uploadFavoriteSticker(*prepared));
    EXPECT_EQ(bare.error, "保存贴图失败");
}

// Only the path counts, so "?x=.gif" after a.png changes nothing. Without an extension, or with no
// address at all, the answer is .png.
TEST(StickerFileExtension, FromTheAddressPath) {
    const struct {
        QString url;
        QString ext;
    } cases[] = {
        {"https://x/a.JPEG?v=1", ".jpg"}, {"https://x/a.jpg", ".jpg"},   {"https://x/a.gif", ".gif"},
        {"https://x/a.webp", ".webp"},    {"https://x/noext", ".png"},   {"https://x/a.png?x=.gif", ".png"},
        {"", ".png"},
    };
    for (const auto& c : cases) EXPECT_EQ(FavoriteStickerService::stickerFileExtension(c.url), c.ext) << c.url.toStdString();
}

}  // namespace
}  // namespace vontu

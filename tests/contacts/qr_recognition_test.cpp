// Recognition up to the text, as the gallery and image viewers ask for it: which source each
// kind of item is read from, and the outcome the viewer turns into its toast.

#include "contacts/qr_image_decoder.h"
#include "contacts/qr_recognition.h"
#include "media/network_file_cache.h"
#include "support/dev_server_fixture.h"
#include "support/picture_objects.h"
#include "support/qr_pictures.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <QBuffer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runTask;
using Outcome = QrRecognition::Outcome;

class QrRecognitionTest : public ::testing::Test {
protected:
    void SetUp() override {
        picture = dir.filePath("code.png");
        ASSERT_TRUE(test::qrPicture("vontu://invite?=10002").save(picture));
        QrImageDecoder::setFileFetcher([this](QString url) -> QCoro::Task<std::optional<QString>> {
            fetched.append(url);
            co_return url.endsWith("/none") ? std::nullopt : std::optional<QString>(picture);
        });
        QrRecognition::setProxyTest([](const QString& address) { return address.contains("/media-proxy/"); });
    }
    void TearDown() override {
        QrImageDecoder::setFileFetcher({});
        QrRecognition::setProxyTest({});
        QrRecognition::setDecryptor({});
        QrRecognition::setTextHandler({});
    }
    QTemporaryDir dir;
    QString picture;
    QStringList fetched;
};

// Each kind of gallery item goes to its source; the outcome names what the viewer says.
TEST_F(QrRecognitionTest, GalleryItemsByKind) {
    QList<QPair<QVariantMap, QString>> decrypted;
    QrRecognition::setDecryptor([&](QVariantMap encrypted, QString extension) -> QCoro::Task<std::optional<QString>> {
        decrypted.append({encrypted, extension});
        co_return encrypted.value("mediaId") == "m-ok" ? std::optional<QString>(picture) : std::nullopt;
    });
    struct Case {
        QString address;
        bool video;
        QVariantMap encrypted;
        QString extension;
        Outcome outcome;
    } cases[] = {
        {"http://127.0.0.1:9/a.jpg", true, {}, "", Outcome::skipped},
        {"https://cdn.example/media-proxy/a.jpg", false, {}, "", Outcome::proxyRefused},
        {"http://127.0.0.1:9/a.jpg", false, {}, "", Outcome::text},
        {"http://127.0.0.1:9/none", false, {}, "", Outcome::noCode},
        {picture, false, {}, "", Outcome::text},
        {dir.filePath("missing.png"), false, {}, "", Outcome::noCode},
        {"http://127.0.0.1:9/enc", false, {{"mediaId", "m-ok"}}, "", Outcome::text},
        {"http://127.0.0.1:9/enc", false, {{"mediaId", "m-bad"}}, "png", Outcome::decryptFailed},
    };
    for (const Case& c : cases) {
        const QrRecognition::Result r =
            runTask(QrRecognition::recognizeGalleryItem(c.address, c.video, c.encrypted, c.extension));
        EXPECT_EQ(r.outcome, c.outcome) << c.address.toStdString();
        EXPECT_EQ(r.text, c.outcome == Outcome::text ? QStringLiteral("vontu://invite?=10002") : QString());
    }
    // Only the two plain web items were fetched; encrypted ones were decrypted at full size
    // with their extension, "jpg" when they name none.
    EXPECT_EQ(fetched, (QStringList{"http://127.0.0.1:9/a.jpg", "http://127.0.0.1:9/none"}));
    ASSERT_EQ(decrypted.size(), 2);
    EXPECT_EQ(decrypted[0].second, QStringLiteral("jpg"));
    EXPECT_EQ(decrypted[1].second, QStringLiteral("png"));

    QrRecognition::setDecryptor({});
    EXPECT_EQ(runTask(QrRecognition::recognizeGalleryItem("x", false, {{"mediaId", "m-ok"}}, "")).outcome, Outcome::decryptFailed);
}

// The image viewer always fetches by address, whatever the address looks like.
TEST_F(QrRecognitionTest, ImageViewerFetchesByAddress) {
    EXPECT_EQ(runTask(QrRecognition::recognizeImageUrl("https://cdn.example/media-proxy/b.jpg")).outcome, Outcome::text);
    EXPECT_EQ(runTask(QrRecognition::recognizeImageUrl("http://127.0.0.1:9/none")).outcome, Outcome::noCode);
    EXPECT_EQ(fetched.size(), 2);
    EXPECT_EQ(QrRecognition::messageFor(Outcome::noCode), QStringLiteral("未发现二维码或无法识别"));
    EXPECT_EQ(QrRecognition::messageFor(Outcome::proxyRefused), QStringLiteral("proxy 下载已禁用"));
    EXPECT_EQ(QrRecognition::messageFor(Outcome::decryptFailed), QStringLiteral("解密失败，无法识别"));
    EXPECT_TRUE(QrRecognition::messageFor(Outcome::text).isEmpty());
}

// A recognised text reaches the installed handler with its viewer; without one nothing happens.
TEST_F(QrRecognitionTest, TextsReachTheHandler) {
    runTask(QrRecognition::handleText(nullptr, "ignored"));
    QObject viewer;
    QList<QPair<QObject*, QString>> handled;
    QrRecognition::setTextHandler([&handled](QPointer<QObject> view, QString text) -> QCoro::Task<> {
        handled.append({view.data(), text});
        co_return;
    });
    runTask(QrRecognition::handleText(&viewer, "vontu://invite?=1"));
    ASSERT_EQ(handled.size(), 1);
    EXPECT_EQ(handled[0].first, &viewer);
    EXPECT_EQ(handled[0].second, QStringLiteral("vontu://invite?=1"));
}

}  // namespace
}  // namespace vontu

namespace vontu {
namespace {

// A plain web picture goes through the shared network-file cache: recognised twice, it is
// downloaded once, as the server's request log shows.
TEST(QrRecognitionByCache, SecondRecognitionComesFromTheCache) {
    test::TempHome home;
    test::DevServerFixture server;
    QBuffer bytes;
    bytes.open(QIODevice::WriteOnly);
    ASSERT_TRUE(test::qrPicture("https://vontu.example/invite?=10002").save(&bytes, "PNG"));
    const QString address = test::putObject(server, "qr/cached.png", bytes.data());
    QrImageDecoder::setFileFetcher([](QString url) { return NetworkFileCache::defaultCache().getFile(std::move(url)); });
    for (int i = 0; i < 2; ++i) {
        const QrRecognition::Result r = runTask(QrRecognition::recognizeGalleryItem(address, false, {}, ""));
        EXPECT_EQ(r.outcome, Outcome::text);
        EXPECT_EQ(r.text, QStringLiteral("https://vontu.example/invite?=10002"));
    }
    QrImageDecoder::setFileFetcher({});
    NetworkFileCache::defaultCache().removeFile(address);
    EXPECT_EQ(test::requestCount(server, "/oss/qr/cached.png"), 1);
}

}  // namespace
}  // namespace vontu

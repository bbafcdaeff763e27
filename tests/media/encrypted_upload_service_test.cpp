/*
 * Runs encrypted uploads against a local test server and checks them from three sides: the
 * returned result, the server's own records of the upload steps, and the captured log lines. The
 * fixture first gives the client a session and the server's media keys, because the server opens
 * the finished blobs itself. Tests then change single answers through one-time faults or a trimmed
 * presign reply, and compare the records afterwards. Those records grow through a test, so counts
 * depend on the uploads that ran before.
 */
#include "media/encrypted_upload_service.h"

#include "accounts/secure_storage.h"
#include "diagnostics/print_hook.h"
#include "media/media_blob_codec.h"
#include "media/media_key_service.h"
#include "net/api_client.h"
#include "platform/secret_store.h"
#include "platform/standard_folders.h"
#include "support/dev_server_fixture.h"
#include "support/picture_objects.h"
#include "support/print_qt.h"
#include "support/run_task.h"
#include "support/session_token.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runTask;

// A file that cannot be opened gives the same empty array as an empty file, so use it only where
// content is expected.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class EncryptedUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        StandardFolders::resetForTests();
        // The in-memory store goes in before the steps that may keep secrets, so that a test does
        // not work on the machine's real one.
        SecretStore::setInstance(std::make_unique<MemorySecretStore>());
        SecureStorage::instance().resetForTests();
        MediaKeyService::instance().resetForTests();
        ApiClient::instance().resetForTests();
        ApiClient::instance().setBaseUrl(server.httpBase());
        token = test::sessionToken(server, "alice", "alice-pass-1");
        ApiClient::instance().setToken(token);
        const QJsonObject set = test::httpGet(server.url("/__test/media-keys/set")).json().value("data").toObject();
        // Hands the server's key set over as if it had been pushed. Client and server must hold
        // the same keys, or the server could not open the blobs it is sent.
        runTask(MediaKeyService::instance().acceptPush(set.toVariantMap()));
        picture = writeFile("photo.png", test::encodedPicture(QSize(64, 48), Qt::red));
        previousHook = currentPrintHook();
        // The hook captures this fixture, so TearDown has to put the former one back before
        // logLines is destroyed.
        setPrintHook([this](const QString& line) { logLines << line; });
    }
    void TearDown() override {
        setPrintHook(previousHook);
        MediaKeyService::instance().resetForTests();
        ApiClient::instance().resetForTests();
        SecretStore::setInstance(nullptr);
        StandardFolders::resetForTests();
    }

    // The QFile closes, and so flushes, when the helper returns; the caller's upload then finds
    // the whole content on disk.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = home.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    // Asks the server anew at each call and keeps the order of its records. They cover the whole
    // test so far, not just the latest upload.
    QJsonArray uploadsOfKind(const QString& kind) {
        QJsonArray out;
        for (const auto& v : test::httpGet(server.url("/__test/uploads")).json().value("data").toArray())
            if (v.toObject().value("kind").toString() == kind) out.append(v);
        return out;
    }
    // A real presign answer, then the next presign answered by it with keys removed: the server
    // knows the media id, so the rest of the upload runs against the real routes.
    void nextPresignWithout(const QStringList& keys, bool hasThumb) {
        // hasThumb has to match the upload that follows, since the reply is made for this request
        // and not for the upload's own.
        const QJsonObject body{{"extension", "png"}, {"category", "images"}, {"mime", "image/png"}, {"hasThumb", hasThumb}};
        QJsonObject reply = test::httpRequest("POST", server.url("/api/upload/encrypted/presign"), QJsonDocument(body).toJson(),
                                              {{"authorization", "Bearer " + token.toUtf8()}, {"content-type", "application/json"}})
                                .json();
        QJsonObject data = reply.value("data").toObject();
        for (const QString& k : keys) data.remove(k);
        reply.insert("data", data);
        // Added only after the real presign has been answered; set earlier, the fault would be
        // used up by this helper's own request.
        server.addFault({{"path", "/api/upload/encrypted/presign"}, {"status", 200}, {"body", reply}, {"times", 1}});
    }
    // Runs the upload to its end before returning, so the callbacks may write through the caller's
    // pointers. Either pointer may be null, and without statuses no status callback is set at all.
    EncryptedUploadResult upload(const QString& path, std::optional<QByteArray> thumb, QList<double>* progress = nullptr,
                                 QStringList* statuses = nullptr) {
        EncryptedUploadService::Options options;
        if (statuses) options.status = [statuses](const QString& s) { *statuses << s; };
        return runTask(EncryptedUploadService::uploadEncrypted(
            "images", QStringLiteral("conv-1"), path,
            [progress](double f) {
                if (progress) *progress << f;
            },
            thumb, options));
    }

    test::TempHome home;
    test::DevServerFixture server;
    QString token;
    QString picture;
    QStringList logLines;
    PrintHook previousHook;
};

// The whole road: presign, the blob and the thumbnail's blob stored under the server's keys (each
// opening with the server's own coder), finalize with its keys in order, the addresses others
// fetch; progress rises to 1.0 and the blob file is gone afterwards.
TEST_F(EncryptedUploadTest, StoresBothBlobsAndFinalizes) {
    const QByteArray thumb = test::encodedPicture(QSize(16, 12), Qt::blue, "JPEG");
    QList<double> progress;
    QStringList statuses;
    const EncryptedUploadResult r = upload(picture, thumb, &progress, &statuses);
    ASSERT_TRUE(r.success) << r.error.value_or("").toStdString();
    // Both addresses are needed from here on; mediaUrl is dereferenced below.
    ASSERT_TRUE(r.mediaUrl && r.thumbnailUrl);
    EXPECT_EQ(r.extension.value_or(""), "png");
    EXPECT_EQ(r.mime.value_or(""), "image/png");
    EXPECT_EQ(r.algorithm.value_or(""), "AES-256-GCM");
    EXPECT_EQ(r.plainSize, QFileInfo(picture).size());
    EXPECT_EQ(statuses, QStringList({"加密中...", "上传中..."}));
    ASSERT_GE(progress.size(), 3);
    EXPECT_EQ(progress.first(), 0.3);
    EXPECT_EQ(progress.last(), 1.0);
    // Equal neighbours pass as sorted, so a repeated value is fine and only a step backwards
    // fails.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    const QJsonArray puts = uploadsOfKind("put");
    ASSERT_EQ(puts.size(), 2);
    // The key id travels inside the blob, so its length in UTF-8 bytes, not in characters, counts
    // towards the stored size. With an 8-byte id, a picture of 1000 bytes is stored as 34 + 8 +
    // 1000 = 1042.
    const qint64 keyIdBytes = r.keyId.toUtf8().size();
    EXPECT_EQ(puts[0].toObject().value("objectKey").toString(), r.ossKey);
    EXPECT_EQ(puts[0].toObject().value("contentType").toString(), "application/octet-stream");
    EXPECT_EQ(puts[0].toObject().value("size").toInteger(), 34 + keyIdBytes + r.plainSize);
    // The blob is put first and the thumbnail second, each with its own 34 bytes and key id.
    EXPECT_EQ(puts[1].toObject().value("size").toInteger(), 34 + keyIdBytes + thumb.size());
    const QJsonArray finals = uploadsOfKind("encrypted_finalize");
    ASSERT_EQ(finals.size(), 1);
    const QJsonObject f = finals[0].toObject();
    EXPECT_TRUE(f.value("blob").toObject().value("opens").toBool());
    EXPECT_TRUE(f.value("blob").toObject().value("decodes").toBool());
    EXPECT_TRUE(f.value("thumbnail").toObject().value("opens").toBool());
    EXPECT_TRUE(f.value("thumbnail").toObject().value("plainSizeMatches").toBool());
    // The order can be seen only in the raw text, because QJsonObject sorts its keys when it
    // parses.
    const QString raw = f.value("rawBody").toString();
    QStringList order;
    for (const char* k : {"mediaId", "ossKey", "mime", "ext", "plainSize", "cipherSize", "category", "thumbOssKey",
                          "thumbPlainSize", "conversationId"})
        order << k;
    // Starting at -1 lets a key stand at position 0. A missing key fails as well: indexOf gives
    // -1, which is never greater than last. The quotes keep a key from matching inside a longer
    // one.
    qsizetype last = -1;
    for (const QString& k : order) {
        const qsizetype at = raw.indexOf('"' + k + '"');
        EXPECT_GT(at, last) << k.toStdString();
        last = at;
    }

    // Another client fetches and opens it.
    const QByteArray blob = test::httpGet(QUrl(*r.mediaUrl)).body;
    // Decrypting takes the media id along with the blob, so a receiver needs both.
    EXPECT_EQ(runTask(MediaBlobCodec::instance().decrypt(blob, r.mediaId)), fileBytes(picture));
    EXPECT_TRUE(QDir(StandardFolders::temporary()).entryList({"enc_upload_*"}, QDir::Files).isEmpty());
}

// The answers the server may give besides the full one, and files named in capitals.
TEST_F(EncryptedUploadTest, PartialAnswers) {
    const QByteArray thumb = test::encodedPicture(QSize(8, 8), Qt::green, "JPEG");

    // No thumbnail: nothing of it is announced, stored or answered.
    EncryptedUploadResult r = upload(picture, std::nullopt);
    ASSERT_TRUE(r.success);
    EXPECT_FALSE(r.thumbnailUrl.has_value());
    EXPECT_FALSE(uploadsOfKind("encrypted_presign").last().toObject().value("hasThumb").toBool());
    EXPECT_FALSE(uploadsOfKind("encrypted_finalize").last().toObject().value("body").toObject().contains("thumbPlainSize"));
    EXPECT_EQ(uploadsOfKind("put").size(), 1);

    // A thumbnail but no address for it: not stored, its size still reported.
    nextPresignWithout({"thumbPutUrl"}, true);
    r = upload(picture, thumb);
    ASSERT_TRUE(r.success) << r.error.value_or("").toStdString();
    // One put from the upload above and one from this; a stored thumbnail would make it three.
    EXPECT_EQ(uploadsOfKind("put").size(), 2);
    EXPECT_EQ(uploadsOfKind("encrypted_finalize").last().toObject().value("body").toObject().value("thumbPlainSize").toInt(),
              thumb.size());

    // Finalize without the blob's address: a success without url (the sender treats it as failed).
    test::httpRequest("POST", server.url("/__test/uploads/omit-cipher-url"));
    r = upload(picture, std::nullopt);
    // success alone does not promise an address, so callers have to look at mediaUrl too.
    EXPECT_TRUE(r.success);
    EXPECT_FALSE(r.mediaUrl.has_value());

    // Upper-case extension.
    r = upload(writeFile("SHOT.JPG", test::encodedPicture(QSize(10, 10), Qt::black, "JPEG")), std::nullopt);
    ASSERT_TRUE(r.success);
    const QJsonObject presign = uploadsOfKind("encrypted_presign").last().toObject();
    // The extension is lowered before it is sent, and the type fits it: SHOT.JPG is announced as
    // jpg and image/jpeg.
    EXPECT_EQ(presign.value("extension").toString(), "jpg");
    EXPECT_EQ(presign.value("mime").toString(), "image/jpeg");
}

// Failures end in their texts; no finalize follows a failed step, and the log names the storage
// address without its signature.
TEST_F(EncryptedUploadTest, Failures) {
    EXPECT_EQ(upload(home.filePath("missing.png"), std::nullopt).error.value_or(""), "文件不存在");

    nextPresignWithout({"keyId"}, false);
    const EncryptedUploadResult noKey = upload(picture, std::nullopt);
    EXPECT_FALSE(noKey.success);
    // Only the prefix is fixed here; the reason after it is left open.
    EXPECT_TRUE(noKey.error.value_or("").startsWith("加密上传失败: ")) << noKey.error.value_or("").toStdString();

    // Compared with a count taken beforehand, so the check does not depend on what earlier uploads
    // recorded.
    const int finalizedBefore = uploadsOfKind("encrypted_finalize").size();
    server.addFault({{"path", "/upload/put/"}, {"status", 403}, {"body", "{}"}, {"times", 1}});
    QList<double> progress;
    const EncryptedUploadResult refused = upload(picture, std::nullopt, &progress);
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.error.value_or(""), "HTTP 403");
    EXPECT_EQ(uploadsOfKind("encrypted_finalize").size(), finalizedBefore);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_LE(progress.last(), 0.8);  // nothing after the failure: neither finalize's 0.85 nor 1.0
    // Takes the first such line since SetUp, so the two failures above must not have logged one.
    // The 400 case stands below for the same reason: ahead of this search, its own error line
    // could be found instead.
    const auto failed = std::find_if(logLines.cbegin(), logLines.cend(), [](const QString& l) { return l.contains("❌ ApiError"); });
    ASSERT_NE(failed, logLines.cend());
    EXPECT_TRUE(failed->contains("status=403"));
    EXPECT_TRUE(failed->contains("url=" + server.httpBase() + "/upload/put/"));
    EXPECT_FALSE(failed->contains("sig=")) << failed->toStdString();

    server.addFault({{"path", "/api/upload/encrypted/presign"}, {"status", 400}, {"body", QJsonObject{{"message", "无效的上传类型"}}}, {"times", 1}});
    // The server's message arrives unchanged, without the prefix seen for the missing key id.
    EXPECT_EQ(upload(picture, std::nullopt).error.value_or(""), "无效的上传类型");
}

}  // namespace
}  // namespace vontu

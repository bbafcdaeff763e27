/*
 * Runs media downloads end to end against a local test server. The fixture points the API client
 * at that server and hands its key set to the key service, so blobs the server seals can be opened
 * here. A typical test has the server seal an object, asks the download service for it, then
 * checks the returned path, the bytes, the file modes and how many GETs the server counted. The
 * services are process-wide singletons, so they are reset around each test. The last test instead
 * kills a separate writer process halfway through a decryption.
 */
#include "media/media_download_service.h"

#include "accounts/secure_storage.h"
#include "diagnostics/app_event_log.h"
#include "media/copy_image.h"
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

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vontu {
namespace {

using test::runTask;

QByteArray sha256Hex(const QByteArray& bytes) {
    // Lower-case hex, the same form as the digest text the server returns for the plaintext.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    // An unreadable file reads as empty, so a digest comparison fails instead of the test stopping
    // here.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

unsigned modeOf(const QString& path) {
    struct stat st {};
    // lstat describes a symbolic link itself, not its target. The mask drops the file type but
    // keeps the set-id and sticky bits, so 0600 means exactly that; a missing path gives 0.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class MediaDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        StandardFolders::resetForTests();
        // Swapped in before the push below, because acceptPush also stores the key set.
        SecretStore::setInstance(std::make_unique<MemorySecretStore>());
        SecureStorage::instance().resetForTests();
        MediaKeyService::instance().resetForTests();
        AppEventLog::instance().resetForTests();
        ApiClient::instance().resetForTests();
        ApiClient::instance().setBaseUrl(server.httpBase());
        ApiClient::instance().setToken(test::sessionToken(server, "alice", "alice-pass-1"));
        // This is the set the server seals with, so later downloads find their key already held.
        const QJsonObject set = test::httpGet(server.url("/__test/media-keys/set")).json().value("data").toObject();
        runTask(MediaKeyService::instance().acceptPush(set.toVariantMap()));
    }
    // Runs while the server member is still alive; the singletons outlive the fixture and must not
    // keep this test's state.
    void TearDown() override {
        MediaKeyService::instance().resetForTests();
        ApiClient::instance().resetForTests();
        SecretStore::setInstance(nullptr);
        StandardFolders::resetForTests();
    }

    // A blob sealed by the server and stored under objectKey; the encrypted map that points at it.
    struct Sealed {
        QVariantMap encrypted;
        QByteArray plainSha256;
    };
    Sealed seal(const QString& objectKey, const QString& mediaId, QJsonObject extra = {}) {
        extra.insert("objectKey", objectKey);
        extra.insert("mediaId", mediaId);
        // The default applies only when the caller gives neither bytes nor a size: {"size", 300}
        // stays 300, an empty extra becomes 5000.
        if (!extra.contains("dataB64") && !extra.contains("size")) extra.insert("size", 5000);
        const auto r = test::httpRequest("POST", server.url("/__test/media/encrypt"), QJsonDocument(extra).toJson());
        // EXPECT, since the ASSERT form returns without a value and compiles only in void
        // functions. After a failure the map is still returned, with empty addresses.
        EXPECT_EQ(r.status, 200) << r.body.toStdString();
        const QJsonObject data = r.json().value("data").toObject();
        return {{{"v", 1},
                 {"mediaId", mediaId},
                 {"cipherUrl", data.value("url").toString()},
                 {"ossKey", objectKey},
                 {"ossEndpoint", data.value("ossEndpoint").toString()}},
                data.value("plainSha256").toString().toLatin1()};
    }
    std::optional<QString> download(const QVariantMap& encrypted, const QString& ext = "png", bool thumbnail = false) {
        return runTask(MediaDownloadService::instance().downloadDecrypted(encrypted, ext, thumbnail));
    }
    // Counts by path, so tests use a different object key wherever counts must not mix.
    int gets(const QString& objectKey) { return test::requestCount(server, "/oss/" + objectKey); }
    QString cacheFolder() const {
        // Spelled out here rather than asked of the service, so a moved cache folder fails the
        // path checks.
        return QDir(QDir::tempPath()).filePath(QStringLiteral("vontu-%1/vontu_media_decrypted").arg(::getuid()));
    }

    // Members are built in this order and destroyed in reverse, so the temporary home exists
    // before the server starts and outlasts it.
    test::TempHome home;
    test::DevServerFixture server;
};

// Two callers asking at once share one GET and get the same private file with the media's bytes;
// the thumbnail of the same media id is an entry of its own.
TEST_F(MediaDownloadTest, SimultaneousRequestsShareOneDownload) {
    const Sealed full = seal("media/a.bin", "m-a");
    std::vector<std::optional<QString>> results;
    // The map is taken by value so the coroutine keeps its own copy while suspended. The captures
    // live in the closure, so ask and results must outlive both coroutines.
    auto ask = [&](QVariantMap map, bool thumbnail) -> QCoro::Task<> {
        results.push_back(co_await MediaDownloadService::instance().downloadDecrypted(map, "png", thumbnail));
    };
    fireAndForget(ask(full.encrypted, false), "first");
    fireAndForget(ask(full.encrypted, false), "second");
    // Both calls have started but nothing has waited for them yet: one entry means the second
    // joined the first.
    EXPECT_EQ(MediaDownloadService::instance().inFlightCount(), 1);
    ASSERT_TRUE(test::runUntil([&] { return results.size() == 2; }));
    ASSERT_TRUE(results[0].has_value());
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(*results[0], QDir(cacheFolder()).filePath("m-a.png"));
    EXPECT_EQ(sha256Hex(readAll(*results[0])), full.plainSha256);
    EXPECT_EQ(modeOf(*results[0]), 0600u);
    EXPECT_EQ(modeOf(cacheFolder()), 0700u);
    EXPECT_EQ(gets("media/a.bin"), 1);
    EXPECT_EQ(MediaDownloadService::instance().inFlightCount(), 0);

    Sealed thumb = seal("media/a_t.bin", "m-a", {{"size", 300}});
    // The server reports a single address, so it is moved to the thumbnail field. With cipherUrl
    // removed, the request cannot succeed by using the full picture's address.
    thumb.encrypted.insert("cipherThumbUrl", thumb.encrypted.value("cipherUrl"));
    thumb.encrypted.remove("cipherUrl");
    const auto t = download(thumb.encrypted, "jpg", true);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(*t, QDir(cacheFolder()).filePath("m-a_t.jpg"));
    EXPECT_EQ(sha256Hex(readAll(*t)), thumb.plainSha256);
}

// A cached file is answered without network; an empty one (a write that never finished) is
// fetched again and overwritten.
TEST_F(MediaDownloadTest, CacheHitsAndEmptyFiles) {
    const Sealed s = seal("media/b.bin", "m-b");
    const auto first = download(s.encrypted);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(download(s.encrypted), first);
    EXPECT_EQ(gets("media/b.bin"), 1);

    // The file still exists, so a check for existence alone would wrongly count it as a hit.
    QFile(*first).resize(0);
    EXPECT_EQ(download(s.encrypted), first);
    EXPECT_EQ(gets("media/b.bin"), 2);
    EXPECT_EQ(sha256Hex(readAll(*first)), s.plainSha256);
}

// A blob that fails its tag (damaged, or sealed for another media id) or a missing object gives
// none, leaves nothing in the cache folder, and the next request fetches anew.
TEST_F(MediaDownloadTest, FailuresWriteNothingAndRetry) {
    struct Case {
        const char* name;
        QString objectKey;
        QJsonObject extra;
    };
    // Both cases share media id m-c but not the object: a file left by the first would be a cache
    // hit for the second, while the GET counts stay separate.
    const Case cases[] = {{"flipped tag", "media/c1.bin", {{"tamper", "tag"}}},
                          {"other media id", "media/c2.bin", {{"tamper", "mediaId"}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so the first case's message cannot satisfy the second.
        AppEventLog::instance().resetForTests();
        const Sealed s = seal(c.objectKey, "m-c", c.extra);
        EXPECT_FALSE(download(s.encrypted).has_value());
        // Hidden entries count too, which catches a leftover temporary file with a dot name. A
        // folder that was never created also lists as empty.
        EXPECT_TRUE(QDir(cacheFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
        EXPECT_FALSE(download(s.encrypted).has_value());
        EXPECT_EQ(gets(c.objectKey), 2);
        const auto& log = AppEventLog::instance().entries();
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const AppEventEntry& e) {
            return e.text.startsWith("[MediaDownloadService] download error: authentication failed");
        }));
    }
    QVariantMap missing = seal("media/c3.bin", "m-c3").encrypted;
    // Only the address is wrong, so the failure comes from the fetch and not from the decryption.
    missing["cipherUrl"] = server.url("/oss/media/never.bin");
    EXPECT_FALSE(download(missing).has_value());
    EXPECT_TRUE(QDir(cacheFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

// Names that could leave the cache folder, and maps without a usable id or address, give none
// before any request and before the disk is touched.
TEST_F(MediaDownloadTest, BadNamesTouchNothing) {
    const Sealed s = seal("media/d.bin", "m-d");
    struct Case {
        const char* name;
        QVariant mediaId;
        QString extension;
        bool thumbnail;
    };
    // Each row spoils one thing in an otherwise usable request. The number 42 must not be turned
    // into the name "42", and a thumbnail request must not fall back to the full picture's
    // address.
    const Case cases[] = {
        {"slash", "a/b", "png", false},     {"backslash", "a\\b", "png", false}, {"colon", "a:b", "png", false},
        {"dot dot", "..", "png", false},    {"dot", ".", "png", false},          {"empty", "", "png", false},
        {"not text", 42, "png", false},     {"no id", QVariant(), "png", false}, {"extension slash", "m-d", "p/ng", false},
        {"extension colon", "m-d", "p:ng", false},
        {"thumbnail without address", "m-d", "jpg", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap map = s.encrypted;
        // An invalid QVariant stands for a map with no mediaId at all, as distinct from the empty
        // text case.
        if (c.mediaId.isValid()) {
            map["mediaId"] = c.mediaId;
        } else {
            map.remove("mediaId");
        }
        EXPECT_FALSE(download(map, c.extension, c.thumbnail).has_value());
    }
    EXPECT_EQ(gets("media/d.bin"), 0);
    // Looks at the parent of the cache folder, so even a partly created path is noticed.
    EXPECT_FALSE(QFileInfo::exists(QDir(QDir::tempPath()).filePath(QStringLiteral("vontu-%1").arg(::getuid()))));
}

// Without a blob address the object-storage address is built from endpoint and key with one
// slash between them, whatever slashes they bring.
TEST_F(MediaDownloadTest, ObjectStorageAddresses) {
    const std::tuple<QString, QString, std::optional<QString>> cases[] = {
        {"https://o.example", "a/b.bin", "https://o.example/a/b.bin"},
        {"https://o.example/", "a/b.bin", "https://o.example/a/b.bin"},
        {"https://o.example", "/a/b.bin", "https://o.example/a/b.bin"},
        {"https://o.example/", "/a/b.bin", "https://o.example/a/b.bin"},
        {"", "a", std::nullopt},
        {"https://o.example", "", std::nullopt},
    };
    for (const auto& [endpoint, key, url] : cases)
        EXPECT_EQ(MediaDownloadService::objectStorageUrl({{"ossEndpoint", endpoint}, {"ossKey", key}}, false), url)
            << endpoint.toStdString() << " + " << key.toStdString();
    // The thumbnail flag selects thumbOssKey, while the endpoint field is the same for both.
    EXPECT_EQ(MediaDownloadService::objectStorageUrl({{"ossEndpoint", "e"}, {"thumbOssKey", "t"}}, true), "e/t");

    QVariantMap map = seal("media/e.bin", "m-e").encrypted;
    map.remove("cipherUrl");
    // Both sides now bring a slash. A doubled one would request a different path, and the count
    // below would not be 1.
    map["ossEndpoint"] = map.value("ossEndpoint").toString() + "/";
    map["ossKey"] = "/media/e.bin";
    ASSERT_TRUE(download(map).has_value());
    EXPECT_EQ(gets("media/e.bin"), 1);
}

// The copy-image action: an encrypted picture comes decrypted from the cache; the media proxy
// is refused without a request.
TEST_F(MediaDownloadTest, CopyImage) {
    // Unequal sides, so swapped dimensions would show.
    const QByteArray png = test::encodedPicture(QSize(7, 5), Qt::red);
    const Sealed s = seal("media/pic.bin", "m-pic", {{"dataB64", QString::fromLatin1(png.toBase64())}});
    // The plain url also points at the sealed bytes, so a picture of the right size can only come
    // through decryption.
    const QVariantMap content{{"url", s.encrypted.value("cipherUrl")}, {"encrypted", s.encrypted}};
    const QVariantMap message{{"contentType", 1}, {"content", QString::fromUtf8(QJsonDocument::fromVariant(content).toJson())}};
    const CopiedImage copied = runTask(copyImage(message));
    ASSERT_TRUE(copied.ok()) << copied.error.toStdString();
    EXPECT_EQ(copied.image.size(), QSize(7, 5));

    const QVariantMap proxied{{"content", QStringLiteral(R"({"url":"%1"})").arg(server.url("/api/media/file/x"))}};
    EXPECT_EQ(runTask(copyImage(proxied)).error, "proxy 下载已禁用");
    EXPECT_EQ(test::requestCount(server, "/api/media/file/x"), 0);
}

// A writer killed in the middle of a decryption leaves nothing under the cache file's name, so
// the cache never serves a truncated file as the media.
TEST_F(MediaDownloadTest, KilledWriterLeavesNoCacheFile) {
    const QString keyId = MediaKeyService::instance().currentKeyId();
    const QString source = home.filePath("big.mp4");
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 160 blocks of 1 MiB make the decryption long enough to be interrupted.
        const QByteArray block(1024 * 1024, 'v');
        for (int i = 0; i < 160; ++i) f.write(block);
    }
    const QString blob = home.filePath("big.blob");
    runTask(MediaBlobCodec::encryptFile(source, blob, "m-big", MediaKeyService::instance().key(keyId), keyId), 60000);
    const auto target = MediaDownloadService::decryptedFileName("m-big", "mp4", false);
    ASSERT_TRUE(target.has_value());

    QProcess writer;
    writer.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/media_cache_writer"));
    // The writer is a process with its own key service, so the key travels as base64. The media id
    // must equal the one used for sealing.
    writer.setArguments({blob, *target, "m-big", keyId, QString::fromLatin1(MediaKeyService::instance().key(keyId).toBase64())});
    writer.start();
    ASSERT_TRUE(writer.waitForStarted(10000));
    // Kill it once a good part of the plaintext has been written (the kernel counts its writes).
    auto written = [&] {
        // Linux only. The wchar line counts bytes passed to write calls, whether or not they have
        // reached the disk; an unreadable file counts as 0 and polling goes on.
        QFile io(QStringLiteral("/proc/%1/io").arg(writer.processId()));
        if (!io.open(QIODevice::ReadOnly)) return qint64(0);
        for (const QByteArray& line : io.readAll().split('\n'))
            if (line.startsWith("wchar: ")) return line.mid(7).toLongLong();
        return qint64(0);
    };
    QElapsedTimer waited;
    waited.start();
    bool writing = false;
    while (!writing && waited.elapsed() < 60000 && writer.state() == QProcess::Running) {
        // 32 of 160 MiB is a fifth, so most of the work is still ahead when the signal arrives.
        writing = written() > 32LL * 1024 * 1024;
        if (!writing) ::usleep(200);
    }
    ASSERT_TRUE(writing) << writer.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
    ASSERT_TRUE(writer.waitForFinished(10000));
    // Proves the signal ended the writer. Had it finished or failed by itself, the exit would be
    // normal and the next check would say nothing about interruption.
    EXPECT_EQ(writer.exitStatus(), QProcess::CrashExit);
    // Covers the final name only; partial data under another name is not ruled out here.
    EXPECT_FALSE(QFileInfo::exists(*target));
}

}  // namespace
}  // namespace vontu

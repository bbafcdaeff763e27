#include "media/file_detail_controller.h"
#include "media/file_download.h"

#include "accounts/secure_storage.h"
#include "media/media_key_service.h"
#include "net/api_client.h"
#include "platform/secret_store.h"
#include "platform/standard_folders.h"
#include "support/dev_server_fixture.h"
#include "support/picture_objects.h"
#include "support/print_qt.h"
#include "support/run_task.h"
#include "support/signed_in_api.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runTask;
using test::runUntil;

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Every entry of the folder, dot files included.
QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

QByteArray patterned(int size) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + 7) % 251);
    return bytes;
}

class FileDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        StandardFolders::resetForTests();
        documents = StandardFolders::documents();
    }
    void TearDown() override {
        setFileOpenerForTests({});
        StandardFolders::resetForTests();
    }

    test::TempHome home;
    test::DevServerFixture server;
    QString documents;
};

// The file lands under its local name in the documents folder, whole, with progress reaching
// its total, and nothing else is left in the folder.
TEST_F(FileDownloadTest, PlainDownloadLandsUnderLocalName) {
    const QByteArray body = patterned(700 * 1024);
    const QString url = test::putObject(server, "files/report.pdf", body, "application/pdf");
    QList<QPair<qint64, qint64>> progress;
    PlainDownloadControl control;
    control.onProgress = [&progress](qint64 r, qint64 t) { progress.append({r, t}); };
    const FileDownloadResult r = runTask(downloadPlainFile(url, "dir/sub/report.pdf", control));
    ASSERT_TRUE(r.path.has_value()) << r.error.toStdString();
    EXPECT_EQ(*r.path, documents + "/report.pdf");
    EXPECT_EQ(fileBytes(*r.path), body);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last().first, body.size());
    EXPECT_EQ(progress.last().second, body.size());
    EXPECT_EQ(entriesOf(documents), QStringList{"report.pdf"});
}

// At a stall the progress stands at what arrived (to a thousandth of the body), not at an older
// figure: the reply's own progress signal is throttled, and its last value before a stall can be
// megabytes short. Cancelling then removes the part already written.
TEST_F(FileDownloadTest, ProgressAtAStallShowsWhatArrived) {
    const int size = 8 * 1024 * 1024;
    const qint64 stalledAt = 5 * 1024 * 1024 + 12345;
    const QString url = test::putObject(server, "files/stall.bin", patterned(size), "application/octet-stream");
    server.addFault({{"path", "/oss/files/stall.bin"}, {"stallAfterBytes", stalledAt}, {"times", 1}});
    QList<QPair<qint64, qint64>> progress;
    PlainDownloadControl control;
    control.onProgress = [&progress](qint64 r, qint64 t) { progress.append({r, t}); };
    control.cancel = std::make_shared<ApiCancelToken>();
    std::optional<FileDownloadResult> result;
    const QString name = QStringLiteral("stall.bin");
    QCoro::Task<FileDownloadResult> downloading = downloadPlainFile(url, name, control);
    fireAndForget([](QCoro::Task<FileDownloadResult> task, std::optional<FileDownloadResult>* out) -> QCoro::Task<> {
        *out = co_await std::move(task);
    }(std::move(downloading), &result), "test");
    EXPECT_TRUE(runUntil([&] { return !progress.isEmpty() && progress.last().first >= stalledAt - size / 1000; }))
        << (progress.isEmpty() ? -1 : progress.last().first);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_LE(progress.last().first, stalledAt);
    EXPECT_EQ(progress.last().second, size);
    EXPECT_FALSE(result.has_value());
    control.cancel->cancel();
    ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(result->cancelled);
    EXPECT_TRUE(entriesOf(documents).isEmpty()) << entriesOf(documents).join(' ').toStdString();
}

// A download that fails keeps the copy that was there and leaves no part behind; addresses
// that are not http(s) are refused before any request.
TEST_F(FileDownloadTest, FailuresLeaveNothingAndKeepTheOldCopy) {
    writeBytes(documents + "/a.txt", "old copy");
    const struct {
        QString url;
        QString error;
    } cases[] = {
        {server.url("/oss/files/missing.txt"), "HTTP 404"},
        {"file:///etc/passwd", "不支持的地址: file:///etc/passwd"},
        {"ftp://example.com/a.txt", "不支持的地址: ftp://example.com/a.txt"},
    };
    for (const auto& c : cases) {
        const FileDownloadResult r = runTask(downloadPlainFile(c.url, "a.txt"));
        EXPECT_FALSE(r.path.has_value()) << c.url.toStdString();
        EXPECT_FALSE(r.cancelled);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(fileBytes(documents + "/a.txt"), "old copy");
        EXPECT_EQ(entriesOf(documents), QStringList{"a.txt"});
    }
}

// 取消下载 stops a download that is under way: no toast, the remote state again, no file.
TEST_F(FileDownloadTest, CancelReturnsToRemoteAndLeavesNoFile) {
    const QString url = test::putObject(server, "files/big.bin", patterned(64 * 1024), "application/octet-stream");
    server.addFault({{"path", "/oss/files/big.bin"}, {"hang", true}, {"times", 1}});
    FileDetailController page(url, "big.bin", 64 * 1024, std::nullopt);
    QStringList toasts;
    QObject::connect(&page, &FileDetailController::toastRequested, [&toasts](const QString& t, bool) { toasts << t; });
    page.checkDownloaded();
    EXPECT_EQ(page.area(), FileDetailController::Area::remote);
    Completion<> done;
    fireAndForget([](FileDetailController* p, Completion<> d) -> QCoro::Task<> {
        co_await p->downloadAndDecrypt();
        d.complete();
    }(&page, done), "test");
    EXPECT_EQ(page.area(), FileDetailController::Area::downloading);
    EXPECT_EQ(page.percentText(), "0.0%");
    ASSERT_TRUE(runUntil([&] { return test::requestCount(server, "/oss/files/big.bin") == 1; }));
    page.cancelDownload();
    ASSERT_TRUE(runUntil([&] { return done.isDone(); }));
    EXPECT_EQ(page.area(), FileDetailController::Area::remote);
    EXPECT_EQ(page.progress(), 0);
    EXPECT_TRUE(toasts.isEmpty());
    EXPECT_TRUE(entriesOf(documents).isEmpty());

    // The next try goes through and opens the local state.
    runTask(page.downloadAndDecrypt());
    EXPECT_EQ(page.area(), FileDetailController::Area::local);
    EXPECT_EQ(page.percentText(), "100.0%");
    EXPECT_EQ(page.localPath(), documents + "/big.bin");
}

// A failed download shows its reason after "下载失败: " and returns to the download button.
TEST_F(FileDownloadTest, FailureToastsAndReturnsToRemote) {
    FileDetailController page(server.url("/oss/files/none.zip"), "none.zip", 10, std::nullopt);
    QStringList toasts;
    QObject::connect(&page, &FileDetailController::toastRequested, [&toasts](const QString& t, bool error) {
        EXPECT_TRUE(error);
        toasts << t;
    });
    page.checkDownloaded();
    runTask(page.downloadAndDecrypt());
    EXPECT_EQ(page.area(), FileDetailController::Area::remote);
    EXPECT_EQ(toasts, QStringList{"下载失败: HTTP 404"});
}

// Where the page opens: a local path and a file of the same name already in the documents
// folder open in the local state; a web address without one opens remote.
TEST_F(FileDownloadTest, OpeningState) {
    writeBytes(documents + "/a.zip", "someone else's a.zip");
    const struct {
        QString url;
        QString name;
        FileDetailController::Area area;
        std::optional<QString> localPath;
    } cases[] = {
        {"https://files.example/a.zip", "a.zip", FileDetailController::Area::local, documents + "/a.zip"},
        {"https://files.example/b.zip", "dir/b.zip", FileDetailController::Area::remote, std::nullopt},
        {"/somewhere/c.txt", "c.txt", FileDetailController::Area::local, QString("/somewhere/c.txt")},
    };
    for (const auto& c : cases) {
        FileDetailController page(c.url, c.name, 1, std::nullopt);
        page.checkDownloaded();
        EXPECT_EQ(page.area(), c.area) << c.url.toStdString();
        EXPECT_EQ(page.localPath(), c.localPath) << c.url.toStdString();
    }
}

// A page closed during its download still leaves the copy in the documents folder.
TEST_F(FileDownloadTest, ClosedPageStillLandsTheCopy) {
    const QString url = test::putObject(server, "files/late.txt", "late bytes", "text/plain");
    server.addFault({{"path", "/oss/files/late.txt"}, {"delayMs", 300}, {"times", 1}});
    auto* page = new FileDetailController(url, "late.txt", 10, std::nullopt);
    page->checkDownloaded();
    fireAndForget(page->downloadAndDecrypt(), "test");
    delete page;
    EXPECT_TRUE(runUntil([&] { return fileBytes(documents + "/late.txt") == "late bytes"; }));
}

// Saving the same file three times gives a.txt, a(1).txt and a(2).txt in the save folder, which
// is made when missing; a vanished local copy says so.
TEST_F(FileDownloadTest, SaveUnderFreeNames) {
    writeBytes(documents + "/a.txt", "text");
    FileDetailController page(documents + "/a.txt", "a.txt", 4, std::nullopt);
    QStringList toasts;
    QObject::connect(&page, &FileDetailController::toastRequested, [&toasts](const QString& t, bool) { toasts << t; });
    page.checkDownloaded();
    for (int i = 0; i < 3; ++i) runTask(page.saveToDownloads());
    const QString folder = *fileSaveDirectory();
    EXPECT_EQ(toasts, (QStringList{"已保存到 " + folder + "/a.txt", "已保存到 " + folder + "/a(1).txt",
                                   "已保存到 " + folder + "/a(2).txt"}));
    for (const char* name : {"a.txt", "a(1).txt", "a(2).txt"}) EXPECT_EQ(fileBytes(folder + "/" + QLatin1String(name)), "text");
    EXPECT_EQ(entriesOf(folder).size(), 3);
    EXPECT_FALSE(page.saving());

    QFile::remove(documents + "/a.txt");
    runTask(page.saveToDownloads());
    EXPECT_EQ(toasts.last(), "文件不存在");
}

// The system's opener gets the local path as it is, once.
TEST_F(FileDownloadTest, OpenWithSystemPassesThePath) {
    QStringList opened;
    setFileOpenerForTests([&opened](const QString& p) { opened << p; });
    FileDetailController remote("https://files.example/x.apk", "x.apk", 1, std::nullopt);
    remote.checkDownloaded();
    remote.openWithSystem();
    EXPECT_TRUE(opened.isEmpty());
    FileDetailController local("/tmp/a b;$(x).txt", "a b;$(x).txt", 1, std::nullopt);
    local.checkDownloaded();
    local.openWithSystem();
    EXPECT_EQ(opened, QStringList{"/tmp/a b;$(x).txt"});
}

class EncryptedFileTest : public FileDownloadTest {
protected:
    void SetUp() override {
        FileDownloadTest::SetUp();
        SecretStore::setInstance(std::make_unique<MemorySecretStore>());
        SecureStorage::instance().resetForTests();
        MediaKeyService::instance().resetForTests();
        session = std::make_unique<test::SignedInApi>(server, test::SignedInApi::Options{});
        const QJsonObject set = test::httpGet(server.url("/__test/media-keys/set")).json().value("data").toObject();
        runTask(MediaKeyService::instance().acceptPush(set.toVariantMap()));
    }
    void TearDown() override {
        MediaKeyService::instance().resetForTests();
        session.reset();
        SecretStore::setInstance(nullptr);
        FileDownloadTest::TearDown();
    }
    std::unique_ptr<test::SignedInApi> session;
};

// An encrypted file comes decrypted into the documents folder; one that cannot be had shows
// "下载失败: 解密失败".
TEST_F(EncryptedFileTest, DecryptedIntoDocuments) {
    const QByteArray plain = patterned(40 * 1024);
    const QJsonObject sealed{{"objectKey", "enc/f1.blob"}, {"mediaId", "f1"}, {"dataB64", QString::fromLatin1(plain.toBase64())}};
    const auto r = test::httpRequest("POST", server.url("/__test/media/encrypt"), QJsonDocument(sealed).toJson());
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    const QJsonObject data = r.json().value("data").toObject();
    const QVariantMap encrypted{{"v", 1},
                                {"mediaId", "f1"},
                                {"cipherUrl", data.value("url").toString()},
                                {"ossKey", "enc/f1.blob"},
                                {"ossEndpoint", data.value("ossEndpoint").toString()}};
    FileDetailController page("https://files.example/f1", "contract.PDF", plain.size(), encrypted);
    page.checkDownloaded();
    runTask(page.downloadAndDecrypt());
    ASSERT_EQ(page.area(), FileDetailController::Area::local);
    EXPECT_EQ(fileBytes(documents + "/contract.PDF"), plain);

    FileDetailController broken("https://files.example/f2", "other.pdf", 1, QVariantMap{{"mediaId", "f2"}});
    QStringList toasts;
    QObject::connect(&broken, &FileDetailController::toastRequested, [&toasts](const QString& t, bool) { toasts << t; });
    broken.checkDownloaded();
    runTask(broken.downloadAndDecrypt());
    EXPECT_EQ(broken.area(), FileDetailController::Area::remote);
    EXPECT_EQ(toasts, QStringList{"下载失败: 解密失败"});
}

}  // namespace
}  // namespace vontu

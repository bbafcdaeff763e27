#include "media/direct_upload_service.h"

#include "net/api_client.h"
#include "support/print_qt.h"
#include "support/dev_server_fixture.h"
#include "support/manual_clock.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <QFile>
#include <QTimer>
#include <QJsonDocument>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runTask;

class DirectUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ApiClient::instance().resetForTests();
        const QJsonObject body{{"username", "alice"}, {"password", "alice-pass-1"}, {"deviceId", "d"}};
        const QString token =
            test::httpRequest("POST", server.url("/api/auth/login"), QJsonDocument(body).toJson()).json().value("token").toString();
        ApiClient::instance().setBaseUrl(server.httpBase());
        ApiClient::instance().setToken(token);
        file = home.filePath("debug_log_r1.tar.gz");
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(200 * 1024, 'z'));
    }
    void TearDown() override { ApiClient::instance().resetForTests(); }

    // The presign answer replaced by a chosen body.
    void presignAnswers(const QJsonObject& reply) {
        server.addFault({{"path", "/api/upload/direct/presign"}, {"status", 200}, {"body", reply}, {"times", 1}});
    }

    test::TempHome home;
    test::DevServerFixture server;
    QString file;
};

// The file goes to the signed address with its type and length; the result names the object by
// the path of its address, and progress ends at 1.0. The signing request carried the query, the
// file's extension and category.
TEST_F(DirectUploadTest, UploadsToSignedAddress) {
    QList<double> progress;
    const DirectUploadResult r = runTask(DirectUploadService::instance().uploadFile(
        "debug_log", file, {{"requestId", "r1"}}, [&progress](double f) { progress << f; }));
    ASSERT_TRUE(r.success) << r.error.value_or("").toStdString();
    ASSERT_TRUE(r.objectKey.has_value());
    EXPECT_TRUE(r.objectKey->startsWith("oss/debug_log/10001/"));
    EXPECT_EQ(r.fileSize, 200 * 1024);
    EXPECT_EQ(r.fileUrl, server.url("/" + *r.objectKey));
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), 1.0);
    const auto stored = test::httpGet(QUrl(r.fileUrl));
    EXPECT_EQ(stored.body.size(), 200 * 1024);
    EXPECT_EQ(stored.headers.value("content-type"), "application/octet-stream");
    for (const auto& req : server.recordedRequests()) {
        const QJsonObject o = req.toObject();
        if (o.value("path").toString() == "/api/upload/direct/presign") {
            EXPECT_EQ(o.value("query").toString(), "requestId=r1");
        }
        // The object storage never sees the API credentials.
        if (o.value("path").toString().startsWith("/upload/put/")) {
            EXPECT_FALSE(o.value("headers").toObject().contains("authorization"));
        }
    }
}

// Each way an upload cannot happen gives its message and no exception.
TEST_F(DirectUploadTest, Failures) {
    struct Case {
        const char* name;
        QString path;
        std::optional<QJsonObject> presign;
        QString error;
    };
    const QString remote = "http://203.0.113.9/put/x";
    const Case cases[] = {
        {"no file", home.filePath("missing.tar.gz"), std::nullopt, "文件不存在"},
        {"refused without message", file, QJsonObject{{"success", false}}, "获取上传地址失败"},
        {"refused with message", file, QJsonObject{{"success", false}, {"message", "配额已满"}}, "配额已满"},
        {"no put address", file, QJsonObject{{"success", true}, {"data", QJsonObject{{"putUrl", ""}, {"fileUrl", "https://x/y"}}}},
         "上传地址无效"},
        {"plain remote address", file, QJsonObject{{"success", true}, {"data", QJsonObject{{"putUrl", remote}, {"url", "https://x/y"}}}},
         "上传地址无效"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.presign) presignAnswers(*c.presign);
        const DirectUploadResult r = runTask(DirectUploadService::instance().uploadFile("debug_log", c.path));
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.error.value_or(""), c.error);
        server.clearFaults();
    }
}

// A storage that refuses the body, and a cancelled upload.
TEST_F(DirectUploadTest, RefusedAndCancelledPut) {
    server.addFault({{"path", "/upload/put/"}, {"status", 503}, {"body", "{}"}, {"times", 1}});
    EXPECT_EQ(runTask(DirectUploadService::instance().uploadFile("debug_log", file)).error.value_or(""), "HTTP 503");

    server.addFault({{"path", "/upload/put/"}, {"hang", true}, {"times", 1}});
    auto cancel = std::make_shared<ApiCancelToken>();
    QTimer::singleShot(300, cancel.get(), [cancel] { cancel->cancel(); });
    EXPECT_EQ(runTask(DirectUploadService::instance().uploadFile("debug_log", file, {}, {}, cancel)).error.value_or(""),
              "上传已取消");
}

// Once the body is sent the storage has 300 s to answer on the injectable clock (not 15 s, which
// is the limit of opening the connection): a slow answer to a large file is not cut short.
TEST_F(DirectUploadTest, ReceiveLimitIsFiveMinutes) {
    test::ScopedManualClock clock;
    server.addFault({{"path", "/upload/put/"}, {"hang", true}, {"times", 1}});
    std::optional<DirectUploadResult> result;
    auto body = [&]() -> QCoro::Task<> { result = co_await DirectUploadService::instance().uploadFile("debug_log", file); };
    auto task = body();
    const auto putArrived = [&] {
        for (const auto& req : server.recordedRequests())
            if (req.toObject().value("path").toString().startsWith("/upload/put/")) return true;
        return false;
    };
    ASSERT_TRUE(test::runUntil(putArrived, 20000));
    test::processEventsFor(200);
    clock.clock.advance(299 * 1000);
    test::processEventsFor(100);
    EXPECT_FALSE(result.has_value());
    clock.clock.advance(2 * 1000);
    ASSERT_TRUE(test::runUntil([&] { return result.has_value(); }, 20000));
    EXPECT_EQ(result->error.value_or(""), "上传超时");
}

TEST(DirectUploadNames, ObjectKey) {
    EXPECT_EQ(DirectUploadService::objectKeyOf("https://oss.example/a/b.gz?x=1"), std::optional<QString>("a/b.gz"));
    EXPECT_EQ(DirectUploadService::objectKeyOf("https://oss.example/"), std::nullopt);
}

}  // namespace
}  // namespace vontu

#include "server_test_support.h"

#include "dev_server.h"
#include "object_store.h"
#include "server_context.h"

#include <QTemporaryDir>

namespace devserver::test {
namespace {

using vontu::test::httpRequest;

QByteArray numbered(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

// Objects come from disk whole or by byte range: 206 with Content-Range for a range inside,
// 416 with the size for one outside, the whole object for none or one we do not read.
TEST(ObjectServing, RangesOfAnObject) {
    DevServerFixture server;
    const QByteArray object = numbered(1000);
    ASSERT_TRUE(server.server().context().objects->put("v/clip.mp4", object, "video/mp4"));
    struct Case {
        const char* name;
        QByteArray range;
        int status;
        QByteArray contentRange;
        QByteArray body;
    };
    const Case cases[] = {
        {"none", "", 200, "", object},
        {"closed", "bytes=10-19", 206, "bytes 10-19/1000", object.mid(10, 10)},
        {"open end", "bytes=990-", 206, "bytes 990-999/1000", object.mid(990)},
        {"suffix", "bytes=-5", 206, "bytes 995-999/1000", object.right(5)},
        {"past the end clipped", "bytes=995-5000", 206, "bytes 995-999/1000", object.right(5)},
        {"outside", "bytes=1000-", 416, "bytes */1000", {}},
        {"several ranges", "bytes=0-1,5-6", 200, "", object},
        {"other unit", "items=0-1", 200, "", object},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QHash<QByteArray, QByteArray> headers;
        if (!c.range.isEmpty()) headers.insert("Range", c.range);
        const auto r = httpRequest("GET", server.url("/oss/v/clip.mp4"), {}, headers);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.headers.value("content-range"), c.contentRange);
        if (c.status != 416) {
            EXPECT_EQ(r.body, c.body);
            EXPECT_EQ(r.headers.value("accept-ranges"), "bytes");
            EXPECT_EQ(r.headers.value("content-type"), "video/mp4");
        }
    }
    EXPECT_EQ(httpRequest("GET", server.url("/oss/v/none.mp4")).status, 404);
    EXPECT_EQ(httpRequest("PUT", server.url("/oss/v/clip.mp4"), "x").status, 405);
}

// A body larger than the socket's buffers arrives whole, chunk after chunk.
TEST(ObjectServing, LargeObjectStreamsWhole) {
    DevServerFixture server;
    const QByteArray object = numbered(24 * 1024 * 1024 + 17);
    ASSERT_TRUE(server.server().context().objects->put("big/blob.bin", object, "application/octet-stream"));
    const auto r = httpRequest("GET", server.url("/oss/big/blob.bin"), {}, {}, 60000);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), object.size());
    EXPECT_TRUE(r.body == object);
}

// Signed uploads are capped at --max-object-mib.
TEST(ObjectServing, UploadCapFollowsTheOption) {
    QTemporaryDir data;
    ServerOptions options;
    options.dataDir = data.path();
    options.seedPath = DevServerFixture::defaultSeedPath();
    options.maxObjectMib = 1;
    DevServer server(options);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    const QString base = server.httpBase();
    const QString token = login(base, {{"username", "alice"}, {"password", "alice-pass-1"}, {"deviceId", "d"}}).json().value("token").toString();
    for (const auto& [size, status] : {std::pair{1024 * 1024 + 1, 413}, std::pair{1024 * 1024, 200}}) {
        const auto signedUrl = httpRequest("POST", QUrl(base + "/api/upload/direct/presign"),
                                           jsonBytes({{"extension", "bin"}, {"category", "file"}, {"contentType", "application/octet-stream"}}),
                                           {{"Authorization", "Bearer " + token.toUtf8()}, {"Content-Type", "application/json"}})
                                   .json()
                                   .value("data")
                                   .toObject()
                                   .value("putUrl")
                                   .toString();
        ASSERT_FALSE(signedUrl.isEmpty());
        EXPECT_EQ(httpRequest("PUT", QUrl(signedUrl), QByteArray(size, 'x'), {{"Content-Type", "application/octet-stream"}}).status,
                  status);
    }
}

}  // namespace
}  // namespace devserver::test

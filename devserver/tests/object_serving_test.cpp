#include "server_test_support.h"

#include "dev_server.h"
#include "object_store.h"
#include "server_context.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace devserver::test {
namespace {

using vontu::test::httpRequest;

QJsonObject generate(DevServerFixture& server, const QJsonObject& ask, int* status = nullptr) {
    const auto r = httpRequest("POST", server.url("/__test/objects/generate"), QJsonDocument(ask).toJson());
    if (status) *status = r.status;
    return r.json().value("data").toObject();
}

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

// A generated object reads back as zeros with a stamp at every MiB, and the digest the server
// gave is the digest of what it serves; keys that could leave the storage, sizes out of range and
// keys already taken are refused.
TEST(ObjectServing, GeneratedObjects) {
    DevServerFixture server;
    const qint64 size = 3 * 1024 * 1024 + 100;
    const QJsonObject made = generate(server, {{"objectKey", "gen/big.bin"}, {"size", size}, {"contentType", "application/zip"}});
    ASSERT_EQ(made.value("url").toString(), server.url("/oss/gen/big.bin"));
    const auto r = httpRequest("GET", server.url("/oss/gen/big.bin"));
    ASSERT_EQ(r.status, 200);
    ASSERT_EQ(r.body.size(), size);
    EXPECT_EQ(r.headers.value("content-type"), "application/zip");
    EXPECT_EQ(QString::fromLatin1(QCryptographicHash::hash(r.body, QCryptographicHash::Md5).toHex()), made.value("md5").toString());
    for (const qint64 at : {0LL, 1024LL * 1024, 3LL * 1024 * 1024}) EXPECT_TRUE(r.body.mid(at).startsWith("gen/big.bin @" + QByteArray::number(at) + '\n')) << at;
    EXPECT_EQ(r.body.mid(1024 * 1024 - 100, 100), QByteArray(100, '\0'));

    struct Case {
        const char* name;
        QJsonObject ask;
        int status;
    };
    const Case cases[] = {
        {"taken", {{"objectKey", "gen/big.bin"}, {"size", 10}}, 409},
        {"leaves the storage", {{"objectKey", "../big.bin"}, {"size", 10}}, 400},
        {"no size", {{"objectKey", "gen/other.bin"}}, 400},
        {"negative", {{"objectKey", "gen/other.bin"}, {"size", -1}}, 400},
        {"empty", {{"objectKey", "gen/empty.bin"}, {"size", 0}}, 200},
    };
    for (const Case& c : cases) {
        int status = 0;
        generate(server, c.ask, &status);
        EXPECT_EQ(status, c.status) << c.name;
    }
    EXPECT_EQ(httpRequest("GET", server.url("/oss/gen/empty.bin")).body, QByteArray());
}

// A body scripted to stall sends its head with the whole length and that many bytes, then
// nothing more on an open connection: a client sees a transfer part way through.
TEST(ObjectServing, BodyStallsPartWay) {
    DevServerFixture server;
    generate(server, {{"objectKey", "gen/slow.bin"}, {"size", 2 * 1024 * 1024}});
    const qint64 sent = 300000;
    server.addFault({{"method", "GET"}, {"path", "/oss/gen/slow.bin"}, {"stallAfterBytes", sent}, {"times", 1}});
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    ASSERT_TRUE(runUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000));
    socket.write("GET /oss/gen/slow.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray received;
    qsizetype headEnd = -1;
    ASSERT_TRUE(runUntil([&] {
        received += socket.readAll();
        headEnd = received.indexOf("\r\n\r\n");
        return headEnd >= 0 && received.size() - headEnd - 4 >= sent;
    }, 10000));
    EXPECT_TRUE(received.left(headEnd).contains("Content-Length: 2097152"));
    // Nothing more comes while we wait, and the server does not close.
    QElapsedTimer waited;
    waited.start();
    runUntil([&] { return waited.elapsed() > 300; }, 1000);
    received += socket.readAll();
    EXPECT_EQ(received.size() - headEnd - 4, sent);
    EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
    // Used up: the next request gets the whole object.
    EXPECT_EQ(httpRequest("GET", server.url("/oss/gen/slow.bin")).body.size(), 2 * 1024 * 1024);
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

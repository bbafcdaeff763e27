/*
 * Takes encrypted uploads through their steps over HTTP: log in for a token, ask presign for a
 * media id, object key and signed addresses, PUT the blob there, then finalize. The order counts,
 * as finalize answers 400 before the blob is stored and 409 once it has succeeded. Refusals are
 * tested by taking a request that is accepted as it stands and changing one thing in it, so that
 * the answer can be traced to that change.
 */
#include "support/dev_server_fixture.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

using vontu::test::DevServerFixture;
using vontu::test::httpGet;
using vontu::test::httpRequest;
using vontu::test::HttpResponse;

// A failed login is not reported here: a reply without a token gives an empty string, which a test
// notices only through later answers.
QString tokenOf(DevServerFixture& server, const char* user, const char* password) {
    const QJsonObject body{{"username", user}, {"password", password}, {"deviceId", "d"}};
    return httpRequest("POST", server.url("/api/auth/login"), QJsonDocument(body).toJson()).json().value("token").toString();
}

// Sends whatever token it is given, real or not; the 401 check relies on this when it passes
// "nobody".
HttpResponse post(DevServerFixture& server, const QString& token, const QString& path, const QJsonObject& body) {
    return httpRequest("POST", server.url(path), QJsonDocument(body).toJson(),
                       {{"Authorization", "Bearer " + token.toUtf8()}, {"Content-Type", "application/json"}});
}

// Presign checks what it is told and signs both blobs for the blob type under the current key.
TEST(EncryptedUploadRoutes, PresignChecksAndSigns) {
    DevServerFixture server;
    const QString alice = tokenOf(server, "alice", "alice-pass-1");
    const QJsonObject good{{"extension", "png"}, {"category", "images"}, {"mime", "image/png"}, {"hasThumb", true}};
    struct Case {
        const char* name;
        const char* key;
        QJsonValue value;
    };
    // Each entry replaces one field of the good body. The text "yes" for hasThumb must be refused,
    // not quietly read as true or false.
    const Case refused[] = {
        {"extension with a dot", "extension", "p.ng"}, {"long extension", "extension", "abcdef"},
        {"other category", "category", "files"},       {"no mime", "mime", ""},
        {"hasThumb as text", "hasThumb", "yes"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        QJsonObject body = good;
        body.insert(c.key, c.value);
        const HttpResponse r = post(server, alice, "/api/upload/encrypted/presign", body);
        EXPECT_EQ(r.status, 400);
        EXPECT_FALSE(r.json().value("message").toString().isEmpty());
    }
    // The body is the good one, so only the token can be the cause of the refusal.
    EXPECT_EQ(post(server, "nobody", "/api/upload/encrypted/presign", good).status, 401);

    const QJsonObject data = post(server, alice, "/api/upload/encrypted/presign", good).json().value("data").toObject();
    // The expected key id is asked from test control, so the test does not depend on which key the
    // server currently uses.
    const QString current = httpGet(server.url("/__test/media-keys/set")).json().value("data").toObject().value("currentKeyId").toString();
    EXPECT_EQ(data.value("keyId").toString(), current);
    EXPECT_FALSE(data.value("mediaId").toString().isEmpty());
    EXPECT_TRUE(data.value("thumbOssKey").toString().startsWith("enc/images/"));
    EXPECT_EQ(data.value("ossEndpoint").toString(), server.url("/oss"));
    // The blob must go as the blob type: another type is refused by the storage.
    EXPECT_EQ(httpRequest("PUT", QUrl(data.value("putUrl").toString()), "x", {{"Content-Type", "image/png"}}).status, 403);
    // The thumbnail has a signed address of its own, and with the blob type the storage accepts
    // the upload.
    EXPECT_EQ(httpRequest("PUT", QUrl(data.value("thumbPutUrl").toString()), "t", {{"Content-Type", "application/octet-stream"}}).status, 200);
}

// Finalize accepts only the caller's own media with its keys, once stored and of the stored size.
TEST(EncryptedUploadRoutes, FinalizeRefusals) {
    DevServerFixture server;
    const QString alice = tokenOf(server, "alice", "alice-pass-1");
    const QString bob = tokenOf(server, "bob", "bob-pass-2");
    const QJsonObject data = post(server, alice, "/api/upload/encrypted/presign",
                                  {{"extension", "mp4"}, {"category", "videos"}, {"mime", "video/mp4"}, {"hasThumb", false}})
                                 .json()
                                 .value("data")
                                 .toObject();
    // 100 bytes, to agree with the cipherSize sent below; the wrong-size case claims 99, one byte
    // less.
    const QByteArray blob(100, 'b');
    QJsonObject body{{"mediaId", data.value("mediaId")}, {"ossKey", data.value("ossKey")}, {"mime", "video/mp4"}, {"ext", "mp4"},
                     {"plainSize", 66}, {"cipherSize", 100}, {"category", "videos"}};
    EXPECT_EQ(post(server, alice, "/api/upload/encrypted/finalize", body).status, 400);  // nothing stored yet
    // Must come before the refusal cases: with nothing stored, finalize answers 400 anyway, and
    // the cases expecting 400 would prove nothing.
    ASSERT_EQ(httpRequest("PUT", QUrl(data.value("putUrl").toString()), blob, {{"Content-Type", "application/octet-stream"}}).status, 200);

    struct Case {
        const char* name;
        QString token;
        const char* key;
        QJsonValue value;
        int status;
    };
    // In the first case the media id stays the same and only the token changes. Bob gets the same
    // 404 as for an unknown id, so the status does not tell him that the media exists.
    const Case cases[] = {
        {"another user's media", bob, "mediaId", data.value("mediaId"), 404},
        {"unknown media", alice, "mediaId", "feedbeef", 404},
        {"other object key", alice, "ossKey", "enc/videos/10001/x.mp4.vte1", 400},
        {"size not the stored one", alice, "cipherSize", 99, 400},
        {"other category", alice, "category", "images", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject changed = body;
        changed.insert(c.key, c.value);
        EXPECT_EQ(post(server, c.token, "/api/upload/encrypted/finalize", changed).status, c.status);
    }
    // The unchanged body still succeeds, which shows that the refused calls neither completed the
    // upload nor spoiled it.
    const HttpResponse done = post(server, alice, "/api/upload/encrypted/finalize", body);
    ASSERT_EQ(done.status, 200);
    const QJsonObject answer = done.json().value("data").toObject();
    EXPECT_EQ(answer.value("cipherUrl").toString(), server.url("/oss/" + data.value("ossKey").toString()));
    // Presign was told hasThumb false, so the answer must leave the thumbnail address out
    // altogether.
    EXPECT_FALSE(answer.contains("cipherThumbUrl"));
    EXPECT_EQ(httpGet(QUrl(answer.value("cipherUrl").toString())).body, blob);
    EXPECT_EQ(post(server, alice, "/api/upload/encrypted/finalize", body).status, 409);
    // Not a blob of ours: recorded as not opening.
    const QJsonArray uploads = httpGet(server.url("/__test/uploads")).json().value("data").toArray();
    // The default of true makes a missing "opens" fail, so the record has to say false outright.
    EXPECT_FALSE(uploads.last().toObject().value("blob").toObject().value("opens").toBool(true));
}

}  // namespace

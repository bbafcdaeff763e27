#include "server_test_support.h"

#include "vte1_coder.h"

#include <QJsonArray>

namespace devserver::test {
namespace {

using vontu::test::httpGet;
using vontu::test::httpRequest;

QJsonObject post(DevServerFixture& server, const QString& path, const QJsonObject& body = {}) {
    return httpRequest("POST", server.url(path), jsonBytes(body)).json();
}

QJsonObject currentSet(DevServerFixture& server) {
    return httpGet(server.url("/__test/media-keys/set")).json().value("data").toObject();
}

QStringList keyIds(const QJsonObject& set) {
    QStringList ids;
    for (const auto& k : set.value("keys").toArray()) ids << k.toObject().value("keyId").toString();
    return ids;
}

// Every signed-in socket gets the key set right after "auth_success", the same set the HTTP
// fallback answers to signed-in users only; the keys are random 32-byte AES keys and survive a
// restart of the server.
TEST(MediaKeyRoutes, PushedAfterAuthAndServedToSignedInUsers) {
    DevServerFixture server;
    const QString token = tokenOf(server, "alice", "alice-pass-1");
    RawClient link(server);
    ASSERT_TRUE(link.authenticates(token));
    const auto push = link.next("media_keys_push");
    ASSERT_TRUE(push.has_value());
    const QJsonObject set = push->value("data").toObject();
    ASSERT_EQ(set.value("keys").toArray().size(), 1);
    const QJsonObject key = set.value("keys").toArray().first().toObject();
    EXPECT_EQ(key.value("keyId").toString(), set.value("currentKeyId").toString());
    EXPECT_EQ(QByteArray::fromBase64(key.value("keyB64").toString().toLatin1()).size(), 32);
    EXPECT_EQ(set.value("alg").toString(), "AES-256-GCM");

    EXPECT_EQ(apiCall(server, "GET", "/api/media/keys/current", "").status, 401);
    const auto answer = apiCall(server, "GET", "/api/media/keys/current", token);
    ASSERT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.json().value("success").toBool());
    EXPECT_EQ(answer.json().value("data").toObject(), set);

    server.restart();
    EXPECT_EQ(currentSet(server), set);
}

// Rotation adds a new current key, a drop takes one out of the set (a dropped current key hands
// over to the newest left); each is pushed to the linked sockets. Any push, malformed too, goes
// out as it was given.
TEST(MediaKeyRoutes, RotateDropAndScriptedPushes) {
    DevServerFixture server;
    RawClient link(server);
    ASSERT_TRUE(link.authenticates(tokenOf(server, "alice", "alice-pass-1")));
    ASSERT_TRUE(link.next("media_keys_push").has_value());
    const QString first = currentSet(server).value("currentKeyId").toString();

    size_t seen = link.frames.size();
    const QJsonObject rotated = post(server, "/__test/media-keys/rotate").value("data").toObject();
    EXPECT_EQ(rotated.value("reached").toInt(), 1);
    const QString second = rotated.value("set").toObject().value("currentKeyId").toString();
    EXPECT_NE(second, first);
    auto pushed = link.next("media_keys_push", seen);
    ASSERT_TRUE(pushed.has_value());
    EXPECT_EQ(keyIds(pushed->value("data").toObject()), (QStringList{first, second}));

    seen = link.frames.size();
    const QJsonObject dropped = post(server, "/__test/media-keys/drop", {{"keyId", second}}).value("data").toObject();
    EXPECT_EQ(keyIds(dropped.value("set").toObject()), QStringList{first});
    EXPECT_EQ(dropped.value("set").toObject().value("currentKeyId").toString(), first);
    pushed = link.next("media_keys_push", seen);
    ASSERT_TRUE(pushed.has_value());
    EXPECT_EQ(keyIds(pushed->value("data").toObject()), QStringList{first});
    EXPECT_EQ(httpRequest("POST", server.url("/__test/media-keys/drop"), jsonBytes({{"keyId", second}})).status, 404);

    seen = link.frames.size();
    post(server, "/__test/media-keys/push", {{"data", QJsonObject{{"currentKeyId", 5}, {"keys", "nope"}}}});
    pushed = link.next("media_keys_push", seen);
    ASSERT_TRUE(pushed.has_value());
    EXPECT_EQ(pushed->value("data").toObject().value("currentKeyId").toInt(), 5);
    seen = link.frames.size();
    post(server, "/__test/media-keys/push");
    pushed = link.next("media_keys_push", seen);
    ASSERT_TRUE(pushed.has_value());
    EXPECT_FALSE(pushed->contains("data"));
}

// The scripted blobs: stored under the object key, opened by the server's coder under their own
// media id only; the tampered ones open for nobody. A blob under a dropped key still opens here.
TEST(MediaKeyRoutes, EncryptedObjects) {
    DevServerFixture server;
    const QString keyId = currentSet(server).value("currentKeyId").toString();
    struct Case {
        const char* name;
        QString tamper;
        int status;
    };
    const Case cases[] = {{"intact", "", 200}, {"other media id", "mediaId", 422}, {"flipped tag", "tag", 422}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString objectKey = QStringLiteral("media/%1.bin").arg(c.tamper.isEmpty() ? "plain" : c.tamper);
        const QJsonObject sealed =
            post(server, "/__test/media/encrypt", {{"objectKey", objectKey}, {"mediaId", "m1"}, {"size", 3000}, {"tamper", c.tamper}})
                .value("data")
                .toObject();
        EXPECT_EQ(sealed.value("blobSize").toInt(), 3000 + 34 + keyId.size());
        const auto blob = httpGet(sealed.value("url").toString());
        ASSERT_EQ(blob.status, 200);
        EXPECT_EQ(vte1::keyIdOf(blob.body), keyId);
        const auto opened =
            httpRequest("POST", server.url("/__test/media/decrypt"), jsonBytes({{"objectKey", objectKey}, {"mediaId", "m1"}}));
        EXPECT_EQ(opened.status, c.status) << opened.body.toStdString();
    }
    post(server, "/__test/media-keys/rotate");
    post(server, "/__test/media-keys/drop", {{"keyId", keyId}});
    EXPECT_EQ(httpRequest("POST", server.url("/__test/media/decrypt"), jsonBytes({{"objectKey", "media/plain.bin"}, {"mediaId", "m1"}}))
                  .status,
              200);
    EXPECT_EQ(httpRequest("POST", server.url("/__test/media/encrypt"), jsonBytes({{"objectKey", "../x"}, {"mediaId", "m"}, {"size", 1}}))
                  .status,
              400);
}

}  // namespace
}  // namespace devserver::test

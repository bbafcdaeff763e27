// The account and push endpoints of the test server: what it refuses, what it accepts and
// that it keeps its own rules (sign-in throttle, minimum client version, who may do what).

#include "auth_routes.h"
#include "support/dev_server_fixture.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using vontu::test::DevServerFixture;
using vontu::test::HttpResponse;
using vontu::test::httpRequest;

QByteArray json(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

HttpResponse login(DevServerFixture& server, const QString& user, const QString& password,
                   const QString& version = QStringLiteral("1.0.3+103")) {
    return httpRequest(QStringLiteral("POST"), server.url(QStringLiteral("/api/auth/login")),
                       json({{"username", user}, {"password", password}, {"deviceName", "pc"}, {"platform", "windows"},
                             {"deviceId", "dev-1"}, {"clientVersion", version}}),
                       {{"Content-Type", "application/json"}});
}

HttpResponse authed(DevServerFixture& server, const QString& method, const QString& path, const QString& token,
                    const QJsonObject& body = {}) {
    QHash<QByteArray, QByteArray> headers{{"Content-Type", "application/json"}};
    if (!token.isEmpty()) headers.insert("Authorization", "Bearer " + token.toUtf8());
    return httpRequest(method, server.url(path), body.isEmpty() ? QByteArray() : json(body), headers);
}

QString tokenOf(const HttpResponse& r) {
    return r.json().value("token").toString();
}

// After five wrong passwords the name is locked: even the right password gets 429 with the
// server's message, so guessing cannot go on at full speed.
TEST(AccountRoutes, RepeatedFailuresAreThrottled) {
    DevServerFixture server;
    const HttpResponse wrong = login(server, "alice", "nope");
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.json().value("message").toString(), QStringLiteral("用户名或密码错误"));
    for (int i = 0; i < 4; ++i) login(server, "alice", "nope");
    const HttpResponse locked = login(server, "Alice", "alice-pass-1");
    EXPECT_EQ(locked.status, 429);
    EXPECT_FALSE(locked.json().value("message").toString().isEmpty());
    // Another name is not affected.
    EXPECT_EQ(login(server, "bob", "bob-pass-2").status, 200);
}

// A client below the seeded minimum version gets the notice, the marker and the download address
// in one message, and no session.
TEST(AccountRoutes, SeededMinimumVersionForcesUpdate) {
    QTemporaryDir dir;
    QFile seed(dir.filePath("seed.json"));
    ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
    seed.write(R"({"users":[{"id":"10001","username":"alice","password":"alice-pass-1","nickname":"A"}],
                  "minClientVersion":"1.0.4+104","updateUrl":"https://dl.example/vontu"})");
    seed.close();
    DevServerFixture server(seed.fileName());
    const HttpResponse old = login(server, "alice", "alice-pass-1");
    EXPECT_EQ(old.status, 403);
    const QString message = old.json().value("message").toString();
    EXPECT_TRUE(message.contains(QStringLiteral("|force_update|https://dl.example/vontu"))) << message.toStdString();
    EXPECT_FALSE(message.startsWith(QStringLiteral("|force_update|")));
    EXPECT_TRUE(tokenOf(old).isEmpty());
    EXPECT_EQ(login(server, "alice", "alice-pass-1", "1.0.4+104").status, 200);
}

TEST(AccountRoutes, ClientVersionOrder) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"1.0.3+103", "1.0.3+103", 0}, {"1.0.3+103", "1.0.4+104", -1}, {"1.0.10+1", "1.0.9+99", 1},
        {"1.0.3+104", "1.0.3+103", 1}, {"1.0+0", "1.0.0+0", 0},        {"unknown", "0.0.1+1", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(devserver::compareClientVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.order)
            << c.a << " vs " << c.b;
}

// A registered user can sign in; a taken or malformed name is refused with a message.
TEST(AccountRoutes, RegisterThenSignIn) {
    DevServerFixture server;
    const auto reg = [&](const QJsonObject& body) {
        return httpRequest(QStringLiteral("POST"), server.url(QStringLiteral("/api/auth/register")), json(body),
                           {{"Content-Type", "application/json"}});
    };
    const HttpResponse ok = reg({{"username", "dave_01"}, {"password", "dave-pass"}, {"gender", 0}});
    ASSERT_EQ(ok.status, 200) << ok.body.toStdString();
    EXPECT_EQ(ok.json().value("data").toObject().value("userId").toString(), QStringLiteral("10004"));
    const HttpResponse in = login(server, "dave_01", "dave-pass");
    EXPECT_EQ(in.status, 200);
    EXPECT_EQ(in.json().value("user").toObject().value("displayName").toString(), QStringLiteral("dave_01"));

    EXPECT_EQ(reg({{"username", "alice"}, {"password", "whatever1"}, {"gender", 0}}).status, 409);
    EXPECT_EQ(reg({{"username", "ab"}, {"password", "whatever1"}, {"gender", 0}}).status, 400);
    EXPECT_EQ(reg({{"username", "abc!"}, {"password", "whatever1"}, {"gender", 0}}).status, 400);
    EXPECT_EQ(reg({{"username", "abcd"}, {"password", "123"}, {"gender", 0}}).status, 400);
}

// Deleting needs the user's own password; a wrong one keeps the session (it is not a 401). After
// the deletion the token is dead and the account cannot sign in.
TEST(AccountRoutes, DeleteAccount) {
    DevServerFixture server;
    const QString token = tokenOf(login(server, "bob", "bob-pass-2"));
    ASSERT_FALSE(token.isEmpty());
    const HttpResponse wrong = authed(server, "DELETE", "/api/auth/delete-account", token, {{"password", "nope"}});
    EXPECT_EQ(wrong.status, 403);
    EXPECT_EQ(authed(server, "GET", "/api/friend/list", token).status, 200);

    EXPECT_EQ(authed(server, "DELETE", "/api/auth/delete-account", token, {{"password", "bob-pass-2"}}).status, 200);
    EXPECT_EQ(authed(server, "GET", "/api/friend/list", token).status, 401);
    EXPECT_EQ(login(server, "bob", "bob-pass-2").status, 401);
    // Alice lost her friend with the account.
    const QString alice = tokenOf(login(server, "alice", "alice-pass-1"));
    EXPECT_TRUE(authed(server, "GET", "/api/friend/list", alice).json().value("data").toArray().isEmpty());
}

// Every push endpoint and friend endpoint wants a live session.
TEST(AccountRoutes, AuthenticatedRoutesCheckTheToken) {
    DevServerFixture server;
    const QString token = tokenOf(login(server, "alice", "alice-pass-1"));
    struct Case {
        const char* method;
        const char* path;
        QJsonObject body;
    } cases[] = {
        {"POST", "/api/push/voip-token/clear", {}},
        {"POST", "/api/push/apns-token/clear", {}},
        {"POST", "/api/push/pushda/active", {{"bindingUid", "b-1"}}},
        {"GET", "/api/friend/list", {}},
        {"GET", "/api/friend/requests", {}},
        {"DELETE", "/api/auth/delete-account", {{"password", "x"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(authed(server, c.method, c.path, QString()).status, 401) << c.path;
        EXPECT_EQ(authed(server, c.method, c.path, QStringLiteral("forged-token")).status, 401) << c.path;
    }
    EXPECT_EQ(authed(server, "POST", "/api/push/voip-token/clear", token).status, 200);
    EXPECT_EQ(authed(server, "POST", "/api/push/pushda/active", token, {{"bindingUid", "b-1"}}).status, 200);
    EXPECT_EQ(authed(server, "POST", "/api/push/pushda/active", token, {{"bindingUid", " "}}).status, 400);
}

}  // namespace

namespace {

// The pre-signed address is chosen by the server under the category and the user; the file put
// there can be read back, and a category that could leave its folder is refused.
TEST(UploadRoutes, PresignThenPut) {
    DevServerFixture server;
    const QString token = tokenOf(login(server, "alice", "alice-pass-1"));
    const HttpResponse presign = authed(server, "POST", "/api/upload/direct/presign", token,
                                        {{"extension", "png"}, {"category", "avatars"}, {"contentType", "image/png"}});
    ASSERT_EQ(presign.status, 200) << presign.body.toStdString();
    const QJsonObject data = presign.json().value("data").toObject();
    const QString putUrl = data.value("putUrl").toString();
    EXPECT_TRUE(putUrl.startsWith(server.url("/upload/put/avatars/10001/"))) << putUrl.toStdString();
    EXPECT_TRUE(data.value("fileUrl").toString().startsWith(server.url("/oss/avatars/10001/")));
    EXPECT_TRUE(data.value("fileUrl").toString().endsWith(".png"));
    EXPECT_EQ(httpRequest("PUT", QUrl(putUrl), "PNG!", {{"Content-Type", "image/png"}}).status, 200);
    EXPECT_EQ(httpRequest("GET", QUrl(data.value("fileUrl").toString())).body, QByteArray("PNG!"));

    for (const char* category : {"../x", "Avatars", "", "a/b"})
        EXPECT_EQ(authed(server, "POST", "/api/upload/direct/presign", token,
                         {{"extension", "png"}, {"category", category}, {"contentType", "image/png"}})
                      .status,
                  400)
            << category;
    EXPECT_EQ(authed(server, "POST", "/api/upload/direct/presign", QString(),
                     {{"extension", "png"}, {"category", "avatars"}, {"contentType", "image/png"}})
                  .status,
              401);
}

}  // namespace

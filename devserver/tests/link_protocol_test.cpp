// The server's side of the link and of the login: what a client receives for what it sends.

#include "raw_link_client.h"

#include "dev_db.h"
#include "dev_server.h"

#include <gtest/gtest.h>

namespace {

using devserver::test::jsonBytes;
using devserver::test::login;
using devserver::test::RawClient;
using devserver::test::tokenFor;
using vontu::test::DevServerFixture;
using vontu::test::httpGet;
using vontu::test::httpRequest;
using vontu::test::runUntil;

// Login hands out a token in the reply shape the client reads; only the token's hash is kept.
TEST(AuthRoutes, LoginIssuesSessionToken) {
    DevServerFixture server;
    // The spaces around the username are deliberate: the login must still succeed, and the reply
    // must carry the name as "alice".
    const auto reply = login(server, {{"username", " alice "}, {"password", "alice-pass-1"}, {"deviceName", "PC"},
                                      {"platform", "windows"}, {"deviceId", "d-1"}, {"clientVersion", "1.0.3+103"}});
    ASSERT_EQ(reply.status, 200);
    const QJsonObject body = reply.json();
    EXPECT_TRUE(body.value("success").toBool());
    const QString token = body.value("token").toString();
    EXPECT_EQ(token.size(), 64);
    const QJsonObject user = body.value("user").toObject();
    EXPECT_EQ(user.value("id").toString(), QStringLiteral("10001"));
    EXPECT_EQ(user.value("username").toString(), QStringLiteral("alice"));
    EXPECT_EQ(user.value("displayName").toString(), QStringLiteral("Alice 爱丽丝"));
    EXPECT_TRUE(user.contains("avatarUrl"));
    // The fixture exposes the running server's own database object, so the checks below read the
    // very sessions table that the login wrote to.
    auto* db = server.server().context().db;
    EXPECT_EQ(db->userForToken(token), std::optional<QString>(QStringLiteral("10001")));
    const auto rows = db->query(QStringLiteral("SELECT token_hash, device_id FROM sessions"));
    // Exactly one row is expected because a new fixture has seen a single login. The query
    // therefore has to run before the second login at the end of the test. ASSERT also stops the
    // test before first() could be called on an empty result.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_NE(rows.first().value("token_hash").toString(), token);
    EXPECT_EQ(rows.first().value("device_id").toString(), QStringLiteral("d-1"));
    // Each login is a session of its own.
    EXPECT_NE(tokenFor(server, QStringLiteral("alice"), QStringLiteral("alice-pass-1")), token);
}

TEST(AuthRoutes, LoginRefusals) {
    DevServerFixture server;
    struct Case {
        QByteArray body;
        int status;
    };
    // A well-formed body with wrong credentials gives 401, and an unknown user gets the same
    // status as a wrong password. The upper-case password shows that the comparison is
    // case-sensitive. A missing password, or JSON that is not an object, gives 400.
    const Case cases[] = {
        {jsonBytes({{"username", "alice"}, {"password", "wrong"}}), 401},
        {jsonBytes({{"username", "nobody"}, {"password", "alice-pass-1"}}), 401},
        {jsonBytes({{"username", "alice"}, {"password", "ALICE-PASS-1"}}), 401},
        {jsonBytes({{"username", "alice"}}), 400},
        {QByteArray("[1]"), 400},
    };
    for (const auto& c : cases) {
        const auto reply = httpRequest(QStringLiteral("POST"), server.url(QStringLiteral("/api/auth/login")), c.body);
        EXPECT_EQ(reply.status, c.status) << c.body.toStdString();
        // The default of true makes a missing or non-boolean "success" fail the check, so each
        // refusal has to say false explicitly.
        EXPECT_FALSE(reply.json().value("success").toBool(true));
        EXPECT_FALSE(reply.json().value("message").toString().isEmpty());
        EXPECT_FALSE(reply.json().contains("token"));
    }
    // Checked after the loop, so one query proves that none of the five refused logins left a
    // session behind.
    EXPECT_TRUE(server.server().context().db->query(QStringLiteral("SELECT 1 FROM sessions")).isEmpty());
}

// "auth_success" comes as JSON text; afterwards the server frames as the client offered.
TEST(LinkProtocol, AuthNegotiatesFraming) {
    DevServerFixture server;
    const QString token = tokenFor(server, QStringLiteral("bob"), QStringLiteral("bob-pass-2"));
    // Both rounds authenticate with the same token, so a session token must stay usable after a
    // first connection has used it.
    for (const bool offerProtobuf : {true, false}) {
        RawClient client(server);
        QJsonObject auth{{"type", "auth"}, {"token", token}, {"deviceId", "d-2"}};
        // Without a "protocol" key the server has to settle on JSON, which the second round
        // checks.
        if (offerProtobuf) auth.insert("protocol", "protobuf");
        client.sendText(auth);
        // Frame numbers count from 1 over the whole connection, not from the last wait: 1 is the
        // authentication reply, 2 the media keys, 3 the pong.
        const auto& success = client.waitFor(1);
        EXPECT_FALSE(success.binary);
        EXPECT_EQ(success.message.value("type").toString(), QStringLiteral("auth_success"));
        EXPECT_EQ(success.message.value("userId").toString(), QStringLiteral("10002"));
        EXPECT_EQ(success.message.value("negotiatedProtocol").toString(),
                  offerProtobuf ? QStringLiteral("protobuf") : QStringLiteral("json"));
        EXPECT_FALSE(success.message.value("nodeId").toString().isEmpty());
        EXPECT_GT(success.message.value("serverTime").toDouble(), 0);
        // The media keys follow every authentication.
        EXPECT_EQ(client.waitFor(2).message.value("type").toString(), QStringLiteral("media_keys_push"));
        client.sendText({{"type", "ping"}});
        const auto& pong = client.waitFor(3);
        EXPECT_EQ(pong.message.value("type").toString(), QStringLiteral("pong"));
        // The pong is the proof that the negotiated framing is in force: binary after the protobuf
        // offer, text otherwise.
        EXPECT_EQ(pong.binary, offerProtobuf);
    }
}

// One socket goes through the whole sequence, so each refusal must also leave the connection open.
// After an early message and a forged token, a valid token still authenticates it.
TEST(LinkProtocol, RefusesWhatItCannotServe) {
    DevServerFixture server;
    RawClient client(server);
    client.sendText({{"type", "chat_message"}});
    EXPECT_EQ(client.waitFor(1).message.value("type").toString(), QStringLiteral("error"));
    client.sendText({{"type", "auth"}, {"token", "forged"}});
    EXPECT_EQ(client.waitFor(2).message.value("type").toString(), QStringLiteral("auth_failed"));
    client.sendText({{"type", "auth"}, {"token", tokenFor(server, "alice", "alice-pass-1")}});
    EXPECT_EQ(client.waitFor(3).message.value("type").toString(), QStringLiteral("auth_success"));
    EXPECT_EQ(client.waitFor(4).message.value("type").toString(), QStringLiteral("media_keys_push"));
    client.sendText({{"type", "no_such_request"}});
    const auto& unsupported = client.waitFor(5);
    EXPECT_EQ(unsupported.message.value("type").toString(), QStringLiteral("error"));
    EXPECT_TRUE(unsupported.message.value("message").toString().contains(QLatin1String("no_such_request")));
    // Sent through the socket itself because sendText takes a JSON object and could not produce
    // malformed text.
    client.socket.sendTextMessage(QStringLiteral("{broken"));
    EXPECT_EQ(client.waitFor(6).message.value("code").toString(), QStringLiteral("bad_frame"));
}

// Tests push any frame to a user's sockets: in the socket's framing, forced to text or envelope,
// or verbatim.
TEST(LinkProtocol, TestControlPush) {
    DevServerFixture server;
    RawClient client(server);
    client.sendText({{"type", "auth"}, {"token", tokenFor(server, "alice", "alice-pass-1")}, {"protocol", "protobuf"}});
    // Waiting here fixes the numbering, so that the first push is frame 3, and ensures the socket
    // belongs to the user before anything is pushed to that user.
    client.waitFor(2);  // auth_success and the media keys
    RawClient stranger(server);
    // Returns the "sent" count of the reply, which is 1 below for alice's single socket. A reply
    // without that field reads as 0.
    auto push = [&](const QJsonObject& body) {
        return httpRequest(QStringLiteral("POST"), server.url(QStringLiteral("/__test/link/push")), jsonBytes(body))
            .json()
            .value("data")
            .toObject()
            .value("sent")
            .toInt();
    };
    // The nested array makes the comparison below check that a structured frame survives the
    // binary envelope unchanged.
    const QJsonObject batch{{"type", "batch"}, {"messages", QJsonArray{QJsonObject{{"type", "typing_status"}}}}};
    EXPECT_EQ(push({{"userId", "10001"}, {"frame", batch}}), 1);
    EXPECT_TRUE(client.waitFor(3).binary);
    EXPECT_EQ(client.frames[2].message, batch);
    push({{"userId", "10001"}, {"frame", QJsonObject{{"type", "force_offline"}}}, {"as", "text"}});
    EXPECT_FALSE(client.waitFor(4).binary);
    QString rawText;
    // Text that is not JSON has no message to compare, so it is caught straight from the socket.
    // The handler must be connected before the push, or the text could arrive unseen.
    QObject::connect(&client.socket, &QWebSocket::textMessageReceived, [&](const QString& t) { rawText = t; });
    push({{"userId", "10001"}, {"rawText", "not json"}});
    EXPECT_TRUE(runUntil([&] { return rawText == QLatin1String("not json"); }, 5000));
    EXPECT_TRUE(stranger.frames.empty());

    const QJsonArray sessions = httpGet(server.url(QStringLiteral("/__test/link/sessions"))).json().value("data").toArray();
    // The socket that never authenticated is listed too, although it received none of the pushes:
    // alice's and the stranger's make 2.
    ASSERT_EQ(sessions.size(), 2);
}

// A held type waits unanswered, counted in the reply, and is answered in order once released;
// other types are answered meanwhile.
TEST(LinkProtocol, TestControlHoldsMessages) {
    DevServerFixture server;
    RawClient client(server);
    client.sendText({{"type", "auth"}, {"token", tokenFor(server, "alice", "alice-pass-1")}});
    client.waitFor(2);  // auth_success and the media keys
    // Returns how many messages are held at the time of the reply. A body with "hold" replaces the
    // held types, while an empty body leaves them alone and just reads the count, which lets the
    // test poll it.
    auto stall = [&](const QJsonObject& body) {
        return httpRequest(QStringLiteral("POST"), server.url(QStringLiteral("/__test/link/stall")), jsonBytes(body))
            .json()
            .value("data")
            .toObject()
            .value("heldMessages")
            .toInt();
    };
    EXPECT_EQ(stall({{"hold", QJsonArray{"v3_sync"}}}), 0);
    client.sendText({{"type", "v3_sync"}, {"conversationId", "d_10001_10002"}, {"afterSeqId", 0}, {"limit", 5}});
    client.sendText({{"type", "v3_sync"}, {"conversationId", "d_10001_10002"}, {"afterSeqId", 1}, {"limit", 5}});
    client.sendText({{"type", "no_such_request"}});
    EXPECT_EQ(client.waitFor(3).message.value("type").toString(), QStringLiteral("error"));
    EXPECT_TRUE(runUntil([&] { return stall({}) == 2; }, 5000));
    // The three frames are the authentication reply, the media keys and the error, so neither sync
    // request has been answered although both have reached the server.
    EXPECT_EQ(client.frames.size(), 3u);
    EXPECT_EQ(stall({{"hold", QJsonArray{}}}), 0);
    // Waiting for frame 5 first guarantees that frame 4, at index 3, is there to be read on the
    // next line.
    EXPECT_EQ(client.waitFor(5).message.value("type").toString(), QStringLiteral("sync_response"));
    EXPECT_EQ(client.frames[3].message.value("type").toString(), QStringLiteral("sync_response"));
}

}  // namespace

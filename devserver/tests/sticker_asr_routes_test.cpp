// Favourite stickers per user and the speech recogniser's stand-in: what each answers, what
// they refuse, and that state survives a restart.

#include "dev_db.h"
#include "dev_server.h"
#include "object_store.h"
#include "server_context.h"
#include "server_test_support.h"

#include <QJsonArray>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

using devserver::test::apiCall;
using devserver::test::jsonBytes;
using devserver::test::tokenOf;
using vontu::test::DevServerFixture;
using vontu::test::HttpResponse;
using vontu::test::httpRequest;

// Puts the bytes straight into the running server's object store, with no upload request, and
// returns the address they are served under. A failed put is recorded as a test failure, but the
// address is still returned and the test goes on.
QString stored(DevServerFixture& server, const QString& key, const QByteArray& bytes) {
    EXPECT_TRUE(server.server().context().objects->put(key, bytes, "audio/mp4"));
    return server.url("/oss/" + key);
}


// Pages come newest first with "hasMore"; an add goes to the top; a restart keeps everything.
TEST(StickerRoutes, PagesAddsAndSurvivesRestart) {
    DevServerFixture server;
    const QString alice = tokenOf(server, "alice", "alice-pass-1");
    // Seven seeded favourites and a limit of 5 give one full page and a rest: page 0 holds 5 with
    // more to come, page 1 holds 7 - 5 = 2 and is the last. The user id must be that of alice,
    // whose token reads the pages.
    ASSERT_EQ(httpRequest("POST", server.url("/__test/stickers/seed"), jsonBytes({{"userId", "10001"}, {"count", 7}})).status, 200);
    const QJsonObject first = apiCall(server, "GET", "/api/v1/stickers?page=0&limit=5", alice).json().value("data").toObject();
    EXPECT_EQ(first.value("items").toArray().size(), 5);
    EXPECT_TRUE(first.value("hasMore").toBool());
    const QJsonObject second = apiCall(server, "GET", "/api/v1/stickers?page=1&limit=5", alice).json().value("data").toObject();
    EXPECT_EQ(second.value("items").toArray().size(), 2);
    EXPECT_FALSE(second.value("hasMore").toBool());
    // The top item of the first page carries sortOrder 7, equal to the number seeded, so the
    // highest place comes first.
    EXPECT_EQ(first.value("items").toArray().first().toObject().value("sortOrder").toInt(), 7);

    const HttpResponse added = apiCall(server, "POST", "/api/v1/stickers", alice, {{"url", "https://pics.example/a.gif"}});
    ASSERT_EQ(added.status, 200);
    const QJsonObject sticker = added.json().value("data").toObject();
    EXPECT_EQ(sticker.value("originalUrl").toString(), "https://pics.example/a.gif");
    EXPECT_TRUE(sticker.value("id").isString());
    EXPECT_TRUE(sticker.value("createdAt").isDouble());
    // The restart comes between the add and the last read, so the list can only come from what the
    // server kept. The token from before the restart must still be accepted as well.
    server.restart();
    // The limit of 50 brings everything onto one page: 7 seeded and 1 added make 8, with the added
    // one first.
    const QJsonArray items = apiCall(server, "GET", "/api/v1/stickers?page=0&limit=50", alice).json().value("data").toObject().value("items").toArray();
    ASSERT_EQ(items.size(), 8);
    EXPECT_EQ(items.first().toObject().value("id"), sticker.value("id"));
}

// Only http(s) addresses are kept, only signed-in users are served, and only one's own
// favourites can be removed.
TEST(StickerRoutes, Refusals) {
    DevServerFixture server;
    const QString alice = tokenOf(server, "alice", "alice-pass-1");
    const QString bob = tokenOf(server, "bob", "bob-pass-2");
    // Another scheme, text that is no address and a JSON number all get the same status and
    // message, so a value of the wrong type is refused like a bad address.
    for (const QJsonValue& url : {QJsonValue("ftp://x/a.png"), QJsonValue("not a url"), QJsonValue(5)}) {
        const HttpResponse r = apiCall(server, "POST", "/api/v1/stickers", alice, {{"url", url}});
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.json().value("message").toString(), "表情地址无效");
    }
    // An empty token makes apiCall leave out the Authorization header altogether.
    EXPECT_EQ(apiCall(server, "GET", "/api/v1/stickers", QString()).status, 401);
    const QString id = apiCall(server, "POST", "/api/v1/stickers", alice, {{"url", "https://x/a.png"}})
                           .json().value("data").toObject().value("id").toString();
    // The order of the deletes carries the proof. Bob's comes while the sticker exists, so his 404
    // is about ownership; alice's 200 then shows that his attempt removed nothing, and her second
    // try finds it gone.
    const HttpResponse foreign = apiCall(server, "DELETE", "/api/v1/stickers/" + id, bob);
    EXPECT_EQ(foreign.status, 404);
    EXPECT_EQ(foreign.json().value("message").toString(), "表情不存在");
    EXPECT_EQ(apiCall(server, "DELETE", "/api/v1/stickers/" + id, alice).status, 200);
    EXPECT_EQ(apiCall(server, "DELETE", "/api/v1/stickers/" + id, alice).status, 404);
    // A limit of 0 is refused as a bad request, not answered with an empty page.
    EXPECT_EQ(apiCall(server, "GET", "/api/v1/stickers?limit=0", alice).status, 400);
}

// The recogniser answers a fixed text for objects of its storage, the scripted answer per
// address, and refuses what is not stored there.
TEST(AsrRoutes, ScriptedPerAddress) {
    DevServerFixture server;
    const QString alice = tokenOf(server, "alice", "alice-pass-1");
    const QString a = stored(server, "voice/a.m4a", "aaaa");
    const QString b = stored(server, "voice/b.m4a", "bbbb");
    const auto transcribe = [&](const QString& url, const QString& token) {
        return apiCall(server, "POST", "/api/asr/transcribe", token, {{"url", url}});
    };
    // Must run before a script is set for this address, since it checks the fixed text given
    // without one.
    EXPECT_EQ(transcribe(a, alice).json().value("data").toObject().value("text").toString(), "你好，这是一条语音消息");
    // Each script is tied to its address: a gets a success with empty text, b a refusal with its
    // own message. Both are set before either is asked for, so a mix-up between them would show.
    httpRequest("POST", server.url("/__test/asr"), jsonBytes({{"url", a}, {"text", ""}}));
    httpRequest("POST", server.url("/__test/asr"), jsonBytes({{"url", b}, {"success", false}, {"message", "忙"}}));
    const QJsonObject empty = transcribe(a, alice).json();
    // Silence is a valid result: empty text comes with success true, which sets it apart from a
    // refusal.
    EXPECT_TRUE(empty.value("success").toBool());
    EXPECT_EQ(empty.value("data").toObject().value("text").toString(), "");
    const QJsonObject refused = transcribe(b, alice).json();
    EXPECT_FALSE(refused.value("success").toBool());
    EXPECT_EQ(refused.value("message").toString(), "忙");
    // An address under the server's own storage with no object behind it is refused just like one
    // on another host.
    EXPECT_FALSE(transcribe(server.url("/oss/voice/none.m4a"), alice).json().value("success").toBool());
    EXPECT_FALSE(transcribe("https://elsewhere.example/a.m4a", alice).json().value("success").toBool());
    // The script for this address is still in place, yet without a token the answer is 401.
    EXPECT_EQ(transcribe(a, QString()).status, 401);
    // A later script for the same address takes over from the earlier one: b now answers with HTTP
    // status 503 instead of a refusal in the body.
    httpRequest("POST", server.url("/__test/asr"), jsonBytes({{"url", b}, {"status", 503}}));
    EXPECT_EQ(transcribe(b, alice).status, 503);
}

}  // namespace

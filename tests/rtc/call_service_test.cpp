// Starting a one-to-one call: the state, the ring-out time on the injectable clock, the
// invitation on the link and what the test server makes of it.

#include "rtc/call_service.h"

#include "messaging/ws_service.h"
#include "net/net_fixture.h"
#include "store/local_database.h"
#include "support/manual_clock.h"
#include "support/engine_environment.h"
#include "support/signed_in_client.h"
#include "support/temp_home.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runUntil;

struct HookLog {
    QStringList calls;
    CallService::Hooks hooks() {
        return {[this] { calls << "ring"; }, [this] { calls << "silence"; },
                [this](bool on) { calls << (on ? "awake" : "asleep"); }, [this] { calls << "camera"; },
                [this] { calls << "page"; }};
    }
};

// A call rings for 58 s and then is over, so the user can call again; meanwhile another call and a
// call without a target do nothing.
TEST(CallServiceTest, RingOutEndsOnTheClock) {
    test::TempHome home;
    test::ScopedManualClock fake;
    WsService link;  // no socket: the invitation is dropped with a log line
    CallService calls(link);
    HookLog log;
    calls.setHooks(log.hooks());

    calls.startCall("", 0, "nobody", "");
    EXPECT_EQ(calls.state(), CallState::idle);

    calls.startCall("10002", 1, "Bob", "http://x/b.png");
    EXPECT_EQ(calls.state(), CallState::outgoing);
    EXPECT_EQ(calls.targetUserId(), "10002");
    EXPECT_TRUE(calls.isVideo());
    EXPECT_EQ(calls.peerName, "Bob");
    EXPECT_EQ(log.calls, (QStringList{"camera", "awake", "ring", "page"}));

    calls.startCall("10003", 0, "Carol", "");
    EXPECT_EQ(calls.targetUserId(), "10002");

    fake.clock.advance(CallService::kRingOutMs - 1);
    EXPECT_EQ(calls.state(), CallState::outgoing);
    fake.clock.advance(1);
    EXPECT_EQ(calls.state(), CallState::idle);
    EXPECT_EQ(log.calls.mid(4), (QStringList{"silence", "asleep"}));

    // Voice calls load no camera state; any type but 1 is a voice call.
    log.calls.clear();
    calls.startCall("10003", 7, "Carol", "");
    EXPECT_EQ(calls.state(), CallState::outgoing);
    EXPECT_FALSE(calls.isVideo());
    EXPECT_EQ(log.calls, (QStringList{"awake", "ring", "page"}));
}

class CallRoadTest : public test::NetTest {
protected:
    test::DevServerFixture server;
};

// The invitation reaches the server as {targetUserId, callType}; the callee's sockets ring with
// the caller's name, and the caller learns the room. A stranger cannot be called.
TEST_F(CallRoadTest, InvitationRingsTheFriend) {
    QTemporaryDir bobFolder;
    LocalDatabase bobStore(LocalDatabaseOptions{bobFolder.path()});
    WsService bobLink(test::engineEnvironment(bobStore));
    test::SignedInClient bob(server, "bob", "bob-pass-2", &bobLink, &bobStore);
    ASSERT_TRUE(bob.ok());
    QTemporaryDir aliceFolder;
    LocalDatabase aliceStore(LocalDatabaseOptions{aliceFolder.path()});
    WsService aliceLink(test::engineEnvironment(aliceStore));
    test::SignedInClient alice(server, "alice", "alice-pass-1", &aliceLink, &aliceStore);
    ASSERT_TRUE(alice.ok());

    QList<QVariantMap> rung;
    QList<QVariantMap> acks;
    QObject context;
    bobLink.listen(&WsService::callEventStream, &context, [&](const QVariantMap& m) { rung << m; });
    aliceLink.listen(&WsService::callEventStream, &context, [&](const QVariantMap& m) { acks << m; });

    CallService calls(aliceLink);
    calls.startCall("10002", 1, "Bob 鲍勃", "");
    ASSERT_TRUE(runUntil([&] { return !rung.isEmpty() && !acks.isEmpty(); }));
    const QJsonArray sent = alice.sent("call_invite");
    ASSERT_EQ(sent.size(), 1);
    const QJsonObject invite = sent.at(0).toObject().value("message").toObject();
    EXPECT_EQ(invite.value("targetUserId").toString(), "10002");
    EXPECT_EQ(invite.value("callType").toInt(), 1);
    EXPECT_EQ(rung.at(0).value("type").toString(), "incoming_call");
    EXPECT_EQ(rung.at(0).value("callerId").toString(), "10001");
    EXPECT_EQ(rung.at(0).value("callerName").toString(), QStringLiteral("Alice 爱丽丝"));
    EXPECT_EQ(acks.at(0).value("type").toString(), "call_invite_ack");
    EXPECT_EQ(acks.at(0).value("roomId"), rung.at(0).value("roomId"));

    QList<QVariantMap> errors;
    aliceLink.listen(&WsService::syncEventStream, &context, [&](const QVariantMap& m) {
        if (m.value("type") == "error") errors << m;
    });
    CallService other(aliceLink);
    other.startCall("10003", 0, "Carol", "");
    ASSERT_TRUE(runUntil([&] { return !errors.isEmpty(); }));
    EXPECT_EQ(errors.at(0).value("code").toString(), "forbidden");
}

}  // namespace
}  // namespace vontu

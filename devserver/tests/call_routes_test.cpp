// Call invitations: a friend's call rings every socket of the callee and tells the caller the
// room; a stranger, oneself and an offline friend are answered without ringing anyone.

#include "dev_db.h"
#include "dev_server.h"
#include "link_test_waits.h"

#include <gtest/gtest.h>

namespace {

using devserver::test::RawClient;
using devserver::test::signIn;
using devserver::test::waitForType;
using vontu::test::DevServerFixture;

TEST(CallRoutes, FriendRingsStrangerRefused) {
    DevServerFixture server;
    RawClient alice(server);
    signIn(alice, server, "alice", "alice-pass-1");
    // Counted before sending, so that the wait starts at the frames this invite brings.
    size_t before = alice.frames.size();
    alice.sendText({{"type", "call_invite"}, {"targetUserId", "10002"}, {"callType", 0}});
    // Bob has no socket yet, so the friend's call is answered as offline.
    EXPECT_EQ(waitForType(alice, "call_target_offline", before).value("targetUserId").toString(), "10002");

    RawClient bobPhone(server);
    signIn(bobPhone, server, "bob", "bob-pass-2");
    RawClient bobDesk(server);
    signIn(bobDesk, server, "bob", "bob-pass-2");
    before = alice.frames.size();
    alice.sendText({{"type", "call_invite"}, {"targetUserId", "10002"}, {"callType", 1}});
    const QJsonObject ack = waitForType(alice, "call_invite_ack", before);
    EXPECT_GT(ack.value("roomId").toInt(), 0);
    EXPECT_EQ(ack.value("targetUserId").toString(), "10002");
    EXPECT_FALSE(ack.value("userSig").toString().isEmpty());
    for (RawClient* bob : {&bobPhone, &bobDesk}) {
        // The search starts near the beginning instead of at a fresh count, because the ring may
        // have arrived while the test was still waiting for Alice's ack.
        const QJsonObject ring = waitForType(*bob, "incoming_call", 1);
        // Both of Bob's sockets must be given the room the caller was told, or the two sides would
        // not meet.
        EXPECT_EQ(ring.value("roomId").toInt(), ack.value("roomId").toInt());
        EXPECT_EQ(ring.value("callType").toInt(), 1);
        EXPECT_EQ(ring.value("callerId").toString(), "10001");
        EXPECT_EQ(ring.value("callerName").toString(), QStringLiteral("Alice 爱丽丝"));
    }

    RawClient carol(server);
    signIn(carol, server, "carol", "carol-pass-3");
    // Alice, who is connected, so being offline cannot explain the refusal; then Carol herself;
    // then no target at all.
    for (const char* target : {"10001", "10003", ""}) {
        before = carol.frames.size();
        carol.sendText({{"type", "call_invite"}, {"targetUserId", target}, {"callType", 0}});
        EXPECT_EQ(waitForType(carol, "error", before).value("type").toString(), "error") << target;
    }
    // Of the five invites only the one that rang leaves a row; the offline one and Carol's three
    // add none.
    EXPECT_EQ(server.server().context().db->query("SELECT 1 FROM calls").size(), 1);
}

}  // namespace

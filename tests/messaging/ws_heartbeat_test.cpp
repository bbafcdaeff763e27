// The silence rule on its own, on the manual clock: when a ping is due, when the link counts as
// dead, what resets the count, the round-trip time, and no ticks without a socket.

#include "messaging/ws_heartbeat.h"

#include "support/manual_clock.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

class HeartbeatTest : public ::testing::Test {
protected:
    HeartbeatTest() {
        QObject::connect(&heartbeat, &WsHeartbeat::pingDue, [this] { ++pings; });
        QObject::connect(&heartbeat, &WsHeartbeat::silenceExceeded, [this](int missed) { silentAfter = missed; });
    }

    test::ManualClock clock;
    bool socket = true;
    WsHeartbeat heartbeat{clock, [this] { return socket; }};
    int pings = 0;
    int silentAfter = 0;
};

// Idle up to 15 s sends nothing; past it a ping, then another after the next 15 s without an
// answer, and the third expiry gives the link up. A dead link must be found within about 45 s.
TEST_F(HeartbeatTest, ThirdUnansweredExpiryMeansSilence) {
    heartbeat.start();
    clock.advance(15000);
    EXPECT_EQ(pings, 0);
    clock.advance(1500);
    EXPECT_EQ(pings, 1);
    clock.advance(15000);
    EXPECT_EQ(pings, 1);
    clock.advance(1500);
    EXPECT_EQ(pings, 2);
    EXPECT_EQ(silentAfter, 0);
    clock.advance(16500);
    EXPECT_EQ(silentAfter, 3);
    EXPECT_EQ(pings, 2);
}

// Received traffic or a pong starts the count over; the pong of an outstanding ping gives the
// round trip, a pong without one leaves it unknown.
TEST_F(HeartbeatTest, TrafficAndPongsKeepTheLink) {
    heartbeat.start();
    heartbeat.notePong();
    EXPECT_FALSE(heartbeat.rttNotifier().value().has_value());
    for (int i = 0; i < 10; ++i) {
        clock.advance(9000);
        heartbeat.noteActivity();
    }
    EXPECT_EQ(pings, 0);

    clock.advance(16500);
    ASSERT_EQ(pings, 1);
    clock.advance(300);
    heartbeat.notePong();
    ASSERT_TRUE(heartbeat.rttNotifier().value().has_value());
    EXPECT_EQ(*heartbeat.rttNotifier().value(), 300);
    // The missed count went back to zero: two more expiries are pings, not silence.
    clock.advance(33000);
    EXPECT_EQ(pings, 3);
    EXPECT_EQ(silentAfter, 0);
}

// Without a socket, or once stopped, nothing is counted.
TEST_F(HeartbeatTest, NoSocketOrStoppedCountsNothing) {
    heartbeat.start();
    socket = false;
    clock.advance(60000);
    EXPECT_EQ(pings, 0);
    EXPECT_EQ(silentAfter, 0);

    socket = true;
    heartbeat.stop();
    clock.advance(60000);
    EXPECT_EQ(pings, 0);
    EXPECT_EQ(clock.activeTimerCount(), 0);
}

}  // namespace
}  // namespace vontu

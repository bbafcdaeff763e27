// The link against the test server, with every timer on the manual clock: authentication and
// framing, the heartbeat, the back-off, forced logouts, the queue held while authentication is
// pending and the node service's address.

#include "link_test_support.h"

#include "accounts/secure_storage.h"
#include "support/engine_environment.h"
#include "support/engine_idle.h"
#include "platform/connectivity.h"
#include "platform/secret_store.h"
#include "support/manual_clock.h"
#include "support/run_task.h"
#include "support/temp_home.h"
#include "support/seed_ids.h"

#include <QJsonDocument>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <memory>

namespace vontu {
namespace {

using test::LinkServer;
using test::LogCapture;
using test::runUntil;
using test::StreamRecorder;

using test::kAlice;

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        SecretStore::setInstance(std::make_unique<MemorySecretStore>());
        SecureStorage::instance().resetForTests();
        token = link.login(QStringLiteral("alice"), QStringLiteral("alice-pass-1"));
        ASSERT_FALSE(token.isEmpty());
        test::runTask(SecureStorage::instance().writeToken(token));
    }
    void TearDown() override {
        test::waitForEngineIdle(*ws);
        test::processEventsFor(50);
        ws.reset();
        store.close();
        SecretStore::setInstance(nullptr);
    }

    // Points the link at the server, as the node service does, and waits for the authentication.
    void connectAuthenticated() {
        service().setBaseUrl(server.wsBase());
        ASSERT_TRUE(runUntil([&] { return service().isAuthenticated(); }, 10000)) << log.lines().join('\n').toStdString();
        // The server answers the catch-up after authentication (profile, conversation list); wait
        // for it, so that no late answer restarts the silence timer in the middle of a test.
        ASSERT_TRUE(runUntil([&] { return !recorder.on(QStringLiteral("authSuccessStream")).empty(); }, 10000));
        // Pushes that follow the authentication (media keys, the catch-up's answers) can still be
        // on their way on a loaded machine: the link counts as settled once the engine is idle
        // and nothing has been received for a while.
        ASSERT_TRUE(test::waitForEngineIdle(*ws));
        int seen = -1;
        for (int round = 0; round < 50 && seen != log.count(kReceived); ++round) {
            seen = log.count(kReceived);
            test::processEventsFor(200);
        }
    }
    const QString kReceived = QStringLiteral("[WS 收到]");
    WsService& service() { return *ws; }
    // Waits for the link to be down after a loss, with a reconnect armed or exhausted.
    bool waitForLoss() {
        return runUntil([&] { return !ws->link().hasChannel() && ws->statusNotifier().value() == WsStatus::disconnected; }, 30000);
    }
    int sessionCount() { return static_cast<int>(link.sessions().size()); }

    test::ScopedManualClock clock;
    test::TempHome home;
    test::DevServerFixture server;
    LinkServer link{server};
    LogCapture log;
    test::TestStore store;
    std::unique_ptr<Connectivity> network = Connectivity::manual();
    std::unique_ptr<WsService> ws = std::make_unique<WsService>(test::engineEnvironment(store.db(), &clock.clock, network.get()));
    StreamRecorder recorder{*ws};
    QString token;
};

// The first frame is the JSON "auth" with the stored token; after an "auth_success" that
// negotiated protobuf every client frame is a binary envelope.
TEST_F(LinkTest, AuthenticatesThenSendsEnvelopes) {
    connectAuthenticated();
    EXPECT_EQ(ws->link().protocol(), WsProtocol::protobuf);
    EXPECT_EQ(ws->statusNotifier().value(), WsStatus::connected);
    EXPECT_EQ(ws->nodeIdNotifier().value(), std::optional<QString>(QStringLiteral("local-1")));
    EXPECT_EQ(ws->link().reconnectAttempts(), 0);

    ws->send(QStringLiteral(R"({"type":"presence_query","targetUserId":"10002"})"));
    clock.clock.advance(16500);  // idle long enough for a ping
    // What the catch-up after authentication sends is not looked at here.
    auto ownFrames = [&] {
        QJsonArray out;
        for (const auto& r : link.received(kAlice)) {
            const QString type = r.toObject().value("type").toString();
            if (type != QLatin1String("getUserInfo") && !type.startsWith(QLatin1String("v3_"))) out.append(r);
        }
        return out;
    };
    ASSERT_TRUE(runUntil([&] { return ownFrames().size() >= 3; }));
    const QJsonArray received = ownFrames();
    const QJsonObject auth = received.at(0).toObject();
    EXPECT_FALSE(auth.value("binary").toBool());
    const QJsonObject authMessage = auth.value("message").toObject();
    EXPECT_EQ(authMessage.value("type").toString(), QStringLiteral("auth"));
    EXPECT_EQ(authMessage.value("token").toString(), token);
    EXPECT_EQ(authMessage.value("protocol").toString(), QStringLiteral("protobuf"));
    EXPECT_EQ(authMessage.value("platform").toString(), QStringLiteral("windows"));
    EXPECT_TRUE(authMessage.value("supportsBatch").toBool());
    EXPECT_FALSE(authMessage.value("deviceId").toString().isEmpty());
    for (int i = 1; i < received.size(); ++i) EXPECT_TRUE(received.at(i).toObject().value("binary").toBool()) << i;
    EXPECT_EQ(received.at(1).toObject().value("type").toString(), QStringLiteral("presence_query"));
    EXPECT_EQ(received.at(2).toObject().value("type").toString(), QStringLiteral("ping"));
    // The token never reaches the log, not even a prefix.
    for (const QString& line : log.lines()) EXPECT_FALSE(line.contains(token.left(10))) << line.toStdString();
}

// A pong answers the outstanding ping with its round-trip time; a pong nobody asked for changes
// nothing.
TEST_F(LinkTest, PongSetsRoundTrip) {
    connectAuthenticated();
    link.control(QStringLiteral("/__test/link/stall"), {{"userId", kAlice}, {"pings", true}});
    clock.clock.advance(16500);
    ASSERT_TRUE(runUntil([&] { return link.received(kAlice).last().toObject().value("type") == QLatin1String("ping"); }));
    clock.clock.advance(250);
    link.push(kAlice, {{"type", "pong"}});
    ASSERT_TRUE(runUntil([&] { return ws->rttNotifier().value().has_value(); }));
    EXPECT_EQ(*ws->rttNotifier().value(), 250);

    clock.clock.advance(100);
    link.push(kAlice, {{"type", "pong"}});
    link.push(kAlice, {{"type", "typing_status"}, {"data", QJsonObject{{"userId", "marker"}}}});
    ASSERT_TRUE(runUntil([&] { return !recorder.on(QStringLiteral("typingStream")).empty(); }));
    EXPECT_EQ(*ws->rttNotifier().value(), 250);
}

// Without an answer the link pings after 16.5 s and again after 33 s, and is torn down at the
// third expiry, 49.5 s after the last message; the back-off then takes over.
TEST_F(LinkTest, SilenceTearsTheLinkDown) {
    connectAuthenticated();
    link.control(QStringLiteral("/__test/link/stall"), {{"userId", kAlice}, {"pings", true}});
    clock.clock.advance(49499);
    test::processEventsFor(50);
    EXPECT_EQ(ws->statusNotifier().value(), WsStatus::connected);
    EXPECT_EQ(log.count(QStringLiteral("[WS 发送] type=ping | PROTOBUF")), 2);
    clock.clock.advance(1);
    EXPECT_TRUE(log.contains(QStringLiteral("WS missed 3 pongs, forcing reconnect")));
    EXPECT_EQ(ws->statusNotifier().value(), WsStatus::disconnected);
    EXPECT_FALSE(ws->isAuthenticated());
    EXPECT_EQ(ws->link().protocol(), WsProtocol::json);
    EXPECT_EQ(ws->link().reconnectAttempts(), 1);
}

// A handshake that never completes is given up by the same silence rule, and the back-off takes
// over.
TEST_F(LinkTest, HandshakeThatHangsIsGivenUp) {
    QTcpServer mute;  // accepts the connection and never answers the upgrade
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost));
    ws->setBaseUrl(QStringLiteral("ws://127.0.0.1:%1").arg(mute.serverPort()));
    ASSERT_TRUE(runUntil([&] { return mute.hasPendingConnections(); }));
    clock.clock.advance(49499);
    EXPECT_EQ(ws->statusNotifier().value(), WsStatus::connecting);
    clock.clock.advance(1);
    EXPECT_EQ(ws->statusNotifier().value(), WsStatus::disconnected);
    EXPECT_TRUE(log.contains(QStringLiteral("WS missed 3 pongs, forcing reconnect")));
    EXPECT_EQ(ws->link().reconnectAttempts(), 1);
    EXPECT_EQ(log.count(QStringLiteral("type=ping")), 0);
}

// Any message from the server counts as life: a frame every 15 s keeps the link without pings.
TEST_F(LinkTest, TrafficKeepsTheLinkWithoutPings) {
    connectAuthenticated();
    for (int i = 0; i < 6; ++i) {
        clock.clock.advance(15000);
        link.push(kAlice, {{"type", "typing_status"}, {"data", QJsonObject{{"n", i}}}});
        ASSERT_TRUE(runUntil([&] { return recorder.on(QStringLiteral("typingStream")).size() == static_cast<size_t>(i + 1); }));
    }
    EXPECT_EQ(log.count(QStringLiteral("type=ping")), 0);
    EXPECT_TRUE(ws->isAuthenticated());
}

// Reconnects wait 2, 4, 8 s plus the jitter (the wall clock's milliseconds modulo 2000); after 50
// failed attempts the link rests until something forces a reconnect.
TEST_F(LinkTest, BackoffAndRest) {
    connectAuthenticated();
    link.control(QStringLiteral("/__test/link/refuse"), {{"refuse", true}});
    link.control(QStringLiteral("/__test/link/drop"), {{"userId", kAlice}});
    ASSERT_TRUE(waitForLoss());

    for (int attempt = 1; attempt <= 50; ++attempt) {
        ASSERT_EQ(ws->link().reconnectAttempts(), attempt);
        const int baseMs = attempt <= 5 ? (1 << attempt) * 1000 : 60000;
        // The delay was armed at the moment of the loss, which is now on the manual clock.
        const qint64 delay = baseMs + clock.clock.nowMs() % 2000;
        if (attempt <= 3) {
            clock.clock.advance(delay - 1);
            EXPECT_FALSE(log.contains(QStringLiteral("(attempt %1)").arg(attempt))) << attempt;
            clock.clock.advance(1);
        } else {
            clock.clock.advance(delay);
        }
        ASSERT_TRUE(log.contains(QStringLiteral("Attempting WS Reconnect (attempt %1)...").arg(attempt)));
        ASSERT_TRUE(runUntil([&] {
            const bool down = !ws->link().hasChannel() && ws->statusNotifier().value() == WsStatus::disconnected;
            return down && ws->link().reconnectAttempts() == std::min(attempt + 1, 50);
        }, 10000)) << attempt;
    }
    EXPECT_EQ(ws->link().reconnectAttempts(), 50);
    clock.clock.advance(10 * 60 * 1000);
    EXPECT_FALSE(log.contains(QStringLiteral("(attempt 51)")));

    // A connectivity notice while the link rests starts over.
    link.control(QStringLiteral("/__test/link/refuse"), {{"refuse", false}});
    network->deliver(true);
    EXPECT_TRUE(log.contains(QStringLiteral("[WS] Network available but disconnected (reconnect exhausted), resetting")));
    ASSERT_TRUE(runUntil([&] { return ws->isAuthenticated(); }, 10000));
    EXPECT_EQ(ws->link().reconnectAttempts(), 0);
}

// A network that comes back while the link backs off reconnects at once, with a fresh back-off.
TEST_F(LinkTest, NetworkRestoredReconnectsAtOnce) {
    connectAuthenticated();
    network->deliver(false);
    link.control(QStringLiteral("/__test/link/drop"), {{"userId", kAlice}});
    ASSERT_TRUE(waitForLoss());
    ASSERT_EQ(ws->link().reconnectAttempts(), 1);
    network->deliver(true);
    EXPECT_TRUE(log.contains(QStringLiteral("[WS] Network restored, forcing immediate reconnect")));
    ASSERT_TRUE(runUntil([&] { return ws->isAuthenticated(); }, 10000));
    EXPECT_EQ(ws->link().reconnectAttempts(), 0);
}

// "force_offline" and "auth_failed" close the link: timers, notices, resume and forced
// reconnects leave it closed until resetSession, and a new connect then opens it again.
TEST_F(LinkTest, ForcedLogoutClosesUntilReset) {
    struct Case {
        const char* name;
        bool badToken;
        const char* reason;
    };
    const Case cases[] = {{"force_offline", false, "您的账号在其他设备上登录"}, {"auth_failed", true, "登录已过期，请重新登录"}};
    for (const auto& c : cases) {
        recorder.clear();
        if (c.badToken) {
            ws->resetSession();
            test::runTask(SecureStorage::instance().writeToken(QStringLiteral("not-a-token")));
            test::runTask(ws->connect());
        } else {
            connectAuthenticated();
            link.push(kAlice, {{"type", "force_offline"}});
        }
        ASSERT_TRUE(runUntil([&] { return !recorder.on(QStringLiteral("forceLogoutStream")).empty(); }, 10000)) << c.name;
        EXPECT_EQ(recorder.on(QStringLiteral("forceLogoutStream")).front().value.toString(), QString::fromUtf8(c.reason));
        EXPECT_FALSE(test::runTask(SecureStorage::instance().readToken()).has_value());
        ASSERT_TRUE(runUntil([&] { return sessionCount() == 0; })) << c.name;

        ws->forceReconnectNow();
        ws->onAppLifecycleChanged(Qt::ApplicationActive);
        network->deliver(true);
        test::runTask(ws->connect());
        clock.clock.advance(5 * 60 * 1000);
        test::processEventsFor(50);
        EXPECT_EQ(sessionCount(), 0) << c.name;
        EXPECT_EQ(ws->statusNotifier().value(), WsStatus::disconnected);

        ws->resetSession();
        test::runTask(ws->connect(token));
        ASSERT_TRUE(runUntil([&] { return ws->isAuthenticated(); }, 10000)) << c.name;
        test::runTask(SecureStorage::instance().writeToken(token));
    }
}

// Logout closes the link the same way, keeping what was queued for the next session to decide.
TEST_F(LinkTest, DisconnectStaysClosed) {
    connectAuthenticated();
    ws->disconnect();
    EXPECT_TRUE(ws->link().isManuallyClosed());
    ASSERT_TRUE(runUntil([&] { return sessionCount() == 0; }));
    ws->onAppLifecycleChanged(Qt::ApplicationActive);
    ws->forceReconnectNow();
    clock.clock.advance(120000);
    test::processEventsFor(50);
    EXPECT_EQ(sessionCount(), 0);
    EXPECT_FALSE(ws->link().hasChannel());
}

// A message sent while authentication is pending goes out exactly once after it, in the framing
// just negotiated, also when the socket was lost in between.
TEST_F(LinkTest, QueuedMessageGoesOutOnceAfterAuth) {
    link.control(QStringLiteral("/__test/link/stall"), {{"auth", true}});
    ws->setBaseUrl(server.wsBase());
    ASSERT_TRUE(runUntil([&] { return ws->statusNotifier().value() == WsStatus::connected && sessionCount() == 1; }));
    ws->send(QStringLiteral(R"({"type":"presence_query","targetUserId":"10002"})"));
    EXPECT_EQ(ws->link().authPendingQueueSize(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("[WS] queued message (auth pending) | ")));

    link.control(QStringLiteral("/__test/link/drop"), {});
    ASSERT_TRUE(waitForLoss());
    EXPECT_EQ(ws->link().authPendingQueueSize(), 1);
    clock.clock.advance(2000 + clock.clock.nowMs() % 2000);
    ASSERT_TRUE(runUntil([&] { return ws->statusNotifier().value() == WsStatus::connected && sessionCount() == 1; }));

    link.control(QStringLiteral("/__test/link/stall"), {{"auth", false}});
    ASSERT_TRUE(runUntil([&] { return ws->isAuthenticated(); }));
    ASSERT_TRUE(runUntil([&] { return link.received(kAlice).size() >= 2; }));
    clock.clock.advance(1000);
    test::processEventsFor(50);
    const QJsonArray received = link.received(kAlice);
    int queries = 0;
    for (const auto& r : received) {
        if (r.toObject().value("type") != QLatin1String("presence_query")) continue;
        ++queries;
        EXPECT_TRUE(r.toObject().value("binary").toBool());
    }
    EXPECT_EQ(queries, 1);
    EXPECT_EQ(ws->link().authPendingQueueSize(), 0);
}

// The queue held while authentication is pending keeps the newest 1000 messages.
TEST_F(LinkTest, PendingQueueIsBounded) {
    link.control(QStringLiteral("/__test/link/stall"), {{"auth", true}});
    ws->setBaseUrl(server.wsBase());
    ASSERT_TRUE(runUntil([&] { return ws->statusNotifier().value() == WsStatus::connected; }));
    for (int i = 0; i < 1001; ++i) ws->send(QStringLiteral(R"({"type":"presence_query","n":%1})").arg(i));
    EXPECT_EQ(ws->link().authPendingQueueSize(), 1000);
    EXPECT_EQ(log.count(QStringLiteral("dropped the oldest message")), 1);
    link.control(QStringLiteral("/__test/link/stall"), {{"auth", false}});
    ASSERT_TRUE(runUntil([&] {
        for (const auto& r : link.received(kAlice))
            if (r.toObject().value("message").toObject().value("n").toInt() == 1000) return true;
        return false;
    }));
    const QJsonArray received = link.received(kAlice);
    EXPECT_EQ(received.at(1).toObject().value("message").toObject().value("n").toInt(), 1)
        << QJsonDocument(received.at(1).toObject()).toJson().toStdString();
}

// An "auth" that gets no answer tears the link down after 15 s and reconnects by the back-off.
TEST_F(LinkTest, UnansweredAuthReconnects) {
    link.control(QStringLiteral("/__test/link/stall"), {{"auth", true}});
    ws->setBaseUrl(server.wsBase());
    ASSERT_TRUE(runUntil([&] { return ws->statusNotifier().value() == WsStatus::connected && sessionCount() == 1; }));
    clock.clock.advance(14999);
    EXPECT_EQ(ws->statusNotifier().value(), WsStatus::connected);
    clock.clock.advance(1);
    EXPECT_EQ(ws->statusNotifier().value(), WsStatus::disconnected);
    EXPECT_TRUE(log.contains(QStringLiteral("[WS] no answer to auth within 15000 ms, reconnecting")));
    EXPECT_EQ(ws->link().reconnectAttempts(), 1);

    link.control(QStringLiteral("/__test/link/stall"), {{"auth", false}});
    clock.clock.advance(4000);
    ASSERT_TRUE(runUntil([&] { return ws->isAuthenticated(); }, 10000));
}

// The node service's address: an unchanged one (with or without "/v3") keeps the link, a changed
// one reconnects, a plain one of another machine is refused.
TEST_F(LinkTest, NewAddressReconnectsSameAddressDoesNot) {
    connectAuthenticated();
    const int generation = ws->link().connectionGeneration();
    ws->setBaseUrl(server.wsBase());
    ws->setBaseUrl(server.wsBase() + QStringLiteral("/v3"));
    EXPECT_EQ(ws->link().connectionGeneration(), generation);
    EXPECT_EQ(ws->link().wsUrl(), server.wsBase() + QStringLiteral("/v3"));
    EXPECT_TRUE(ws->isAuthenticated());

    // A plain address of another machine is refused and the link stays where it is.
    EXPECT_FALSE(ws->setBaseUrl(QStringLiteral("ws://example.com:%1").arg(server.port())));
    EXPECT_EQ(ws->link().wsUrl(), server.wsBase() + QStringLiteral("/v3"));
    EXPECT_EQ(ws->link().connectionGeneration(), generation);
    EXPECT_TRUE(ws->isAuthenticated());

    const QString other = QStringLiteral("ws://localhost:%1").arg(server.port());
    ws->setBaseUrl(other);
    EXPECT_FALSE(ws->isAuthenticated());
    EXPECT_EQ(ws->link().wsUrl(), other + QStringLiteral("/v3"));
    ASSERT_TRUE(runUntil([&] { return ws->isAuthenticated(); }, 10000));
    EXPECT_GT(ws->link().connectionGeneration(), generation);
    ASSERT_TRUE(runUntil([&] { return sessionCount() == 1; }));
}

// Sends without a socket are dropped; in protobuf mode a text that is no JSON object is a send
// failure that tears the link down.
TEST_F(LinkTest, SendFailures) {
    ws->send(QStringLiteral(R"({"type":"presence_query"})"));
    EXPECT_TRUE(log.contains(QStringLiteral("Cannot send message: WS not connected")));
    EXPECT_EQ(ws->link().authPendingQueueSize(), 0);

    connectAuthenticated();
    ws->outbox().inFlight().insert(QStringLiteral("cm-1"), QVariantMap{{"type", "chat_message"}});
    ws->send(QStringLiteral("not json"));
    EXPECT_TRUE(log.contains(QStringLiteral("WS send failed: ")));
    EXPECT_EQ(ws->statusNotifier().value(), WsStatus::disconnected);
    EXPECT_EQ(ws->link().reconnectAttempts(), 1);
    test::deliverQueued();
    const auto unacked = recorder.on(QStringLiteral("unackedOnDisconnectStream"));
    ASSERT_EQ(unacked.size(), 1u);
    EXPECT_EQ(unacked.front().value.toStringList(), QStringList{QStringLiteral("cm-1")});
}

// A frame over 16 MiB is not buffered: the link closes with a log line and comes back by the
// ordinary reconnect; frames below the limit pass.
TEST_F(LinkTest, OversizedFrameClosesTheLink) {
    connectAuthenticated();
    const QJsonObject typing{{"type", "typing_status"}, {"data", QJsonObject{{"conversationId", "d_10001_10002"}}}};
    link.control(QStringLiteral("/__test/link/push"), {{"userId", kAlice}, {"frame", typing}, {"padTo", 1024 * 1024}});
    ASSERT_TRUE(runUntil([&] { return !recorder.on(QStringLiteral("typingStream")).empty(); }, 10000));
    EXPECT_TRUE(ws->isAuthenticated());

    link.control(QStringLiteral("/__test/link/push"), {{"userId", kAlice}, {"frame", typing}, {"padTo", 17 * 1024 * 1024}});
    ASSERT_TRUE(waitForLoss()) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("[WS] incoming frame over 16 MiB refused, link closed")));
    EXPECT_EQ(ws->link().reconnectAttempts(), 1);
    clock.clock.advance(5000);
    ASSERT_TRUE(runUntil([&] { return ws->isAuthenticated(); }, 10000));
}

// Back in the foreground: an authenticated link asks for a pending call and the recent
// conversations; without a socket it reconnects.
TEST_F(LinkTest, ResumeChecksOrReconnects) {
    // Shared with the hook: the catch-up of the last reconnection may call it after this body ends.
    auto resumeCount = std::make_shared<int>(0);
    int& resumes = *resumeCount;
    ws->hooks().pushOnResume = [resumeCount] {
        ++*resumeCount;
        return test::done();
    };
    connectAuthenticated();
    // The catch-up after authentication tells the push service once.
    ASSERT_TRUE(runUntil([&] { return resumes == 1; }));
    ws->onAppLifecycleChanged(Qt::ApplicationInactive);
    ws->onAppLifecycleChanged(Qt::ApplicationActive);
    EXPECT_EQ(resumes, 2);
    ASSERT_TRUE(runUntil([&] {
        QStringList types;
        for (const auto& r : link.received(kAlice)) types << r.toObject().value("type").toString();
        return types.contains(QStringLiteral("check_pending_call")) && types.contains(QStringLiteral("v3_conversation_list"));
    }));

    link.control(QStringLiteral("/__test/link/drop"), {});
    ASSERT_TRUE(waitForLoss());
    ws->onAppLifecycleChanged(Qt::ApplicationActive);
    EXPECT_EQ(ws->link().reconnectAttempts(), 0);
    ASSERT_TRUE(runUntil([&] { return ws->isAuthenticated(); }, 10000));
}

}  // namespace
}  // namespace vontu

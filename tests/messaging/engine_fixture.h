#pragma once

// A fixture for the collaborators' tests: alice's engine with a store and network of its own and
// every timer on the manual clock, which connectAuthenticated() signs in to the test server. What
// the engine sends is read back from the server's record of the socket.

#include "link_test_support.h"

#include "messaging/ws_service.h"
#include "platform/connectivity.h"
#include "support/dev_server_fixture.h"
#include "support/manual_clock.h"
#include "support/temp_home.h"

#include <QJsonObject>
#include <QList>

#include <gtest/gtest.h>

#include <memory>

namespace vontu::test {

inline const QString kAliceId = QStringLiteral("10001");

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // alice's session, and the link pointed at the server; returns once the first list answer is
    // stored.
    void connectAuthenticated();
    // The messages of the type (all when empty) that the server received from alice after the
    // last mark(), oldest first.
    QList<QJsonObject> sent(const QString& type = {});
    // Waits until at least n messages of the type arrived at the server.
    bool waitSent(const QString& type, int n, int limitMs = 10000);
    void mark();
    // Runs the timers due within ms and lets the sockets carry what they sent.
    void advance(qint64 ms);

    ScopedManualClock clock;
    TempHome home;
    DevServerFixture server;
    LinkServer link{server};
    LogCapture log;
    TestStore store;
    std::unique_ptr<Connectivity> network = Connectivity::manual();
    std::unique_ptr<WsService> ws;
    std::unique_ptr<StreamRecorder> recorder;
    QString token;

private:
    int _marked = 0;
};

}  // namespace vontu::test

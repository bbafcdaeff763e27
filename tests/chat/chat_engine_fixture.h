/*
 * Signs a user in through the test server, opens that user's local database and builds a WebSocket
 * service over it, then takes it all down again around each test. SetUp leaves the socket without
 * its server URL, so a test can put rows in the database with seed() and seedConversation() before
 * connect() supplies it. connect() and advance() both finish in settle(), so a test's checks run
 * against an engine that has gone idle.
 */
#pragma once

// Alice signed in on a real engine and store against the test server, every timer on the manual
// clock: what the chat controller's and the chat page's tests stand on.

#include "chat/chat_controller.h"
#include "chat/chat_scroll_position.h"

#include "accounts/secure_storage.h"
#include "contacts/friend_api.h"
#include "messaging/link_test_support.h"
#include "messaging/ws_service.h"
#include "net/api_client.h"
#include "platform/connectivity.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"
#include "support/dev_server_fixture.h"
#include "support/engine_environment.h"
#include "support/engine_idle.h"
#include "support/manual_clock.h"
#include "support/run_task.h"
#include "support/temp_home.h"
#include "support/seed_ids.h"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace vontu::test {

inline const QString kCarolDirect = QStringLiteral("d_10001_10003");

inline ChatSendOptions sendOptions(const QString& cmid) {
    ChatSendOptions o;
    o.clientMessageId = cmid;
    o.senderId = kAlice;
    return o;
}

// Stands in for a real view: animateTo() drops the duration and lands at once, and changed() is
// emitted before the call returns. Offsets aren't clamped to the extent, and a move to the current
// position still emits.
class FakeScroll final : public ChatScrollPosition {
public:
    std::optional<double> offset() const override { return _offset; }
    double maxExtent() const override { return _extent; }
    void jumpTo(double offset) override { moveTo(offset, _extent); }
    void animateTo(double offset, int) override { jumpTo(offset); }
    void moveTo(double offset, double extent) {
        _offset = offset;
        _extent = extent;
        emit changed();
    }

private:
    std::optional<double> _offset = 0;
    double _extent = 1000;
};

// Everything derives from seq, so seeding the same number twice gives the same id. With seq 5 the
// content is "m5" and createdAt is 1767225000005, which keeps time order and sequence order in
// step.
inline QVariantMap storedMessage(const QString& conversation, qint64 seq, const QString& sender = kBob) {
    return {{"id", QStringLiteral("%1-%2").arg(conversation).arg(seq)}, {"conversationId", conversation}, {"senderId", sender},
            {"content", QStringLiteral("m%1").arg(seq)}, {"contentType", 0}, {"seqId", seq},
            {"createdAt", qint64(1767225000000) + seq}};
}

class ChatEngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        SecretStore::setInstance(std::make_unique<MemorySecretStore>());
        SecureStorage::instance().resetForTests();
        Connectivity::instance().ignoreSystemForTests();
        // Static state that would otherwise carry over from an earlier test in the same process.
        ChatController::resetGapLogThrottle();
        token = link.login(QStringLiteral("alice"), QStringLiteral("alice-pass-1"));
        ASSERT_FALSE(token.isEmpty());
        ApiClient::instance().setBaseUrl(server.httpBase());
        ApiClient::instance().setToken(token);
        runTask(Preferences::instance().setString(QStringLiteral("userId"), kAlice));
        runTask(store.db().openForUser(kAlice));
        ws = std::make_unique<WsService>(engineEnvironment(store.db()));
        ws->beginSession(WsSession{kAlice, token});
    }

    void TearDown() override {
        releaseChat();
        waitForEngineIdle(*ws);
        processEventsFor(30);
        releaseChatObjects();
        // The service was built over store.db(), so it has to go before the stores close.
        ws.reset();
        closeStores();
        SecretStore::setInstance(nullptr);
    }
    // What the test opened: disposed before the engine goes idle, deleted after.
    virtual void releaseChat() {}
    virtual void releaseChatObjects() {}
    virtual void closeStores() { store.close(); }

    void connect() {
        ws->setBaseUrl(server.wsBase());
        // A failed assertion returns from connect() only; the calling test carries on.
        ASSERT_TRUE(runUntil([this] { return ws->isAuthenticated(); }, 10000));
        settle();
    }
    void settle() {
        waitForEngineIdle(*ws);
        // Delivering queued events can give the engine new work, hence the second wait.
        processEventsFor(30);
        waitForEngineIdle(*ws);
    }
    QList<QJsonObject> sent(const QString& type) { return link.receivedMessages(kAlice, type); }
    void advance(qint64 ms) {
        clock.clock.advance(ms);
        settle();
    }
    // Both ends are included: 1 to 3 stores m1, m2 and m3.
    void seed(const QString& conversation, qint64 from, qint64 to) {
        QVariantList rows;
        for (qint64 s = from; s <= to; ++s) rows << storedMessage(conversation, s);
        runTask(store.db().upsertMessages(rows));
    }
    // serverMax is independent of the rows stored: 5 after seeding 1 to 3 leaves 4 and 5 absent
    // locally.
    void seedConversation(const QString& id, int type, qint64 serverMax) {
        runTask(store.db().upsertConversations({QVariantMap{{"id", id}, {"type", type}, {"serverMaxSeqId", serverMax}}}));
    }

    // Declaration order matters: link takes server and friends takes store's database, so each
    // must follow what it uses.
    ScopedManualClock clock;
    TempHome home;
    DevServerFixture server;
    LinkServer link{server};
    LogCapture log;
    TestStore store;
    std::unique_ptr<WsService> ws;
    FriendApi friends{nullptr, &store.db()};
    FakeScroll scroll;
    QStringList toasts;
    QString token;
};

}  // namespace vontu::test

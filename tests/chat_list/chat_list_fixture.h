#pragma once

// One signed-in engine with its own store and a chats-list controller over them, against the
// in-process test server, every timer on the manual clock.

#include "chat_list/chat_list_controller.h"
#include "contacts/friend_api.h"
#include "messaging/ws_service.h"
#include "support/dev_server_fixture.h"
#include "messaging/link_test_support.h"
#include "support/manual_clock.h"
#include "support/temp_home.h"
#include "support/seed_ids.h"

#include <QJsonObject>
#include <QSemaphore>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace vontu::test {


// Holds every later job of a store's worker until released: the store's answers wait, the main
// loop runs on. Scripts the races between a store read and the events that arrive meanwhile.
class StoreGate {
public:
    explicit StoreGate(LocalDatabase& db) : _db(db) {}
    ~StoreGate() { release(); }
    void hold();
    void release();

private:
    LocalDatabase& _db;
    std::shared_ptr<QSemaphore> _gate;
};

// One device of alice: its engine, store and controller.
class Device {
public:
    Device(DevServerFixture& server, LinkServer& link);
    ~Device();

    // The controller over this device's engine and store (made anew when called again).
    ChatListController& controller();
    void startController();
    void stopController();
    // Points the engine at the server and waits for the first list answer to be handled.
    void connect();
    // Waits until the engine and the controller have nothing in flight.
    void settle();

    WsService& ws() { return *_ws; }
    // What a page of its own over this device takes.
    ChatListServices services() { return {_ws.get(), &_store.db(), &_friends, kAlice}; }
    TestStore& store() { return _store; }
    const QString& token() const { return _token; }

    QStringList ids();
    QVariantMap row(const QString& id);
    // The stored conversations row.
    QVariantMap storedRow(const QString& id);

private:
    DevServerFixture& _server;
    LinkServer& _link;
    TestStore _store;
    std::unique_ptr<WsService> _ws;
    FriendApi _friends;
    std::unique_ptr<ChatListController> _controller;
    QString _token;
};

// A "new_message" frame as the server pushes it.
QJsonObject newMessageFrame(const QString& conversationId, const QString& id, qint64 seq, qint64 createdAt,
                            const QString& content, const QJsonObject& extra = {});

// Messages the server received from the user's sockets with this "type".
QList<QJsonObject> receivedOfType(LinkServer& link, const QString& userId, const QString& type);

// Alice signed in (a session token and user id in an in-memory credential store), the server,
// the manual clock and a fresh home; tests make their devices.
class ChatListTestBase : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    ScopedManualClock clock;
    TempHome home;
    // The seed's conversations alone: a followed channel would be one more row in every list.
    DevServerFixture server{DevServerFixture::seedWithoutChannels()};
    LinkServer link{server};
    LogCapture log;
};

}  // namespace vontu::test

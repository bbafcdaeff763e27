// Alice on two devices, each with its own engine, store and chats list in this process: a pin or
// mute made on one reaches the server and the other, survives restarts, and a pin made while the
// server refuses sockets holds once the link is back.

#include "chat_list_fixture.h"

#include "support/run_task.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using namespace test;

class ChatListDevicesTest : public ChatListTestBase {
protected:
    void SetUp() override {
        ChatListTestBase::SetUp();
        phone = std::make_unique<Device>(server, link);
        desk = std::make_unique<Device>(server, link);
        phone->connect();
        desk->connect();
    }
    void TearDown() override {
        phone.reset();
        desk.reset();
        ChatListTestBase::TearDown();
    }
    // The server's own list of alice's conversations, through a third socket.
    QVariantMap serverRow(const QString& id) {
        Device probe(server, link);
        probe.connect();
        return probe.row(id);
    }

    std::unique_ptr<Device> phone;
    std::unique_ptr<Device> desk;
};

// A pin and a mute on the phone arrive on the desk as the server's row, and hold after the desk's
// page is opened again and after the server restarts.
TEST_F(ChatListDevicesTest, PinAndMuteReachTheOtherDeviceAndSurviveRestarts) {
    const QString second = phone->ids().at(1);
    phone->controller().togglePin(second);
    phone->controller().toggleMute(kGroup);
    ASSERT_TRUE(runUntil([&] { return desk->row(second).value("pinned").toBool() && desk->row(kGroup).value("muted").toBool(); }));
    EXPECT_EQ(desk->ids().first(), second);
    ASSERT_TRUE(runUntil([&] { return desk->storedRow(second).value("pinned").toInt() == 1; }));

    desk->startController();  // the page closed and opened again
    EXPECT_EQ(desk->ids().first(), second);
    EXPECT_TRUE(desk->row(second).value("pinned").toBool());

    phone.reset();
    desk.reset();
    server.restart();
    const QVariantMap listed = serverRow(second);
    EXPECT_TRUE(listed.value("pinned").toBool());
    EXPECT_TRUE(serverRow(kGroup).value("muted").toBool());
}

// A pin made while no socket exists is kept and sent once the link is back, ahead of the list the
// engine asks for, so that list does not undo it; the other device learns of it.
TEST_F(ChatListDevicesTest, PinMadeOfflineHoldsAfterReconnecting) {
    link.control(QStringLiteral("/__test/link/refuse"), {{"refuse", true}});
    link.control(QStringLiteral("/__test/link/drop"), {{"userId", kAlice}});
    ASSERT_TRUE(runUntil([&] { return !phone->ws().link().hasChannel() && phone->ws().statusNotifier().value() == WsStatus::disconnected; }));
    const QString second = phone->ids().at(1);
    phone->controller().togglePin(second);
    EXPECT_TRUE(phone->row(second).value("pinned").toBool());
    EXPECT_FALSE(log.contains(QStringLiteral("Cannot send message: WS not connected")));

    link.control(QStringLiteral("/__test/link/refuse"), {{"refuse", false}});
    phone->ws().forceReconnectNow();
    desk->ws().forceReconnectNow();
    ASSERT_TRUE(runUntil([&] { return phone->ws().isAuthenticated() && desk->ws().isAuthenticated(); }));
    ASSERT_TRUE(runUntil([&] { return !phone->controller().isSyncing().value(); }));
    phone->settle();
    EXPECT_TRUE(phone->row(second).value("pinned").toBool());
    EXPECT_EQ(phone->ids().first(), second);
    const QList<QJsonObject> sent = receivedOfType(link, kAlice, QStringLiteral("set_conversation_pin"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent.first().value("pinned").toBool());
    ASSERT_TRUE(runUntil([&] { return desk->row(second).value("pinned").toBool(); }));
}

}  // namespace
}  // namespace vontu

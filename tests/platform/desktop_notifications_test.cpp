#include "platform/async.h"
#include "platform/desktop_notifications.h"
#include "support/notification_bus.h"
#include "support/run_task.h"

#include <QJsonObject>
#include <QTimer>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::NotificationRecorderProcess;
using test::PrivateSessionBus;
using test::runTask;
using test::runUntil;

DesktopNotificationSettings settings() {
    return {QStringLiteral("Vontu"), QStringLiteral("com.morvask.vontumsg"), QStringLiteral("guid")};
}

// The facility over a private bus, its taps collected.
struct BusClient {
    explicit BusClient(const PrivateSessionBus& bus) : notifications(bus.connect(QStringLiteral("client"))) {}
    bool init() {
        return runTask(notifications.initialize(settings(), [this](const QString& payload) { taps.append(payload); }));
    }
    bool show(const QString& title, const QString& body, const QString& payload) {
        return runTask(notifications.show(0, title, body, payload));
    }
    BusDesktopNotifications notifications;
    QStringList taps;
};

class BusNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!bus.isRunning()) GTEST_SKIP() << "dbus-daemon could not start";
    }
    PrivateSessionBus bus;
};

// Notify names the program and its desktop entry, replaces nothing, leaves the expiry to the
// server and offers the default action.
TEST_F(BusNotificationsTest, NotifyCarriesTheProgramAndTheDefaultAction) {
    NotificationRecorderProcess recorder(bus);
    ASSERT_TRUE(recorder.isReady());
    BusClient client(bus);
    ASSERT_TRUE(client.init());
    ASSERT_TRUE(client.show(QStringLiteral("Bob 鲍勃"), QStringLiteral("hi"), QStringLiteral("d-bob")));
    const QJsonArray records = recorder.records();
    ASSERT_EQ(records.size(), 1);
    const QJsonObject r = records.first().toObject();
    EXPECT_EQ(r.value(QStringLiteral("appName")).toString(), QStringLiteral("Vontu"));
    EXPECT_EQ(r.value(QStringLiteral("replacesId")).toInt(), 0);
    EXPECT_EQ(r.value(QStringLiteral("summary")).toString(), QStringLiteral("Bob 鲍勃"));
    EXPECT_EQ(r.value(QStringLiteral("body")).toString(), QStringLiteral("hi"));
    EXPECT_EQ(r.value(QStringLiteral("actions")).toArray(), (QJsonArray{QStringLiteral("default"), QStringLiteral("打开")}));
    EXPECT_EQ(r.value(QStringLiteral("expireTimeout")).toInt(), -1);
    const QJsonObject hints = r.value(QStringLiteral("hints")).toObject();
    EXPECT_EQ(hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("com.morvask.vontumsg"));
    EXPECT_EQ(hints.value(QStringLiteral("category")).toString(), QStringLiteral("im.received"));
}

// Only our own ids tap, only with the default action, and only until the server closes them:
// the service's signals reach every one of its clients.
TEST_F(BusNotificationsTest, OnlyOurOwnOpenIdsTap) {
    NotificationRecorderProcess recorder(bus);
    ASSERT_TRUE(recorder.isReady());
    BusClient client(bus);
    ASSERT_TRUE(client.init());
    ASSERT_TRUE(client.show(QStringLiteral("Bob"), QStringLiteral("hi"), QStringLiteral("d-bob")));
    const uint id = static_cast<uint>(recorder.records().first().toObject().value(QStringLiteral("id")).toInt());

    recorder.invoke(id + 100, QStringLiteral("default"));  // another client's
    recorder.invoke(id, QStringLiteral("other"));
    recorder.invoke(id, QStringLiteral("default"));
    ASSERT_TRUE(runUntil([&] { return !client.taps.isEmpty(); }, 5000));
    test::processEventsFor(50);
    EXPECT_EQ(client.taps, QStringList{QStringLiteral("d-bob")});

    recorder.close(id);
    ASSERT_TRUE(runUntil([&] { return client.notifications.trackedCount() == 0; }, 5000));
    recorder.invoke(id, QStringLiteral("default"));
    test::processEventsFor(100);
    EXPECT_EQ(client.taps.size(), 1);
}

// What the server can do decides what is sent: without "actions" nothing is tappable; with
// "body-markup" the body's markup characters arrive escaped, so a message is never read as markup.
TEST_F(BusNotificationsTest, CapabilitiesDecideActionsAndEscaping) {
    const QString body = QStringLiteral("<img src=x> & <b>");
    struct Case {
        QStringList capabilities;
        bool tappable;
        QString body;
    } cases[] = {
        {{QStringLiteral("body")}, false, body},
        {{QStringLiteral("actions"), QStringLiteral("body")}, true, body},
        {{QStringLiteral("actions"), QStringLiteral("body-markup")}, true, QStringLiteral("&lt;img src=x&gt; &amp; &lt;b&gt;")},
    };
    for (const Case& c : cases) {
        NotificationRecorderProcess recorder(bus, {c.capabilities, 0});
        ASSERT_TRUE(recorder.isReady());
        BusClient client(bus);
        ASSERT_TRUE(client.init());
        ASSERT_TRUE(client.show(QStringLiteral("t"), body, QStringLiteral("p")));
        const QJsonObject r = recorder.records().first().toObject();
        EXPECT_EQ(r.value(QStringLiteral("body")).toString(), c.body) << c.capabilities.join(',').toStdString();
        EXPECT_EQ(r.value(QStringLiteral("actions")).toArray().isEmpty(), !c.tappable);
        recorder.invoke(static_cast<uint>(r.value(QStringLiteral("id")).toInt()), QStringLiteral("default"));
        test::processEventsFor(150);
        EXPECT_EQ(client.taps.size(), c.tappable ? 1 : 0) << c.capabilities.join(',').toStdString();
    }
}

// A new owner of the service numbers from 1 again: the ids of the old one must not tap.
TEST_F(BusNotificationsTest, OwnerChangeForgetsTheIds) {
    auto first = std::make_unique<NotificationRecorderProcess>(bus);
    ASSERT_TRUE(first->isReady());
    BusClient client(bus);
    ASSERT_TRUE(client.init());
    ASSERT_TRUE(client.show(QStringLiteral("t"), QStringLiteral("b"), QStringLiteral("old")));
    EXPECT_EQ(client.notifications.trackedCount(), 1);
    first.reset();
    NotificationRecorderProcess second(bus);
    ASSERT_TRUE(second.isReady());
    ASSERT_TRUE(runUntil([&] { return client.notifications.trackedCount() == 0; }, 5000));
    second.invoke(1, QStringLiteral("default"));
    test::processEventsFor(150);
    EXPECT_TRUE(client.taps.isEmpty());
}

// A server that takes its time never holds up the event loop.
TEST_F(BusNotificationsTest, SlowServerDoesNotBlockTheLoop) {
    NotificationRecorderProcess recorder(bus, {{QStringLiteral("actions")}, 500});
    ASSERT_TRUE(recorder.isReady());
    BusClient client(bus);
    bool initDone = false;
    bool showDone = false;
    auto run = [&]() -> QCoro::Task<> {
        co_await client.notifications.initialize(settings(), {});
        initDone = true;
        co_await client.notifications.show(0, QStringLiteral("t"), QStringLiteral("b"), QStringLiteral("p"));
        showDone = true;
    };
    fireAndForget(run(), QStringLiteral("test"));
    bool loopRan = false;
    QTimer::singleShot(0, [&] { loopRan = true; });
    test::processEventsFor(50);
    EXPECT_TRUE(loopRan);
    EXPECT_FALSE(initDone);
    ASSERT_TRUE(runUntil([&] { return showDone; }, 10000));
    EXPECT_EQ(recorder.records().size(), 1);
}

// With no service on the bus the tray shows the message, one log line says so, and every message
// tries the bus again: a service that starts later gets the next one.
TEST_F(BusNotificationsTest, FallsBackToTheTrayUntilAServiceStarts) {
    QStringList tray;
    QStringList log;
    QStringList taps;
    auto trayBackend = std::make_unique<TrayDesktopNotifications>([&](const QString& title, const QString& body) {
        tray.append(title + QLatin1Char('|') + body);
        return true;
    });
    TrayDesktopNotifications* trayFacility = trayBackend.get();
    FallbackDesktopNotifications facility(std::make_unique<BusDesktopNotifications>(bus.connect(QStringLiteral("client"))),
                                          std::move(trayBackend));
    facility.setLogSink([&](const QString& line) { log.append(line); });
    runTask(facility.initialize(settings(), [&](const QString& payload) { taps.append(payload); }));
    EXPECT_TRUE(runTask(facility.show(0, QStringLiteral("a"), QStringLiteral("1"), QStringLiteral("p1"))));
    EXPECT_TRUE(runTask(facility.show(1, QStringLiteral("b"), QStringLiteral("2"), QStringLiteral("p2"))));
    EXPECT_EQ(tray, (QStringList{QStringLiteral("a|1"), QStringLiteral("b|2")}));
    EXPECT_EQ(log.size(), 1);
    trayFacility->messageClicked();
    EXPECT_EQ(taps, QStringList{QStringLiteral("p2")});

    NotificationRecorderProcess recorder(bus);
    ASSERT_TRUE(recorder.isReady());
    EXPECT_TRUE(runTask(facility.show(2, QStringLiteral("c"), QStringLiteral("3"), QStringLiteral("p3"))));
    EXPECT_EQ(recorder.records().size(), 1);
    EXPECT_EQ(tray.size(), 2);
    EXPECT_EQ(log.size(), 1);
}

// Without a tray either, nothing shows (the banner is all there is) and nothing breaks.
TEST(TrayNotifications, WithoutATrayNothingShows) {
    TrayDesktopNotifications tray([](const QString&, const QString&) { return false; });
    QStringList taps;
    runTask(tray.initialize(settings(), [&](const QString& p) { taps.append(p); }));
    EXPECT_FALSE(runTask(tray.show(0, QStringLiteral("t"), QStringLiteral("b"), QStringLiteral("p"))));
    tray.messageClicked();
    EXPECT_TRUE(taps.isEmpty());
}

}  // namespace
}  // namespace vontu

// Desktop notifications and in-app banners of the real program: alice's and bob's Release builds
// of bin/vontu on one X display (bob's with --multi-instance and a home of his own), the session's
// keyring, the test server, and our own notification service (notification_recorder) owning
// "org.freedesktop.Notifications" on the session bus the programs use. The recorder notes the
// caller's process of every Notify, so alice's notifications are told from bob's and from those
// of other tests' programs on the same bus.
//
// bob's messages come from a second link of his (his program is there to take the focus from
// alice's window); alice's own message from a second device of hers.

#include "support/notification_bus.h"
#include "support/program_fixture.h"
#include "support/program_test.h"
#include "support/run_task.h"
#include "support/seed_ids.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

namespace vontu {
namespace {

using namespace test::e2e;
using test::NotificationRecorderProcess;

// Waits on a loaded machine: the programs answer in well under a second when idle.
constexpr int kNotifyWaitMs = 30000;
// A call that blocked the main loop on the slow service would hold it for seconds.
constexpr qint64 kStallLimitMs = 1000;

const QString kFallbackLine = QStringLiteral("[DesktopNotifications]");

QString bannerName(const QString& title, const QString& body) {
    return title + QStringLiteral("，") + body;
}

class NotificationsProgram : public TwoProgramTest {
protected:
    void SetUp() override {
        bob.shareDisplayOf(alice);
        TwoProgramTest::SetUp();
    }
    void TearDown() override {
        TwoProgramTest::TearDown();
        for (ProgramFixture* p : {&alice, &bob})
            if (HasFailure()) std::cerr << p->readDayLogs().toStdString() << std::endl;
    }

    void startRecorder(NotificationRecorderProcess::Options options = {}) {
        recorder = std::make_unique<NotificationRecorderProcess>(std::move(options));
        ASSERT_TRUE(recorder->isReady()) << "the recorder does not own the service's name";
    }

    // alice and bob signed in, their windows on one screen.
    void startAlice() { startAndSignIn(alice, QStringLiteral("alice"), QStringLiteral("alice-pass-1")); }
    void startBob() { startAndSignIn(bob, QStringLiteral("bob"), QStringLiteral("bob-pass-2"), {QStringLiteral("--multi-instance")}); }
    void connectPeers() {
        ASSERT_TRUE(bobsLink.connect(server.wsUrl(), server.login(QStringLiteral("bob"), QStringLiteral("bob-pass-2"))))
            << bobsLink.error().toStdString();
    }

    // Whether a window of the program is the active one, as its accessibility tree tells.
    bool windowActive(ProgramFixture& p) {
        const auto top = p.root(0);
        if (!top) return false;
        for (const AtspiNode& window : p.a11y().children(*top))
            if (p.a11y().hasState(window, QStringLiteral("active"))) return true;
        return false;
    }
    // The focus given to the program's window, and waited for until the program sees it.
    void activate(ProgramFixture& p) {
        ASSERT_TRUE(runUntil([&] { return p.focusWindow() && windowActive(p); }, kNotifyWaitMs)) << why(p);
    }
    void deactivate(ProgramFixture& p, ProgramFixture& other) {
        ASSERT_NO_FATAL_FAILURE(activate(other));
        ASSERT_TRUE(runUntil([&] { return !windowActive(p); }, kNotifyWaitMs)) << why(p);
    }

    // alice's Notify calls so far.
    QList<QJsonObject> notifiesOf(ProgramFixture& p) {
        QList<QJsonObject> out;
        if (!recorder) return out;
        for (const QJsonValue& v : recorder->records())
            if (v.toObject().value("pid").toInteger() == p.pid()) out << v.toObject();
        return out;
    }
    std::optional<QJsonObject> waitForNotify(ProgramFixture& p, const QString& body, int limitMs = kNotifyWaitMs) {
        std::optional<QJsonObject> found;
        runUntil([&] {
            for (const QJsonObject& r : notifiesOf(p))
                if (r.value("body").toString() == body) found = r;
            return found.has_value() || !p.running();
        }, limitMs);
        return found;
    }

    // The banner of that name, once it shows.
    std::optional<AtspiNode> waitForBanner(ProgramFixture& p, const QString& name) {
        return p.waitFor([&](const AtspiInfo& info) { return info.name == name && info.roleName == QLatin1String("push button"); },
                         kNotifyWaitMs);
    }
    bool bannerGone(ProgramFixture& p, const AtspiNode& banner) {
        return !p.a11y().hasState(banner, QStringLiteral("showing"));
    }

    // The stored row's value of one column of a conversation.
    QVariant stored(const QString& conversationId, const QString& column) {
        const auto rows = alice.query(kAlice, QStringLiteral("SELECT %1 FROM conversations WHERE id = '%2'").arg(column, conversationId));
        return rows.isEmpty() ? QVariant() : rows.first().value(0);
    }

    // The chats list's row of the conversation.
    std::optional<AtspiNode> rowOf(ProgramFixture& p, const QString& title) {
        std::optional<AtspiNode> row;
        runUntil([&] {
            const auto top = p.root(0);
            if (!top) return false;
            const auto list = p.a11y().findByName(*top, QStringLiteral("会话列表"));
            if (!list) return false;
            for (const AtspiInfo& info : p.a11y().describeTree(*list))
                if (info.roleName == QLatin1String("list item") && info.name.startsWith(title + QLatin1Char(' '))) row = info.node;
            return row.has_value();
        }, kNotifyWaitMs);
        return row;
    }
    void openChat(ProgramFixture& p, const QString& title) {
        const auto row = rowOf(p, title);
        ASSERT_TRUE(row) << why(p);
        ASSERT_TRUE(p.a11y().doAction(*row, QStringLiteral("Press"))) << why(p);
        ASSERT_TRUE(chatInput(p)) << why(p);
    }
    std::optional<AtspiNode> chatInput(ProgramFixture& p) {
        return p.waitFor([&](const AtspiInfo& info) {
            return info.name == QStringLiteral("发送消息...") && p.a11y().hasState(info.node, "editable");
        }, kNotifyWaitMs);
    }
    // A chat page of that conversation stands: its header names it beside the input.
    bool showsChatOf(ProgramFixture& p, const QString& title) {
        return chatInput(p) && p.waitForName(title, {}, kNotifyWaitMs).has_value();
    }

    int fallbackLines() {
        const QString logs = alice.readDayLogs();
        return static_cast<int>(logs.count(kFallbackLine));
    }

    LinkPeer bobsLink;
    std::unique_ptr<NotificationRecorderProcess> recorder;
};

// alice's window behind bob's: bob's "hi" raises one Notify with his name, the text and the
// default action, and the banner shows in her window too. The recorder invoking "default" brings
// her window forward with bob's chat in the detail pane. His "hello" in
// the group reads "Vontu 开发群" over "Bob 鲍勃: hello". bob's program raises nothing for his own.
TEST_F(NotificationsProgram, BehindTheWindowNotifiesAndTheDefaultActionOpens) {
    ASSERT_NO_FATAL_FAILURE(startRecorder());
    ASSERT_NO_FATAL_FAILURE(startAlice());
    ASSERT_NO_FATAL_FAILURE(startBob());
    ASSERT_NO_FATAL_FAILURE(connectPeers());
    ASSERT_NO_FATAL_FAILURE(deactivate(alice, bob));

    ASSERT_FALSE(bobsLink.sendText(kDirect, QStringLiteral("hi")).isEmpty()) << bobsLink.error().toStdString();
    const auto hi = waitForNotify(alice, QStringLiteral("hi"));
    ASSERT_TRUE(hi) << why(alice);
    EXPECT_EQ(hi->value("appName").toString(), QStringLiteral("Vontu"));
    EXPECT_EQ(hi->value("summary").toString(), kBobName);
    EXPECT_EQ(hi->value("replacesId").toInteger(), 0);
    EXPECT_EQ(hi->value("actions").toArray(), (QJsonArray{"default", "打开"}));
    EXPECT_EQ(hi->value("hints").toObject().value("category").toString(), QStringLiteral("im.received"));
    EXPECT_FALSE(hi->value("hints").toObject().value("desktop-entry").toString().isEmpty());
    EXPECT_TRUE(waitForBanner(alice, bannerName(kBobName, QStringLiteral("hi")))) << why(alice);
    EXPECT_EQ(notifiesOf(alice).size(), 1);
    ASSERT_TRUE(runUntil([&] { return stored(kDirect, "unread_count").toInt() == 1; }, kNotifyWaitMs));
    const auto row = rowOf(alice, kBobName);
    ASSERT_TRUE(row);
    EXPECT_EQ(alice.a11y().description(*row), QStringLiteral("1"));

    recorder->invoke(static_cast<uint>(hi->value("id").toInteger()), QStringLiteral("default"));
    EXPECT_TRUE(runUntil([&] { return windowActive(alice); }, kNotifyWaitMs)) << why(alice);
    EXPECT_TRUE(showsChatOf(alice, kBobName)) << why(alice);
    // The detail pane: the chats list stays beside the chat.
    EXPECT_TRUE(alice.waitForName(QStringLiteral("会话列表"), {}, kNotifyWaitMs)) << why(alice);
    // The open chat's row shows no pill, and stays so once the stored row is read again.
    EXPECT_TRUE(runUntil([&] { return stored(kDirect, "unread_count").toInt() == 0; }, kNotifyWaitMs));
    EXPECT_TRUE(runUntil([&] {
        const auto opened = rowOf(alice, kBobName);
        return opened && alice.a11y().description(*opened).isEmpty();
    }, kNotifyWaitMs)) << why(alice);

    // The group, with alice's window behind again (bob's chat is open in it, the group is not).
    ASSERT_NO_FATAL_FAILURE(deactivate(alice, bob));
    ASSERT_FALSE(bobsLink.sendText(kGroup, QStringLiteral("hello")).isEmpty()) << bobsLink.error().toStdString();
    const QString groupBody = kBobName + QStringLiteral(": hello");
    const auto hello = waitForNotify(alice, groupBody);
    ASSERT_TRUE(hello) << why(alice);
    EXPECT_EQ(hello->value("summary").toString(), kGroupName);
    EXPECT_TRUE(notifiesOf(bob).isEmpty());
}

// alice's window in front: bob's message shows a banner and no Notify, and the banner goes by
// itself. A click on the next one (in the group) opens the group with its stored unread count 0.
TEST_F(NotificationsProgram, InFrontOnlyTheBannerShowsAndItsClickOpens) {
    ASSERT_NO_FATAL_FAILURE(startRecorder());
    ASSERT_NO_FATAL_FAILURE(startAlice());
    ASSERT_NO_FATAL_FAILURE(connectPeers());
    ASSERT_NO_FATAL_FAILURE(activate(alice));

    ASSERT_FALSE(bobsLink.sendText(kDirect, QStringLiteral("in front")).isEmpty()) << bobsLink.error().toStdString();
    const auto banner = waitForBanner(alice, bannerName(kBobName, QStringLiteral("in front")));
    ASSERT_TRUE(banner) << why(alice);
    EXPECT_TRUE(runUntil([&] { return bannerGone(alice, *banner); }, kNotifyWaitMs)) << why(alice);

    ASSERT_FALSE(bobsLink.sendText(kGroup, QStringLiteral("click me")).isEmpty()) << bobsLink.error().toStdString();
    const QString name = bannerName(kGroupName, kBobName + QStringLiteral(": click me"));
    ASSERT_TRUE(runUntil([&] { return stored(kGroup, "unread_count").toInt() == 1; }, kNotifyWaitMs));
    // Clicked where it stands once it has slid in; a click during the slide may miss it.
    bool clicked = false;
    ASSERT_TRUE(runUntil([&] {
        const auto next = waitForBanner(alice, name);
        if (!next) return false;
        test::processEventsFor(500);
        clicked = alice.clickNode(*next);
        return clicked;
    }, kNotifyWaitMs)) << why(alice);
    EXPECT_TRUE(showsChatOf(alice, kGroupName)) << why(alice);
    EXPECT_EQ(stored(kGroup, "unread_count").toInt(), 0);
    EXPECT_TRUE(notifiesOf(alice).isEmpty());
}

// Nothing is raised for a muted conversation, for the one open in the window, or for alice's
// own message from her second device: the first Notify after them is the one that follows them.
TEST_F(NotificationsProgram, NothingForMutedOpenOrOwnMessages) {
    ASSERT_NO_FATAL_FAILURE(startRecorder());
    ASSERT_NO_FATAL_FAILURE(startAlice());
    ASSERT_NO_FATAL_FAILURE(startBob());
    ASSERT_NO_FATAL_FAILURE(connectPeers());
    LinkPeer alicesOtherDevice;
    ASSERT_TRUE(alicesOtherDevice.connect(server.wsUrl(), server.login(QStringLiteral("alice"), QStringLiteral("alice-pass-1"))))
        << alicesOtherDevice.error().toStdString();
    ASSERT_NO_FATAL_FAILURE(openChat(alice, kBobName));
    auto mute = [&](bool muted) {
        alicesOtherDevice.sendFrame({{"type", "set_conversation_mute"}, {"conversationId", kGroup}, {"muted", muted}});
        return runUntil([&] { return stored(kGroup, "muted").toInt() == (muted ? 1 : 0); }, kNotifyWaitMs);
    };
    ASSERT_TRUE(mute(true));
    ASSERT_NO_FATAL_FAILURE(deactivate(alice, bob));

    ASSERT_FALSE(bobsLink.sendText(kGroup, QStringLiteral("while muted")).isEmpty());
    ASSERT_FALSE(bobsLink.sendText(kDirect, QStringLiteral("in the open chat")).isEmpty());
    ASSERT_FALSE(alicesOtherDevice.sendText(kGroup, QStringLiteral("from my phone")).isEmpty());
    ASSERT_TRUE(runUntil([&] {
        return alice.query(kAlice, QStringLiteral("SELECT COUNT(*) FROM messages WHERE content = 'from my phone'")).value(0).value(0).toInt() == 1;
    }, kNotifyWaitMs));
    ASSERT_TRUE(mute(false));
    ASSERT_FALSE(bobsLink.sendText(kGroup, QStringLiteral("after")).isEmpty());
    ASSERT_TRUE(waitForNotify(alice, kBobName + QStringLiteral(": after"))) << why(alice);
    const QList<QJsonObject> raised = notifiesOf(alice);
    ASSERT_EQ(raised.size(), 1) << QJsonDocument(QJsonArray::fromVariantList([&] {
        QVariantList l;
        for (const auto& r : raised) l << r.toVariantMap();
        return l;
    }())).toJson().toStdString();
}

// SIGTERM while a banner shows: the program still ends with status 0 and bob's message is stored.
// A banner standing at the exit is the hard case: taken down after the toolkit had gone, it ended
// the process by a segmentation fault.
TEST_F(NotificationsProgram, QuitWhileABannerShowsEndsWithZero) {
    ASSERT_NO_FATAL_FAILURE(startAlice());
    ASSERT_NO_FATAL_FAILURE(connectPeers());

    ASSERT_FALSE(bobsLink.sendText(kDirect, QStringLiteral("just before the quit")).isEmpty()) << bobsLink.error().toStdString();
    const auto banner = waitForBanner(alice, bannerName(kBobName, QStringLiteral("just before the quit")));
    ASSERT_TRUE(banner) << why(alice);
    ASSERT_FALSE(bannerGone(alice, *banner)) << "the banner went before the signal: the road would prove nothing";
    alice.signal(SIGTERM);
    ASSERT_TRUE(alice.waitForExit(kNotifyWaitMs));
    EXPECT_EQ(alice.exitStatus(), 0) << alice.output().toStdString();
    EXPECT_EQ(alice.query(kAlice, QStringLiteral("SELECT COUNT(*) FROM messages WHERE content = 'just before the quit'")).value(0).value(0).toInt(), 1);
}

// No notification service on the bus: one log line, no crash, and the banner still shows; once a
// service starts, the next message reaches it.
TEST_F(NotificationsProgram, WithoutAServiceTheBannerShowsAndALaterServiceIsFound) {
    ASSERT_NO_FATAL_FAILURE(startAlice());
    ASSERT_NO_FATAL_FAILURE(startBob());
    ASSERT_NO_FATAL_FAILURE(connectPeers());
    ASSERT_NO_FATAL_FAILURE(deactivate(alice, bob));

    ASSERT_FALSE(bobsLink.sendText(kDirect, QStringLiteral("nobody listens")).isEmpty());
    EXPECT_TRUE(waitForBanner(alice, bannerName(kBobName, QStringLiteral("nobody listens")))) << why(alice);
    EXPECT_TRUE(runUntil([&] { return fallbackLines() == 1; }, kNotifyWaitMs)) << alice.readDayLogs().toStdString();
    ASSERT_FALSE(bobsLink.sendText(kDirect, QStringLiteral("still nobody")).isEmpty());
    EXPECT_TRUE(waitForBanner(alice, bannerName(kBobName, QStringLiteral("still nobody")))) << why(alice);
    EXPECT_EQ(fallbackLines(), 1) << alice.readDayLogs().toStdString();
    EXPECT_TRUE(alice.running());

    ASSERT_NO_FATAL_FAILURE(startRecorder());
    ASSERT_FALSE(bobsLink.sendText(kDirect, QStringLiteral("now someone")).isEmpty());
    EXPECT_TRUE(waitForNotify(alice, QStringLiteral("now someone"))) << why(alice);
}

// A service that answers every call 10 s late: the program's main loop keeps answering (it is
// pinged through its accessibility tree, which the main thread serves), and every later message
// still reaches the service.
TEST_F(NotificationsProgram, ASlowServiceStallsNothing) {
    NotificationRecorderProcess::Options slow;
    slow.replyDelayMs = 10000;
    ASSERT_NO_FATAL_FAILURE(startRecorder(slow));
    ASSERT_NO_FATAL_FAILURE(startAlice());
    ASSERT_NO_FATAL_FAILURE(startBob());
    ASSERT_NO_FATAL_FAILURE(connectPeers());
    ASSERT_NO_FATAL_FAILURE(deactivate(alice, bob));
    const auto top = alice.root(0);
    ASSERT_TRUE(top);
    // The service's start-up step asks the capabilities and gives up after the call's 5 s: the
    // messages of this road come after it, as they would at any later time of the day.
    ASSERT_TRUE(runUntil([&] {
        return alice.readDayLogs().contains(QStringLiteral("[startup][ok] desktop_notification_service.init"));
    }, kNotifyWaitMs)) << why(alice);

    const QStringList texts{QStringLiteral("slow 1"), QStringLiteral("slow 2"), QStringLiteral("slow 3")};
    qint64 longest = 0;
    QList<qint64> pings;
    auto ping = [&] {
        QElapsedTimer t;
        t.start();
        alice.a11y().name(*top);
        pings << t.elapsed();
        longest = std::max(longest, pings.last());
    };
    for (const QString& text : texts) {
        ASSERT_FALSE(bobsLink.sendText(kDirect, text).isEmpty());
        ping();
    }
    bool all = false;
    runUntil([&] {
        ping();
        test::processEventsFor(20);
        all = std::all_of(texts.begin(), texts.end(), [&](const QString& text) {
            const QList<QJsonObject> raised = notifiesOf(alice);
            return std::any_of(raised.begin(), raised.end(), [&](const QJsonObject& r) { return r.value("body").toString() == text; });
        });
        return all;
    }, 60000);
    EXPECT_TRUE(all) << why(alice);
    std::sort(pings.begin(), pings.end());
    std::cout << "main-loop pings while the service is slow: " << pings.size() << ", median " << pings.at(pings.size() / 2)
              << " ms, longest " << longest << " ms" << std::endl;
    EXPECT_LT(longest, kStallLimitMs);
}

}  // namespace
}  // namespace vontu

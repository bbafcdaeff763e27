// The user's sessions over the link: listed with what each device said of itself, other sessions
// ended for good (token revoked, socket sent off), refusals that change nothing; and the invite
// code a registration may carry.

#include "dev_db.h"
#include "dev_server.h"
#include "link_test_waits.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

using devserver::test::apiCall;
using devserver::test::jsonBytes;
using devserver::test::RawClient;
using devserver::test::waitForType;
using vontu::test::DevServerFixture;
using vontu::test::runUntil;

struct Device {
    QString token;
    std::unique_ptr<RawClient> link;
};

Device signInAs(DevServerFixture& server, const QString& user, const QString& password, const QString& name,
                const QString& platform) {
    const QJsonObject body{{"username", user}, {"password", password}, {"deviceId", "d-" + name},
                           {"deviceName", name}, {"platform", platform}, {"clientVersion", "1.0.3+103"}};
    Device d;
    d.token = devserver::test::login(server, body).json().value("token").toString();
    d.link = std::make_unique<RawClient>(server);
    EXPECT_TRUE(d.link->authenticates(d.token)) << name.toStdString();
    return d;
}

QJsonArray sessionsSeenBy(RawClient& client) {
    const size_t before = client.frames.size();
    client.sendText({{"type", "get_active_sessions"}});
    return waitForType(client, "active_sessions_response", before).value("data").toArray();
}

QJsonObject sessionNamed(const QJsonArray& list, const QString& name) {
    for (const auto& v : list)
        if (v.toObject().value("deviceName").toString() == name) return v.toObject();
    return {};
}

int friendListStatus(DevServerFixture& server, const QString& token) {
    return apiCall(server, "GET", "/api/friend/list", token).status;
}

// Each sign-in is its own session with a public id (not the token, not the device id), the
// device's name and platform, its address and last activity; only the asker's is current.
TEST(SessionRoutes, ListsTheUsersSessionsWithTheAskersMarkedCurrent) {
    DevServerFixture server;
    Device laptop = signInAs(server, "alice", "alice-pass-1", "Alice Laptop", "linux");
    Device phone = signInAs(server, "alice", "alice-pass-1", "Alice Phone", "ios");
    Device bob = signInAs(server, "bob", "bob-pass-2", "Bob PC", "windows");

    const QJsonArray list = sessionsSeenBy(*laptop.link);
    ASSERT_EQ(list.size(), 2);
    const QJsonObject mine = sessionNamed(list, "Alice Laptop");
    const QJsonObject other = sessionNamed(list, "Alice Phone");
    EXPECT_TRUE(mine.value("isCurrent").toBool());
    EXPECT_FALSE(other.value("isCurrent").toBool());
    EXPECT_EQ(other.value("platform").toString(), "ios");
    EXPECT_EQ(other.value("ip").toString(), "127.0.0.1");
    EXPECT_GT(other.value("lastActiveAt").toDouble(), 0);
    EXPECT_FALSE(other.value("id").toString().isEmpty());
    EXPECT_NE(other.value("id").toString(), phone.token);
    EXPECT_NE(other.value("id").toString(), "d-Alice Phone");
    EXPECT_NE(mine.value("id").toString(), other.value("id").toString());
    // The phone sees the same two with itself current.
    EXPECT_TRUE(sessionNamed(sessionsSeenBy(*phone.link), "Alice Phone").value("isCurrent").toBool());
    EXPECT_EQ(sessionsSeenBy(*bob.link).size(), 1);
}

// Ending another session revokes its token over HTTP and the link, sends that device off with a
// message and tells the user's remaining devices; the ended session is gone from the list.
TEST(SessionRoutes, TerminateSessionEndsTheOtherDeviceAtOnce) {
    DevServerFixture server;
    Device laptop = signInAs(server, "alice", "alice-pass-1", "Alice Laptop", "linux");
    Device phone = signInAs(server, "alice", "alice-pass-1", "Alice Phone", "ios");
    Device tablet = signInAs(server, "alice", "alice-pass-1", "Alice Tablet", "android");
    const QString phoneId = sessionNamed(sessionsSeenBy(*laptop.link), "Alice Phone").value("id").toString();
    ASSERT_EQ(friendListStatus(server, phone.token), 200);

    const size_t laptopBefore = laptop.link->frames.size();
    const size_t tabletBefore = tablet.link->frames.size();
    laptop.link->sendText({{"type", "terminate_session"}, {"sessionId", phoneId}});

    const QJsonObject offline = waitForType(*phone.link, "force_offline");
    EXPECT_FALSE(offline.value("message").toString().isEmpty());
    EXPECT_TRUE(runUntil([&] { return phone.link->socket.state() == QAbstractSocket::UnconnectedState; }, 5000));
    EXPECT_EQ(waitForType(*laptop.link, "session_terminated", laptopBefore).value("data").toObject().value("sessionId").toString(),
              phoneId);
    EXPECT_EQ(waitForType(*tablet.link, "session_terminated", tabletBefore).value("data").toObject().value("sessionId").toString(),
              phoneId);
    EXPECT_EQ(friendListStatus(server, phone.token), 401);
    RawClient again(server);
    EXPECT_EQ(again.authenticate(phone.token).message.value("type").toString(), "auth_failed");
    const QJsonArray left = sessionsSeenBy(*laptop.link);
    EXPECT_EQ(left.size(), 2);
    EXPECT_TRUE(sessionNamed(left, "Alice Phone").isEmpty());
    EXPECT_EQ(friendListStatus(server, laptop.token), 200);
}

// An unknown id, another user's session and the asker's own are refused with an "error" and
// change nothing: every session still works.
TEST(SessionRoutes, TerminateSessionRefusesWhatIsNotAnotherOwnSession) {
    DevServerFixture server;
    Device laptop = signInAs(server, "alice", "alice-pass-1", "Alice Laptop", "linux");
    Device phone = signInAs(server, "alice", "alice-pass-1", "Alice Phone", "ios");
    Device bob = signInAs(server, "bob", "bob-pass-2", "Bob PC", "windows");
    const QString bobsId = sessionsSeenBy(*bob.link).first().toObject().value("id").toString();
    const QString ownId = sessionNamed(sessionsSeenBy(*laptop.link), "Alice Laptop").value("id").toString();

    const struct {
        const char* what;
        QJsonValue id;
        const char* code;
    } cases[] = {{"unknown", "0123456789abcdef", "not_found"}, {"foreign", bobsId, "not_found"},
                 {"current", ownId, "current_session"},       {"missing", QJsonValue(), "bad_request"}};
    for (const auto& c : cases) {
        const size_t before = laptop.link->frames.size();
        QJsonObject m{{"type", "terminate_session"}};
        if (!c.id.isNull()) m.insert("sessionId", c.id);
        laptop.link->sendText(m);
        EXPECT_EQ(waitForType(*laptop.link, "error", before).value("code").toString(), c.code) << c.what;
    }
    EXPECT_EQ(sessionsSeenBy(*laptop.link).size(), 2);
    for (const Device* d : {&laptop, &phone, &bob}) EXPECT_EQ(friendListStatus(server, d->token), 200);
    EXPECT_TRUE(phone.link->ofType("force_offline").empty());
    EXPECT_TRUE(bob.link->ofType("force_offline").empty());
}

// Ending all other sessions leaves only the asker's, whatever the other devices were; another
// user's sessions stay.
TEST(SessionRoutes, TerminateAllOtherSessionsKeepsOnlyTheAskers) {
    DevServerFixture server;
    Device laptop = signInAs(server, "alice", "alice-pass-1", "Alice Laptop", "linux");
    Device phone = signInAs(server, "alice", "alice-pass-1", "Alice Phone", "ios");
    Device web = signInAs(server, "alice", "alice-pass-1", "Alice Web", "web");
    Device bob = signInAs(server, "bob", "bob-pass-2", "Bob PC", "windows");

    const size_t before = laptop.link->frames.size();
    laptop.link->sendText({{"type", "terminate_all_other_sessions"}});
    EXPECT_EQ(waitForType(*laptop.link, "all_other_sessions_terminated", before).value("data").toObject().value("count").toInt(), 2);
    for (Device* d : {&phone, &web}) {
        waitForType(*d->link, "force_offline");
        EXPECT_EQ(friendListStatus(server, d->token), 401);
    }
    const QJsonArray left = sessionsSeenBy(*laptop.link);
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(left.first().toObject().value("isCurrent").toBool());
    EXPECT_EQ(friendListStatus(server, bob.token), 200);
    EXPECT_TRUE(bob.link->ofType("force_offline").empty());
}

// Sessions and their device facts survive a restart of the server.
TEST(SessionRoutes, SessionsArePersisted) {
    DevServerFixture server;
    Device laptop = signInAs(server, "alice", "alice-pass-1", "Alice Laptop", "linux");
    laptop.link.reset();
    server.restart();
    RawClient again(server);
    ASSERT_TRUE(again.authenticates(laptop.token));
    const QJsonObject mine = sessionNamed(sessionsSeenBy(again), "Alice Laptop");
    EXPECT_TRUE(mine.value("isCurrent").toBool());
    EXPECT_EQ(mine.value("platform").toString(), "linux");
}

// A registration's invite code must be a user's; without one it goes through.
TEST(SessionRoutes, RegistrationChecksTheInviteCode) {
    DevServerFixture server;
    const auto reg = [&](const QString& name, const QJsonValue& invite) {
        QJsonObject body{{"username", name}, {"password", "secret-1"}, {"gender", 0}};
        if (!invite.isUndefined()) body.insert("inviteCode", invite);
        return vontu::test::httpRequest(QStringLiteral("POST"), server.url(QStringLiteral("/api/auth/register")), jsonBytes(body),
                                        {{"Content-Type", "application/json"}});
    };
    const vontu::test::HttpResponse bad = reg("erin_01", "NOPE99");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.json().value("message").toString(), QStringLiteral("邀请码无效"));
    EXPECT_EQ(reg("erin_01", "").status, 400);
    EXPECT_EQ(reg("erin_01", 12345).status, 400);
    EXPECT_EQ(reg("erin_01", "ALICE1").status, 200);
    EXPECT_EQ(reg("frank_01", QJsonValue(QJsonValue::Undefined)).status, 200);
}

}  // namespace

// The devices page's state: its texts, how it splits and reloads the list, and ending another
// device's session against the test server.

#include "accounts/account_test_support.h"
#include "accounts/devices_page_state.h"
#include "net/net_fixture.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

using State = DevicesPageState;

QVariantMap response(const QVariantList& sessions) {
    return {{"type", "active_sessions_response"}, {"data", sessions}};
}

// The elapsed-time text at each boundary: minutes only from 5 on, whole units, month/day past 30
// days (in local time).
TEST(DevicesPageState, LastActiveTextAtItsBoundaries) {
    const QDateTime now(QDate(2026, 4, 6), QTime(12, 0));
    const qint64 nowMs = now.toMSecsSinceEpoch();
    constexpr qint64 m = 60 * 1000;
    const struct {
        qint64 agoMs;
        const char* text;
    } cases[] = {{-10 * m, "刚刚在线"},       {5 * m - 1000, "刚刚在线"},     {5 * m, "5 分钟前"},
                 {59 * m, "59 分钟前"},       {60 * m, "1 小时前"},          {23 * 60 * m + 59 * m, "23 小时前"},
                 {24 * 60 * m, "1 天前"},     {29 * 24 * 60 * m, "29 天前"}, {30 * 24 * 60 * m, "3/7"}};
    for (const auto& c : cases)
        EXPECT_EQ(State::formatLastActive(QVariant(static_cast<double>(nowMs - c.agoMs)), now), QString::fromUtf8(c.text))
            << c.agoMs;
    EXPECT_EQ(State::formatLastActive(QVariant(), now), QString());
    // The address follows the time only when there is one.
    EXPECT_EQ(State::detailLine({{"lastActiveAt", static_cast<double>(nowMs - 5 * m)}, {"ip", "10.1.2.3"}}, now),
              QStringLiteral("5 分钟前 · 10.1.2.3"));
    EXPECT_EQ(State::detailLine({{"lastActiveAt", static_cast<double>(nowMs - 5 * m)}}, now), QStringLiteral("5 分钟前"));
}

// Platform labels match exactly; anything else shows as sent and gets the generic icon.
TEST(DevicesPageState, PlatformLabelsAndIcons) {
    const struct {
        const char* platform;
        const char* label;
        State::PlatformIcon icon;
    } cases[] = {{"ios", "iOS", State::PlatformIcon::phone},          {"android", "Android", State::PlatformIcon::phone},
                 {"macos", "macOS", State::PlatformIcon::desktop},    {"windows", "Windows", State::PlatformIcon::desktop},
                 {"linux", "Linux", State::PlatformIcon::desktop},    {"web", "Web", State::PlatformIcon::web},
                 {"Windows", "Windows", State::PlatformIcon::generic}, {"unknown", "unknown", State::PlatformIcon::generic}};
    for (const auto& c : cases) {
        EXPECT_EQ(State::platformLabel(c.platform), QString::fromUtf8(c.label)) << c.platform;
        EXPECT_EQ(State::platformIcon(c.platform), c.icon) << c.platform;
    }
    EXPECT_EQ(State::platformOf({}), "unknown");
    EXPECT_EQ(State::deviceNameOf({}), "Unknown Device");
}

// Only "isCurrent" exactly true is current; a confirmed termination from anywhere shows the
// spinner and asks again; a session without id sends nothing; a closed page ignores answers.
TEST(DevicesPageState, SplitsReloadsAndStopsWhenClosed) {
    test::FakeSessionLink fake;
    State state(fake.link());
    state.open();
    EXPECT_EQ(fake.asked, 1);
    EXPECT_TRUE(state.isLoading());
    fake.deliver(response({QVariantMap{{"id", "a"}, {"isCurrent", true}}, QVariantMap{{"id", "b"}, {"isCurrent", 1}},
                           QVariantMap{{"id", "c"}}, QVariantMap{{"id", "d"}, {"isCurrent", false}}}));
    EXPECT_FALSE(state.isLoading());
    ASSERT_EQ(state.currentSessions().size(), 1);
    QStringList others;
    for (const QVariant& s : state.otherSessions()) others << s.toMap().value("id").toString();
    EXPECT_EQ(others, (QStringList{"b", "c", "d"}));

    state.terminate({{"deviceName", "no id"}});
    state.terminate(state.otherSessions().first().toMap());
    EXPECT_EQ(fake.terminated, QStringList{"b"});
    EXPECT_FALSE(state.isLoading());  // nothing changes before the server confirms
    for (const char* type : {"session_terminated", "all_other_sessions_terminated"}) {
        const int before = fake.asked;
        fake.deliver({{"type", type}});
        EXPECT_TRUE(state.isLoading()) << type;
        EXPECT_EQ(fake.asked, before + 1) << type;
        fake.deliver(response({}));
    }
    fake.deliver({{"type", "something_else"}});
    EXPECT_FALSE(state.isLoading());

    state.close();
    fake.deliver(response({QVariantMap{{"id", "late"}}}));
    EXPECT_TRUE(state.sessions().isEmpty());
}

class DevicesRoadTest : public test::NetTest {
protected:
    test::DevServerFixture server;
};

// The page of one device ends the other: the other's link is forced offline with the server's
// text, its token gets 401, and the page reloads to the one session left, its own.
TEST_F(DevicesRoadTest, EndingAnotherSessionLogsItOutAtOnce) {
    test::Device first(server, "alice", "alice-pass-1");
    ASSERT_TRUE(first.client->ok());
    test::Device second(server, "alice", "alice-pass-1");
    ASSERT_TRUE(second.client->ok());
    QStringList forced;
    QObject context;
    second.link.listen(&WsService::forceLogoutStream, &context, [&](const QString& reason) { forced << reason; });

    State state(State::Link::of(first.link));
    state.open();
    ASSERT_TRUE(test::runUntil([&] { return !state.isLoading() && state.sessions().size() == 2; }));
    ASSERT_EQ(state.currentSessions().size(), 1);
    const QVariantMap other = state.otherSessions().first().toMap();
    state.terminate(other);

    ASSERT_TRUE(test::runUntil([&] { return !forced.isEmpty(); }));
    EXPECT_FALSE(forced.first().isEmpty());
    EXPECT_TRUE(test::runUntil([&] { return !state.isLoading() && state.sessions().size() == 1; }));
    EXPECT_TRUE(state.otherSessions().isEmpty());
    const QHash<QByteArray, QByteArray> auth{{"Authorization", "Bearer " + second.client->token().toUtf8()}};
    EXPECT_EQ(test::httpRequest("GET", QUrl(server.url("/api/friend/list")), {}, auth).status, 401);
    EXPECT_TRUE(first.link.isAuthenticated());
}

}  // namespace
}  // namespace vontu

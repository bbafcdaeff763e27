// The devices page in this test's own process ends the session of alice's real program (the
// Release build of bin/vontu in a process of its own, on an X display, against the test server
// running in this process): the program is sent to its login page with the server's text, and its
// token is refused from then on.

#include "accounts/account_test_support.h"
#include "accounts/devices_page.h"
#include "support/page_harness.h"
#include "support/program_fixture.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::clickNamed;
using test::named;
using test::PageHarness;
using test::ProgramFixture;
using test::runUntil;

// Waits on a loaded machine: the programs answer in well under a second when idle.
constexpr int kProgramWaitMs = 40000;

// The bearer token of the newest recorded request that carried one.
QString newestBearerToken(const QJsonArray& requests) {
    for (qsizetype i = requests.size() - 1; i >= 0; --i) {
        const QJsonObject headers = requests.at(i).toObject().value("headers").toObject();
        for (auto it = headers.begin(); it != headers.end(); ++it) {
            const QString value = it.value().toString();
            if (it.key().compare(QLatin1String("authorization"), Qt::CaseInsensitive) == 0 && value.startsWith("Bearer "))
                return value.mid(7);
        }
    }
    return {};
}

TEST(DevicesProgram, TheDevicesPageEndsTheRealProgramsSession) {
    test::DevServerFixture server;
    ProgramFixture program;
    ASSERT_TRUE(program.ready()) << program.error().toStdString();
    program.setNodeConfigUrl(server.httpBase() + QStringLiteral("/config/cdn.json"));
    ASSERT_TRUE(program.start());
    const bool signedIn = program.signIn(QStringLiteral("alice"), QStringLiteral("alice-pass-1"), kProgramWaitMs);
    ASSERT_TRUE(signedIn) << program.describe().toStdString() << program.allOutput().toStdString()
                          << "\n---- day logs\n" << program.readDayLogs().toStdString();
    // The program's own token, from its requests before this process signs in too.
    QString programToken;
    ASSERT_TRUE(runUntil([&] { return !(programToken = newestBearerToken(server.recordedRequests())).isEmpty(); }, kProgramWaitMs));

    test::Device here(server, "alice", "alice-pass-1");
    ASSERT_TRUE(here.client->ok());
    ASSERT_NE(here.client->token(), programToken);
    PageHarness harness;
    auto* page = harness.open(new DevicesPage(DevicesPageState::Link::of(here.link)));
    ASSERT_TRUE(runUntil([&] { return named(page, "终止所有其他会话") != nullptr; }, kProgramWaitMs));
    ASSERT_TRUE(clickNamed(page, "终止所有其他会话"));
    harness.settle();
    ASSERT_TRUE(clickNamed(&harness.window, "全部终止"));

    EXPECT_TRUE(program.waitForName(QStringLiteral("您的账号已在其他设备上被下线，请重新登录"), {}, kProgramWaitMs))
        << program.describe().toStdString();
    EXPECT_TRUE(program.waitForName(QStringLiteral("登录页"), {}, kProgramWaitMs)) << program.describe().toStdString();
    const QHash<QByteArray, QByteArray> auth{{"Authorization", "Bearer " + programToken.toUtf8()}};
    EXPECT_EQ(test::httpRequest("GET", QUrl(server.url("/api/friend/list")), {}, auth).status, 401);
    // This process's own session goes on.
    const QHash<QByteArray, QByteArray> own{{"Authorization", "Bearer " + here.client->token().toUtf8()}};
    EXPECT_EQ(test::httpRequest("GET", QUrl(server.url("/api/friend/list")), {}, own).status, 200);
    EXPECT_TRUE(program.running());
    if (HasFailure()) std::cerr << program.allOutput().toStdString() << std::endl;
    program.kill();
}

}  // namespace
}  // namespace vontu

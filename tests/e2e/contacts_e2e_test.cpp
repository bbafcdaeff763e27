// The contacts road of the real program: an invite link the desktop opens while the program runs
// (a second start that hands the link over and ends) opens the stranger's profile; the friend
// request sent from it reaches the stranger on the server.

#include "support/dev_server_fixture.h"
#include "support/program_fixture.h"
#include "support/program_test.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using namespace test::e2e;

class ContactsEndToEnd : public ProgramTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ProgramTest::SetUp());
        // A runtime folder of its own: the link socket there is this program's alone, so no other
        // instance on the machine takes the link.
        const QString runtime = QDir(program.home()).filePath(QStringLiteral("runtime"));
        ASSERT_TRUE(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        program.setEnvironment(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        _runtime = runtime;
    }

    // The pending requests the user has received, from the server.
    QJsonArray pendingRequestsOf(const QString& username, const QString& password) {
        const QString token = server.login(username, password);
        const auto reply = test::httpRequest(QStringLiteral("GET"), QUrl(server.httpBase() + QStringLiteral("/api/friend/requests")), {},
                                             {{"Authorization", "Bearer " + token.toUtf8()}});
        return reply.json().value(QStringLiteral("data")).toArray();
    }

    // What the desktop does with a link: starts the program with it. The running program takes it
    // over the link socket and this start ends at once with status 0; -1 when it did not end.
    int openLink(const QString& link) {
        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), program.home());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _runtime);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        second.setProcessEnvironment(env);
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(QDir(test::programFolder()).filePath(QStringLiteral("vontu")), {link});
        if (!second.waitForFinished(15000)) {
            second.kill();
            second.waitForFinished();
            return -1;
        }
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    }

    QString _runtime;
};

// Bob, signed in, opens carol's invite link (her invite code); her profile opens above the home
// page; 添加好友, the greeting kept, 发送: the page closes and carol has bob's request with that
// greeting.
TEST_F(ContactsEndToEnd, InviteLinkOpensProfileThatSendsFriendRequest) {
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(program.signIn(QStringLiteral("bob"), QStringLiteral("bob-pass-2"))) << program.describe().toStdString();
    ASSERT_EQ(openLink(QStringLiteral("vontu://invite?=CAROL3")), 0);

    ASSERT_TRUE(program.waitForName(QStringLiteral("用户资料"), {}, 30000)) << program.describe().toStdString();
    ASSERT_TRUE(runUntil([&] { return program.shows(QStringLiteral("Carol 卡罗尔")); }, 10000)) << program.describe().toStdString();
    ASSERT_TRUE(program.act(QStringLiteral("添加好友"), QStringLiteral("Press"))) << program.describe().toStdString();
    ASSERT_TRUE(program.waitForName(QStringLiteral("输入验证消息"))) << program.describe().toStdString();
    ASSERT_TRUE(program.act(QStringLiteral("发送"), QStringLiteral("Press"))) << program.describe().toStdString();

    QJsonArray requests;
    ASSERT_TRUE(runUntil([&] {
        requests = pendingRequestsOf(QStringLiteral("carol"), QStringLiteral("carol-pass-3"));
        for (const auto& r : requests)
            if (r.toObject().value("fromUserId").toString() == QLatin1String("10002")) return true;
        return false;
    }, 20000)) << QJsonDocument(requests).toJson().toStdString();
    for (const auto& r : requests) {
        if (r.toObject().value("fromUserId").toString() != QLatin1String("10002")) continue;
        EXPECT_EQ(r.toObject().value("message").toString(), QStringLiteral("你好，我想加你为好友"));
    }
    EXPECT_TRUE(runUntil([&] { return !program.shows(QStringLiteral("Carol 卡罗尔")); }, 10000)) << program.describe().toStdString();
    EXPECT_TRUE(program.running());
}

}  // namespace
}  // namespace vontu

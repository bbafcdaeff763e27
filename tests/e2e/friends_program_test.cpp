// The friend road of the real program (the Release build of bin/vontu in a process of its own,
// on an X display, against the test server in a process of its own), driven through its
// accessibility tree: a request waiting for the signed-in user is accepted from 新的朋友.

#include "support/dev_server_fixture.h"
#include "support/program_fixture.h"
#include "support/program_test.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

using namespace test::e2e;

class FriendsProgram : public ProgramTest {};

// Alice signs in, opens 通讯录 and then 新的朋友, finds the request carol left her and accepts
// it: her store's friends table then holds carol, the server counts them as friends, and the
// request is gone from the pending tab.
TEST_F(FriendsProgram, AcceptsAWaitingRequest) {
    ASSERT_NO_FATAL_FAILURE(startAndSignIn());

    ASSERT_TRUE(program.click(QStringLiteral("通讯录"))) << program.describe().toStdString();
    ASSERT_TRUE(program.act(QStringLiteral("新的朋友"), QStringLiteral("Press"))) << program.describe().toStdString();
    ASSERT_TRUE(program.waitForName(QStringLiteral("Carol 卡罗尔"))) << program.describe().toStdString();
    ASSERT_TRUE(program.act(QStringLiteral("接受"), QStringLiteral("Press"))) << program.describe().toStdString();

    const auto holdsCarol = [&] {
        for (const QVariantList& row : program.query(QStringLiteral("10001"), QStringLiteral("SELECT user_id FROM friends")))
            if (!row.isEmpty() && row.first().toString() == QLatin1String("10003")) return true;
        return false;
    };
    EXPECT_TRUE(runUntil(holdsCarol, 20000)) << program.describe().toStdString();
    EXPECT_TRUE(program.waitForName(QStringLiteral("暂无待处理的好友请求"))) << program.describe().toStdString();
    const QString carol = server.login(QStringLiteral("carol"), QStringLiteral("carol-pass-3"));
    const auto list = test::httpRequest(QStringLiteral("GET"), QUrl(server.httpBase() + QStringLiteral("/api/friend/list")), {},
                                        {{"Authorization", "Bearer " + carol.toUtf8()}});
    EXPECT_TRUE(list.body.contains(R"("userId":"10001")")) << list.body.toStdString();
    EXPECT_TRUE(program.running());
}

}  // namespace
}  // namespace vontu

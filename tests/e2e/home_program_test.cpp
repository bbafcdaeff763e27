// The home screen of the real program (the Release build of bin/vontu in a process of its own, on
// an X display, with the session's keyring, against the test server in a process of its own),
// driven through its accessibility tree the way a screen reader user would: the chats list filling
// after sign-in, a friend's message raising its row, opening, pinning, muting and deleting from the
// row's own actions, a restart keeping what was set, logging out, switching accounts, the server
// ending the session, and a second instance.

#include "support/program_fixture.h"
#include "support/program_test.h"
#include "support/run_task.h"
#include "support/seed_ids.h"

#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

namespace vontu {
namespace {

using namespace test::e2e;

const QString kTokenKey = QStringLiteral("vontu_secure_token");

class HomeProgram : public ProgramTest {
protected:
    // The conversation rows of the chats list, top to bottom.
    QList<AtspiInfo> rows() {
        QList<AtspiInfo> out;
        const auto top = program.root(0);
        if (!top) return out;
        const auto list = program.a11y().findByName(*top, QStringLiteral("会话列表"));
        if (!list) return out;
        for (const AtspiInfo& info : program.a11y().describeTree(*list))
            if (info.roleName == QLatin1String("list item")) out << info;
        return out;
    }
    static bool isRowOf(const AtspiInfo& info, const QString& title) { return info.name.startsWith(title + QLatin1Char(' ')); }
    // The row of that title once match holds for it (the row's name is its visible texts).
    std::optional<AtspiInfo> rowWhere(const QString& title, const std::function<bool(const AtspiInfo&)>& match = {}, int limitMs = 20000) {
        std::optional<AtspiInfo> found;
        runUntil([&] {
            for (const AtspiInfo& info : rows())
                if (isRowOf(info, title) && (!match || match(info))) found = info;
            return found.has_value() || !program.running();
        }, limitMs);
        return found;
    }
    bool rowAction(const QString& title, const QString& action) {
        const auto row = rowWhere(title, [&](const AtspiInfo& info) { return program.a11y().actions(info.node).contains(action); });
        return row && program.a11y().doAction(row->node, action);
    }
    QString badgeOf(const AtspiInfo& row) { return program.a11y().description(row.node); }
    // The description of the 聊天 tab, where its unread badge is told.
    QString chatsTabBadge() {
        const auto tab = program.waitFor([](const AtspiInfo& info) {
            return info.name == QStringLiteral("聊天") && info.roleName == QLatin1String("push button");
        }, 5000);
        return tab ? program.a11y().description(*tab) : QStringLiteral("(no tab)");
    }
    bool chatsTabBadgeIs(const QString& wanted) {
        return runUntil([&] { return chatsTabBadge() == wanted; }, 15000);
    }

    // What the test server keeps of alice's side of a conversation.
    QJsonObject serverView(const QString& conversationId) {
        return server.get(QStringLiteral("/__test/conversations/view?userId=%1&conversationId=%2").arg(kAlice, conversationId)).toObject();
    }
    bool serverHolds(const QString& conversationId, const QString& field, bool value) {
        return runUntil([&] { return serverView(conversationId).value(field).toBool() == value; }, 15000);
    }

    // Whether alice's session token is in the session's keyring under the program's service name:
    // the items of the keyring library's schema, their attributes listed.
    bool keyringHoldsToken() {
        QProcess search;
        // One stream: each item's attribute lines stay after its own heading.
        search.setProcessChannelMode(QProcess::MergedChannels);
        search.start(QStringLiteral("secret-tool"),
                     {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain")});
        search.waitForFinished(10000);
        const QString listing = QString::fromUtf8(search.readAllStandardOutput());
        lastKeyringListing = listing;
        for (const QString& item : listing.split(QStringLiteral("[/"))) {
            if (item.contains(program.keyringService()) && item.contains(kTokenKey)) return true;
        }
        return false;
    }
    QString lastKeyringListing;

    bool bobSends(const QString& text) {
        LinkPeer bob;
        if (!bob.connect(server.wsUrl(), server.login(QStringLiteral("bob"), QStringLiteral("bob-pass-2")))) {
            ADD_FAILURE() << bob.error().toStdString();
            return false;
        }
        if (bob.sendText(kDirect, text).isEmpty()) {
            ADD_FAILURE() << bob.error().toStdString();
            return false;
        }
        return true;
    }

    bool onLoginPage(int limitMs = 20000) { return program.waitForName(QStringLiteral("登录页"), {}, limitMs).has_value(); }
    void openAccountMenuAndChoose(const QString& entry) {
        ASSERT_TRUE(program.act(QStringLiteral("账号"), QStringLiteral("Press"))) << why();
        ASSERT_TRUE(program.act(entry, QStringLiteral("Press"))) << why();
    }
};

// The chats list over one signed-in run and a restart: placeholder rows while the store is read,
// then alice's conversations; bob's message raises his row with his name, preview and pill 1 and
// adds one to the 聊天 tab's badge; opening the row takes both back and clears the stored count; pin and mute
// reach the server, and a muted row shows a dot, not a count; after SIGTERM and a sign-in from the
// saved tile pin and mute are still set; delete asks first and then removes the row.
TEST_F(HomeProgram, ChatsListRoad) {
    ASSERT_NO_FATAL_FAILURE(startAndSignIn());
    // The placeholder rows stand only while the first read of the store runs; seen or not, the
    // list must end up showing her conversations.
    const bool sawPlaceholder = program.shows(QStringLiteral("加载中"));
    ASSERT_TRUE(rowWhere(kGroupName)) << why();
    std::cerr << "placeholder rows seen: " << sawPlaceholder << std::endl;
    EXPECT_FALSE(program.shows(QStringLiteral("加载中")));
    // The tab counts every unread message (the official channel's posts too): once it agrees with
    // the rows' pills, bob's message must add one to it.
    const auto pillSum = [&] {
        int sum = 0;
        for (const AtspiInfo& info : rows()) sum += badgeOf(info).toInt();
        return QString::number(sum);
    };
    QString before;
    ASSERT_TRUE(runUntil([&] {
        before = chatsTabBadge();
        return before == pillSum() || (before.isEmpty() && pillSum() == QLatin1String("0"));
    }, 15000)) << before.toStdString() << " vs " << pillSum().toStdString();
    const QString beforePlusOne = QString::number(before.toInt() + 1);

    ASSERT_TRUE(bobSends(QStringLiteral("周末去爬山吗")));
    const auto risen = rowWhere(kBobName, [&](const AtspiInfo& info) { return info.name.contains(QStringLiteral("周末去爬山吗")); });
    ASSERT_TRUE(risen) << why();
    EXPECT_TRUE(risen->name.endsWith(QStringLiteral(" 1"))) << risen->name.toStdString();
    EXPECT_EQ(badgeOf(*risen), QStringLiteral("1"));
    ASSERT_FALSE(rows().isEmpty());
    EXPECT_TRUE(isRowOf(rows().first(), kBobName)) << rows().first().name.toStdString();
    EXPECT_TRUE(chatsTabBadgeIs(beforePlusOne)) << chatsTabBadge().toStdString();

    ASSERT_TRUE(rowAction(kBobName, QStringLiteral("Press"))) << why();
    EXPECT_TRUE(rowWhere(kBobName, [&](const AtspiInfo& info) { return badgeOf(info).isEmpty() && !info.name.endsWith(QStringLiteral(" 1")); }))
        << why();
    EXPECT_TRUE(chatsTabBadgeIs(before)) << chatsTabBadge().toStdString();
    EXPECT_TRUE(runUntil([&] {
        const auto stored = program.query(kAlice, QStringLiteral("SELECT unread_count FROM conversations WHERE id = '%1'").arg(kDirect));
        return !stored.isEmpty() && stored.first().value(0).toLongLong() == 0;
    }, 15000));

    ASSERT_TRUE(rowAction(kBobName, QStringLiteral("置顶"))) << why();
    EXPECT_TRUE(serverHolds(kDirect, QStringLiteral("pinned"), true)) << serverView(kDirect).value("pinned").toBool();
    ASSERT_TRUE(rowAction(kBobName, QStringLiteral("免打扰"))) << why();
    EXPECT_TRUE(serverHolds(kDirect, QStringLiteral("muted"), true));
    // Opened conversations count no unread messages: back to the list alone first.
    ASSERT_TRUE(rowAction(kGroupName, QStringLiteral("Press"))) << why();
    ASSERT_TRUE(bobSends(QStringLiteral("在吗")));
    const auto dotted = rowWhere(kBobName, [&](const AtspiInfo& info) { return info.name.contains(QStringLiteral("在吗")); });
    ASSERT_TRUE(dotted) << why();
    EXPECT_EQ(badgeOf(*dotted), QStringLiteral("有未读消息"));
    EXPECT_FALSE(dotted->name.endsWith(QStringLiteral(" 1"))) << dotted->name.toStdString();

    program.signal(SIGTERM);
    ASSERT_TRUE(program.waitForExit(5000));
    EXPECT_EQ(program.exitStatus(), 0);
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(program.act(kAliceName, QStringLiteral("Press"))) << why();
    const auto field = program.waitFor([&](const AtspiInfo& info) {
        return info.name == QStringLiteral("用户名") && program.a11y().hasState(info.node, QStringLiteral("editable"));
    });
    ASSERT_TRUE(field);
    EXPECT_TRUE(runUntil([&] { return program.a11y().text(*field) == QLatin1String("alice"); }, 5000)) << "the tile filled no user name";
    ASSERT_TRUE(program.signIn(QStringLiteral("alice"), QStringLiteral("alice-pass-1"))) << why();
    const auto kept = rowWhere(kBobName, [&](const AtspiInfo& info) {
        const QStringList actions = program.a11y().actions(info.node);
        return actions.contains(QStringLiteral("取消置顶")) && actions.contains(QStringLiteral("取消免打扰"));
    });
    EXPECT_TRUE(kept) << why();
    ASSERT_FALSE(rows().isEmpty());
    EXPECT_TRUE(isRowOf(rows().first(), kBobName)) << "a pinned row leads the list";

    ASSERT_TRUE(rowAction(kBobName, QStringLiteral("删除"))) << why();
    ASSERT_TRUE(program.waitForName(QStringLiteral("删除对话"))) << why();
    EXPECT_TRUE(rowWhere(kBobName, {}, 0)) << "the row stays while the dialog asks";
    ASSERT_TRUE(program.act(QStringLiteral("删除"), QStringLiteral("Press"))) << why();
    EXPECT_TRUE(program.waitForToast(QStringLiteral("已删除对话"))) << why();
    EXPECT_TRUE(runUntil([&] {
        for (const AtspiInfo& info : rows())
            if (isRowOf(info, kBobName)) return false;
        return true;
    }, 10000)) << why();
    EXPECT_TRUE(program.running());
}

// 退出登录 asks and, after 退出, leaves the login page with no token in the keyring and the account
// still offered as a tile; 切换账号 does the same without asking.
TEST_F(HomeProgram, LogoutAndSwitchAccount) {
    ASSERT_NO_FATAL_FAILURE(startAndSignIn());
    ASSERT_TRUE(runUntil([&] { return keyringHoldsToken(); }, 10000)) << "no token after sign-in: the check below would prove nothing\n" << lastKeyringListing.toStdString();

    ASSERT_NO_FATAL_FAILURE(openAccountMenuAndChoose(QStringLiteral("退出登录")));
    ASSERT_TRUE(program.waitForName(QStringLiteral("退出账号"))) << why();
    ASSERT_TRUE(program.act(QStringLiteral("退出"), QStringLiteral("Press"))) << why();
    ASSERT_TRUE(onLoginPage()) << why();
    EXPECT_TRUE(runUntil([&] { return !keyringHoldsToken(); }, 10000)) << lastKeyringListing.toStdString();
    EXPECT_TRUE(program.waitForName(kAliceName)) << why();

    ASSERT_TRUE(program.signIn(QStringLiteral("alice"), QStringLiteral("alice-pass-1"))) << why();
    ASSERT_TRUE(runUntil([&] { return keyringHoldsToken(); }, 10000));
    ASSERT_NO_FATAL_FAILURE(openAccountMenuAndChoose(QStringLiteral("切换账号")));
    ASSERT_TRUE(onLoginPage()) << why();
    EXPECT_FALSE(program.shows(QStringLiteral("退出账号"))) << "switching asked like logging out";
    EXPECT_TRUE(runUntil([&] { return !keyringHoldsToken(); }, 10000));
    EXPECT_TRUE(program.waitForName(kAliceName)) << why();
    EXPECT_TRUE(program.running());
}

// The server ends the session: force_offline shows its text as a warning and returns to the login
// page; force_update brings the forced update dialog with the server's notice.
TEST_F(HomeProgram, ServerEndsTheSession) {
    ASSERT_NO_FATAL_FAILURE(startAndSignIn());
    const QString notice = QStringLiteral("您的账号已在另一台设备登录");
    QJsonValue pushed;
    ASSERT_TRUE(runUntil([&] {
        pushed = server.control(QStringLiteral("/__test/link/push"),
                                {{"userId", kAlice}, {"frame", QJsonObject{{"type", "force_offline"}, {"message", notice}}}});
        return pushed.toObject().value("sent").toInt() > 0;
    }, 20000)) << "alice's link never came up";
    const auto toast = program.waitForName(notice);
    ASSERT_TRUE(toast) << why();
    EXPECT_TRUE(program.a11y().description(*toast).endsWith(QStringLiteral("warning"))) << program.a11y().description(*toast).toStdString();
    EXPECT_TRUE(onLoginPage()) << why();

    ASSERT_TRUE(program.signIn(QStringLiteral("alice"), QStringLiteral("alice-pass-1"))) << why();
    const QString update = QStringLiteral("请升级到 1.1.0 后继续使用");
    ASSERT_TRUE(runUntil([&] {
        pushed = server.control(QStringLiteral("/__test/link/push"),
                                {{"userId", kAlice},
                                 {"frame", QJsonObject{{"type", "force_update"},
                                                       {"message", update},
                                                       {"data", QJsonObject{{"updateUrl", server.httpBase() + "/download"}}}}}});
        return pushed.toObject().value("sent").toInt() > 0;
    }, 20000));
    ASSERT_TRUE(program.waitForName(QStringLiteral("版本更新"))) << why();
    EXPECT_TRUE(program.waitForName(QStringLiteral("立即更新"))) << why();
    EXPECT_TRUE(runUntil([&] { return program.shows(update); }, 10000)) << why();
    EXPECT_TRUE(program.running());
}

// 多开 starts a second process of the program on the same display, and bob signs in there while
// alice stays signed in in the first.
TEST_F(HomeProgram, MultiInstanceStartsASecondProcess) {
    ASSERT_NO_FATAL_FAILURE(startAndSignIn());
    const qint64 first = program.pid();
    ASSERT_TRUE(program.act(QStringLiteral("多开"), QStringLiteral("Press"))) << why();
    QList<qint64> others;
    ASSERT_TRUE(runUntil([&] { return !(others = program.otherInstances()).isEmpty(); }, 20000)) << "no second process";
    // The launcher's own short-lived intermediate process goes; the instance stays.
    test::processEventsFor(1500);
    others = program.otherInstances();
    ASSERT_EQ(others.size(), 1);
    const qint64 second = others.first();
    program.follow(second);
    const bool signedIn = program.signIn(QStringLiteral("bob"), QStringLiteral("bob-pass-2"));
    const std::string seen = why();
    const bool secondUp = program.running();
    program.follow(0);
    ::kill(static_cast<pid_t>(second), SIGTERM);
    EXPECT_TRUE(signedIn) << seen;
    EXPECT_TRUE(secondUp);
    EXPECT_EQ(program.pid(), first);
    EXPECT_TRUE(program.running());
    EXPECT_TRUE(runUntil([&] { return program.otherInstances().isEmpty(); }, 10000)) << "the second process did not quit on SIGTERM";
}

}  // namespace
}  // namespace vontu

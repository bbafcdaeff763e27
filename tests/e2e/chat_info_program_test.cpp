// The chat information page and the register page of the real program (the Release build of
// bin/vontu in a process of its own, on an X display, with the session's keyring, against the test
// server in a process of its own), driven through its accessibility tree: alice clears her history
// with bob, quits on SIGTERM and starts again, and the old messages stay gone after the catch-up
// while bob's next one shows; a new user registers through 注册 and signs in.

#include "support/program_fixture.h"
#include "support/program_test.h"
#include "support/run_task.h"
#include "support/seed_ids.h"

#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>

namespace vontu {
namespace {

using namespace test::e2e;

// Waits on a loaded machine: the programs answer in well under a second when idle.
constexpr int kLongWaitMs = 40000;

class ChatInfoProgram : public ProgramTest {
protected:
    void TearDown() override {
        ProgramTest::TearDown();
        if (HasFailure()) std::cerr << "---- day logs\n" << program.readDayLogs().toStdString() << std::endl;
    }

    // A showing push button of that name, once it is enabled.
    std::optional<AtspiNode> enabledButton(const QString& name) {
        return program.waitFor([&](const AtspiInfo& info) {
            return info.name == name && info.roleName == QLatin1String("push button") &&
                   program.a11y().hasState(info.node, QStringLiteral("enabled"));
        }, kLongWaitMs);
    }
    bool press(const QString& name) {
        const auto button = enabledButton(name);
        return button && program.a11y().doAction(*button, QStringLiteral("Press"));
    }

    // Bob's messages to alice, each acknowledged by the server.
    void bobSends(const QStringList& texts) {
        LinkPeer bob;
        ASSERT_TRUE(bob.connect(server.wsUrl(), server.login(QStringLiteral("bob"), QStringLiteral("bob-pass-2"))))
            << bob.error().toStdString();
        for (const QString& text : texts) ASSERT_FALSE(bob.sendText(kDirect, text).isEmpty()) << bob.error().toStdString();
    }

    // Opens bob's conversation through its row's own action.
    void openBobsChat() {
        std::optional<AtspiNode> row;
        ASSERT_TRUE(runUntil([&] {
            const auto top = program.root(0);
            if (!top) return false;
            const auto list = program.a11y().findByName(*top, QStringLiteral("会话列表"));
            if (!list) return false;
            for (const AtspiInfo& info : program.a11y().describeTree(*list))
                // A cleared row may show the name alone.
                if (info.roleName == QLatin1String("list item") && (info.name == kBobName || info.name.startsWith(kBobName + QLatin1Char(' '))))
                    row = info.node;
            return row.has_value();
        }, kLongWaitMs)) << why();
        ASSERT_TRUE(program.a11y().doAction(*row, QStringLiteral("Press"))) << why();
        // An emptied chat shows its placeholder in place of the message list.
        ASSERT_TRUE(program.waitForName(QStringLiteral("聊天标题栏"), {}, kLongWaitMs)) << why();
    }
    // Whether the message list shows a node holding the text now.
    bool listShows(const QString& text) {
        const auto top = program.root(0);
        if (!top) return false;
        const auto list = program.a11y().findByName(*top, QStringLiteral("消息"));
        if (!list) return false;
        for (const AtspiInfo& info : program.a11y().describeTree(*list))
            if ((info.name.contains(text) || info.text.contains(text)) && program.a11y().hasState(info.node, QStringLiteral("showing")))
                return true;
        return false;
    }
    QStringList storedContents() {
        QStringList out;
        for (const QVariantList& row :
             program.query(kAlice, QStringLiteral("SELECT content FROM messages WHERE conversation_id = '%1' ORDER BY seq_id").arg(kDirect)))
            out << row.value(0).toString();
        return out;
    }
};

// 清空聊天记录 in 聊天设置 removes the stored history and the list's preview; after SIGTERM and a new
// start the catch-up and the opened chat bring none of it back, and bob's next message shows.
TEST_F(ChatInfoProgram, ClearedHistoryStaysClearedAcrossARestart) {
    ASSERT_NO_FATAL_FAILURE(bobSends({QStringLiteral("old one"), QStringLiteral("old two")}));
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(program.signIn(QStringLiteral("alice"), QStringLiteral("alice-pass-1"), kLongWaitMs)) << why();
    ASSERT_NO_FATAL_FAILURE(openBobsChat());
    ASSERT_TRUE(runUntil([&] { return listShows(QStringLiteral("old two")); }, kLongWaitMs)) << why();
    ASSERT_TRUE(runUntil([&] { return storedContents().contains(QStringLiteral("old two")); }, kLongWaitMs));

    ASSERT_TRUE(program.act(QStringLiteral("更多"), QStringLiteral("Press"), kLongWaitMs)) << why();
    ASSERT_TRUE(program.waitForName(QStringLiteral("聊天设置"), {}, kLongWaitMs)) << why();
    ASSERT_TRUE(press(QStringLiteral("清空聊天记录"))) << why();
    ASSERT_TRUE(program.waitForName(QStringLiteral("仅清空本地聊天记录，不影响对方。确定清空吗？"), {}, kLongWaitMs)) << why();
    ASSERT_TRUE(press(QStringLiteral("清空"))) << why();
    EXPECT_TRUE(program.waitForToast(QStringLiteral("聊天记录已清空"), kLongWaitMs)) << why();
    ASSERT_TRUE(runUntil([&] { return storedContents().isEmpty(); }, kLongWaitMs)) << storedContents().join('|').toStdString();
    const auto preview = [&] {
        const auto rows = program.query(kAlice, QStringLiteral("SELECT COALESCE(last_message_content, ''), cleared_before_seq_id "
                                                               "FROM conversations WHERE id = '%1'")
                                                    .arg(kDirect));
        return rows.isEmpty() ? QVariantList{} : rows.first();
    };
    ASSERT_EQ(preview().size(), 2);
    EXPECT_EQ(preview().value(0).toString(), QString());
    EXPECT_GT(preview().value(1).toLongLong(), 0);

    // The chat's answers from the server so far; the next start's must come on top of them.
    const QString synced = QStringLiteral("sync_response merged convId=%1").arg(kDirect);
    const qsizetype syncedBefore = program.readDayLogs().count(synced);
    program.signal(SIGTERM);
    ASSERT_TRUE(program.waitForExit(kLongWaitMs));
    EXPECT_EQ(program.exitStatus(), 0);
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(program.reachHomePage(QStringLiteral("alice"), QStringLiteral("alice-pass-1"), kLongWaitMs)) << why();
    ASSERT_NO_FATAL_FAILURE(openBobsChat());
    // Once the server has answered the opened chat, neither the chat, the list nor the store holds
    // the cleared messages.
    ASSERT_TRUE(runUntil([&] { return program.readDayLogs().count(synced) > syncedBefore; }, kLongWaitMs)) << why();
    EXPECT_FALSE(program.shows(QStringLiteral("old two"))) << why();
    EXPECT_TRUE(storedContents().isEmpty()) << storedContents().join('|').toStdString();
    ASSERT_NO_FATAL_FAILURE(bobSends({QStringLiteral("after clearing")}));
    ASSERT_TRUE(runUntil([&] { return listShows(QStringLiteral("after clearing")); }, kLongWaitMs)) << why();
    EXPECT_FALSE(listShows(QStringLiteral("old one"))) << why();
    EXPECT_FALSE(listShows(QStringLiteral("old two"))) << why();
    EXPECT_EQ(storedContents(), QStringList{QStringLiteral("after clearing")});
}

// 注册 on the login page opens the register page; a new user with a seed user's invite code is
// registered on the server, the page goes back to the login page, and the user signs in.
TEST_F(ChatInfoProgram, NewUserRegistersAndSignsIn) {
    const QString username = QStringLiteral("dave_e2e");
    const QString password = QStringLiteral("Dave-pass-9");
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(program.waitForName(QStringLiteral("登录页"), {}, kLongWaitMs)) << why();
    ASSERT_TRUE(press(QStringLiteral("注册"))) << why();
    ASSERT_TRUE(program.waitForName(QStringLiteral("确认密码"), {}, kLongWaitMs)) << why();
    struct Field {
        const char* name;
        QString text;
    };
    for (const Field& f : {Field{"用户名", username}, Field{"昵称", QStringLiteral("Dave 大卫")}, Field{"密码", password},
                           Field{"确认密码", password}, Field{"邀请码", QStringLiteral("ALICE1")}})
        ASSERT_TRUE(program.setText(QString::fromUtf8(f.name), f.text, kLongWaitMs)) << f.name << why();
    const QString agreement = QStringLiteral("已阅读并同意用户协议和隐私政策");
    const auto circle = program.waitForName(agreement, {}, kLongWaitMs);
    ASSERT_TRUE(circle) << why();
    if (!program.a11y().hasState(*circle, QStringLiteral("checked"))) {
        ASSERT_TRUE(program.click(agreement)) << why();
    }
    ASSERT_TRUE(press(QStringLiteral("注册"))) << why();
    EXPECT_TRUE(program.waitForName(QStringLiteral("注册成功，请返回登录。"), {}, kLongWaitMs)) << why();
    ASSERT_TRUE(runUntil([&] { return !server.login(username, password).isEmpty(); }, kLongWaitMs)) << "not registered on the server";
    // The page closes by itself a second later.
    ASSERT_TRUE(runUntil([&] { return !program.shows(QStringLiteral("确认密码")); }, kLongWaitMs)) << why();
    ASSERT_TRUE(program.signIn(username, password, kLongWaitMs)) << why();
}

}  // namespace
}  // namespace vontu

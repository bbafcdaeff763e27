// The message menu of the real program (the Release build of bin/vontu in processes of its own, on
// X displays, with the session's keyring, against the test server in a process of its own): the
// menu opened by a right click of the mouse and by the Menu key, its rows run through their
// accessibility actions; recall and delete seen from both sides, a forward into the group, a
// merged forward whose stored content is the server's, pins on both sides and after a restart,
// and a report that reaches the server. Carol, an operator, recalls and deletes others' messages
// in a program of her own.

#include "support/program_fixture.h"
#include "support/run_task.h"
#include "support/seed_ids.h"
#include "support/program_test.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace vontu {
namespace {

using namespace test::e2e;

const QString kCarol = QStringLiteral("10003");
// The group the fixture makes (its first made by the test server's control is "Group 0").
const QString kGroupTitle = QStringLiteral("Group 0");
const QString kMenuInput = QStringLiteral("发送消息...");
// Waits on a loaded machine: the programs answer in well under a second when idle.
constexpr int kMenuWaitMs = 30000;

class MessageMenuProgram : public TwoProgramTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TwoProgramTest::SetUp());
        // A group of alice's (its owner) with bob and carol in it.
        const QJsonArray ids = server.control(QStringLiteral("/__test/messages/groups"),
                                              {{"ownerId", kAlice}, {"members", QJsonArray{kAlice, kBob, kCarol}}, {"count", 1},
                                               {"prefix", "team"}})
                                   .toArray();
        ASSERT_EQ(ids.size(), 1);
        group = ids.first().toString();
        ASSERT_TRUE(carol.ready()) << carol.error().toStdString();
        carol.setNodeConfigUrl(server.nodeConfigUrl());
    }
    void TearDown() override {
        TwoProgramTest::TearDown();
        if (carol.running()) carol.kill();
        if (HasFailure()) std::cerr << carol.allOutput().toStdString() << std::endl;
    }

    void startAlice() { startAndSignIn(alice, QStringLiteral("alice"), QStringLiteral("alice-pass-1")); }
    void startCarol() { startAndSignIn(carol, QStringLiteral("carol"), QStringLiteral("carol-pass-3"), {QStringLiteral("--multi-instance")}); }
    void startBob() { startAndSignIn(bob, QStringLiteral("bob"), QStringLiteral("bob-pass-2"), {QStringLiteral("--multi-instance")}); }

    // Opens the conversation from the chats list (the row's own action) and waits for its input.
    void openChat(ProgramFixture& p, const QString& title) { ASSERT_TRUE(p.openConversation(title, kMenuWaitMs)) << why(p); }

    // The showing nodes of the message list, whose names are their visible texts.
    QList<AtspiInfo> listed(ProgramFixture& p) { return p.shownMessageNodes(); }
    // The bubble (the row with its avatar) whose name contains the content.
    std::optional<AtspiInfo> bubble(ProgramFixture& p, const QString& content, int limitMs = kMenuWaitMs) {
        std::optional<AtspiInfo> found;
        runUntil([&] {
            for (const AtspiInfo& info : listed(p)) {
                if (!info.name.contains(content)) continue;
                if (!p.a11y().find(info.node, [](const AtspiInfo& c) { return c.name == QStringLiteral("头像") ||
                                                                           c.name == QStringLiteral("我的头像"); }))
                    continue;
                found = info;
            }
            return found.has_value() || !p.running();
        }, limitMs);
        return found;
    }
    // Whether a showing node of the list reads the text (the whole name).
    bool listShows(ProgramFixture& p, const QString& text) {
        for (const AtspiInfo& info : listed(p))
            if (info.name.contains(text) || info.text.contains(text)) return true;
        return false;
    }

    // A right click of the mouse on the message's bubble; true once the menu's rows show.
    bool rightClickMenu(ProgramFixture& p, const QString& content) {
        const auto row = bubble(p, content);
        if (!row || !p.clickNode(row->node, 3)) return false;
        return p.waitForName(QStringLiteral("多选"), {}, kMenuWaitMs).has_value();
    }
    // The rows of the open menu, by their labels.
    QStringList menuRows(ProgramFixture& p) {
        QStringList out;
        const auto top = p.root(0);
        const auto menu = top ? p.a11y().findByName(*top, QStringLiteral("消息菜单")) : std::nullopt;
        if (!menu) return out;
        for (const AtspiInfo& info : p.a11y().describeTree(*menu))
            if (info.roleName == QLatin1String("push button")) out << info.name;
        return out;
    }
    // The menu's row of that label run through its accessibility action.
    void menuAction(ProgramFixture& p, const QString& content, const QString& label) {
        ASSERT_TRUE(rightClickMenu(p, content)) << why(p);
        ASSERT_TRUE(p.act(label, QStringLiteral("Press"), kMenuWaitMs)) << why(p);
        // Gone once its closing animation has run: until then it takes the clicks.
        ASSERT_TRUE(runUntil([&] { return !p.shows(QStringLiteral("消息菜单")); }, kMenuWaitMs)) << why(p);
    }

    // The server's rows of a conversation, oldest first.
    QJsonArray serverRows(const QString& conversationId) {
        return server.get(QStringLiteral("/__test/messages/rows?conversationId=%1").arg(conversationId)).toArray();
    }

    std::unique_ptr<LinkPeer> peerOf(const QString& user, const QString& password) {
        auto peer = std::make_unique<LinkPeer>();
        if (!peer->connect(server.wsUrl(), server.login(user, password))) {
            ADD_FAILURE() << user.toStdString() << ": " << peer->error().toStdString();
            return nullptr;
        }
        return peer;
    }

    QString group;
    ProgramFixture carol;
};

// Alice recalls her message with a right click and 撤回: both lists show the notice. Bob deletes
// one of alice's, the menu worked by keys (Up to its last row, Return): it leaves his list and stays
// in hers and on the server. A row reached with the keyboard opens its menu with the Menu key;
// Escape closes it.
TEST_F(MessageMenuProgram, RecallAndDeleteFromBothSides) {
    {
        const auto peer = peerOf(QStringLiteral("alice"), QStringLiteral("alice-pass-1"));
        ASSERT_TRUE(peer);
        for (const char* text : {"to be recalled", "to be deleted", "stays"}) ASSERT_FALSE(peer->sendText(kDirect, QString::fromUtf8(text)).isEmpty());
    }
    ASSERT_NO_FATAL_FAILURE(startAlice());
    ASSERT_NO_FATAL_FAILURE(startBob());
    ASSERT_NO_FATAL_FAILURE(openChat(alice, kBobName));
    ASSERT_NO_FATAL_FAILURE(openChat(bob, kAliceName));

    ASSERT_NO_FATAL_FAILURE(menuAction(alice, QStringLiteral("to be recalled"), QStringLiteral("撤回")));
    EXPECT_TRUE(runUntil([&] { return listShows(alice, QStringLiteral("你撤回了一条消息")); }, kMenuWaitMs)) << why(alice);
    EXPECT_TRUE(runUntil([&] { return listShows(bob, QStringLiteral("对方撤回了一条消息")); }, kMenuWaitMs)) << why(bob);
    EXPECT_FALSE(listShows(bob, QStringLiteral("to be recalled")));

    ASSERT_TRUE(rightClickMenu(bob, QStringLiteral("to be deleted"))) << why(bob);
    ASSERT_TRUE(bob.pressKeys({QStringLiteral("Up")}));
    ASSERT_TRUE(bob.waitFor([&](const AtspiInfo& info) { return info.name == QStringLiteral("删除") && bob.a11y().hasState(info.node, "focused"); },
                            kMenuWaitMs))
        << why(bob);
    ASSERT_TRUE(bob.pressKeys({QStringLiteral("Return")}));
    ASSERT_TRUE(bob.waitForName(QStringLiteral("确定删除这条消息吗？仅从你这边删除。"), {}, kMenuWaitMs)) << why(bob);
    ASSERT_TRUE(bob.act(QStringLiteral("删除"), QStringLiteral("Press"), kMenuWaitMs)) << why(bob);
    EXPECT_TRUE(runUntil([&] { return !listShows(bob, QStringLiteral("to be deleted")); }, kMenuWaitMs)) << why(bob);
    EXPECT_TRUE(listShows(bob, QStringLiteral("stays")));
    EXPECT_TRUE(listShows(alice, QStringLiteral("to be deleted"))) << why(alice);
    bool onServer = false;
    for (const QJsonValue& row : serverRows(kDirect)) onServer |= row.toObject().value("content").toString() == QStringLiteral("to be deleted");
    EXPECT_TRUE(onServer);

    // The keyboard: Tab from the input to the newest row (the rows come last in the window's focus
    // chain), the Menu key, Escape.
    const auto input = alice.waitForName(kMenuInput, {}, kMenuWaitMs);
    ASSERT_TRUE(input);
    ASSERT_TRUE(alice.clickNode(*input));
    std::optional<AtspiInfo> focusedRow;
    for (int i = 0; i < 10 && !focusedRow; ++i) {
        ASSERT_TRUE(alice.pressKeys({QStringLiteral("Tab")}));
        for (const AtspiInfo& info : listed(alice))
            if (info.name.startsWith(QStringLiteral("stays")) && alice.a11y().hasState(info.node, "focused")) focusedRow = info;
    }
    ASSERT_TRUE(focusedRow) << why(alice);
    ASSERT_TRUE(alice.pressKeys({QStringLiteral("Menu")}));
    ASSERT_TRUE(alice.waitForName(QStringLiteral("多选"), {}, kMenuWaitMs)) << why(alice);
    ASSERT_TRUE(alice.pressKeys({QStringLiteral("Escape")}));
    EXPECT_TRUE(runUntil([&] { return !alice.shows(QStringLiteral("多选")); }, kMenuWaitMs)) << why(alice);
}

// Carol, an operator, recalls bob's message in the group with her menu's 撤回 and deletes another
// of his for everyone with 删除 (her dialog says it goes for everyone): alice's and bob's lists
// show the recall and lose the deleted one; a scripted forward of the deleted message is refused
// with an error frame and posts nothing.
TEST_F(MessageMenuProgram, OperatorRecallsAndDeletesInTheGroup) {
    QString deleted;
    {
        const auto peer = peerOf(QStringLiteral("bob"), QStringLiteral("bob-pass-2"));
        ASSERT_TRUE(peer);
        ASSERT_FALSE(peer->sendText(group, QStringLiteral("bob recalled")).isEmpty());
        deleted = peer->sendText(group, QStringLiteral("bob deleted"));
        ASSERT_FALSE(peer->sendText(group, QStringLiteral("bob stays")).isEmpty());
    }
    ASSERT_FALSE(deleted.isEmpty());
    ASSERT_NO_FATAL_FAILURE(startAlice());
    ASSERT_NO_FATAL_FAILURE(startBob());
    ASSERT_NO_FATAL_FAILURE(startCarol());
    for (ProgramFixture* p : {&alice, &bob, &carol}) {
        ASSERT_NO_FATAL_FAILURE(openChat(*p, kGroupTitle));
        ASSERT_TRUE(bubble(*p, QStringLiteral("bob deleted"))) << why(*p);
    }

    ASSERT_NO_FATAL_FAILURE(menuAction(carol, QStringLiteral("bob recalled"), QStringLiteral("撤回")));
    ASSERT_NO_FATAL_FAILURE(menuAction(carol, QStringLiteral("bob deleted"), QStringLiteral("删除")));
    ASSERT_TRUE(carol.waitForName(QStringLiteral("确定删除这条消息吗？将同步删除服务器和对方本地消息。"), {}, kMenuWaitMs)) << why(carol);
    ASSERT_TRUE(carol.act(QStringLiteral("删除"), QStringLiteral("Press"), kMenuWaitMs)) << why(carol);
    for (ProgramFixture* p : {&alice, &bob, &carol}) {
        EXPECT_TRUE(runUntil([&] { return listShows(*p, QStringLiteral("撤回了一条消息")) && !listShows(*p, QStringLiteral("bob deleted")) &&
                                          !listShows(*p, QStringLiteral("bob recalled")); },
                             kMenuWaitMs))
            << why(*p);
        EXPECT_TRUE(listShows(*p, QStringLiteral("bob stays")));
    }
    EXPECT_TRUE(listShows(alice, QStringLiteral("\"Bob 鲍勃\"撤回了一条消息"))) << why(alice);
    EXPECT_TRUE(listShows(bob, QStringLiteral("你撤回了一条消息"))) << why(bob);

    const qsizetype before = serverRows(kDirect).size();
    const auto alicesLink = peerOf(QStringLiteral("alice"), QStringLiteral("alice-pass-1"));
    ASSERT_TRUE(alicesLink);
    alicesLink->sendFrame({{"type", "message_forward"}, {"messageId", deleted}, {"toConversationId", kDirect}});
    EXPECT_TRUE(alicesLink->waitForFrame(QStringLiteral("error")));
    EXPECT_EQ(serverRows(kDirect).size(), before);
}

// Alice forwards a text of her chat with bob into the group through 转发 and the picker; she pins
// it there: the pinned bar shows on both sides, and bob's menu in the group has no 置顶. After a
// restart of hers the pin is back.
TEST_F(MessageMenuProgram, ForwardIntoTheGroupAndPin) {
    {
        const auto peer = peerOf(QStringLiteral("alice"), QStringLiteral("alice-pass-1"));
        ASSERT_TRUE(peer);
        ASSERT_FALSE(peer->sendText(kDirect, QStringLiteral("worth sharing")).isEmpty());
        ASSERT_FALSE(peer->sendText(group, QStringLiteral("group hello")).isEmpty());
    }
    ASSERT_NO_FATAL_FAILURE(startAlice());
    ASSERT_NO_FATAL_FAILURE(startBob());
    ASSERT_NO_FATAL_FAILURE(openChat(alice, kBobName));
    ASSERT_NO_FATAL_FAILURE(menuAction(alice, QStringLiteral("worth sharing"), QStringLiteral("转发")));
    ASSERT_TRUE(alice.waitForName(QStringLiteral("选择联系人"), {}, kMenuWaitMs)) << why(alice);
    ASSERT_TRUE(alice.waitForName(QStringLiteral("请选择联系人"), {}, kMenuWaitMs)) << why(alice);
    ASSERT_TRUE(alice.click(kGroupTitle, kMenuWaitMs)) << why(alice);
    ASSERT_TRUE(alice.act(QStringLiteral("确认转发"), QStringLiteral("Press"), kMenuWaitMs)) << why(alice);
    EXPECT_TRUE(runUntil([&] {
        const QJsonArray rows = serverRows(group);
        return !rows.isEmpty() && rows.last().toObject().value("content").toString() == QStringLiteral("worth sharing");
    }, kMenuWaitMs));

    ASSERT_NO_FATAL_FAILURE(openChat(alice, kGroupTitle));
    ASSERT_NO_FATAL_FAILURE(openChat(bob, kGroupTitle));
    ASSERT_NO_FATAL_FAILURE(menuAction(alice, QStringLiteral("worth sharing"), QStringLiteral("置顶")));
    const QString pinnedEntry = QStringLiteral("置顶消息 worth sharing");
    EXPECT_TRUE(alice.waitForName(pinnedEntry, {}, kMenuWaitMs)) << why(alice);
    EXPECT_TRUE(bob.waitForName(pinnedEntry, {}, kMenuWaitMs)) << why(bob);
    ASSERT_TRUE(rightClickMenu(bob, QStringLiteral("group hello"))) << why(bob);
    const QStringList bobsRows = menuRows(bob);
    EXPECT_TRUE(bobsRows.contains(QStringLiteral("转发"))) << bobsRows.join(' ').toStdString();
    EXPECT_FALSE(bobsRows.contains(QStringLiteral("置顶"))) << bobsRows.join(' ').toStdString();
    ASSERT_TRUE(bob.pressKeys({QStringLiteral("Escape")}));

    // The program reads a chat's pins from its store when the chat opens; the server sends
    // changes only.
    alice.signal(SIGTERM);
    ASSERT_TRUE(alice.waitForExit(kMenuWaitMs));
    ASSERT_TRUE(alice.start());
    // The saved session opens the home page again; a sign-in is asked for only when it does not.
    const auto landed = alice.waitFor([](const AtspiInfo& info) { return info.name == QStringLiteral("首页") || info.name == QStringLiteral("登录页"); },
                                      kMenuWaitMs);
    ASSERT_TRUE(landed) << why(alice);
    if (alice.a11y().name(*landed) == QStringLiteral("登录页")) {
        ASSERT_TRUE(alice.signIn(QStringLiteral("alice"), QStringLiteral("alice-pass-1"), kMenuWaitMs)) << why(alice);
    }
    ASSERT_NO_FATAL_FAILURE(openChat(alice, kGroupTitle));
    EXPECT_TRUE(alice.waitForName(pinnedEntry, {}, kMenuWaitMs)) << why(alice);
}

// In the group three texts and a voice message (posted by the test server's control) are selected
// with 多选 and clicks, and 批量转发 sends them to bob as one merged message: the voice stays out,
// bob's stored content is byte-equal to the server's row, and his page of it lists three records.
TEST_F(MessageMenuProgram, MergedForwardToBob) {
    const QJsonObject voice{{"url", "/seed/voice-1.m4a"}, {"duration", 3}};
    server.control(QStringLiteral("/__test/messages/post"),
                   {{"senderId", kBob}, {"conversationIds", QJsonArray{group}}, {"perConversation", 3}, {"prefix", "merged"}});
    server.control(QStringLiteral("/__test/messages/post"),
                   {{"senderId", kCarol}, {"conversationIds", QJsonArray{group}}, {"contentType", 2},
                    {"content", QString::fromUtf8(QJsonDocument(voice).toJson(QJsonDocument::Compact))}});
    ASSERT_EQ(serverRows(group).size(), 4);
    ASSERT_NO_FATAL_FAILURE(startAlice());
    ASSERT_NO_FATAL_FAILURE(openChat(alice, kGroupTitle));
    ASSERT_NO_FATAL_FAILURE(menuAction(alice, QStringLiteral("merged 0"), QStringLiteral("多选")));
    ASSERT_TRUE(alice.waitForName(QStringLiteral("已选 1 条"), {}, kMenuWaitMs)) << why(alice);
    for (const char* text : {"merged 1", "merged 2", "语音消息"}) {
        const auto row = bubble(alice, QString::fromUtf8(text));
        ASSERT_TRUE(row) << text << why(alice);
        ASSERT_TRUE(alice.clickNode(row->node));
    }
    ASSERT_TRUE(alice.waitForName(QStringLiteral("已选 4 条"), {}, kMenuWaitMs)) << why(alice);
    ASSERT_TRUE(alice.act(QStringLiteral("批量转发"), QStringLiteral("Press"), kMenuWaitMs)) << why(alice);
    ASSERT_TRUE(alice.click(kBobName, kMenuWaitMs)) << why(alice);
    ASSERT_TRUE(alice.act(QStringLiteral("确认转发 (1)"), QStringLiteral("Press"), kMenuWaitMs)) << why(alice);

    std::optional<QJsonObject> sent;
    ASSERT_TRUE(runUntil([&] {
        for (const QJsonValue& row : serverRows(kDirect))
            if (row.toObject().value("content").toString().startsWith(QStringLiteral("{\"title\""))) sent = row.toObject();
        return sent.has_value();
    }, kMenuWaitMs));
    const QString content = sent->value("content").toString();
    const QJsonArray records = QJsonDocument::fromJson(content.toUtf8()).object().value("messages").toArray();
    EXPECT_EQ(records.size(), 3) << content.toStdString();

    ASSERT_NO_FATAL_FAILURE(startBob());
    EXPECT_TRUE(runUntil([&] {
        const auto stored = bob.query(kBob, QStringLiteral("SELECT content FROM messages WHERE id = '%1' AND content_type = 15")
                                                .arg(sent->value("id").toString()));
        return stored.size() == 1 && stored.first().value(0).toString() == content;
    }, kMenuWaitMs));
    ASSERT_NO_FATAL_FAILURE(openChat(bob, kAliceName));
    const auto card = bob.waitForName(kGroupTitle + QStringLiteral("的聊天记录"), {}, kMenuWaitMs);
    ASSERT_TRUE(card) << why(bob);
    ASSERT_TRUE(bob.clickNode(*card));
    ASSERT_TRUE(bob.waitForName(QStringLiteral("聊天记录"), {}, kMenuWaitMs)) << why(bob);
    for (const char* text : {"merged 0", "merged 1", "merged 2"})
        EXPECT_TRUE(bob.waitForName(QString::fromUtf8(text), {}, kMenuWaitMs)) << text << why(bob);
}

// Three of bob's group messages forwarded one by one to bob and to the seeded group: six posts
// and the success toast. With the link down (the server drops alice's socket and refuses new
// ones), 删除 in selection mode says the network is down and keeps the selection.
TEST_F(MessageMenuProgram, OneByOneAndDeleteWithTheLinkDown) {
    server.control(QStringLiteral("/__test/messages/post"),
                   {{"senderId", kBob}, {"conversationIds", QJsonArray{group}}, {"perConversation", 3}, {"prefix", "each"}});
    ASSERT_NO_FATAL_FAILURE(startAlice());
    ASSERT_NO_FATAL_FAILURE(openChat(alice, kGroupTitle));
    auto select = [&](const QStringList& texts) {
        ASSERT_NO_FATAL_FAILURE(menuAction(alice, texts.first(), QStringLiteral("多选")));
        for (qsizetype i = 1; i < texts.size(); ++i) {
            const auto row = bubble(alice, texts.at(i));
            ASSERT_TRUE(row) << texts.at(i).toStdString() << why(alice);
            ASSERT_TRUE(alice.clickNode(row->node));
        }
        ASSERT_TRUE(alice.waitForName(QStringLiteral("已选 %1 条").arg(texts.size()), {}, kMenuWaitMs)) << why(alice);
    };
    const QStringList texts{QStringLiteral("each 0"), QStringLiteral("each 1"), QStringLiteral("each 2")};
    ASSERT_NO_FATAL_FAILURE(select(texts));
    const qsizetype directBefore = serverRows(kDirect).size();
    const qsizetype groupBefore = serverRows(test::kGroup).size();
    ASSERT_TRUE(alice.act(QStringLiteral("逐条转发"), QStringLiteral("Press"), kMenuWaitMs)) << why(alice);
    ASSERT_TRUE(alice.click(kBobName, kMenuWaitMs)) << why(alice);
    ASSERT_TRUE(alice.click(test::kGroupName, kMenuWaitMs)) << why(alice);
    ASSERT_TRUE(alice.act(QStringLiteral("确认转发 (2)"), QStringLiteral("Press"), kMenuWaitMs)) << why(alice);
    EXPECT_TRUE(alice.waitForToast(QStringLiteral("已逐条转发 3 条消息到 2 个会话"), kMenuWaitMs)) << why(alice);
    auto contents = [&](const QString& conversationId, qsizetype from) {
        QStringList out;
        const QJsonArray rows = serverRows(conversationId);
        for (qsizetype i = from; i < rows.size(); ++i) out << rows.at(i).toObject().value("content").toString();
        return out;
    };
    EXPECT_TRUE(runUntil([&] { return contents(kDirect, directBefore) == texts && contents(test::kGroup, groupBefore) == texts; }, kMenuWaitMs))
        << contents(kDirect, directBefore).join(',').toStdString() << " / " << contents(test::kGroup, groupBefore).join(',').toStdString();

    ASSERT_NO_FATAL_FAILURE(select({QStringLiteral("each 1"), QStringLiteral("each 2")}));
    server.control(QStringLiteral("/__test/link/refuse"), {{"refuse", true}});
    server.control(QStringLiteral("/__test/link/drop"), {{"userId", kAlice}});
    ASSERT_TRUE(runUntil([&] { return server.get(QStringLiteral("/__test/link/sessions")).toArray().isEmpty(); }, kMenuWaitMs));
    ASSERT_TRUE(alice.act(QStringLiteral("删除"), QStringLiteral("Press"), kMenuWaitMs)) << why(alice);
    ASSERT_TRUE(alice.waitForName(QStringLiteral("确定要删除选中的 2 条消息吗？"), {}, kMenuWaitMs)) << why(alice);
    // The dialog's 删除 (the bar's own stands behind it).
    std::optional<AtspiNode> confirm;
    ASSERT_TRUE(runUntil([&] {
        const auto top = alice.root(0);
        if (!top) return false;
        for (const AtspiInfo& info : alice.a11y().describeTree(*top)) {
            if (info.name != QStringLiteral("删除消息") || confirm) continue;
            confirm = alice.a11y().find(info.node, [](const AtspiInfo& c) {
                return c.name == QStringLiteral("删除") && c.roleName == QLatin1String("push button");
            });
        }
        return confirm.has_value();
    }, kMenuWaitMs)) << why(alice);
    ASSERT_TRUE(alice.a11y().doAction(*confirm, QStringLiteral("Press")));
    EXPECT_TRUE(alice.waitForToast(QStringLiteral("网络未连接，请稍后重试"), kMenuWaitMs)) << why(alice);
    EXPECT_TRUE(alice.waitForName(QStringLiteral("已选 2 条"), {}, kMenuWaitMs)) << why(alice);
    server.control(QStringLiteral("/__test/link/refuse"), {{"refuse", false}});
}

// 复制 on bob's message puts its text on the display's clipboard, for other applications. 举报 on
// it opens the report sheet; a reason and 提交举报 store the report at the server, and the sheet
// says so.
TEST_F(MessageMenuProgram, CopyAndReport) {
    {
        const auto peer = peerOf(QStringLiteral("bob"), QStringLiteral("bob-pass-2"));
        ASSERT_TRUE(peer);
        ASSERT_FALSE(peer->sendText(kDirect, QStringLiteral("spam spam")).isEmpty());
    }
    ASSERT_NO_FATAL_FAILURE(startAlice());
    ASSERT_NO_FATAL_FAILURE(openChat(alice, kBobName));
    ASSERT_NO_FATAL_FAILURE(menuAction(alice, QStringLiteral("spam spam"), QStringLiteral("复制")));
    EXPECT_TRUE(alice.waitForToast(QStringLiteral("已复制"), kMenuWaitMs)) << why(alice);
    EXPECT_TRUE(runUntil([&] { return alice.clipboardText() == QStringLiteral("spam spam"); }, kMenuWaitMs))
        << alice.clipboardText().value_or(QStringLiteral("(unreadable)")).toStdString();

    ASSERT_NO_FATAL_FAILURE(menuAction(alice, QStringLiteral("spam spam"), QStringLiteral("举报")));
    ASSERT_TRUE(alice.click(QStringLiteral("垃圾信息"), kMenuWaitMs)) << why(alice);
    EXPECT_TRUE(alice.waitFor([&](const AtspiInfo& info) { return info.name == QStringLiteral("垃圾信息") && alice.a11y().hasState(info.node, "checked"); },
                              kMenuWaitMs))
        << why(alice);
    ASSERT_TRUE(alice.setText(QStringLiteral("补充说明（选填）"), QStringLiteral("sent many times")));
    ASSERT_TRUE(alice.act(QStringLiteral("提交举报"), QStringLiteral("Press"), kMenuWaitMs)) << why(alice);
    EXPECT_TRUE(alice.waitForName(QStringLiteral("举报已提交"), {}, kMenuWaitMs)) << why(alice);
    const QJsonArray reports = server.get(QStringLiteral("/__test/reports")).toArray();
    ASSERT_EQ(reports.size(), 1);
    const QJsonObject report = reports.first().toObject();
    EXPECT_EQ(report.value("reporterId").toString(), kAlice);
    EXPECT_EQ(report.value("targetId").toString(), kBob);
    EXPECT_EQ(report.value("targetType").toString(), QStringLiteral("USER"));
    EXPECT_EQ(report.value("category").toString(), QStringLiteral("垃圾信息"));
    EXPECT_EQ(report.value("description").toString(), QStringLiteral("sent many times"));
}

}  // namespace
}  // namespace vontu

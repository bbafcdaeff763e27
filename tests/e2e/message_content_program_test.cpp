// Message content in the real program (the Release build of bin/vontu in a process of its own, on
// an X display, with the session's keyring, against the test server in a process of its own),
// read through its accessibility tree: bob's conversation of every kind of content, posted through
// the server's control, as alice sees it live and again from her store after a restart with the
// link refused; a quote's tap jumping back to the quoted message, in her program and in bob's;
// her own message's mark going from sending to sent to read; the group's "@" list for a member
// and for the owner, and the notice a muted member gets in place of the input.

#include "support/program_fixture.h"
#include "support/run_task.h"
#include "support/seed_ids.h"
#include "support/program_test.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <gtest/gtest.h>

#include <csignal>

namespace vontu {
namespace {

using namespace test::e2e;

const QString kContentInput = QStringLiteral("发送消息...");
// Waits on a loaded machine: the programs answer in well under a second when idle.
constexpr int kContentWaitMs = 40000;

// How a fixture message is shown: in a bubble, in a bubble with a quote box over its text (a
// quote's preview repeats the quoted text, so the two are told apart), as a notice line.
enum class Shown { bubble, quote, notice };

// One message of bob's fixture conversation: what is posted and what alice must see of it (each
// text within the one message's view; a part inside it whose name begins so, such as a code card).
struct FixtureMessage {
    const char* what;
    int contentType;
    QString content;
    QStringList shown;
    QString part;
    Shown as = Shown::bubble;
};

QList<FixtureMessage> fixtureConversation() {
    return {
        {"plain", 0, QStringLiteral("先说一句：明天十点开会"), {QStringLiteral("先说一句：明天十点开会")}, {}},
        {"links", 0, QStringLiteral("看看 https://example.com/docs 和 www.vontu.test/help"),
         {QStringLiteral("https://example.com/docs"), QStringLiteral("www.vontu.test/help")}, {}},
        {"markdown", 0,
         QStringLiteral("| 水果 | 数量 |\n|---|---|\n| 苹果 | 3 |\n\n- [x] 已买\n- [ ] 待买\n\n<b>不加粗</b> [本地文件](file:///etc/passwd)"),
         {QStringLiteral("苹果"), QStringLiteral("☑ 已买"), QStringLiteral("☐ 待买"), QStringLiteral("<b>不加粗</b>"),
          QStringLiteral("本地文件")},
         {}},
        {"json", 0, QStringLiteral("```json\n{\"键\": 1}\n```"), {QStringLiteral("{\"键\": 1}")}, QStringLiteral("代码 JSON")},
        {"python", 0, QStringLiteral("```python\ndef greet():\n    return 42\n```"), {QStringLiteral("return 42")},
         QStringLiteral("代码 PYTHON")},
        {"unknown language", 0, QStringLiteral("```zorblang\nzorb 1 2\n```"), {QStringLiteral("zorb 1 2")}, QStringLiteral("代码 ZORBLANG")},
        {"bot markdown", 17, QStringLiteral("# 周报\n\n**全部完成**"), {QStringLiteral("周报"), QStringLiteral("全部完成")}, {}},
        {"broken image", 1, QStringLiteral("not-an-image{"), {QStringLiteral("not-an-image{")}, {}},
        {"system notice", 6, QStringLiteral("Bob 鲍勃 开启了消息免打扰"), {QStringLiteral("Bob 鲍勃 开启了消息免打扰")}, {}, Shown::notice},
    };
}

const QString kQuotedReply = QStringLiteral("说的就是这个");

class MessageContentProgram : public TwoProgramTest {
protected:
    MessageContentProgram() : TwoProgramTest(kContentWaitMs) {}

    void startAlice() { startAndSignIn(alice, QStringLiteral("alice"), QStringLiteral("alice-pass-1")); }
    void startBob() { startAndSignIn(bob, QStringLiteral("bob"), QStringLiteral("bob-pass-2"), {QStringLiteral("--multi-instance")}); }

    // Opens the conversation from the chats list (the row's own action) and waits for its input.
    void openChat(ProgramFixture& p, const QString& title) { ASSERT_TRUE(p.openConversation(title, kContentWaitMs)) << why(p); }
    std::optional<AtspiNode> inputOf(ProgramFixture& p, int limitMs = kContentWaitMs) {
        return p.waitFor([&](const AtspiInfo& info) { return info.name == kContentInput && p.a11y().hasState(info.node, "editable"); },
                         limitMs);
    }
    QString inputText(ProgramFixture& p) {
        const auto input = inputOf(p);
        return input ? p.a11y().text(*input) : QStringLiteral("(no input)");
    }

    std::optional<AtspiNode> messageList(ProgramFixture& p) {
        const auto top = p.root(0);
        if (!top) return std::nullopt;
        return p.a11y().findByName(*top, QStringLiteral("消息"));
    }
    // The named nodes in the list's viewport now whose names pass the filter (a row built beyond
    // the viewport does not count).
    QList<AtspiInfo> inView(ProgramFixture& p, const std::function<bool(const QString&)>& filter) {
        QList<AtspiInfo> out;
        const auto list = messageList(p);
        if (!list) return out;
        const QRect viewport = p.a11y().extents(*list);
        for (const AtspiInfo& info : p.a11y().describeTree(*list)) {
            if (info.name.isEmpty() || info.name == QStringLiteral("消息") || !filter(info.name)) continue;
            if (!p.a11y().hasState(info.node, QStringLiteral("showing"))) continue;
            if (!viewport.intersects(p.a11y().extents(info.node))) continue;
            out << info;
        }
        return out;
    }
    // Whether the view is the fixture message's (the bubble's name holds every text; a quoting
    // bubble only for a quote; the part inside; the bubble is the node with the avatar in it).
    bool isViewOf(ProgramFixture& p, const AtspiInfo& info, const FixtureMessage& m) {
        if (m.as == Shown::notice) return info.name == m.content;
        if (!std::all_of(m.shown.begin(), m.shown.end(), [&](const QString& t) { return info.name.contains(t); })) return false;
        if (info.name.startsWith(QStringLiteral("引用 ")) != (m.as == Shown::quote)) return false;
        if (!p.a11y().find(info.node, [](const AtspiInfo& c) { return c.name == QStringLiteral("头像") || c.name == QStringLiteral("我的头像"); }))
            return false;
        return m.part.isEmpty() || p.a11y().find(info.node, [&](const AtspiInfo& c) { return c.name.startsWith(m.part); });
    }
    std::optional<AtspiInfo> viewOf(ProgramFixture& p, const FixtureMessage& m, int limitMs = kContentWaitMs) {
        std::optional<AtspiInfo> found;
        runUntil([&] {
            const auto relevant = [&](const QString& name) {
                return m.as == Shown::notice ? name == m.content : name.contains(m.shown.first());
            };
            for (const AtspiInfo& info : inView(p, relevant))
                if (isViewOf(p, info, m)) found = info;
            return found.has_value() || !p.running();
        }, limitMs);
        return found;
    }
    ::testing::AssertionResult seen(ProgramFixture& p, const FixtureMessage& m, int limitMs = kContentWaitMs) {
        if (viewOf(p, m, limitMs)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << m.what << ": no view with " << m.shown.join(" | ").toStdString() << " / "
                                             << m.part.toStdString() << "\n" << why(p);
    }
    // The fixture message's part (a code card) lies whole within its bubble: nothing of it is cut.
    ::testing::AssertionResult partWhole(ProgramFixture& p, const FixtureMessage& m) {
        const auto view = viewOf(p, m);
        if (!view) return ::testing::AssertionFailure() << m.what << ": no view";
        const auto part = p.a11y().find(view->node, [&](const AtspiInfo& c) { return c.name.startsWith(m.part); });
        if (!part) return ::testing::AssertionFailure() << m.what << ": no part";
        const QRect bubble = p.a11y().extents(view->node);
        const QRect card = p.a11y().extents(*part);
        if (!card.isEmpty() && bubble.contains(card)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << m.what << ": card " << card.top() << ".." << card.bottom() << " in bubble "
                                             << bubble.top() << ".." << bubble.bottom();
    }
    // A plain bubble (or a quoting one) holding the text.
    std::optional<AtspiInfo> bubbleWith(ProgramFixture& p, const QString& text, int limitMs = kContentWaitMs, bool quoting = false) {
        return viewOf(p, FixtureMessage{"bubble", 0, {}, {text}, {}, quoting ? Shown::quote : Shown::bubble}, limitMs);
    }

    // Posts as a sender through the server's control; the new message's id.
    QString post(const QString& sender, const QString& conversationId, int contentType, const QString& content,
                 const QString& replyTo = {}) {
        QJsonObject body{{"senderId", sender}, {"conversationIds", QJsonArray{conversationId}}, {"content", content}, {"contentType", contentType}};
        if (!replyTo.isEmpty()) body.insert(QStringLiteral("replyToMessageId"), replyTo);
        const QJsonArray ids = server.control(QStringLiteral("/__test/messages/post"), body).toObject().value("messageIds").toArray();
        return ids.isEmpty() ? QString() : ids.first().toString();
    }

    // The name of the status mark inside the own message's view holding the text, or empty.
    QString markOf(ProgramFixture& p, const QString& text) {
        const auto view = bubbleWith(p, text, 0);
        if (!view) return {};
        static const QSet<QString> marks{QStringLiteral("发送中"), QStringLiteral("已发送"), QStringLiteral("已读"),
                                         QStringLiteral("发送失败，重新发送")};
        const auto mark = p.a11y().find(view->node, [&](const AtspiInfo& c) { return marks.contains(c.name); });
        return mark ? p.a11y().name(*mark) : QString();
    }
    bool markBecomes(ProgramFixture& p, const QString& text, const QString& mark) {
        return runUntil([&] { return markOf(p, text) == mark; }, kContentWaitMs);
    }

    // Types "@" into the input; the names of the "@" list's rows in their order, once it shows.
    QStringList mentionRows(ProgramFixture& p) {
        const auto input = inputOf(p);
        if (!input || !p.clickNode(*input) || !p.typeKeys(QStringLiteral("@"))) return {QStringLiteral("(input not reached)")};
        QStringList rows;
        runUntil([&] {
            rows.clear();
            const auto top = p.root(0);
            if (!top) return false;
            const auto picker = p.a11y().findByName(*top, QStringLiteral("选择提醒的人"));
            if (!picker || !p.a11y().hasState(*picker, QStringLiteral("showing"))) return false;
            for (const AtspiInfo& info : p.a11y().describeTree(*picker))
                if (info.roleName == QLatin1String("push button") && !info.name.isEmpty()) rows << info.name;
            return !rows.isEmpty();
        }, kContentWaitMs);
        return rows;
    }

    // Presses the "@" list's row of that name by its accessibility action.
    bool pressMentionRow(ProgramFixture& p, const QString& name) {
        const auto top = p.root(0);
        if (!top) return false;
        const auto picker = p.a11y().findByName(*top, QStringLiteral("选择提醒的人"));
        if (!picker) return false;
        const auto row = p.a11y().find(*picker, [&](const AtspiInfo& c) { return c.name == name && c.roleName == QLatin1String("push button"); });
        return row && p.a11y().doAction(*row, QStringLiteral("Press"));
    }

    // Presses the quote box inside a program's view by its accessibility action.
    void pressQuoteBox(ProgramFixture& p, const AtspiNode& view) {
        const auto box = p.a11y().find(view, [](const AtspiInfo& c) {
            return c.roleName == QLatin1String("push button") && c.name.startsWith(QStringLiteral("引用 "));
        });
        ASSERT_TRUE(box) << p.a11y().name(view).toStdString();
        ASSERT_TRUE(p.a11y().doAction(*box, QStringLiteral("Press")));
    }

    // Takes the fixture message to quote: a right click on its text, 引用 in the menu, until the
    // input shows the quote's preview.
    void quoteFromMenu(ProgramFixture& p, const FixtureMessage& m) {
        const auto view = viewOf(p, m);
        ASSERT_TRUE(view) << why(p);
        const auto text = p.a11y().find(view->node, [&](const AtspiInfo& c) { return c.name == m.content; });
        ASSERT_TRUE(text) << view->name.toStdString();
        // On a row that has only just arrived a right click did not always end with the quote taken
        // (the menu closed again before its choice landed): it is given again until it does.
        bool quoting = false;
        for (int attempt = 0; attempt < 5 && !quoting; ++attempt) {
            ASSERT_TRUE(p.clickNode(*text, 3));
            const auto entry = p.waitForName(QStringLiteral("引用"), QStringLiteral("push button"), 3000);
            if (entry && p.a11y().doAction(*entry, QStringLiteral("Press")))
                quoting = p.waitForName(QStringLiteral("引用预览"), {}, 3000).has_value();
        }
        ASSERT_TRUE(quoting) << why(p);
    }

    // Types the text into the program's input, waits until the input holds it, and sends it with
    // Return.
    void typeAndSend(ProgramFixture& p, const QString& text) {
        const auto input = inputOf(p);
        ASSERT_TRUE(input) << why(p);
        ASSERT_TRUE(p.clickNode(*input));
        ASSERT_TRUE(p.typeKeys(text));
        ASSERT_TRUE(runUntil([&] { return inputText(p) == text; }, kContentWaitMs)) << inputText(p).toStdString();
        ASSERT_TRUE(p.pressKeys({QStringLiteral("Return")}));
    }

    // Bob posts forty more messages, so that the quoted one leaves the viewport; then alice types
    // the reply and sends it with Return, and the server stores it as a reply to quotedId.
    void fortyMoreThenReply(const QString& quotedId) {
        server.control(QStringLiteral("/__test/messages/post"),
                       {{"senderId", kBob}, {"conversationIds", QJsonArray{kDirect}}, {"perConversation", 40}, {"prefix", "填充"}});
        ASSERT_NO_FATAL_FAILURE(typeAndSend(alice, kQuotedReply));
        std::optional<QJsonObject> sent;
        ASSERT_TRUE(runUntil([&] {
            for (const QJsonValue& row : server.get(QStringLiteral("/__test/messages/rows?conversationId=%1").arg(kDirect)).toArray())
                if (row.toObject().value("content").toString() == kQuotedReply) sent = row.toObject();
            return sent.has_value();
        }, kContentWaitMs));
        EXPECT_EQ(sent->value("replyToMessageId").toString(), quotedId);
    }
};

// Bob's conversation of every kind, each posted while alice has the chat open: each is shown as
// it should be (the links' text, the Markdown's table, task list, tag and local link as text, the
// code cards by language, a quote, the bot's Markdown, the unreadable picture as its text, the
// notice). Her reply quoting bob's first message (引用 from its menu), sent 40 messages later,
// jumps back to it when its quote box is pressed. Restarted with the link refused, she jumps there again and scrolls down
// through the same views, from her store; killed and started once more, the reply and its jump
// still come from the store.
TEST_F(MessageContentProgram, EveryKindShownLiveAndFromTheStore) {
    ASSERT_NO_FATAL_FAILURE(startAlice());
    ASSERT_NO_FATAL_FAILURE(openChat(alice, kBobName));

    QList<FixtureMessage> fixture = fixtureConversation();
    QString firstId;
    for (const FixtureMessage& m : fixture) {
        const QString id = post(kBob, kDirect, m.contentType, m.content);
        ASSERT_FALSE(id.isEmpty()) << m.what;
        EXPECT_TRUE(seen(alice, m)) << m.what;
        if (m.part.startsWith(QStringLiteral("代码"))) {
            EXPECT_TRUE(partWhole(alice, m));
        }
        if (!firstId.isEmpty()) continue;
        // Alice takes bob's first message to quote.
        firstId = id;
        ASSERT_NO_FATAL_FAILURE(quoteFromMenu(alice, m));
    }
    // Bob quotes his first message.
    ASSERT_FALSE(post(kBob, kDirect, 0, QStringLiteral("再看一遍"), firstId).isEmpty());
    const FixtureMessage quote{"quote", 0, {}, {QStringLiteral("再看一遍")}, QStringLiteral("引用 ") + kBobName + QStringLiteral(": 先说一句"),
                               Shown::quote};
    EXPECT_TRUE(seen(alice, quote));
    fixture << quote;

    // Forty more, then alice's reply goes out quoting bob's first message.
    ASSERT_NO_FATAL_FAILURE(fortyMoreThenReply(firstId));
    // Her reply's quote box jumps back to bob's message.
    const auto reply = bubbleWith(alice, kQuotedReply, kContentWaitMs, true);
    ASSERT_TRUE(reply) << why(alice);
    EXPECT_FALSE(viewOf(alice, fixture.first(), 0)) << "the quoted message is in view before the jump";
    ASSERT_NO_FATAL_FAILURE(pressQuoteBox(alice, reply->node));
    EXPECT_TRUE(seen(alice, fixture.first())) << "the quote's tap did not bring the quoted message into view";

    // Again, from the store alone: the server refuses the link.
    server.control(QStringLiteral("/__test/link/refuse"), {{"refuse", true}});
    const auto startAgainAndOpenTheChat = [&] {
        ASSERT_TRUE(alice.waitForExit(kContentWaitMs));
        ASSERT_TRUE(alice.start());
        // The saved session opens the home page again; a sign-in is asked for only when it does not.
        bool home = false;
        ASSERT_TRUE(runUntil([&] {
            home = alice.waitForHomePage(0);
            return home || alice.waitForName(QStringLiteral("登录页"), {}, 0);
        }, kContentWaitMs)) << why(alice);
        if (!home) {
            ASSERT_TRUE(alice.signIn(QStringLiteral("alice"), QStringLiteral("alice-pass-1"), kContentWaitMs)) << why(alice);
        }
        ASSERT_NO_FATAL_FAILURE(openChat(alice, kBobName));
    };
    // Started again after the signal, the store shows the reply, and its quote jumps back to
    // bob's first message.
    const auto quoteJumpsAfter = [&](int sig, const char* after) {
        alice.signal(sig);
        ASSERT_NO_FATAL_FAILURE(startAgainAndOpenTheChat());
        const auto reply = bubbleWith(alice, kQuotedReply, kContentWaitMs, true);
        ASSERT_TRUE(reply) << after << ": " << why(alice);
        ASSERT_NO_FATAL_FAILURE(pressQuoteBox(alice, reply->node));
        EXPECT_TRUE(seen(alice, fixture.first())) << after << ", the quote's tap did not bring the quoted message into view";
    };
    ASSERT_NO_FATAL_FAILURE(quoteJumpsAfter(SIGTERM, "after SIGTERM"));
    // Then down through the rest until every fixture message has been in view.
    QSet<int> seenAgain;
    const auto list = messageList(alice);
    ASSERT_TRUE(list) << why(alice);
    for (int round = 0; round < 60 && seenAgain.size() < fixture.size(); ++round) {
        // One look at the viewport per turn of the wheel.
        const QList<AtspiInfo> views = inView(alice, [&](const QString& name) {
            return std::any_of(fixture.begin(), fixture.end(), [&](const FixtureMessage& m) {
                return m.as == Shown::notice ? name == m.content : name.contains(m.shown.first());
            });
        });
        for (int i = 0; i < fixture.size(); ++i) {
            for (const AtspiInfo& info : views) {
                if (!seenAgain.contains(i) && isViewOf(alice, info, fixture.at(i))) seenAgain.insert(i);
            }
        }
        if (seenAgain.size() < fixture.size()) {
            ASSERT_TRUE(alice.wheel(*list, -2)) << why(alice);
        }
    }
    for (int i = 0; i < fixture.size(); ++i) {
        EXPECT_TRUE(seenAgain.contains(i)) << fixture.at(i).what << " not shown from the store";
    }

    // Killed, and started again: the store still shows the reply, and its quote the first message.
    ASSERT_NO_FATAL_FAILURE(quoteJumpsAfter(SIGKILL, "after the kill"));
    // None of it came over the link.
    for (const QJsonValue& session : server.get(QStringLiteral("/__test/link/sessions")).toArray())
        EXPECT_NE(session.toObject().value("userId").toString(), kAlice);
}

// Alice's reply quoting bob's message, in bob's program: pressing the reply's quote box brings
// his own message, forty messages up, back into view.
TEST_F(MessageContentProgram, ReplyQuotingBobJumpsFromBobsQuoteBox) {
    ASSERT_NO_FATAL_FAILURE(startAlice());
    ASSERT_NO_FATAL_FAILURE(startBob());
    ASSERT_NO_FATAL_FAILURE(openChat(alice, kBobName));
    ASSERT_NO_FATAL_FAILURE(openChat(bob, kAliceName));

    const FixtureMessage quoted{"quoted", 0, QStringLiteral("这一句等会儿被引用"), {QStringLiteral("这一句等会儿被引用")}, {}};
    const QString quotedId = post(kBob, kDirect, quoted.contentType, quoted.content);
    ASSERT_FALSE(quotedId.isEmpty());
    ASSERT_TRUE(seen(alice, quoted));
    ASSERT_TRUE(seen(bob, quoted));
    ASSERT_NO_FATAL_FAILURE(quoteFromMenu(alice, quoted));
    ASSERT_NO_FATAL_FAILURE(fortyMoreThenReply(quotedId));

    const auto reply = bubbleWith(bob, kQuotedReply, kContentWaitMs, true);
    ASSERT_TRUE(reply) << why(bob);
    EXPECT_FALSE(viewOf(bob, quoted, 0)) << "the quoted message is in view before the jump";
    ASSERT_NO_FATAL_FAILURE(pressQuoteBox(bob, reply->node));
    EXPECT_TRUE(seen(bob, quoted)) << "the quote's tap did not bring the quoted message into view";
}

// Alice's message shows the spinner while the server holds it, the tick once it is acknowledged,
// and the double tick once bob opens the chat.
TEST_F(MessageContentProgram, OwnMarkGoesSendingSentRead) {
    ASSERT_NO_FATAL_FAILURE(startAlice());
    ASSERT_NO_FATAL_FAILURE(startBob());
    ASSERT_NO_FATAL_FAILURE(openChat(alice, kBobName));

    server.control(QStringLiteral("/__test/link/stall"), {{"hold", QJsonArray{QStringLiteral("chat_message")}}});
    const QString text = QStringLiteral("状态看这里");
    ASSERT_NO_FATAL_FAILURE(typeAndSend(alice, text));
    EXPECT_TRUE(markBecomes(alice, text, QStringLiteral("发送中"))) << markOf(alice, text).toStdString() << "\n" << why(alice);

    server.control(QStringLiteral("/__test/link/stall"), {{"hold", QJsonArray{}}});
    EXPECT_TRUE(markBecomes(alice, text, QStringLiteral("已发送"))) << markOf(alice, text).toStdString() << "\n" << why(alice);

    ASSERT_NO_FATAL_FAILURE(openChat(bob, kAliceName));
    EXPECT_TRUE(bubbleWith(bob, text)) << why(bob);
    EXPECT_TRUE(markBecomes(alice, text, QStringLiteral("已读"))) << markOf(alice, text).toStdString() << "\n" << why(alice);
}

// In the group, "@" offers bob (a member) alice but not everybody, and offers alice (the owner)
// everybody first; a row pressed by its accessibility action puts the name into bob's input.
// Muted by the group, bob gets "您已被禁言" in place of the input.
TEST_F(MessageContentProgram, GroupMentionListAndMutedNotice) {
    ASSERT_NO_FATAL_FAILURE(startAlice());
    ASSERT_NO_FATAL_FAILURE(startBob());
    ASSERT_NO_FATAL_FAILURE(openChat(alice, kGroupName));
    ASSERT_NO_FATAL_FAILURE(openChat(bob, kGroupName));

    const QStringList owners = mentionRows(alice);
    ASSERT_FALSE(owners.isEmpty()) << why(alice);
    EXPECT_EQ(owners.first(), QStringLiteral("所有人")) << owners.join(" | ").toStdString();
    EXPECT_TRUE(owners.contains(kBobName)) << owners.join(" | ").toStdString();

    const QStringList members = mentionRows(bob);
    EXPECT_TRUE(members.contains(kAliceName)) << members.join(" | ").toStdString() << "\n" << why(bob);
    EXPECT_FALSE(members.contains(QStringLiteral("所有人"))) << members.join(" | ").toStdString();
    ASSERT_TRUE(pressMentionRow(bob, kAliceName)) << why(bob);
    EXPECT_TRUE(runUntil([&] { return inputText(bob) == QStringLiteral("@") + kAliceName + QLatin1Char(' '); }, kContentWaitMs))
        << inputText(bob).toStdString();

    server.control(QStringLiteral("/__test/groups/settings"), {{"conversationId", kGroup}, {"mutedMembers", QJsonArray{kBob}}});
    EXPECT_TRUE(bob.waitForName(QStringLiteral("您已被禁言"), {}, kContentWaitMs)) << why(bob);
    EXPECT_FALSE(inputOf(bob, 0)) << "the muted member still has the input";
    EXPECT_TRUE(inputOf(alice)) << why(alice);
}

}  // namespace
}  // namespace vontu

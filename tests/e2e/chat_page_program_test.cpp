// The chat page of the real program (the Release build of bin/vontu in a process of its own, on an
// X display, with the session's keyring, against the test server in a process of its own), driven
// by keys and the mouse through xdotool and through its accessibility tree: alice and bob talking
// in two programs (bob's started with --multi-instance and a home of his own), the group's
// mention, quote and selection, a draft kept over a visit and a restart, a long history paged
// in from the store and the server without the view moving, an over-long paste refused and the
// limit of a selection.

#include "support/program_fixture.h"
#include "support/run_task.h"
#include "support/seed_ids.h"
#include "support/program_test.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

namespace vontu {
namespace {

using namespace test::e2e;

const QString kInputName = QStringLiteral("发送消息...");
// Waits on a loaded machine: the programs answer in well under a second when idle.
constexpr int kWaitMs = 30000;

class ChatPageProgram : public TwoProgramTest {
protected:
    // Opens the conversation from the chats list (the row's own action) and waits for its input.
    void openChat(ProgramFixture& p, const QString& title) { ASSERT_TRUE(p.openConversation(title, kWaitMs)) << why(p); }
    std::optional<AtspiNode> inputOf(ProgramFixture& p) {
        return p.waitFor([&](const AtspiInfo& info) { return info.name == kInputName && p.a11y().hasState(info.node, "editable"); },
                         kWaitMs);
    }
    // A click into the input: the keys typed next go there (the window need not be the active one:
    // its focus widget takes them, as the test's reads of the input show).
    void focusInput(ProgramFixture& p) {
        const auto input = inputOf(p);
        ASSERT_TRUE(input) << why(p);
        ASSERT_TRUE(p.clickNode(*input)) << why(p);
    }
    QString inputText(ProgramFixture& p) {
        const auto input = inputOf(p);
        return input ? p.a11y().text(*input) : QStringLiteral("(no input)");
    }
    // The message view whose name (its visible texts) starts with the content, once match holds.
    std::optional<AtspiInfo> bubble(ProgramFixture& p, const QString& content, const std::function<bool(const QString&)>& match = {},
                                    int limitMs = kWaitMs) {
        std::optional<AtspiInfo> found;
        runUntil([&] {
            const auto top = p.root(0);
            if (!top) return false;
            const auto list = p.a11y().findByName(*top, QStringLiteral("消息"));
            if (!list) return false;
            for (const AtspiInfo& info : p.a11y().describeTree(*list)) {
                if (!info.name.contains(content) || info.name.contains(QStringLiteral("以下为新消息"))) continue;
                if (!p.a11y().hasState(info.node, QStringLiteral("showing"))) continue;
                // The bubble, not the row around it (the row's name may begin with a day label).
                if (!p.a11y().find(info.node, [](const AtspiInfo& c) { return c.name == QStringLiteral("头像") ||
                                                                           c.name == QStringLiteral("我的头像"); }))
                    continue;
                if (!match || match(info.name)) found = info;
            }
            return found.has_value() || !p.running();
        }, limitMs);
        return found;
    }

    // Bob wrote "大家好" in the group; alice has it open.
    void openGroupWithBobsMessage() {
        LinkPeer peer;
        ASSERT_TRUE(peer.connect(server.wsUrl(), server.login(QStringLiteral("bob"), QStringLiteral("bob-pass-2"))))
            << peer.error().toStdString();
        bobsId = peer.sendText(kGroup, QStringLiteral("大家好"));
        ASSERT_FALSE(bobsId.isEmpty()) << peer.error().toStdString();
        ASSERT_NO_FATAL_FAILURE(startAndSignIn(alice, QStringLiteral("alice"), QStringLiteral("alice-pass-1")));
        ASSERT_NO_FATAL_FAILURE(openChat(alice, kGroupName));
    }
    QString bobsId;

    // The server's rows of a conversation, oldest first.
    QJsonArray serverRows(const QString& conversationId) {
        return server.get(QStringLiteral("/__test/messages/rows?conversationId=%1").arg(conversationId)).toArray();
    }
    // The newest server row of the conversation once it reads the content.
    std::optional<QJsonObject> serverRowOf(const QString& conversationId, const QString& content) {
        std::optional<QJsonObject> found;
        runUntil([&] {
            const QJsonArray rows = serverRows(conversationId);
            for (const QJsonValue& row : rows)
                if (row.toObject().value("content").toString() == content) found = row.toObject();
            return found.has_value();
        }, kWaitMs);
        return found;
    }
    QString newestServerContent(const QString& conversationId) {
        const QJsonArray rows = serverRows(conversationId);
        return rows.isEmpty() ? QString() : rows.last().toObject().value("content").toString();
    }
};

// Alice and bob in two programs: "hello" and Return shows her row at once, pending ("刚刚") while
// the server holds it, then with its time; her store holds it with the server's number and no
// pending record; bob's page shows it. Bob typing reads "输入中" in her header, then "在线" after
// he stops. Shift+Return and keypad Enter break the line; 5001 units are refused with the counter
// at "5001/5000", 5000 go.
TEST_F(ChatPageProgram, TwoPeopleTalk) {
    ASSERT_NO_FATAL_FAILURE(startAndSignIn(alice, QStringLiteral("alice"), QStringLiteral("alice-pass-1")));
    ASSERT_NO_FATAL_FAILURE(startAndSignIn(bob, QStringLiteral("bob"), QStringLiteral("bob-pass-2"), {QStringLiteral("--multi-instance")}));
    ASSERT_NO_FATAL_FAILURE(openChat(alice, kBobName));
    ASSERT_NO_FATAL_FAILURE(openChat(bob, kAliceName));

    ASSERT_NO_FATAL_FAILURE(focusInput(alice));
    ASSERT_TRUE(alice.typeKeys(QStringLiteral("hello")));
    ASSERT_TRUE(runUntil([&] { return inputText(alice) == QStringLiteral("hello"); }, kWaitMs)) << inputText(alice).toStdString();
    // The server holds the message until the row has been seen pending ("刚刚"); then its time.
    server.control(QStringLiteral("/__test/link/stall"), {{"hold", QJsonArray{QStringLiteral("chat_message")}}});
    ASSERT_TRUE(alice.pressKeys({QStringLiteral("Return")}));
    EXPECT_TRUE(bubble(alice, QStringLiteral("hello"), [](const QString& name) { return name.endsWith(QStringLiteral(" 刚刚")); }))
        << why(alice);
    server.control(QStringLiteral("/__test/link/stall"), {{"hold", QJsonArray{}}});
    const QRegularExpression clock(QStringLiteral(" \\d\\d:\\d\\d$"));
    EXPECT_TRUE(bubble(alice, QStringLiteral("hello"), [&](const QString& name) { return clock.match(name).hasMatch(); })) << why(alice);
    EXPECT_TRUE(runUntil([&] { return inputText(alice).isEmpty(); }, kWaitMs));
    const auto sent = serverRowOf(kDirect, QStringLiteral("hello"));
    ASSERT_TRUE(sent);
    EXPECT_TRUE(runUntil([&] {
        const auto stored = alice.query(kAlice, QStringLiteral("SELECT seq_id FROM messages WHERE conversation_id = '%1' AND content = 'hello'")
                                                     .arg(kDirect));
        const auto pending = alice.query(kAlice, QStringLiteral("SELECT COUNT(*) FROM pending_messages"));
        return stored.size() == 1 && stored.first().value(0).toLongLong() == sent->value("seqId").toInteger() && !pending.isEmpty() &&
               pending.first().value(0).toLongLong() == 0;
    }, kWaitMs));
    EXPECT_TRUE(bubble(bob, QStringLiteral("hello"))) << why(bob);

    // Bob types and stops: alice's header follows.
    ASSERT_TRUE(alice.waitForName(QStringLiteral("在线"), {}, kWaitMs)) << why(alice);
    ASSERT_NO_FATAL_FAILURE(focusInput(bob));
    ASSERT_TRUE(bob.typeKeys(QStringLiteral("typing")));
    EXPECT_TRUE(alice.waitForName(QStringLiteral("输入中"), {}, kWaitMs)) << why(alice);
    EXPECT_TRUE(alice.waitForName(QStringLiteral("在线"), {}, kWaitMs)) << why(alice);
    ASSERT_TRUE(bob.setText(kInputName, QString()));

    // Line breaks: Shift+Return and keypad Enter; Return sends.
    ASSERT_NO_FATAL_FAILURE(focusInput(alice));
    struct Break {
        const char* key;
        QString text;
    };
    for (const Break& b : {Break{"shift+Return", QStringLiteral("a\nb")}, Break{"KP_Enter", QStringLiteral("c\nd")}}) {
        ASSERT_TRUE(alice.typeKeys(b.text.left(1)));
        ASSERT_TRUE(alice.pressKeys({QString::fromLatin1(b.key)}));
        ASSERT_TRUE(alice.typeKeys(b.text.right(1)));
        ASSERT_TRUE(runUntil([&] { return inputText(alice) == b.text; }, kWaitMs)) << b.key << ": " << inputText(alice).toStdString();
        ASSERT_TRUE(alice.pressKeys({QStringLiteral("Return")}));
        EXPECT_TRUE(serverRowOf(kDirect, b.text)) << b.key;
        EXPECT_TRUE(bubble(bob, b.text)) << b.key << why(bob);
    }

    // Over the limit nothing goes and the counter says why; at the limit it goes, and it is the
    // next message the server holds.
    ASSERT_TRUE(alice.setText(kInputName, QString(5001, QLatin1Char('x'))));
    EXPECT_TRUE(alice.waitForName(QStringLiteral("5001/5000"), {}, kWaitMs)) << why(alice);
    ASSERT_NO_FATAL_FAILURE(focusInput(alice));
    ASSERT_TRUE(alice.pressKeys({QStringLiteral("Return")}));
    EXPECT_EQ(inputText(alice).size(), 5001);
    const QString atLimit(5000, QLatin1Char('y'));
    ASSERT_TRUE(alice.setText(kInputName, atLimit));
    ASSERT_TRUE(alice.pressKeys({QStringLiteral("Return")}));
    ASSERT_TRUE(serverRowOf(kDirect, atLimit));
    const QJsonArray rows = serverRows(kDirect);
    ASSERT_GE(rows.size(), 2);
    EXPECT_EQ(rows.at(rows.size() - 2).toObject().value("content").toString(), QStringLiteral("c\nd"));
}

// In the group: a right-click on bob's avatar puts "@Bob 鲍勃 " into the input and the message
// names him; a mention deleted before sending names nobody.
TEST_F(ChatPageProgram, GroupMentionFromTheAvatar) {
    ASSERT_NO_FATAL_FAILURE(openGroupWithBobsMessage());
    auto bobsAvatar = [&]() -> std::optional<AtspiNode> {
        const auto row = bubble(alice, QStringLiteral("大家好"));
        if (!row) return std::nullopt;
        return alice.a11y().find(row->node, [](const AtspiInfo& c) { return c.name == QStringLiteral("头像"); });
    };

    const QString mention = QStringLiteral("@") + kBobName + QLatin1Char(' ');
    auto avatar = bobsAvatar();
    ASSERT_TRUE(avatar) << why(alice);
    ASSERT_TRUE(alice.clickNode(*avatar, 3));
    ASSERT_TRUE(runUntil([&] { return inputText(alice) == mention; }, kWaitMs)) << inputText(alice).toStdString();
    ASSERT_NO_FATAL_FAILURE(focusInput(alice));
    ASSERT_TRUE(alice.pressKeys({QStringLiteral("End")}));
    ASSERT_TRUE(alice.typeKeys(QStringLiteral("hi")));
    ASSERT_TRUE(runUntil([&] { return inputText(alice) == mention + QStringLiteral("hi"); }, kWaitMs));
    ASSERT_TRUE(alice.pressKeys({QStringLiteral("Return")}));
    const auto named = serverRowOf(kGroup, mention + QStringLiteral("hi"));
    ASSERT_TRUE(named);
    EXPECT_EQ(named->value("mentions").toArray(), QJsonArray{kBob});

    // Picked, then the name taken out again before sending.
    avatar = bobsAvatar();
    ASSERT_TRUE(avatar) << why(alice);
    ASSERT_TRUE(alice.clickNode(*avatar, 3));
    ASSERT_TRUE(runUntil([&] { return inputText(alice) == mention; }, kWaitMs)) << inputText(alice).toStdString();
    ASSERT_TRUE(alice.setText(kInputName, QStringLiteral("nobody named")));
    ASSERT_NO_FATAL_FAILURE(focusInput(alice));
    ASSERT_TRUE(alice.pressKeys({QStringLiteral("Return")}));
    const auto unnamed = serverRowOf(kGroup, QStringLiteral("nobody named"));
    ASSERT_TRUE(unnamed);
    EXPECT_TRUE(unnamed->value("mentions").toArray().isEmpty());
}

// The message menu of bob's message in the group: "引用" sends with the quoted id; "多选" reads
// "已选 1 条". The second menu opens while the list still takes in what followed the reply
// (acknowledgement, read counts).
TEST_F(ChatPageProgram, MessageMenuQuoteAndSelection) {
    ASSERT_NO_FATAL_FAILURE(openGroupWithBobsMessage());
    auto menuOnBobsMessage = [&](const QString& entry) {
        // Bob's message itself, not alice's reply that quotes it.
        const auto row = bubble(alice, QStringLiteral("大家好"), [](const QString& name) { return name.startsWith(kBobName); });
        ASSERT_TRUE(row) << why(alice);
        ASSERT_TRUE(alice.clickNode(row->node, 3));
        ASSERT_TRUE(alice.act(entry, QStringLiteral("Press"), kWaitMs)) << why(alice);
    };
    ASSERT_NO_FATAL_FAILURE(menuOnBobsMessage(QStringLiteral("引用")));
    EXPECT_TRUE(alice.waitForName(QStringLiteral("引用预览"), {}, kWaitMs)) << why(alice);
    ASSERT_NO_FATAL_FAILURE(focusInput(alice));
    ASSERT_TRUE(alice.typeKeys(QStringLiteral("quoted")));
    ASSERT_TRUE(runUntil([&] { return inputText(alice) == QStringLiteral("quoted"); }, kWaitMs));
    ASSERT_TRUE(alice.pressKeys({QStringLiteral("Return")}));
    const auto reply = serverRowOf(kGroup, QStringLiteral("quoted"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->value("replyToMessageId").toString(), bobsId);

    ASSERT_NO_FATAL_FAILURE(menuOnBobsMessage(QStringLiteral("多选")));
    EXPECT_TRUE(alice.waitForName(QStringLiteral("已选 1 条"), {}, kWaitMs)) << why(alice);
}

// A draft in bob's chat is back after a visit to the group, and after SIGTERM, a new start and a
// sign-in.
TEST_F(ChatPageProgram, DraftSurvivesVisitsAndRestarts) {
    ASSERT_NO_FATAL_FAILURE(startAndSignIn(alice, QStringLiteral("alice"), QStringLiteral("alice-pass-1")));
    ASSERT_NO_FATAL_FAILURE(openChat(alice, kBobName));
    const QString draft = QStringLiteral("draft kept");
    ASSERT_NO_FATAL_FAILURE(focusInput(alice));
    ASSERT_TRUE(alice.typeKeys(draft));
    ASSERT_TRUE(runUntil([&] { return inputText(alice) == draft; }, kWaitMs));
    ASSERT_NO_FATAL_FAILURE(openChat(alice, kGroupName));
    EXPECT_TRUE(runUntil([&] { return inputText(alice).isEmpty(); }, kWaitMs)) << inputText(alice).toStdString();
    ASSERT_NO_FATAL_FAILURE(openChat(alice, kBobName));
    EXPECT_TRUE(runUntil([&] { return inputText(alice) == draft; }, kWaitMs)) << inputText(alice).toStdString();

    alice.signal(SIGTERM);
    ASSERT_TRUE(alice.waitForExit(kWaitMs));
    EXPECT_EQ(alice.exitStatus(), 0);
    ASSERT_NO_FATAL_FAILURE(startAgain(alice, QStringLiteral("alice"), QStringLiteral("alice-pass-1")));
    ASSERT_NO_FATAL_FAILURE(openChat(alice, kBobName));
    EXPECT_TRUE(runUntil([&] { return inputText(alice) == draft; }, kWaitMs)) << inputText(alice).toStdString();
}

// 2,000 messages of bob's are scrolled back through with the wheel, pages coming from the store
// and then from the server: alice's store keeps only the newest 1,000 (the older ones taken out
// while the program was stopped, as a store that was trimmed would be). The server holds each
// older page until the test has taken the place of the message at the top of the view; when the
// page has landed that message stands where it stood, to the pixel (for the first few pages),
// and the oldest message is reached.
TEST_F(ChatPageProgram, LongHistoryScrollsBackStill) {
    server.control(QStringLiteral("/__test/messages/post"),
                   {{"senderId", kBob}, {"conversationIds", QJsonArray{kDirect}}, {"perConversation", 2000}, {"prefix", "old"}});
    auto stored = [&](qint64 from, qint64 to) {
        const auto rows = alice.query(kAlice, QStringLiteral("SELECT COUNT(*) FROM messages WHERE conversation_id = '%1' AND seq_id "
                                                             "BETWEEN %2 AND %3")
                                                  .arg(kDirect)
                                                  .arg(from)
                                                  .arg(to));
        return rows.isEmpty() ? -1 : rows.first().value(0).toLongLong();
    };
    ASSERT_NO_FATAL_FAILURE(startAndSignIn(alice, QStringLiteral("alice"), QStringLiteral("alice-pass-1")));
    // The sign-in's catch-up pages 2,000 messages out of a server that runs in this (sanitized)
    // process: on a loaded machine that takes longer than a page's usual wait.
    ASSERT_TRUE(runUntil([&] { return stored(1, 2000) == 2000; }, 3 * kWaitMs)) << stored(1, 2000);
    alice.signal(SIGTERM);
    ASSERT_TRUE(alice.waitForExit(kWaitMs));
    ASSERT_TRUE(alice.execute(kAlice, QStringLiteral("DELETE FROM messages WHERE conversation_id = '%1' AND seq_id <= 1000").arg(kDirect)));
    ASSERT_NO_FATAL_FAILURE(startAgain(alice, QStringLiteral("alice"), QStringLiteral("alice-pass-1")));
    ASSERT_NO_FATAL_FAILURE(openChat(alice, kBobName));
    const auto top = alice.root(0);
    ASSERT_TRUE(top);
    const auto view = alice.a11y().findByName(*top, QStringLiteral("消息"));
    ASSERT_TRUE(view) << why(alice);
    // The contents of bob's messages ("old N") in view, with their boxes.
    const QRegularExpression content(QStringLiteral("^old (\\d+)$"));
    auto contents = [&] {
        QMap<QString, QRect> out;
        for (const AtspiInfo& info : alice.a11y().describeTree(*view)) {
            const QString text = content.match(info.name).hasMatch() ? info.name : info.text;
            if (!content.match(text).hasMatch()) continue;
            if (!alice.a11y().hasState(info.node, QStringLiteral("showing"))) continue;
            const QRect box = alice.a11y().extents(info.node);
            if (!box.isEmpty()) out.insert(text, box);
        }
        return out;
    };
    // Two reads in a row that agree: the view has done what it was doing.
    auto settled = [&] {
        QMap<QString, QRect> last = contents();
        for (int i = 0; i < 100; ++i) {
            QMap<QString, QRect> now = contents();
            if (now == last && !now.isEmpty()) return now;
            last = now;
        }
        return last;
    };
    ASSERT_TRUE(runUntil([&] { return contents().contains(QStringLiteral("old 1999")); }, kWaitMs)) << why(alice);
    auto hold = [&](bool on) {
        const QJsonArray types = on ? QJsonArray{QStringLiteral("v3_query_messages")} : QJsonArray{};
        return server.control(QStringLiteral("/__test/link/stall"), {{"hold", types}}).toObject().value("heldMessages").toInt();
    };
    auto held = [&] { return server.control(QStringLiteral("/__test/link/stall"), {}).toObject().value("heldMessages").toInt(); };
    auto landedPages = [&] { return alice.readDayLogs().count(QStringLiteral("v3_query_messages_response merged")); };
    auto storePages = [&] { return alice.readDayLogs().count(QStringLiteral("[IM_DB] load more window")); };
    const int landedBefore = landedPages();
    constexpr int kCheckedPages = 4;
    hold(true);
    int pages = 0;
    bool reachedOldest = false;
    for (int round = 0; round < 600 && !reachedOldest; ++round) {
        ASSERT_TRUE(alice.wheel(*view, 30)) << why(alice);
        if (held() > 0) {
            // An older page waits at the server: the message at the top must not move when it lands.
            const QMap<QString, QRect> before = settled();
            ASSERT_FALSE(before.isEmpty()) << why(alice);
            QString topmost = before.firstKey();
            for (auto it = before.cbegin(); it != before.cend(); ++it)
                if (it->top() < before.value(topmost).top()) topmost = it.key();
            const int landed = landedPages();
            hold(false);
            ASSERT_TRUE(runUntil([&] { return landedPages() > landed; }, kWaitMs)) << why(alice);
            const QMap<QString, QRect> after = settled();
            ASSERT_TRUE(after.contains(topmost)) << topmost.toStdString();
            EXPECT_EQ(after.value(topmost).top(), before.value(topmost).top()) << topmost.toStdString();
            // A few pages show it; the rest of the way is not held.
            if (++pages < kCheckedPages) hold(true);
        }
        reachedOldest = contents().contains(QStringLiteral("old 0"));
    }
    hold(false);
    EXPECT_TRUE(reachedOldest) << why(alice);
    EXPECT_GE(pages, kCheckedPages);
    // The newest 1,000 came from the store in pages of 30, the oldest 1,000 from the server.
    EXPECT_GE(storePages(), 1000 / 30);
    EXPECT_GE(landedPages() - landedBefore, 1000 / 30);
}

// Messages bob sent while alice's program was stopped are all in her store once one of his comes
// live after her next sign-in, even when the server leaves the sign-in's catch-up (the list
// requests) unanswered: the live message's gap brings in the whole burst, not only its newest
// part.
TEST_F(ChatPageProgram, BurstMissedWhileStoppedIsStoredAfterALiveMessage) {
    auto post = [&](int count, const QString& prefix) {
        server.control(QStringLiteral("/__test/messages/post"),
                       {{"senderId", kBob}, {"conversationIds", QJsonArray{kDirect}}, {"perConversation", count}, {"prefix", prefix}});
    };
    auto stored = [&] {
        const auto rows = alice.query(kAlice, QStringLiteral("SELECT COUNT(DISTINCT seq_id) FROM messages WHERE conversation_id = '%1'")
                                                  .arg(kDirect));
        return rows.isEmpty() ? -1 : rows.first().value(0).toLongLong();
    };
    // Alice's link has asked the server for the conversation list since its last authentication.
    auto listAsked = [&] {
        for (const QJsonValue& session : server.get(QStringLiteral("/__test/link/sessions")).toArray()) {
            if (session.toObject().value("userId").toString() != kAlice) continue;
            for (const QJsonValue& r : session.toObject().value("received").toArray()) {
                const QString type = r.toObject().value("type").toString();
                if (type == QLatin1String("v3_conversation_sync") || type == QLatin1String("v3_conversation_list")) return true;
            }
        }
        return false;
    };
    ASSERT_NO_FATAL_FAILURE(startAndSignIn(alice, QStringLiteral("alice"), QStringLiteral("alice-pass-1")));
    post(5, QStringLiteral("before"));
    ASSERT_TRUE(runUntil([&] { return stored() == 5; }, kWaitMs)) << stored();
    alice.signal(SIGTERM);
    ASSERT_TRUE(alice.waitForExit(kWaitMs));

    post(120, QStringLiteral("missed"));
    server.control(QStringLiteral("/__test/link/stall"),
                   {{"ignore", QJsonArray{QStringLiteral("v3_conversation_sync"), QStringLiteral("v3_conversation_list")}}});
    ASSERT_NO_FATAL_FAILURE(startAgain(alice, QStringLiteral("alice"), QStringLiteral("alice-pass-1")));
    ASSERT_TRUE(runUntil(listAsked, kWaitMs)) << why(alice);
    EXPECT_EQ(stored(), 5);

    LinkPeer peer;
    ASSERT_TRUE(peer.connect(server.wsUrl(), server.login(QStringLiteral("bob"), QStringLiteral("bob-pass-2"))))
        << peer.error().toStdString();
    ASSERT_FALSE(peer.sendText(kDirect, QStringLiteral("live")).isEmpty()) << peer.error().toStdString();
    EXPECT_TRUE(runUntil([&] { return stored() == 126; }, kWaitMs)) << stored();
    server.control(QStringLiteral("/__test/link/stall"), {{"ignore", QJsonArray{}}});
}

class ChatPageSelectionProgram : public ChatPageProgram {
protected:
    // Alice's own messages in bob's chat in her store, and her messages not yet sent.
    qint64 storedOwnRows() {
        const auto rows = alice.query(kAlice, QStringLiteral("SELECT COUNT(*) FROM messages WHERE conversation_id = '%1' AND sender_id = '%2'")
                                                  .arg(kDirect, kAlice));
        return rows.isEmpty() ? -1 : rows.first().value(0).toLongLong();
    }
    qint64 pendingRows() {
        const auto rows = alice.query(kAlice, QStringLiteral("SELECT COUNT(*) FROM pending_messages"));
        return rows.isEmpty() ? -1 : rows.first().value(0).toLongLong();
    }
    // Pixels of the node's box on the screen drawn in a strong red (the counter over the limit),
    // as against the greys of ordinary text.
    int redPixels(const AtspiNode& node) {
        const QRect box = alice.a11y().extents(node);
        const QImage screen = alice.screenshot();
        if (box.isEmpty() || screen.isNull()) return -1;
        const QImage part = screen.copy(box).convertToFormat(QImage::Format_RGB32);
        int red = 0;
        for (int y = 0; y < part.height(); ++y)
            for (int x = 0; x < part.width(); ++x) {
                const QColor c = part.pixelColor(x, y);
                red += c.red() > 200 && c.green() < 110 && c.blue() < 110;
            }
        return red;
    }
};

// 5001 units pasted from another program into the input: Return sends nothing and the counter
// reads "5001/5000" in red (at 5000 it is not red). Then 多选 from a row's menu, and rows picked by
// their selection boxes while scrolling back through bob's 120 messages: the bar reads "已选 100 条", a
// 101st pick toasts "最多选择 100 条消息" and leaves both the bar and that row's box as they were.
TEST_F(ChatPageSelectionProgram, OverLimitPasteAndTheHundredthPick) {
    constexpr int kSeeded = 120;
    server.control(QStringLiteral("/__test/messages/post"),
                   {{"senderId", kBob}, {"conversationIds", QJsonArray{kDirect}}, {"perConversation", kSeeded}, {"prefix", "pick"}});
    ASSERT_NO_FATAL_FAILURE(startAndSignIn(alice, QStringLiteral("alice"), QStringLiteral("alice-pass-1")));
    ASSERT_NO_FATAL_FAILURE(openChat(alice, kBobName));

    const test::ClipboardOwner copied(alice.displayName(), {QStringLiteral("--text"), QString(5001, QLatin1Char('x'))});
    ASSERT_TRUE(copied.ready()) << copied.error().toStdString();
    const auto input = inputOf(alice);
    ASSERT_TRUE(input) << why(alice);
    const auto typed = [&] { return alice.a11y().text(*input).size(); };
    ASSERT_TRUE(alice.clickNode(*input)) << why(alice);
    ASSERT_TRUE(alice.pressKeys({QStringLiteral("ctrl+v")}));
    ASSERT_TRUE(runUntil([&] { return typed() == 5001; }, kWaitMs)) << typed();
    const auto over = alice.waitForName(QStringLiteral("5001/5000"), {}, kWaitMs);
    ASSERT_TRUE(over) << why(alice);
    EXPECT_GT(redPixels(*over), 30) << why(alice);
    // Return, then a BackSpace: once the input reads 5000 units, Return has been handled and had
    // not emptied it, as a send would have.
    ASSERT_TRUE(alice.pressKeys({QStringLiteral("Return"), QStringLiteral("BackSpace")}));
    ASSERT_TRUE(runUntil([&] { return typed() == 5000; }, kWaitMs)) << typed();
    EXPECT_EQ(serverRows(kDirect).size(), kSeeded);
    EXPECT_EQ(storedOwnRows(), 0);
    EXPECT_EQ(pendingRows(), 0);
    const auto atLimit = alice.waitForName(QStringLiteral("5000/5000"), {}, kWaitMs);
    ASSERT_TRUE(atLimit) << why(alice);
    EXPECT_EQ(redPixels(*atLimit), 0) << why(alice);
    ASSERT_TRUE(alice.setText(kInputName, QString()));

    // 多选 on the newest row picks it.
    const auto newest = bubble(alice, QStringLiteral("pick %1").arg(kSeeded - 1));
    ASSERT_TRUE(newest) << why(alice);
    ASSERT_TRUE(alice.clickNode(newest->node, 3));
    ASSERT_TRUE(alice.act(QStringLiteral("多选"), QStringLiteral("Press"), kWaitMs)) << why(alice);
    ASSERT_TRUE(alice.waitForName(QStringLiteral("已选 1 条"), {}, kWaitMs)) << why(alice);
    const auto list = alice.waitForName(QStringLiteral("消息"), {}, kWaitMs);
    ASSERT_TRUE(list) << why(alice);

    // The selection boxes in view, by the message of their row ("pick N"). The list keeps rows
    // beyond its edges ready; only rows inside its box are looked into, and picked, as a user
    // would. The walk goes down only where it has to: the whole tree is read too slowly for
    // every turn of the wheel.
    struct Box {
        QString row;
        AtspiNode node;
        int top = 0;
    };
    const QRegularExpression content(QStringLiteral("\\bpick (\\d+)\\b"));
    const QRect listBox = alice.a11y().extents(*list);
    ASSERT_FALSE(listBox.isEmpty()) << why(alice);
    auto boxOf = [&](const AtspiNode& row) -> std::optional<AtspiNode> {
        QList<AtspiNode> level{row};
        for (int depth = 0; depth < 3 && !level.isEmpty(); ++depth) {
            QList<AtspiNode> next;
            for (const AtspiNode& node : level)
                for (const AtspiNode& child : alice.a11y().children(node)) {
                    if (alice.a11y().name(child) == QStringLiteral("选择")) return child;
                    next << child;
                }
            level = next;
        }
        return std::nullopt;
    };
    auto boxesInView = [&] {
        QList<Box> boxes;
        QList<AtspiNode> level{*list};
        for (int depth = 0; depth < 3 && !level.isEmpty(); ++depth) {
            QList<AtspiNode> next;
            for (const AtspiNode& node : level)
                for (const AtspiNode& child : alice.a11y().children(node)) {
                    const auto m = content.match(alice.a11y().name(child));
                    if (!m.hasMatch()) {
                        next << child;
                        continue;
                    }
                    const QRect box = alice.a11y().extents(child);
                    if (!listBox.contains(box)) continue;
                    if (const auto check = boxOf(child)) boxes.append({m.captured(0), *check, box.top()});
                }
            level = next;
        }
        return boxes;
    };
    // Two reads in a row that agree: the list has taken in the wheel's turns, and a box still
    // belongs to the row it was read with when it is picked.
    auto settledBoxes = [&] {
        const auto same = [](const QList<Box>& a, const QList<Box>& b) {
            return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                              [](const Box& x, const Box& y) { return x.row == y.row && x.top == y.top; });
        };
        QList<Box> last = boxesInView();
        for (int i = 0; i < 50; ++i) {
            QList<Box> now = boxesInView();
            if (same(now, last)) return now;
            last = now;
        }
        return last;
    };
    // The box's own action, as a screen reader offers it.
    auto pick = [&](const AtspiNode& box) { return alice.a11y().doAction(box, QStringLiteral("Toggle")); };
    // One notch first, to see how far it moves the rows; then turns of a little less than the
    // list's height, so that each round shows rows not seen yet and none is passed over.
    int notches = 1;
    bool measured = false;
    std::optional<Box> topmost;
    QSet<QString> picked{QStringLiteral("pick %1").arg(kSeeded - 1)};
    std::optional<Box> refused;
    // Older pages come from the store and the server on the way: a round may find no new rows.
    for (int round = 0; round < 200 && !refused; ++round) {
        const QList<Box> boxes = settledBoxes();
        for (const Box& b : boxes) {
            if (topmost && !measured && b.row == topmost->row && b.top > topmost->top) {
                notches = std::max(1, listBox.height() * 3 / 4 / (b.top - topmost->top));
                measured = true;
            }
        }
        for (const Box& b : boxes) {
            if (picked.contains(b.row)) continue;
            if (picked.size() == 100) {
                ASSERT_TRUE(alice.waitForName(QStringLiteral("已选 100 条"), {}, kWaitMs)) << why(alice);
                refused = b;
                break;
            }
            ASSERT_TRUE(pick(b.node)) << b.row.toStdString() << alice.a11y().actions(b.node).join(',').toStdString();
            picked.insert(b.row);
        }
        topmost.reset();
        for (const Box& b : boxes)
            if (!topmost || b.top < topmost->top) topmost = b;
        if (!refused) {
            ASSERT_TRUE(alice.wheel(*list, notches)) << why(alice);
        }
    }
    ASSERT_TRUE(refused) << picked.size() << why(alice);
    ASSERT_TRUE(pick(refused->node));
    EXPECT_TRUE(toastShows(alice, QStringLiteral("最多选择 100 条消息"))) << why(alice);
    EXPECT_TRUE(alice.waitForName(QStringLiteral("已选 100 条"), {}, kWaitMs)) << why(alice);
    EXPECT_FALSE(alice.a11y().hasState(refused->node, QStringLiteral("checked"))) << refused->row.toStdString();
}

}  // namespace
}  // namespace vontu

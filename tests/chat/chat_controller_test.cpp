// Alice's chat controller on a real engine and store against the test server, every timer on the
// manual clock: the opening's routes, live events, failures, paging, catch-up, group state and
// disposal.
#include "chat_engine_fixture.h"

#include "accounts/secure_storage.h"
#include "contacts/friend_api.h"
#include "messaging/link_test_support.h"
#include "messaging/engine_peer_process.h"
#include "messaging/test_engine.h"
#include "messaging/ws_service.h"
#include "net/api_client.h"
#include "platform/connectivity.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"
#include "support/dev_server_fixture.h"
#include "support/engine_environment.h"
#include "support/engine_idle.h"
#include "support/manual_clock.h"
#include "support/print_qt.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace vontu::test {
namespace {

class ChatControllerTest : public ChatEngineFixture {
protected:
    void releaseChat() override {
        if (controller) controller->dispose();
    }
    void releaseChatObjects() override { controller.reset(); }
    void closeStores() override {
        if (restarted) restarted->close();
        store.close();
    }
    // Opens the conversation and runs the opening to its end.
    ChatController& open(QVariantMap conversation, std::optional<qint64> target = std::nullopt, bool fromNotification = false) {
        controller = std::make_unique<ChatController>(std::move(conversation), target, fromNotification,
                                                      ChatServices{ws.get(), restarted ? &restarted->db() : &store.db(), &friends,
                                                                   nullptr, nullptr});
        controller->setToastSink([this](const QString& text, AppToastType) { toasts << text; });
        controller->subscribePeerSignals();
        runTask(controller->start(&scroll));
        settle();
        return *controller;
    }
    QStringList ids() {
        QStringList out;
        for (const QVariantMap& m : controller->messages()) out << m.value("id").toString();
        return out;
    }

    std::unique_ptr<TestStore> restarted;  // alice's store as a killed engine process left it
    std::unique_ptr<ChatController> controller;
};

QVariantMap direct() {
    return {{"id", kDirect}, {"type", 0}, {"peerId", kBob}};
}

// Every route of the opening sends exactly its requests: recent history without stored rows, a sync
// up to a gap of 500, the newest page plus background paging beyond it, the target page when the
// target is not loaded, and the newest in-memory gap.
TEST_F(ChatControllerTest, OpeningRoutes) {
    connect();
    struct Case {
        const char* name;
        qint64 storedTo;  // rows 1..storedTo (0: none)
        qint64 serverMax;
        bool fromNotification;
        std::optional<qint64> target;
        QStringList requests;  // "type:detail"
    };
    const QList<Case> cases = {
        {"empty store", 0, 40, false, std::nullopt, {"v3_query_messages:100"}},
        {"gap 500", 10, 510, false, std::nullopt, {"v3_sync:10"}},
        {"gap 501", 10, 511, false, std::nullopt, {"v3_query_messages:100", "v3_sync:10"}},
        {"notification with rows", 10, 5000, true, std::nullopt, {"v3_sync:10"}},
        {"notification without rows", 0, 5000, true, std::nullopt, {"v3_query_messages:100"}},
        {"target not loaded", 10, 10, false, 200, {"v3_query_messages:60"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString id = QStringLiteral("g_route%1").arg(++n);
        seedConversation(id, 1, c.serverMax);
        if (c.storedTo > 0) seed(id, 1, c.storedTo);
        const int before = int(link.received(kAlice).size());
        open({{"id", id}, {"type", 3}}, c.target, c.fromNotification);
        QStringList got;
        const QJsonArray all = link.received(kAlice);
        for (int i = before; i < all.size(); ++i) {
            const QJsonObject m = all.at(i).toObject().value("message").toObject();
            if (m.value("conversationId").toString() != id) continue;
            const QString type = m.value("type").toString();
            if (type == "v3_sync") got << "v3_sync:" + QString::number(m.value("afterSeqId").toInteger());
            if (type == "v3_query_messages") got << "v3_query_messages:" + QString::number(m.value("maxCount").toInt());
        }
        EXPECT_EQ(got, c.requests) << c.name;
        controller->dispose();
        controller.reset();
    }
}

// Restored pending records: one the store already holds delivered is deleted, a failed one is
// shown failed without a timer, an unsent one gets its timer.
TEST_F(ChatControllerTest, RestoredPendingRecords) {
    seedConversation(kDirect, 0, 3);
    QVariantMap deliveredRow = storedMessage(kDirect, 3, kAlice);
    deliveredRow.insert("clientMessageId", "c-delivered");
    runTask(store.db().upsertMessages({storedMessage(kDirect, 1), storedMessage(kDirect, 2), deliveredRow}));
    runTask(store.db().savePendingMessage("c-delivered", kDirect, "x", 0, "{}", kAlice));
    runTask(store.db().savePendingMessage("c-failed", kDirect, "y", 0, "{}", kAlice));
    runTask(store.db().updatePendingSendStatus("c-failed", 1));
    runTask(store.db().savePendingMessage("c-sending", kDirect, "z", 0, "{}", kAlice));
    ChatController& c = open(direct());
    EXPECT_EQ(runTask(store.db().getPendingMessages(kDirect)).size(), 2);
    const QStringList got = ids();
    EXPECT_FALSE(got.contains("c-delivered"));
    const qsizetype failed = c.rows().indexOfClientId("c-failed");
    ASSERT_GE(failed, 0);
    EXPECT_EQ(c.rows().at(failed).value("time"), "发送失败");
    EXPECT_EQ(c.ackTimerCount(), 1);
    EXPECT_EQ(c.rows().at(failed).value("failedAtMaxSeqId"), 3);
}

// Bob's messages arrive in order and one read point goes out 800 ms after the last.
TEST_F(ChatControllerTest, LiveMessagesAndOneReadPoint) {
    connect();
    seedConversation(kDirect, 0, 0);
    ChatController& c = open(direct());
    const int readPoints = int(sent("update_read_point").size());
    link.post(kBob, {kDirect}, 3);
    ASSERT_TRUE(runUntil([&] { return c.rows().size() >= 3; }, 10000));
    settle();
    EXPECT_EQ(c.rows().seqAt(0), 3);
    EXPECT_EQ(c.rows().seqAt(2), 1);
    advance(900);
    ASSERT_TRUE(runUntil([&] { return int(sent("update_read_point").size()) > readPoints; }, 5000));
    processEventsFor(100);
    EXPECT_EQ(int(sent("update_read_point").size()), readPoints + 1);
    EXPECT_EQ(sent("update_read_point").last().value("seqId").toInteger(), 3);
}

// An acknowledgement replaces the pending row; a held one fails the row at 30 s (stored status 1)
// and the failed row stays above 120... here above the newest message when it failed.
TEST_F(ChatControllerTest, AckReplacesAndHeldAckFails) {
    connect();
    seedConversation(kDirect, 0, 0);
    ChatController& c = open(direct());
    auto sendText = [&](const QString& cmid) {
        c.mergeMessages({{{"id", cmid}, {"clientMessageId", cmid}, {"senderId", kAlice}, {"seqId", kPendingSeqId},
                          {"createdAt", clock.clock.nowMs()}, {"text", "hi"}, {"time", "刚刚"}}});
        c.notifyChanged();
        ws->sendChatMessage(kDirect, "hi", sendOptions(cmid));
        c.startAckTimer(cmid);
    };
    sendText("c-acked");
    ASSERT_TRUE(runUntil([&] { return c.rows().size() == 1 && !c.rows().pendingAt(0); }, 10000));
    EXPECT_EQ(c.ackTimerCount(), 0);

    link.control("/__test/messages/hold", {{"userId", kAlice}, {"count", 1}});
    sendText("c-held");
    settle();
    link.post(kBob, {kDirect}, 2);
    ASSERT_TRUE(runUntil([&] { return c.maxLoadedSeqId() == 4; }, 10000));
    advance(30000);
    const qsizetype i = c.rows().indexOfClientId("c-held");
    ASSERT_GE(i, 0);
    EXPECT_TRUE(c.rows().at(i).value("sendFailed").toBool());
    EXPECT_EQ(c.rows().at(i).value("failedAtMaxSeqId"), 4);
    const auto pending = runTask(store.db().getPendingMessages(kDirect));
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending.first().value("send_status").toInt(), 1);
    link.post(kBob, {kDirect}, 2);
    ASSERT_TRUE(runUntil([&] { return c.maxLoadedSeqId() == 6; }, 10000));
    EXPECT_EQ(c.rows().indexOfClientId("c-held"), 2);  // 6, 5, the failed row, 4 ...
}

// Bob's message carrying the client id of alice's pending row: a page leaves alice's row and its
// stored record, and her acknowledgement then replaces her own row, never bob's.
TEST_F(ChatControllerTest, ForeignClientIdTouchesOnlyItsSender) {
    connect();
    seedConversation(kDirect, 0, 0);
    ChatController& c = open(direct());
    TestEngine bob(kBob, link.login(QStringLiteral("bob"), QStringLiteral("bob-pass-2")), home.path() + "/bob");
    bob.start(server.wsBase());
    ASSERT_TRUE(runUntil([&] { return bob.catchUps() > 0; }, 30000));
    bob.send(kDirect, QStringLiteral("bob's"), QStringLiteral("c-x"));
    ASSERT_TRUE(runUntil([&] { return c.rows().size() == 1; }, 10000));
    runTask(store.db().savePendingMessage("c-x", kDirect, "mine", 0, "{}", kAlice));
    c.mergeMessages({{{"id", "c-x"}, {"clientMessageId", "c-x"}, {"senderId", kAlice}, {"seqId", kPendingSeqId},
                      {"createdAt", clock.clock.nowMs()}, {"text", "mine"}}});
    ASSERT_EQ(c.rows().size(), 2);
    const int syncs = int(sent("v3_sync").size());
    advance(6000);  // the active sync's page runs the ghost clean-up
    ASSERT_TRUE(runUntil([&] { return int(sent("v3_sync").size()) > syncs; }, 5000));
    settle();
    ASSERT_EQ(c.rows().size(), 2);
    EXPECT_TRUE(c.rows().pendingAt(0));
    EXPECT_EQ(runTask(store.db().getPendingMessages(kDirect)).size(), 1);

    ws->sendChatMessage(kDirect, "mine", sendOptions("c-x"));
    ASSERT_TRUE(runUntil([&] { return !c.rows().pendingAt(0) && !c.rows().pendingAt(1); }, 10000));
    settle();
    QStringList contents;
    for (const QVariantMap& m : c.messages()) contents << m.value("senderId").toString() + ":" + m.value("text").toString();
    EXPECT_EQ(contents, (QStringList{kAlice + ":mine", kBob + ":bob's"}));

    // Alice's failed row under bob's newer message of the same client id: her resend's
    // acknowledgement delivers her row and leaves bob's.
    c.mergeMessages({{{"id", "c-z"}, {"clientMessageId", "c-z"}, {"senderId", kAlice}, {"seqId", kPendingSeqId},
                      {"createdAt", clock.clock.nowMs()}, {"text", "again"}}});
    c.startAckTimer("c-z");  // a send that never reached the server
    advance(30000);
    bob.send(kDirect, QStringLiteral("bob's too"), QStringLiteral("c-z"));
    ASSERT_TRUE(runUntil([&] { return c.rows().size() == 4; }, 10000));
    ASSERT_EQ(c.rows().at(0).value("senderId"), kBob);
    ASSERT_TRUE(c.rows().at(1).value("sendFailed").toBool());
    ws->sendChatMessage(kDirect, "again", sendOptions("c-z"));
    // Delivered: the acknowledgement numbered alice's row (a row only sending again is still pending).
    ASSERT_TRUE(runUntil([&] {
        for (qsizetype i = 0; i < c.rows().size(); ++i)
            if (c.rows().at(i).value("senderId") == kAlice && c.rows().at(i).value("text") == "again") return !c.rows().pendingAt(i);
        return false;
    }, 10000));
    settle();
    contents.clear();
    for (const QVariantMap& m : c.messages())
        contents << m.value("senderId").toString() + ":" + m.value("text").toString() + (c.rows().pendingAt(contents.size()) ? "*" : "");
    // Alice's resend was numbered after bob's message.
    EXPECT_EQ(contents, (QStringList{kAlice + ":again", kBob + ":bob's too", kAlice + ":mine", kBob + ":bob's"}));
    bob.stop();
}

// A dropped link marks the held send at once while a send whose copy a page already brought
// stays delivered; after reconnecting the engine resends both and each is one delivered row.
TEST_F(ChatControllerTest, DroppedLinkMarksOnlyPendingRows) {
    connect();
    seedConversation(kDirect, 0, 0);
    ChatController& c = open(direct());
    auto sendText = [&](const QString& cmid) {
        c.mergeMessages({{{"id", cmid}, {"clientMessageId", cmid}, {"senderId", kAlice}, {"seqId", kPendingSeqId},
                          {"createdAt", clock.clock.nowMs()}, {"content", cmid}}});
        c.notifyChanged();
        ws->sendChatMessage(kDirect, cmid, sendOptions(cmid));
        c.startAckTimer(cmid);
    };
    auto failed = [&](const char* cmid) { return c.rows().at(c.rows().indexOfClientId(cmid)).value("sendFailed").toBool(); };
    link.control("/__test/messages/hold", {{"userId", kAlice}, {"count", 2}});
    sendText("c-paged");
    settle();
    advance(6000);  // the active sync brings the stored copy
    ASSERT_TRUE(runUntil([&] { return !c.rows().pendingAt(c.rows().indexOfClientId("c-paged")); }, 10000));
    sendText("c-dropped");
    ASSERT_TRUE(runUntil([&] { return link.messageRows()[kDirect].size() == 2; }, 10000));
    link.control("/__test/link/drop", {{"userId", kAlice}});
    ASSERT_TRUE(runUntil([&] { return failed("c-dropped"); }, 10000));
    EXPECT_FALSE(failed("c-paged"));

    for (int i = 0; i < 4 && !ws->isAuthenticated(); ++i) {
        advance(1000);
        runUntil([&] { return ws->isAuthenticated(); }, 1000);
    }
    ASSERT_TRUE(ws->isAuthenticated());
    ASSERT_TRUE(runUntil([&] { return !c.rows().pendingAt(c.rows().indexOfClientId("c-dropped")); }, 10000));
    settle();
    EXPECT_FALSE(failed("c-dropped"));
    EXPECT_EQ(c.rows().size(), 2);
    EXPECT_EQ(link.messageRows()[kDirect].size(), 2u);
    EXPECT_TRUE(runUntil([&] { return runTask(store.db().getPendingMessages(kDirect)).isEmpty(); }, 5000));
}

// A send held by the server survives the engine process's SIGKILL: the next opening on the
// same store shows it pending with its timer, the engine resends it on connecting and the
// acknowledgement delivers it, one row here, on the server and at bob's.
TEST_F(ChatControllerTest, HeldSendSurvivesAKilledEngine) {
    const QString folder = home.path() + "/child";
    link.control("/__test/messages/hold", {{"userId", kAlice}, {"count", 1}});
    EnginePeerProcess child(kAlice, token, server.wsBase(), folder);
    child.start();
    ASSERT_TRUE(child.waitFor([&] { return child.count("catchUpStarted") > 0; }));
    link.post(kBob, {kDirect}, 1);  // a stored message: the opening reads the store, not the newest page
    // The official channel's posts reach the child too: count only the direct conversation's rows.
    ASSERT_TRUE(child.waitFor([&] {
        return child.query(QStringLiteral("SELECT 1 FROM messages WHERE conversation_id = '%1'").arg(kDirect)).size() == 1;
    }));
    child.send(kDirect, QStringLiteral("survives"), QStringLiteral("c-kill"));
    ASSERT_TRUE(runUntil([&] { return link.messageRows()[kDirect].size() == 2; }, 10000));
    ASSERT_TRUE(child.waitFor([&] { return child.query("SELECT 1 FROM pending_messages").size() == 1; }));
    child.kill();

    ws.reset();
    restarted = std::make_unique<TestStore>(folder + "/store");
    runTask(restarted->db().openForUser(kAlice));
    ws = std::make_unique<WsService>(engineEnvironment(restarted->db()));
    ws->beginSession(WsSession{kAlice, token});
    ChatController& c = open(direct());
    ASSERT_EQ(c.rows().size(), 2);
    EXPECT_TRUE(c.rows().pendingAt(0));
    EXPECT_EQ(c.rows().at(0).value("clientMessageId"), "c-kill");
    EXPECT_EQ(c.ackTimerCount(), 1);

    // Syncs go unanswered: only the engine's resend can deliver it.
    link.control("/__test/link/stall", {{"ignore", QJsonArray{"v3_sync"}}});
    connect();
    ASSERT_TRUE(runUntil([&] { return !c.rows().pendingAt(0); }, 10000));
    settle();
    EXPECT_EQ(ids(), (QStringList{kDirect + "-2", kDirect + "-1"}));
    EXPECT_TRUE(runUntil([&] { return c.ackTimerCount() == 0; }, 5000));
    EXPECT_TRUE(log.contains("[GHOST] ACK type=message_sent_ack, clientMsgId=c-kill"));
    EXPECT_TRUE(runUntil([&] { return runTask(restarted->db().getPendingMessages(kDirect)).isEmpty(); }, 5000));
    EXPECT_EQ(link.messageRows()[kDirect], (std::vector<qint64>{1, 2}));
    TestEngine bob(kBob, link.login(QStringLiteral("bob"), QStringLiteral("bob-pass-2")), home.path() + "/bob");
    bob.start(server.wsBase());
    ASSERT_TRUE(runUntil([&] {
        return bob.query(QStringLiteral("SELECT 1 FROM messages WHERE conversation_id = '%1'").arg(kDirect)).size() == 2;
    }, 30000));
    processEventsFor(200);
    EXPECT_EQ(bob.query("SELECT 1 FROM messages WHERE client_message_id = 'c-kill'").size(), 1);
    bob.stop();
}

// A refusal between non-friends and pushed errors: the friendly text, the row named by its client
// id, the first and then the next pending row without one, no toast for rate_limited, nothing for
// an id no row carries.
TEST_F(ChatControllerTest, RefusalsAndErrors) {
    connect();
    seedConversation(kCarolDirect, 0, 0);
    ChatController& c = open({{"id", kCarolDirect}, {"type", 0}, {"peerId", "10003"}});
    EXPECT_FALSE(c.isFriend());
    toasts.clear();  // the server refuses the presence query of a stranger with an error
    for (const char* cmid : {"e-1", "e-2", "e-3"})
        c.mergeMessages({{{"id", cmid}, {"clientMessageId", cmid}, {"senderId", kAlice}, {"seqId", kPendingSeqId}, {"createdAt", 1}}});
    ws->sendChatMessage(kCarolDirect, "hi", sendOptions("e-1"));
    ASSERT_TRUE(runUntil([&] { return c.rows().at(c.rows().indexOfClientId("e-1")).value("sendFailed").toBool(); }, 10000));
    ASSERT_EQ(toasts.size(), 1);
    EXPECT_EQ(toasts.last(), "对方不是你的好友，请先添加对方为好友后再尝试");
    EXPECT_TRUE(c.rows().at(c.rows().indexOfClientId("e-1")).value("sendFailed").toBool());

    link.push(kAlice, {{"type", "error"}, {"message", "boom"}, {"clientMessageId", "elsewhere"}});
    settle();
    EXPECT_FALSE(c.rows().at(c.rows().indexOfClientId("e-2")).value("sendFailed").toBool());
    link.push(kAlice, {{"type", "error"}, {"message", "rate_limited"}});
    settle();
    EXPECT_TRUE(c.rows().at(c.rows().indexOfClientId("e-2")).value("sendFailed").toBool());
    EXPECT_FALSE(c.rows().at(c.rows().indexOfClientId("e-3")).value("sendFailed").toBool());
    EXPECT_EQ(toasts.size(), 2);  // the refusal and "boom"; rate_limited shows nothing
    link.push(kAlice, {{"type", "error"}, {"message", "later"}});
    settle();
    EXPECT_TRUE(c.rows().at(c.rows().indexOfClientId("e-3")).value("sendFailed").toBool());
}

// Bob's recall and deletion for everyone, and a deletion from alice's other device, which names
// only the message: each leaves this page.
TEST_F(ChatControllerTest, DeletionsAndRecall) {
    connect();
    seedConversation(kDirect, 0, 0);
    link.post(kBob, {kDirect}, 3);
    ASSERT_TRUE(runUntil([&] { return store.query("SELECT 1 FROM messages WHERE conversation_id = ?", {kDirect}).size() == 3; }, 10000));
    ChatController& c = open(direct());
    ASSERT_EQ(ids(), (QStringList{kDirect + "-3", kDirect + "-2", kDirect + "-1"}));
    c.replyTarget = c.rows().at(0);
    TestEngine bob(kBob, link.login(QStringLiteral("bob"), QStringLiteral("bob-pass-2")), home.path() + "/bob");
    TestEngine second(kAlice, link.login(QStringLiteral("alice"), QStringLiteral("alice-pass-1")), home.path() + "/alice2");
    for (TestEngine* e : {&bob, &second}) {
        e->start(server.wsBase());
        ASSERT_TRUE(runUntil([&] { return e->catchUps() > 0; }, 30000));
    }
    auto frame = [](const QJsonObject& o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); };
    bob.ws().send(frame({{"type", "message_recall"}, {"messageId", kDirect + "-3"}}));
    ASSERT_TRUE(runUntil([&] { return c.rows().at(0).value("isRecalled").toBool(); }, 10000));
    EXPECT_FALSE(c.replyTarget.has_value());
    bob.ws().send(frame({{"type", "message_delete"}, {"messageId", kDirect + "-1"}, {"forAll", true}}));
    ASSERT_TRUE(runUntil([&] { return c.rows().size() == 2; }, 10000));
    second.ws().send(frame({{"type", "message_delete"}, {"messageId", kDirect + "-2"}, {"forAll", false}}));
    ASSERT_TRUE(runUntil([&] { return c.rows().size() == 1; }, 10000));
    EXPECT_EQ(ids(), QStringList{kDirect + "-3"});
    bob.stop();
    second.stop();
}

// Events the engine buffered before the page opened are replayed over the stored page: each
// message is one row.
TEST_F(ChatControllerTest, BufferedEventsMergeOnce) {
    connect();
    seedConversation(kDirect, 0, 0);
    link.post(kBob, {kDirect}, 2);
    ASSERT_TRUE(runUntil([&] { return store.query("SELECT 1 FROM messages WHERE conversation_id = ?", {kDirect}).size() == 2; }, 10000));
    ASSERT_EQ(ws->bufferedEventsFor(kDirect).size(), 2);
    open(direct());
    EXPECT_TRUE(log.contains(QStringLiteral("[chat-init] replaying 2 recent chat events for ") + kDirect));
    EXPECT_EQ(ids(), (QStringList{kDirect + "-2", kDirect + "-1"}));
}

// Events buffered before the page opened that carry messages the user has since cleared are not
// replayed: the page never shows them, not even before its first load.
TEST_F(ChatControllerTest, BufferedEventsOfAClearedHistoryStayOut) {
    connect();
    seedConversation(kDirect, 0, 0);
    link.post(kBob, {kDirect}, 2);
    ASSERT_TRUE(runUntil([&] { return store.query("SELECT 1 FROM messages WHERE conversation_id = ?", {kDirect}).size() == 2; }, 10000));
    ASSERT_EQ(ws->bufferedEventsFor(kDirect).size(), 2);
    ASSERT_EQ(runTask(store.db().clearHistory(kDirect)), 2);
    controller = std::make_unique<ChatController>(direct(), std::nullopt, false,
                                                  ChatServices{ws.get(), &store.db(), &friends, nullptr, nullptr});
    qsizetype mostShown = 0;
    QObject::connect(controller.get(), &ChatController::changed, [&] { mostShown = std::max(mostShown, controller->rows().size()); });
    runTask(controller->start(&scroll));
    settle();
    EXPECT_EQ(mostShown, 0);
    EXPECT_TRUE(controller->rows().isEmpty());
}

// Older pages: a full store page asks nothing; a short one asks the server once before the same
// number; the server's short page ends hasMoreBefore.
TEST_F(ChatControllerTest, OlderPages) {
    seedConversation(kDirect, 0, 72);
    seed(kDirect, 1, 72);
    connect();
    ChatController& c = open(direct());
    ASSERT_EQ(c.rows().size(), 30);
    const int before = int(sent("v3_query_messages").size());
    scroll.moveTo(900, 1000);
    ASSERT_TRUE(runUntil([&] { return c.rows().size() == 60 && !c.loadingMore(); }, 5000));
    settle();
    EXPECT_EQ(int(sent("v3_query_messages").size()), before);
    scroll.moveTo(900, 1000);
    ASSERT_TRUE(runUntil([&] { return int(sent("v3_query_messages").size()) > before; }, 5000));
    EXPECT_EQ(c.rows().size(), 72);
    const QJsonObject asked = sent("v3_query_messages").last();
    EXPECT_EQ(asked.value("maxCount").toInt(), 30);
    EXPECT_EQ(asked.value("beforeSeqId").toInteger(), 13);
    ASSERT_TRUE(runUntil([&] { return !c.loadingMore(); }, 10000));
    EXPECT_FALSE(c.hasMoreBefore());
}

// A store with a hole (alice holds 1..100 and 201, missed 101..200): the opening and every older
// page keep the list without a hole, pages of the missed range come from the server, and scrolling
// back shows every message in order down to the first. Taking the store's rows below the hole
// showed 171 followed by 100, and the messages between never came.
TEST_F(ChatControllerTest, OlderPagesFillAStoredHoleFromTheServer) {
    connect();
    link.control("/__test/messages/skip_live", {{"userId", kAlice}, {"count", 201}});
    link.post(kBob, {kDirect}, 201);
    seedConversation(kDirect, 0, 201);
    QVariantList held;
    const QUrl rowsUrl = server.url(QStringLiteral("/__test/messages/rows?conversationId=") + kDirect);
    const QJsonArray rows = httpGet(rowsUrl).json().value("data").toArray();
    ASSERT_EQ(rows.size(), 201);
    for (const QJsonValue& v : rows) {
        QVariantMap row = v.toObject().toVariantMap();
        const qint64 seq = row.value("seqId").toLongLong();
        if (seq > 100 && seq < 201) continue;
        row.insert("createdAt", qint64(1767225000000) + seq);
        held << row;
    }
    runTask(store.db().upsertMessages(held));
    ChatController& c = open(direct());
    // Every row of the list lies right below the one above it.
    auto contiguous = [&] {
        for (qsizetype i = 0; i + 1 < c.rows().size(); ++i)
            if (c.rows().seqAt(i) - c.rows().seqAt(i + 1) != 1) return false;
        return true;
    };
    ASSERT_TRUE(runUntil([&] { return c.pendingHistoryConvId() == std::nullopt && !c.loadingMore(); }, 10000));
    settle();
    EXPECT_TRUE(contiguous()) << "opening: " << c.rows().seqAt(c.rows().size() - 1);
    for (int page = 0; page < 20 && c.hasMoreBefore() && c.rows().seqAt(c.rows().size() - 1) > 1; ++page) {
        scroll.moveTo(900, 1000);
        ASSERT_TRUE(runUntil([&] { return !c.loadingMore(); }, 10000)) << page;
        settle();
        EXPECT_TRUE(contiguous()) << "page " << page << " oldest " << c.rows().seqAt(c.rows().size() - 1);
    }
    ASSERT_EQ(c.rows().size(), 201);
    EXPECT_EQ(c.rows().seqAt(0), 201);
    EXPECT_TRUE(contiguous());
}

// Offline the store's rows are all there is: a hole in them neither shortens the opening's page
// nor stops paging back.
TEST_F(ChatControllerTest, OfflinePagesTakeTheStoreAcrossAHole) {
    seedConversation(kDirect, 0, 201);
    seed(kDirect, 1, 100);
    seed(kDirect, 201, 201);
    ChatController& c = open(direct());
    ASSERT_EQ(c.rows().size(), 30);
    EXPECT_EQ(c.rows().seqAt(1), 100);
    scroll.moveTo(900, 1000);
    ASSERT_TRUE(runUntil([&] { return c.rows().size() == 60 && !c.loadingMore(); }, 5000));
    EXPECT_EQ(c.rows().seqAt(59), 42);
}

// Opened on the server's newest page (nothing stored), older pages come from the server alone.
TEST_F(ChatControllerTest, RecentHistoryPagesAskOnlyTheServer) {
    connect();
    link.control("/__test/messages/skip_live", {{"userId", kAlice}, {"count", 150}});
    link.post(kBob, {kDirect}, 150);
    seedConversation(kDirect, 0, 150);
    ChatController& c = open(direct());
    ASSERT_TRUE(runUntil([&] { return c.rows().size() == 100; }, 10000));
    settle();
    EXPECT_EQ(c.rows().seqAt(99), 51);
    scroll.moveTo(900, 1000);
    ASSERT_TRUE(runUntil([&] { return c.rows().size() == 130 && !c.loadingMore(); }, 10000));
    EXPECT_TRUE(log.contains(QStringLiteral("[ChatController] _loadMoreFromDb skip DB for recent_history path, beforeSeqId=51")));
    const QJsonObject asked = sent("v3_query_messages").last();
    EXPECT_EQ(asked.value("beforeSeqId").toInteger(), 51);
    EXPECT_EQ(asked.value("maxCount").toInt(), 30);
}

// The read point at opening stays the divider's anchor while the list only lays itself out at the
// newest end; scrolling away and back to it clears the anchor.
TEST_F(ChatControllerTest, UnreadAnchorWaitsForAScroll) {
    seedConversation(kDirect, 0, 40);
    seed(kDirect, 1, 40);
    runTask(store.db().updateConversation(kDirect, {{"unread_count", 10}, {"read_seq_id", 30}}));
    ChatController& c = open(direct());
    ASSERT_EQ(c.unreadAnchorSeqId(), std::optional<qint64>(30));
    scroll.moveTo(0, 1000);
    scroll.moveTo(0, 1400);
    EXPECT_EQ(c.unreadAnchorSeqId(), std::optional<qint64>(30));
    scroll.moveTo(600, 1400);
    EXPECT_EQ(c.unreadAnchorSeqId(), std::optional<qint64>(30));
    scroll.moveTo(100, 1400);
    EXPECT_FALSE(c.unreadAnchorSeqId().has_value());
}

// 250 rows written behind the engine arrive 100, 100 and 50 in three ticks.
TEST_F(ChatControllerTest, CatchUpInSteps) {
    seedConversation(kDirect, 0, 1);
    seed(kDirect, 1, 1);
    ChatController& c = open(direct());
    seed(kDirect, 2, 251);
    for (qsizetype expected : {101, 201, 251}) {
        advance(800);
        EXPECT_TRUE(runUntil([&] { return c.rows().size() == expected; }, 5000)) << expected;
        processEventsFor(20);
        EXPECT_EQ(c.rows().size(), expected);
    }
    EXPECT_EQ(store.query("SELECT server_max_seq_id FROM conversations WHERE id = ?", {kDirect}).first().value("server_max_seq_id"), 251);
}

// The active sync sends at 0 and 6 s, skipping 2 and 4 s, while nothing new arrives.
TEST_F(ChatControllerTest, ActiveSyncRepeatsAfterFiveSeconds) {
    connect();
    seedConversation(kDirect, 0, 0);
    open(direct());
    QList<int> sends;
    int last = int(sent("v3_sync").size());
    for (int i = 0; i < 4; ++i) {
        advance(2000);
        processEventsFor(50);
        const int now = int(sent("v3_sync").size());
        sends << now - last;
        last = now;
    }
    EXPECT_EQ(sends, (QList<int>{1, 0, 0, 1}));
}

// After a clearing the open chat asks the server only for what lies above the cleared mark (an
// emptied list is no measure of it), so the cleared messages come back neither into the list nor
// into the store; the next message shows.
TEST_F(ChatControllerTest, ClearedHistoryStaysOutOfTheOpenChat) {
    connect();
    seedConversation(kDirect, 0, 0);
    link.post(kBob, {kDirect}, 3);
    ASSERT_TRUE(runUntil([&] { return store.query("SELECT 1 FROM messages WHERE conversation_id = ?", {kDirect}).size() == 3; }, 10000));
    ChatController& c = open(direct());
    ASSERT_TRUE(runUntil([&] { return c.rows().size() == 3; }, 10000));
    const qint64 mark = runTask(store.db().clearHistory(kDirect));
    ASSERT_EQ(mark, 3);
    c.resetAfterHistoryCleared(mark);
    const int before = int(sent("v3_sync").size());
    for (int i = 0; i < 3; ++i) {
        advance(2000);
        processEventsFor(50);
    }
    ASSERT_GT(int(sent("v3_sync").size()), before);
    for (qsizetype i = before; i < sent("v3_sync").size(); ++i) EXPECT_EQ(sent("v3_sync").at(i).value("afterSeqId").toInteger(), 3);
    settle();
    EXPECT_TRUE(c.rows().isEmpty());
    EXPECT_TRUE(store.query("SELECT 1 FROM messages WHERE conversation_id = ?", {kDirect}).isEmpty());
    link.post(kBob, {kDirect}, 1);
    ASSERT_TRUE(runUntil([&] { return c.rows().size() == 1; }, 10000));
    EXPECT_EQ(c.rows().seqAt(0), 4);
}

// Members set the roles and the names of stored rows; the server's settings set
// isSendingBlocked; typing signals 2 s apart keep the flag until 3 s after the second.
TEST_F(ChatControllerTest, GroupStateAndTyping) {
    seedConversation(kGroup, 1, 2);
    seed(kGroup, 1, 2);  // stored without the sender's name
    connect();
    ChatController& c = open({{"id", kGroup}, {"type", 1}});
    ASSERT_TRUE(runUntil([&] { return c.iAmOwner(); }, 10000));
    EXPECT_TRUE(c.iAmAdmin());
    EXPECT_TRUE(runUntil([&] { return c.rows().at(0).value("senderName").toString() == QStringLiteral("Bob 鲍勃"); }, 10000));
    EXPECT_EQ(c.rows().at(1).value("senderName").toString(), QStringLiteral("Bob 鲍勃"));
    link.control("/__test/groups/settings", {{"conversationId", kGroup}, {"muteAll", true}});
    ASSERT_TRUE(runUntil([&] { return c.muteAll(); }, 10000));
    EXPECT_FALSE(c.isSendingBlocked());  // the owner still speaks under mute-all
    link.control("/__test/groups/settings", {{"conversationId", kGroup}, {"mutedMembers", QJsonArray{kAlice}}});
    ASSERT_TRUE(runUntil([&] { return c.isSendingBlocked(); }, 10000));
    EXPECT_TRUE(c.iAmMuted());

    auto typing = [&] { link.push(kAlice, {{"type", "typing_status"}, {"data", QJsonObject{{"conversationId", kGroup}, {"userId", kBob}}}}); };
    typing();
    ASSERT_TRUE(runUntil([&] { return c.peerTypingNotifier().value(); }, 5000));
    advance(2000);
    typing();
    settle();
    advance(2500);
    EXPECT_TRUE(c.peerTypingNotifier().value());
    advance(600);
    EXPECT_FALSE(c.peerTypingNotifier().value());
}

// The server refuses a muted member and, under mute-all, a plain member: the row fails and the
// refusal is shown as the server words it. A plain member's controller blocks sending too.
TEST_F(ChatControllerTest, GroupRefusalsToastTheReason) {
    connect();
    const QString group = link.groups(kBob, {kBob, kAlice}, 1, "plain").first();
    seedConversation(group, 1, 0);
    ChatController& c = open({{"id", group}, {"type", 1}});
    ASSERT_TRUE(runUntil([&] { return c.members().size() == 2; }, 10000));
    struct Case {
        QJsonObject settings;
        QString toast;
    };
    const QList<Case> cases = {
        {{{"muteAll", true}}, QStringLiteral("全员禁言中，仅管理员可发言")},
        {{{"muteAll", false}, {"mutedMembers", QJsonArray{kAlice}}}, QStringLiteral("您已被禁言")},
    };
    int n = 0;
    for (const Case& k : cases) {
        QJsonObject body = k.settings;
        body.insert("conversationId", group);
        link.control("/__test/groups/settings", body);
        ASSERT_TRUE(runUntil([&] { return c.isSendingBlocked(); }, 10000)) << n;
        const QString cmid = QStringLiteral("g-%1").arg(++n);
        c.mergeMessages({{{"id", cmid}, {"clientMessageId", cmid}, {"senderId", kAlice}, {"seqId", kPendingSeqId}, {"createdAt", 1}}});
        ws->sendChatMessage(group, "hi", sendOptions(cmid));
        ASSERT_TRUE(runUntil([&] { return c.rows().at(c.rows().indexOfClientId(cmid)).value("sendFailed").toBool(); }, 10000)) << n;
        ASSERT_FALSE(toasts.isEmpty());
        EXPECT_EQ(toasts.last(), k.toast);
    }
    EXPECT_TRUE(link.messageRows()[group].empty());
}

// Bob's rising read point of the group reaches alice's open group as the members' read map.
TEST_F(ChatControllerTest, GroupReadMapFollowsTheServer) {
    connect();
    seedConversation(kGroup, 1, 0);
    ChatController& c = open({{"id", kGroup}, {"type", 1}});
    link.post(kAlice, {kGroup}, 2);
    ASSERT_TRUE(runUntil([&] { return c.rows().size() == 2; }, 10000));
    TestEngine bob(kBob, link.login(QStringLiteral("bob"), QStringLiteral("bob-pass-2")), home.path() + "/bob");
    bob.start(server.wsBase());
    ASSERT_TRUE(runUntil([&] { return bob.catchUps() > 0; }, 30000));
    bob.ws().scheduleReadPoint(kGroup, 2);
    bob.ws().flushReadPoints();
    ASSERT_TRUE(runUntil([&] { return c.groupReadMap().value(kBob) == 2; }, 10000));
    EXPECT_EQ(c.groupReadMap().value(kAlice), 0);
}

// Friend check: a local friend asks nothing; the server's false and a failure (counted a friend).
TEST_F(ChatControllerTest, FriendCheck) {
    runTask(store.db().upsertFriends({QVariantMap{{"userId", kBob}, {"nickname", "Bob"}}}));
    ChatController& c = open(direct());
    EXPECT_TRUE(c.isFriend());
    EXPECT_TRUE(log.contains("[FriendCheck] RESULT: isFriend=true (local cache hit)"));
    controller->dispose();
    controller.reset();
    open({{"id", kCarolDirect}, {"type", 0}, {"peerId", "10003"}});
    EXPECT_FALSE(controller->isFriend());
    controller->dispose();
    controller.reset();
    server.addFault({{"path", "/api/friend/check/"}, {"status", 500}});
    open({{"id", kCarolDirect}, {"type", 0}, {"peerId", "10003"}});
    EXPECT_TRUE(controller->isFriend());
    EXPECT_TRUE(log.contains("[FriendCheck] API call failed, defaulting isFriend=true (server validates)"));
}

// Disposal clears the active conversation and leaves no timer; closing while the friend check
// waits for the server changes nothing after it.
TEST_F(ChatControllerTest, Disposal) {
    const int timersBefore = clock.clock.activeTimerCount();
    server.addFault({{"path", "/api/friend/check/"}, {"delayMs", 600}});
    controller = std::make_unique<ChatController>(QVariantMap{{"id", kCarolDirect}, {"type", 0}, {"peerId", "10003"}}, std::nullopt, false,
                                                  ChatServices{ws.get(), &store.db(), &friends, nullptr, nullptr});
    fireAndForget(controller->start(&scroll), "test start");
    processEventsFor(200);
    EXPECT_EQ(ws->activeConversationId(), kCarolDirect);
    EXPECT_TRUE(controller->isLoading());
    controller->dispose();
    EXPECT_EQ(ws->activeConversationId(), std::nullopt);
    processEventsFor(900);
    EXPECT_EQ(clock.clock.activeTimerCount(), timersBefore);
    EXPECT_TRUE(controller->isLoading());
    EXPECT_FALSE(log.contains("[FriendCheck] RESULT"));
}

}  // namespace
}  // namespace vontu::test

// The chat's message list over alice's real chat controller, engine and store against the test
// server, offscreen, every timer on the manual clock: the rows it shows, paging older messages in
// without moving the view, scrolling to a row whose height was never measured, the pinned jump,
// the floating controls, the unread jump and the menu's actions.
#include "chat/views/chat_message_list.h"

#include "accounts/secure_storage.h"
#include "chat/chat_controller.h"
#include "chat/message_list_rules.h"
#include "chat/chat_text_input.h"
#include "chat/views/chat_message_row.h"
#include "chat/views/pinned_messages_bar.h"
#include "contacts/friend_api.h"
#include "message_views/code_highlight.h"
#include "message_views/message_bubble.h"
#include "messaging/link_test_support.h"
#include "messaging/ws_service.h"
#include "net/api_client.h"
#include "platform/connectivity.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"
#include "shell/scale_service.h"
#include "support/dev_server_fixture.h"
#include "support/engine_environment.h"
#include "support/engine_idle.h"
#include "support/manual_clock.h"
#include "support/run_task.h"
#include "support/temp_home.h"
#include "support/seed_ids.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace vontu::test {
namespace {

using test::kAlice;
using test::kBob;
using test::kDirect;
// 2026-01-01T00:00:00Z, the manual clock's start.
constexpr qint64 kStartMs = 1767225600000;

QString idOf(qint64 seq) { return QStringLiteral("%1-%2").arg(kDirect).arg(seq); }

class ChatMessageListTest : public ::testing::Test {
protected:
    void SetUp() override {
        SecretStore::setInstance(std::make_unique<MemorySecretStore>());
        SecureStorage::instance().resetForTests();
        Connectivity::instance().ignoreSystemForTests();
        token = link.login(QStringLiteral("alice"), QStringLiteral("alice-pass-1"));
        ASSERT_FALSE(token.isEmpty());
        ApiClient::instance().setBaseUrl(server.httpBase());
        ApiClient::instance().setToken(token);
        runTask(Preferences::instance().setString(QStringLiteral("userId"), kAlice));
        runTask(store.db().openForUser(kAlice));
        ws = std::make_unique<WsService>(engineEnvironment(store.db()));
        ws->beginSession(WsSession{kAlice, token});
    }
    void TearDown() override {
        delete window;
        if (controller) controller->dispose();
        waitForEngineIdle(*ws);
        processEventsFor(30);
        controller.reset();
        ws.reset();
        store.close();
        SecretStore::setInstance(nullptr);
    }
    void settle() {
        waitForEngineIdle(*ws);
        processEventsFor(30);
        waitForEngineIdle(*ws);
    }
    // Messages 1..count of bob's direct chat in alice's store, a minute apart, the newest an hour
    // before the clock's start; the texts grow so the rows differ in height.
    void seed(int count, const std::function<QString(qint64)>& content = {}) {
        runTask(store.db().upsertConversations({QVariantMap{{"id", kDirect}, {"type", 0}, {"serverMaxSeqId", count}}}));
        QVariantList rows;
        for (qint64 s = 1; s <= count; ++s)
            rows << QVariantMap{{"id", idOf(s)}, {"conversationId", kDirect}, {"senderId", s % 3 == 0 ? kAlice : kBob},
                                {"content", content ? content(s) : QStringLiteral("m%1 ").arg(s) + QString(int(s % 7) * 25, QLatin1Char('x'))},
                                {"contentType", 0}, {"seqId", s}, {"createdAt", kStartMs - 3600000 - (count - s) * 60000}};
        runTask(store.db().upsertMessages(rows));
    }
    // Opens the list over a started controller in a 400 x 600 window, the link connected.
    void open() {
        ws->setBaseUrl(server.wsBase());
        ASSERT_TRUE(runUntil([this] { return ws->isAuthenticated(); }, 10000));
        settle();
        controller = std::make_unique<ChatController>(QVariantMap{{"id", kDirect}, {"type", 0}, {"peerId", kBob}}, std::nullopt,
                                                      false, ChatServices{ws.get(), &store.db(), &friends, nullptr, nullptr});
        callbacks.controller = controller.get();
        callbacks.conversation = &conversation;
        callbacks.isSelectionMode = [this] { return selectionMode; };
        callbacks.selectedIds = &selection;
        callbacks.focusNode = &input;
        callbacks.onEnterSelection = [this](const QString& id) { entered << id; };
        callbacks.onToggleSelect = [this](const QString& id) { toggled << id; };
        callbacks.onOpenAtSeq = [this](qint64 seq) { openedAt << seq; };
        window = new QWidget;
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        parts = createMessageList(*controller, callbacks, window);
        layout->addWidget(parts.widget);
        window->resize(400, 600);
        window->show();
        list = static_cast<ChatMessageList*>(parts.widget);
        runTask(controller->start(parts.scroll));
        settle();
    }
    ChatMessageRow* rowOf(qint64 seq) const {
        return static_cast<ChatMessageRow*>(list->view()->rowWidget(QStringLiteral("msg_") + idOf(seq)));
    }
    int viewportMid() const { return list->view()->viewport()->height() / 2; }
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            clock.clock.advance(16);
            QApplication::processEvents();
        }
    }

    ScopedManualClock clock;
    TempHome home;
    DevServerFixture server;
    LinkServer link{server};
    TestStore store;
    std::unique_ptr<WsService> ws;
    FriendApi friends{nullptr, &store.db()};
    std::unique_ptr<ChatController> controller;
    QVariantMap conversation{{"id", kDirect}, {"type", 0}};
    ChatMessageCallbacks callbacks;
    bool selectionMode = false;
    MessageSelection selection;
    ChatTextInput input;
    QStringList entered, toggled;
    QList<qint64> openedAt;
    QWidget* window = nullptr;
    ChatMessageListParts parts;
    ChatMessageList* list = nullptr;
    QString token;
};

// The opened conversation shows its newest message at the bottom, named by what it shows, with
// the day label of the oldest loaded row; an empty conversation shows the empty state.
TEST_F(ChatMessageListTest, ShowsRowsOrTheEmptyState) {
    seed(50);
    open();
    ASSERT_EQ(list->state(), "list");
    ChatMessageRow* newest = rowOf(50);
    ASSERT_NE(newest, nullptr);
    EXPECT_TRUE(newest->isVisible());
    EXPECT_EQ(newest->geometry().bottom() + 1, list->view()->viewport()->height());
    EXPECT_TRUE(newest->accessibleName().contains("m50")) << newest->accessibleName().toStdString();
    EXPECT_TRUE(newest->accessibleName().contains("昨天") || newest->dayLabel().isEmpty());
    // Every built row with a label reads one of the day labels.
    for (const QString& key : list->view()->builtKeys()) {
        auto* row = qobject_cast<ChatMessageRow*>(list->view()->rowWidget(key));
        if (row && !row->dayLabel().isEmpty()) {
            EXPECT_EQ(row->dayLabel(), "昨天");
        }
    }
}

// The code of the rows the list takes in is highlighted on the highlighter's thread, rows not yet
// made (beyond the view) too: when they scroll into view their cards find their colours.
TEST_F(ChatMessageListTest, CodeOfItsRowsIsHighlightedAhead) {
    CodeHighlighter::instance().clearCache();
    const auto code = [](qint64 s) { return QStringLiteral("row_%1 = compute(%1)  # step").arg(s); };
    seed(50, [&](qint64 s) { return QStringLiteral("```python\n") + code(s) + QStringLiteral("\n```"); });
    open();
    ASSERT_EQ(list->state(), "list");
    const ChatRows& rows = controller->rows();
    ASSERT_GT(rows.size(), 20);
    const qint64 oldest = rows.seqAt(rows.size() - 1);
    EXPECT_EQ(rowOf(oldest), nullptr);
    ASSERT_TRUE(runUntil([&] { return CodeHighlighter::instance().cached(QStringLiteral("python"), code(oldest)) != nullptr; }));
    EXPECT_FALSE(CodeHighlighter::instance().cached(QStringLiteral("python"), code(oldest))->empty());
}

// The rows follow the scale: after the window was narrowed (every factor halved) and widened
// again, the rows made at the small sizes are made anew at the full ones. A code card's header
// kept the small size, and the card the small height.
TEST_F(ChatMessageListTest, RowsFollowTheScale) {
    seed(12, [](qint64 s) { return QStringLiteral("```python\nx_%1 = %1\n```").arg(s); });
    open();
    ASSERT_EQ(list->state(), "list");
    ScaleService& scale = ScaleService::instance();
    const QSizeF design = scale.designSize();
    const auto newestHeight = [&] {
        frames(2);
        ChatMessageRow* row = rowOf(12);
        return row ? row->height() : -1;
    };
    const int full = newestHeight();
    ASSERT_GT(full, 0);
    scale.setWindowSize(design / 2);
    const int small = newestHeight();
    EXPECT_LT(small, full * 0.8) << small << " " << full;
    scale.setWindowSize(design);
    EXPECT_NEAR(newestHeight(), full, 1);
    scale.resetForTests();
}

TEST_F(ChatMessageListTest, EmptyConversation) {
    runTask(store.db().upsertConversations({QVariantMap{{"id", kDirect}, {"type", 0}, {"serverMaxSeqId", 0}}}));
    open();
    EXPECT_EQ(list->state(), "empty");
}

// Scrolling to the oldest end pages older messages in from the store; the rows on screen stay
// where they were (0 px).
TEST_F(ChatMessageListTest, OlderPagesMoveNothing) {
    seed(400);
    open();
    const int loaded = int(controller->rows().size());
    ASSERT_LT(loaded, 400);
    MessageListView* view = list->view();
    view->jumpTo(view->maxExtent());
    settle();
    for (int round = 0; round < 5 && int(controller->rows().size()) == loaded; ++round) {
        frames(2);
        settle();
    }
    ASSERT_GT(int(controller->rows().size()), loaded);
    // Take a row in view now, then let the next page come.
    view->jumpTo(view->maxExtent() - 200);
    settle();
    ASSERT_TRUE(runUntil([this] { return !controller->loadingMore(); }, 5000));
    // A message row on screen (the footer above the oldest row is meant to move up).
    QString key;
    for (const QString& k : view->builtKeys()) {
        QWidget* w = view->rowWidget(k);
        if (k.startsWith("msg_") && w->geometry().intersects(view->viewport()->rect())) key = k;
    }
    ASSERT_FALSE(key.isEmpty());
    QWidget* row = view->rowWidget(key);
    const int top = row->geometry().top();
    const qint64 offset = view->offset();
    const int before = int(controller->rows().size());
    controller->maybeLoadMore();
    ASSERT_TRUE(runUntil([&] { return int(controller->rows().size()) > before && !controller->loadingMore(); }, 5000));
    settle();
    EXPECT_EQ(view->offset(), offset);
    ASSERT_EQ(view->rowWidget(key), row);
    EXPECT_EQ(row->geometry().top(), top);
}

// A row never built nor measured is scrolled to over a few frames and ends centred.
TEST_F(ChatMessageListTest, ScrollToAnUnmeasuredRow) {
    seed(200);
    open();
    // Page older rows in, then narrow the window: no row is measured at the new width.
    list->view()->jumpTo(list->view()->maxExtent());
    for (int round = 0; round < 5 && controller->rows().size() < 60; ++round) {
        frames(2);
        settle();
    }
    ASSERT_GE(controller->rows().size(), 60);
    list->view()->jumpTo(0);
    window->resize(360, 600);
    QApplication::processEvents();
    // Far from both ends, so that it can be centred.
    const qsizetype target = controller->rows().size() - 12;
    const qint64 seq = controller->rows().seqAt(target);
    ASSERT_FALSE(list->view()->isMeasured(int(target)));
    parts.scrollToSeq(seq);
    frames(7 * 30);  // at most 7 attempts, each within a 400 ms move
    ChatMessageRow* row = rowOf(seq);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(list->view()->isMeasured(int(target)));
    EXPECT_NEAR(row->geometry().center().y(), viewportMid(), 2);
}

// A loaded pin is highlighted for 2 s and centred; one that is not loaded opens the conversation
// anew at its sequence number; an entry without id or number does nothing.
TEST_F(ChatMessageListTest, JumpToPinnedMessage) {
    seed(200);
    open();
    ASSERT_NE(controller->rows().indexOfId(idOf(185)), -1);
    parts.jumpToPinnedMessage(QVariantMap{{"messageId", idOf(185)}, {"seqId", 185}});
    EXPECT_EQ(controller->highlightedMessageId, idOf(185));
    frames(10);
    // Rows measured on the way (their estimates are rough) may call for a second, short move.
    for (int step = 0; step < 2; ++step) {
        clock.clock.advance(500);
        QApplication::processEvents();
    }
    ASSERT_NE(rowOf(185), nullptr);
    EXPECT_TRUE(rowOf(185)->bubble()->props().isHighlighted);
    EXPECT_NEAR(rowOf(185)->geometry().center().y(), viewportMid(), 2);
    clock.clock.advance(1500);
    QApplication::processEvents();
    EXPECT_FALSE(controller->highlightedMessageId.has_value());
    EXPECT_FALSE(rowOf(185)->bubble()->props().isHighlighted);

    parts.jumpToPinnedMessage(QVariantMap{{"messageId", "gone"}, {"seqId", 3}});
    parts.jumpToPinnedMessage(QVariantMap{{"content", "nothing"}});
    EXPECT_EQ(openedAt, QList<qint64>{3});
}

// The jump button shows beyond 300 px and takes the list back to 0; the unread pill shows its
// count and hides on its tap.
TEST_F(ChatMessageListTest, FloatingControls) {
    seed(200);
    open();
    list->view()->jumpTo(300);
    EXPECT_FALSE(list->showsJumpToLatest());
    list->view()->jumpTo(301);
    EXPECT_TRUE(list->showsJumpToLatest());
    QAbstractButton* toLatest = nullptr;
    QPushButton* pill = nullptr;
    for (QAbstractButton* b : list->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (b->accessibleName() == QStringLiteral("回到最新消息")) toLatest = b;
        else if (auto* push = qobject_cast<QPushButton*>(b)) pill = push;
    }
    ASSERT_NE(toLatest, nullptr);
    toLatest->click();
    clock.clock.advance(300);
    QApplication::processEvents();
    EXPECT_EQ(list->view()->offset(), 0);
    EXPECT_FALSE(list->showsJumpToLatest());

    parts.setShowUnreadJump(true);
    ASSERT_NE(pill, nullptr);
    EXPECT_TRUE(list->showsUnreadJump());
    EXPECT_TRUE(pill->accessibleName().endsWith(" 条未读 · 跳转")) << pill->accessibleName().toStdString();
    pill->click();
    EXPECT_FALSE(list->showsUnreadJump());
}

// The unread pill's answer with more unread messages than one page: 250 of bob's unread after
// alice's read point 50, the newest 100 loaded (nothing stored). The jump's page (51..150) lands
// beyond the loaded rows with 151..200 between: the list is whole from the first unread to the
// newest, and the first unread stands centred with the new-messages divider.
TEST_F(ChatMessageListTest, UnreadJumpAcrossMoreThanAPage) {
    // Signed in before the messages come, so that the engine's catch-up does not store them.
    ws->setBaseUrl(server.wsBase());
    ASSERT_TRUE(runUntil([this] { return ws->isAuthenticated(); }, 10000));
    settle();
    link.control("/__test/messages/skip_live", {{"userId", kAlice}, {"count", 300}});
    link.post(kBob, {kDirect}, 300);
    runTask(store.db().upsertConversations({QVariantMap{{"id", kDirect}, {"type", 0}, {"serverMaxSeqId", 300}}}));
    runTask(store.db().updateConversation(kDirect, {{"unread_count", 250}, {"read_seq_id", 50}}));
    open();
    ASSERT_TRUE(runUntil([&] { settle(); return controller->rows().size() == 100; }, 20000));
    ASSERT_EQ(controller->rows().seqAt(99), 201);
    ASSERT_TRUE(controller->recentHistoryMode());

    parts.setShowUnreadJump(true);
    QPushButton* pill = nullptr;
    for (QPushButton* b : list->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly))
        if (b->accessibleName().endsWith(QStringLiteral(" 条未读 · 跳转"))) pill = b;
    ASSERT_NE(pill, nullptr);
    pill->click();

    auto rowOfSeq = [&](qint64 seq) -> QWidget* {
        const ChatRows& rows = controller->rows();
        for (qsizetype i = 0; i < rows.size(); ++i)
            if (rows.seqAt(i) == seq) return list->view()->rowWidget(messageRowKey(rows.at(i), int(i)));
        return nullptr;
    };
    auto centred = [&] {
        QWidget* row = rowOfSeq(51);
        return row && row->isVisible() && std::abs(row->geometry().center().y() - viewportMid()) <= 2;
    };
    // Pages and the frames of the scroll, until the first unread stands centred and nothing is on
    // its way.
    ASSERT_TRUE(runUntil([&] {
        frames(30);
        settle();
        return centred() && controller->rows().maxLoadedSeqId() == 300 && controller->rows().size() >= 250;
    }, 30000)) << controller->rows().size();
    QList<qint64> seqs;
    for (qsizetype i = 0; i < controller->rows().size(); ++i) seqs << controller->rows().seqAt(i);
    QList<qint64> whole;
    for (qint64 s = 300; s >= seqs.last(); --s) whole << s;
    EXPECT_EQ(seqs, whole);
    EXPECT_LE(seqs.last(), 51);
    EXPECT_TRUE(rowOfSeq(51)->accessibleName().contains(QStringLiteral("以下为新消息"))) << rowOfSeq(51)->accessibleName().toStdString();
    EXPECT_FALSE(rowOfSeq(52)->accessibleName().contains(QStringLiteral("以下为新消息")));
}

// The menu's results: "引用" makes the message the controller's reply target and asks the input for the
// focus; "多选" enters selection with the row's id; in selection mode the rows show it.
TEST_F(ChatMessageListTest, MenuActionsReachTheBundle) {
    seed(20);
    open();
    int focusAsked = 0;
    QObject::connect(&input, &ChatTextInput::focusRequested, [&] { ++focusAsked; });
    MessageBubble* bubble = rowOf(20)->bubble();
    // What the menu hands back for its "引用" and "多选" rows.
    bubble->onMenuResult(QVariantMap{{"action", "reply"}});
    ASSERT_TRUE(controller->replyTarget.has_value());
    EXPECT_EQ(controller->replyTarget->value("id").toString(), idOf(20));
    EXPECT_EQ(focusAsked, 1);
    bubble->onMenuResult(QVariantMap{{"action", "multiselect"}});
    EXPECT_EQ(entered, QStringList{idOf(20)});

    selectionMode = true;
    selection.add(idOf(19));
    controller->notifyMessages();
    EXPECT_TRUE(rowOf(19)->bubble()->props().isSelected);
    EXPECT_TRUE(rowOf(20)->bubble()->props().isSelectionMode);
    EXPECT_FALSE(rowOf(20)->bubble()->props().isSelected);
}

}  // namespace
}  // namespace vontu::test

// Dispatch of received frames: what reaches which stream, which other subsystem is called, and
// what a malformed message does. Frames go through WsService::handleFrame as the socket hands them
// over, without a server.

#include "link_test_support.h"

#include "accounts/secure_storage.h"
#include "diagnostics/clock_sync.h"
#include "support/engine_environment.h"
#include "support/engine_idle.h"
#include "diagnostics/file_sink.h"
#include "messaging/frame_codec.h"
#include "messaging/payload_log.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"
#include "rtc/meeting_status_notifier.h"
#include "store/database.h"
#include "store/local_database.h"
#include "support/manual_clock.h"
#include "support/run_task.h"
#include "support/temp_home.h"
#include "messaging/json_literal.h"

#include <QFile>
#include <QJsonDocument>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace vontu {
namespace {

using test::LogCapture;
using test::StreamEvent;
using test::StreamRecorder;

using test::parse;

QString compact(const QVariantMap& map) {
    return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact));
}

enum class Encoding { text, envelope, batch };

class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(storeDir.isValid());
        test::runTask(db->openForUser(QStringLiteral("10001")));
        SecretStore::setInstance(std::make_unique<MemorySecretStore>());
        SecureStorage::instance().resetForTests();
        MeetingStatusNotifier::instance().resetForTests();
        ClockSync::instance().resetForTests();
        recorder = std::make_unique<StreamRecorder>(ws);
        WsHooks& h = ws.hooks();
        h.refreshFriendList = [this] {
            ++friendRefreshes;
            return test::doneWith(true);
        };
        h.logSessionHeader = [this](QVariantMap data) {
            calls << QStringLiteral("sessionHeader:") + compact(data);
            return test::done();
        };
    }
    void TearDown() override {
        test::waitForEngineIdle(ws);
        test::processEventsFor(50);
        test::runTask(closeStore());
        SecretStore::setInstance(nullptr);
    }
    QCoro::Task<> closeStore() { co_await (co_await db->database())->close(); }
    SqlRows rows(const char* sql) {
        auto database = test::runTask(db->database());
        return test::runTask(database->query(QByteArray(sql)));
    }

    void feed(const QVariantMap& message, Encoding encoding = Encoding::text) {
        switch (encoding) {
        case Encoding::text:
            feedText(compact(message));
            return;
        case Encoding::envelope:
            test::runTask(ws.handleFrame(WsFrame::fromBytes(encodeJsonEnvelope(message)), ws.link().connectionGeneration()));
            break;
        case Encoding::batch:
            feedText(compact(QVariantMap{{"type", "batch"}, {"messages", QVariantList{message}}}));
            return;
        }
        test::deliverQueued();
    }
    void feedText(const QString& text) {
        test::runTask(ws.handleFrame(WsFrame::fromText(text), ws.link().connectionGeneration()));
        test::deliverQueued();
    }

    test::ScopedManualClock clock;
    test::TempHome home;
    QTemporaryDir storeDir;
    std::unique_ptr<LocalDatabase> db = std::make_unique<LocalDatabase>(LocalDatabaseOptions{storeDir.path(), 5000});
    LogCapture log;
    WsService ws{test::engineEnvironment(*db, &clock.clock)};
    std::unique_ptr<StreamRecorder> recorder;
    QStringList calls;
    int friendRefreshes = 0;
};

// One frame of every dispatched type reaches its stream with what the subscribers read, whether it
// came as JSON text, inside an envelope, or inside a batch.
TEST_F(DispatchTest, EveryTypeReachesItsStream) {
    struct Case {
        const char* json;
        const char* stream;
        std::function<bool(const StreamEvent&)> check;
    };
    auto typeIs = [](const char* type) {
        return [type](const StreamEvent& e) { return e.map().value("type").toString() == QLatin1String(type); };
    };
    auto dataField = [](const char* key, QVariant value) {
        return [key, value](const StreamEvent& e) { return e.map().value(key) == value; };
    };
    const Case cases[] = {
        {R"({"type":"new_message","data":{"id":"m1","conversationId":"c1","seqId":7,"content":"hi","senderId":"10002"}})",
         "syncEventStream",
         [](const StreamEvent& e) {
             const QVariantMap d = e.map().value("data").toMap();
             return d.value("seqId").toLongLong() == 7 && d.value("conversationId") == QVariant("c1") &&
                    d.value("content") == QVariant("hi");
         }},
        {R"({"type":"message_sent_ack","data":{"clientMessageId":"cm1","seqId":8}})", "syncEventStream", typeIs("message_sent_ack")},
        {R"({"type":"message_send_failed","data":{"clientMessageId":"cm2"}})", "syncEventStream", typeIs("message_send_failed")},
        {R"({"type":"message_recalled","data":{"messageId":"m1"}})", "syncEventStream", typeIs("message_recalled")},
        {R"({"type":"message_deleted","data":{"messageId":"m1"}})", "syncEventStream", typeIs("message_deleted")},
        {R"({"type":"v3_query_messages_response","conversationId":"c1","messages":[]})", "syncEventStream", typeIs("v3_query_messages_response")},
        {R"({"type":"v3_batch_sync_response","data":{}})", "syncEventStream", typeIs("v3_batch_sync_response")},
        {R"({"type":"sync_response","data":{}})", "syncEventStream", typeIs("sync_response")},
        {R"({"type":"v3_conversation_list_response","data":{"conversations":[]}})", "syncEventStream", typeIs("v3_conversation_list_response")},
        {R"({"type":"v3_conversation_sync_response","data":{}})", "syncEventStream", typeIs("v3_conversation_sync_response")},
        {R"({"type":"conversation_updated","data":{"id":"c1"}})", "syncEventStream", typeIs("conversation_updated")},
        {R"({"type":"read_point_updated","conversationId":"c1","seqId":3})", "syncEventStream", dataField("seqId", 3)},
        {R"({"type":"profile_updated","data":{"nickname":"A"}})", "syncEventStream", typeIs("profile_updated")},
        {R"({"type":"error","message":"rate limited"})", "syncEventStream", dataField("message", "rate limited")},
        {R"({"type":"message_delete_success","messageId":"m9"})", "syncEventStream",
         [](const StreamEvent& e) {
             return e.map().value("type") == QVariant("message_deleted_local") &&
                    e.map().value("data").toMap().value("messageId") == QVariant("m9");
         }},
        {R"({"type":"group_created","data":{"conversationId":"g1"}})", "groupEventStream", typeIs("group_created")},
        {R"({"type":"create_group_success","data":{}})", "groupEventStream", typeIs("create_group_success")},
        {R"({"type":"join_requests_response","data":[]})", "groupEventStream", typeIs("join_requests_response")},
        {R"({"type":"search_groups_response","data":[]})", "groupEventStream", typeIs("search_groups_response")},
        {R"({"type":"group_members_response","conversationId":"g1","data":[]})", "groupEventStream", typeIs("group_members_response")},
        {R"({"type":"group_apply_join_success"})", "groupEventStream", typeIs("group_apply_join_success")},
        {R"({"type":"message_pinned","data":{"messageId":"m1"}})", "groupEventStream", typeIs("message_pinned")},
        {R"({"type":"message_unpinned","data":{}})", "groupEventStream", typeIs("message_unpinned")},
        {R"({"type":"wallet_balance_updated","data":{"newBalance":"10.50"}})", "walletEventStream",
         [](const StreamEvent& e) { return e.map().value("data").toMap().value("newBalance") == QVariant("10.50"); }},
        {R"({"type":"active_sessions_response","data":[]})", "sessionEventStream", typeIs("active_sessions_response")},
        {R"({"type":"session_terminated","sessionId":"s1"})", "sessionEventStream", dataField("sessionId", "s1")},
        {R"({"type":"all_other_sessions_terminated","count":2})", "sessionEventStream", typeIs("all_other_sessions_terminated")},
        {R"({"type":"pin_message_success","data":{}})", "pinEventStream", typeIs("pin_message_success")},
        {R"({"type":"unpin_message_success","data":{}})", "pinEventStream", typeIs("unpin_message_success")},
        {R"({"type":"userInfo_response","data":{"id":"10002"}})", "userInfoStream", typeIs("userInfo_response")},
        {R"({"type":"userInfo","data":{"id":"10001","nickname":"Alice"}})", "userInfoStream", typeIs("userInfo")},
        {R"({"type":"raise_hand","meetingId":"mt1","userId":"10002"})", "eventStream", dataField("meetingId", "mt1")},
        {R"({"type":"wallet","data":{}})", "eventStream", typeIs("wallet")},
        {R"({"type":"incoming_call","data":{"roomId":5,"callerId":"10002"}})", "callEventStream",
         [](const StreamEvent& e) { return e.map().value("data").toMap().value("roomId").toInt() == 5; }},
        {R"({"type":"call_invite_ack","data":{"roomId":5}})", "callEventStream", typeIs("call_invite_ack")},
        {R"({"type":"call_accepted","data":{}})", "callEventStream", typeIs("call_accepted")},
        {R"({"type":"call_rejected","data":{}})", "callEventStream", typeIs("call_rejected")},
        {R"({"type":"call_cancelled","data":{}})", "callEventStream", typeIs("call_cancelled")},
        {R"({"type":"call_ended","data":{}})", "callEventStream", typeIs("call_ended")},
        {R"({"type":"call_busy","data":{}})", "callEventStream", typeIs("call_busy")},
        {R"({"type":"call_accept_rejected","data":{}})", "callEventStream", typeIs("call_accept_rejected")},
        {R"({"type":"call_target_offline","data":{}})", "callEventStream", typeIs("call_target_offline")},
        {R"({"type":"my_call_state","data":{}})", "callEventStream", typeIs("my_call_state")},
        {R"({"type":"friend_request_notification","data":{"requestId":"fr1","fromUserId":"10003"}})",
         "friendEventStream", dataField("fromUserId", "10003")},
        {R"({"type":"friend_accepted_notification","data":{"userId":"10003"}})", "friendEventStream", dataField("userId", "10003")},
        {R"({"type":"typing_status","data":{"conversationId":"c1","userId":"10002"}})", "typingStream", dataField("userId", "10002")},
        {R"({"type":"presence_response","data":{"userId":"10002","online":true}})", "presenceStream", dataField("online", true)},
        {R"({"type":"new_device_login","data":{"deviceName":"PC"}})", "newDeviceLoginStream", dataField("deviceName", "PC")},
        {R"({"type":"moment_deleted","data":{"momentId":"mo1"}})", "momentDeletedStream",
         [](const StreamEvent& e) { return e.value.toString() == QLatin1String("mo1"); }},
    };
    for (const auto& c : cases) {
        for (Encoding encoding : {Encoding::text, Encoding::envelope, Encoding::batch}) {
            recorder->clear();
            feed(parse(c.json), encoding);
            const auto got = recorder->on(QString::fromLatin1(c.stream));
            ASSERT_EQ(got.size(), 1u) << c.json << " encoding " << static_cast<int>(encoding);
            EXPECT_TRUE(c.check(got.front())) << c.json << " encoding " << static_cast<int>(encoding);
            // A routed message reaches exactly one of the message streams.
            for (const auto& e : recorder->events()) {
                if (e.stream == QLatin1String("friendListChangedStream")) continue;
                // The store writer also emits the stored data of pin, group-read and settings
                // events on their own streams.
                if (e.stream == QLatin1String("pinEventStream") || e.stream == QLatin1String("groupReadStream") ||
                    e.stream == QLatin1String("groupSettingsStream"))
                    continue;
                EXPECT_EQ(e.stream, QLatin1String(c.stream)) << c.json;
            }
        }
    }
}

// The forced logouts each announce their reason, with the defaults of a message without text.
TEST_F(DispatchTest, ForcedLogoutReasons) {
    struct Case {
        const char* json;
        const char* reason;
    };
    const Case cases[] = {
        {R"({"type":"force_offline","message":"另一台设备登录"})", "另一台设备登录"},
        {R"({"type":"force_offline"})", "您的账号在其他设备上登录"},
        {R"({"type":"auth_failed"})", "登录已过期，请重新登录"},
        {R"({"type":"force_update","data":{"updateUrl":"https://dl/x"},"message":"版本过旧"})", "force_update|https://dl/x|版本过旧"},
        {R"({"type":"force_update"})", "force_update||请更新客户端"},
        {R"({"type":"error","message":"Invalid TOKEN"})", "Invalid TOKEN"},
    };
    for (const auto& c : cases) {
        recorder->clear();
        feed(parse(c.json), Encoding::envelope);
        ASSERT_TRUE(test::runUntil([&] { return !recorder->on(QStringLiteral("forceLogoutStream")).empty(); }, 5000)) << c.json;
        EXPECT_EQ(recorder->on(QStringLiteral("forceLogoutStream")).front().value.toString(), QString::fromUtf8(c.reason));
        EXPECT_TRUE(ws.link().isManuallyClosed());
        ws.resetSession();
    }
}

// A forced logout clears the stored session and the user, and nothing after it hears of it late.
TEST_F(DispatchTest, ForcedLogoutClearsStoredSession) {
    test::runTask(SecureStorage::instance().writeToken(QStringLiteral("tok-1")));
    test::runTask(SecureStorage::instance().writeUserId(QStringLiteral("10001")));
    test::runTask(Preferences::instance().setString(QStringLiteral("userId"), QStringLiteral("10001")));
    feed(parse(R"({"type":"userInfo","data":{"id":"10001"}})"));
    ASSERT_TRUE(ws.currentUserNotifier().value().has_value());

    feed(parse(R"({"type":"force_offline"})"));
    ASSERT_TRUE(test::runUntil([&] { return !recorder->on(QStringLiteral("forceLogoutStream")).empty(); }, 5000));
    EXPECT_FALSE(test::runTask(SecureStorage::instance().readToken()).has_value());
    EXPECT_FALSE(test::runTask(SecureStorage::instance().readUserId()).has_value());
    EXPECT_FALSE(Preferences::instance().containsKey(QStringLiteral("userId")));
    EXPECT_FALSE(ws.currentUserNotifier().value().has_value());

    StreamRecorder late(ws);
    test::deliverQueued();
    EXPECT_TRUE(late.on(QStringLiteral("forceLogoutStream")).empty());
}

// Only "auth", "token" and "user not found" as whole words end the session; every error is still
// published and releases a pending auth-success signal.
TEST_F(DispatchTest, ErrorLogsOutOnlyOnWholeWords) {
    struct Case {
        const char* message;
        bool logsOut;
    };
    const Case cases[] = {
        {"Invalid token", true},      {"TOKEN expired", true},          {"auth_failed: bad signature", true},
        {"User Not Found!", true},    {"令牌token过期", true},             {"Unknown author", false},
        {"tokens exhausted", false},  {"authentication required", false}, {"rate limited", false},
    };
    for (const auto& c : cases) {
        recorder->clear();
        log.clear();
        ws.catchUp().setAuthSuccessPending(true);
        feed(QVariantMap{{"type", "error"}, {"message", QString::fromUtf8(c.message)}});
        test::runUntil([&] { return !recorder->on(QStringLiteral("forceLogoutStream")).empty(); }, c.logsOut ? 5000 : 50);
        EXPECT_EQ(!recorder->on(QStringLiteral("forceLogoutStream")).empty(), c.logsOut) << c.message;
        EXPECT_EQ(recorder->on(QStringLiteral("syncEventStream")).size(), 1u) << c.message;
        EXPECT_EQ(recorder->on(QStringLiteral("authSuccessStream")).size(), 1u) << c.message;
        EXPECT_FALSE(ws.catchUp().authSuccessPending());
        EXPECT_TRUE(log.contains(QStringLiteral("[WS] Server returned error: ") + QString::fromUtf8(c.message)));
        ws.resetSession();
    }
    // Without a pending signal nothing is released.
    recorder->clear();
    feed(parse(R"({"type":"error"})"));
    EXPECT_TRUE(recorder->on(QStringLiteral("authSuccessStream")).empty());
    EXPECT_TRUE(log.contains(QStringLiteral("[WS] Server returned error: Unknown error")));
}

// "auth_success" negotiates the framing, resets the frame counters, learns the server clock and
// marks the link authenticated before anything else runs.
TEST_F(DispatchTest, AuthSuccessNegotiatesAndSyncsClock) {
    feedText(QStringLiteral(R"({"type":"ping_like_noise"})"));
    ASSERT_EQ(ws.dispatcher().textFramesReceived(), 1);

    const qint64 serverTime = clock.clock.nowMs() + 90000;
    feed(QVariantMap{{"type", "auth_success"}, {"negotiatedProtocol", "protobuf"}, {"nodeId", "node-7"}, {"serverTime", serverTime}},
         Encoding::envelope);
    EXPECT_EQ(ws.link().protocol(), WsProtocol::protobuf);
    EXPECT_TRUE(ws.isAuthenticated());
    EXPECT_EQ(ws.nodeIdNotifier().value(), std::optional<QString>(QStringLiteral("node-7")));
    EXPECT_EQ(ws.dispatcher().textFramesReceived(), 0);
    EXPECT_EQ(ws.dispatcher().binaryFramesReceived(), 0);
    EXPECT_EQ(ClockSync::instance().offsetMs(), 90000);
    EXPECT_TRUE(log.contains(QStringLiteral("[WS PROTO] ✅ 协议协商成功: PROTOBUF")));
    EXPECT_TRUE(calls.contains(QStringLiteral(R"(sessionHeader:{"phase":"auth_success"})")));

    // Without a negotiated protocol the framing stays JSON, and a zero server time changes nothing.
    feed(parse(R"({"type":"auth_success","serverTime":0})"));
    EXPECT_EQ(ws.link().protocol(), WsProtocol::json);
    EXPECT_EQ(ClockSync::instance().offsetMs(), 90000);
    EXPECT_TRUE(log.contains(QStringLiteral("[WS PROTO] ⚠️ 协议协商结果: JSON | negotiatedProtocol=null")));
}

TEST_F(DispatchTest, BatchesDispatchInOrderAndStopAtAFailure) {
    // Nested batches are unpacked, elements that are no maps skipped.
    feed(parse(R"({"type":"batch","messages":[
        {"type":"typing_status","data":{"userId":"a"}}, 5, "x",
        {"type":"batch","messages":[{"type":"typing_status","data":{"userId":"b"}}]},
        {"type":"typing_status","data":{"userId":"c"}}]})"));
    auto typing = recorder->on(QStringLiteral("typingStream"));
    ASSERT_EQ(typing.size(), 3u);
    EXPECT_EQ(typing[0].map().value("userId"), QVariant("a"));
    EXPECT_EQ(typing[1].map().value("userId"), QVariant("b"));
    EXPECT_EQ(typing[2].map().value("userId"), QVariant("c"));

    // A malformed element ends the batch there; what came before it stays done.
    recorder->clear();
    feed(parse(R"({"type":"batch","messages":[
        {"type":"typing_status","data":{"userId":"a"}},
        {"type":"typing_status","data":"not a map"},
        {"type":"typing_status","data":{"userId":"c"}}]})"));
    typing = recorder->on(QStringLiteral("typingStream"));
    ASSERT_EQ(typing.size(), 1u);
    EXPECT_TRUE(log.contains(QStringLiteral("WS JSON parse error: ")));

    // A batch without messages is only logged.
    recorder->clear();
    feed(parse(R"({"type":"batch"})"));
    EXPECT_TRUE(recorder->events().empty());
}

// A received message is stored whatever its fields hold, but one whose data, number or
// conversation is of the wrong kind ends its dispatch with the parse error line before it reaches
// a subscriber; one without a number or conversation still does.
TEST_F(DispatchTest, ReceivedMessagesWithFieldsOfTheWrongKind) {
    struct Case {
        const char* json;
        const char* error;  // nullptr: dispatched
        int storedRows;
    };
    const Case cases[] = {
        {R"({"type":"new_message","data":"not a map"})", R"("data" is not a map)", 0},
        {R"({"type":"new_message","data":{"id":"w1","conversationId":"cw","seqId":"seven"}})", R"("seqId" is not a number)", 1},
        {R"({"type":"new_message","data":{"id":"w2","conversationId":{"id":"cw"},"seqId":3}})", R"("conversationId" is not a text)", 1},
        {R"({"type":"new_message","data":{"id":"w3","conversationId":"cw"}})", nullptr, 1},
        {R"({"type":"new_message","data":null})", nullptr, 0},
    };
    int rowsBefore = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        recorder->clear();
        log.clear();
        feedText(QString::fromUtf8(c.json));
        ASSERT_TRUE(test::waitForEngineIdle(ws));
        EXPECT_EQ(recorder->on(QStringLiteral("syncEventStream")).size(), c.error ? 0u : 1u);
        if (c.error) {
            EXPECT_TRUE(log.contains(QStringLiteral("WS JSON parse error: ") + QString::fromUtf8(c.error)));
        }
        const int rows = int(this->rows("SELECT id FROM messages").size());
        EXPECT_EQ(rows - rowsBefore, c.storedRows);
        rowsBefore = rows;
    }
}

// Failures end in their log line and lose nothing else: text frames that are no JSON, JSON that
// is no object, binary frames that are neither an envelope nor JSON text, messages without type.
TEST_F(DispatchTest, MalformedFramesAreLoggedAndDropped) {
    feedText(QStringLiteral("{not json"));
    EXPECT_EQ(log.count(QStringLiteral("WS JSON parse error: ")), 1);
    feedText(QStringLiteral("[1,2,3]"));
    EXPECT_EQ(log.count(QStringLiteral("WS JSON parse error: ")), 1);  // dropped silently
    feedText(QStringLiteral(R"({"data":{}})"));
    EXPECT_EQ(log.count(QStringLiteral("WS JSON parse error: ")), 2);  // no type on the default path
    EXPECT_TRUE(log.contains(QStringLiteral("[WS 收到] type=null")));

    // Binary JSON text is accepted through the fallback.
    test::runTask(ws.handleFrame(WsFrame::fromBytes(QByteArray(R"({"type":"typing_status","data":{"userId":"z"}})")),
                                 ws.link().connectionGeneration()));
    test::deliverQueued();
    EXPECT_EQ(recorder->on(QStringLiteral("typingStream")).size(), 1u);
    EXPECT_EQ(log.count(QStringLiteral("[WS RECV] Protobuf decode failed, trying JSON fallback: ")), 1);

    // A valid envelope whose message fails in dispatch goes through the fallback too, and fails.
    test::runTask(ws.handleFrame(
        WsFrame::fromBytes(encodeJsonEnvelope(parse(R"({"type":"presence_response","data":[1]})"))), ws.link().connectionGeneration()));
    EXPECT_EQ(log.count(QStringLiteral("[WS RECV] binary fallback also failed")), 1);
    test::runTask(ws.handleFrame(WsFrame::fromBytes(QByteArray("\x0a\x05\xff\xfe", 4)), ws.link().connectionGeneration()));
    EXPECT_EQ(log.count(QStringLiteral("[WS RECV] binary fallback also failed")), 2);
    test::deliverQueued();
    EXPECT_TRUE(recorder->on(QStringLiteral("presenceStream")).empty());
}

// A typed payload reaches the dispatcher by its type only, with its data under field numbers.
TEST_F(DispatchTest, TypedPayloadIsRoutedByType) {
    const QVariantMap typed = decodeEnvelope(QByteArray::fromHex("0a0b6e65775f6d657373616765aa01040a026d31"));
    ASSERT_EQ(typed.value("type"), QVariant("new_message"));
    test::runTask(ws.handleFrame(WsFrame::fromBytes(QByteArray::fromHex("0a0b6e65775f6d657373616765aa01040a026d31")),
                                 ws.link().connectionGeneration()));
    test::deliverQueued();
    const auto sync = recorder->on(QStringLiteral("syncEventStream"));
    ASSERT_EQ(sync.size(), 1u);
    EXPECT_EQ(sync.front().map().value("21").toMap().value("1"), QVariant("m1"));
    EXPECT_FALSE(sync.front().map().contains("data"));
}

// Dispatch calls the subsystems it feeds with what they need.
TEST_F(DispatchTest, CallsIntoOtherSubsystems) {
    std::optional<QString> currentMeeting = QStringLiteral("mt-in");
    int forcedLeaves = 0;
    QList<QVariantMap> mediaKeys;
    QList<QVariantMap> pullCommands;
    QStringList pullRecords;
    WsHooks& h = ws.hooks();
    h.currentMeetingId = [&] { return currentMeeting; };
    h.forceLeaveMeeting = [&] {
        ++forcedLeaves;
        return test::done();
    };
    h.acceptMediaKeys = [&](QVariantMap data) {
        mediaKeys << data;
        return test::done();
    };
    h.pullLogInfo = [&](const QString& m, const QVariantMap& d) { pullRecords << "info:" + m + compact(d); };
    h.pullLogError = [&](const QString& m, const QVariantMap& d) { pullRecords << "error:" + m + compact(d); };
    h.pullLogWarn = [&](const QString& m, const QVariantMap&) { pullRecords << "warn:" + m; };

    feed(parse(R"({"type":"meeting_ended","data":{"meetingId":"mt-other"}})"));
    EXPECT_EQ(forcedLeaves, 0);
    feed(parse(R"({"type":"meeting_ended","data":{"meetingId":"mt-in"}})"));
    EXPECT_EQ(forcedLeaves, 1);
    EXPECT_TRUE(MeetingStatusNotifier::instance().isEnded(QStringLiteral("mt-other")));
    feed(parse(R"({"type":"ended_meetings_sync","data":{"meetingIds":["a",42]}})"));
    EXPECT_TRUE(MeetingStatusNotifier::instance().isEnded(QStringLiteral("42")));
    EXPECT_TRUE(log.contains(QStringLiteral("[WS] ended_meetings_sync: 2 meetings marked ended")));

    feed(parse(R"({"type":"media_keys_push","data":{"currentKeyId":"k1","keys":[]}})"));
    feed(parse(R"({"type":"media_keys_push"})"));
    ASSERT_EQ(mediaKeys.size(), 1);
    EXPECT_EQ(mediaKeys.front().value("currentKeyId"), QVariant("k1"));
    EXPECT_TRUE(log.contains(QStringLiteral("[WS] media_keys_push without data payload")));

    // The pull-log command without an executor is recorded and dropped; with one it is handed on.
    feed(parse(R"({"type":"pull_log_cmd","data":{"requestId":"r1"}})"));
    EXPECT_TRUE(pullRecords.contains(QStringLiteral("warn:ws recv tap")));
    EXPECT_TRUE(pullRecords.contains(QStringLiteral(R"(error:executor not initialized{"requestId":"r1"})")));
    EXPECT_TRUE(log.contains(QStringLiteral("[WS] pull_log_cmd received but executor not initialized")));
    h.handlePullLogCommand = [&](QVariantMap command) {
        pullCommands << command;
        return test::done();
    };
    feed(parse(R"({"type":"pull_log_cmd","data":{"requestId":"r2"}})"));
    feed(parse(R"({"type":"pull_log_cmd","requestId":"r3"})"));
    ASSERT_EQ(pullCommands.size(), 2);
    EXPECT_EQ(pullCommands[0], (QVariantMap{{"requestId", "r2"}}));
    EXPECT_EQ(pullCommands[1].value("requestId"), QVariant("r3"));
    EXPECT_TRUE(pullRecords.contains(
        QStringLiteral(R"(info:ws dispatch{"cmdKeys":["requestId"],"execReady":true,"topKeys":["data","type"],"usedInner":true})")));
}

// Friend events refresh the friend list and announce the change afterwards; a deletion also
// removes the friend and the conversation from the store.
TEST_F(DispatchTest, FriendEvents) {
    test::runTask(db->upsertFriends({QVariantMap{{"userId", "10003"}, {"displayName", "Carol"}},
                                     QVariantMap{{"userId", "10002"}, {"displayName", "Bob"}}}));
    test::runTask(db->upsertConversations({QVariantMap{{"id", "c_13"}, {"type", 0}}, QVariantMap{{"id", "c_12"}, {"type", 0}}}));
    test::runTask(db->upsertMessages({QVariantMap{{"id", "m1"}, {"conversationId", "c_13"}, {"seqId", 1}},
                                      QVariantMap{{"id", "m2"}, {"conversationId", "c_12"}, {"seqId", 1}}}));
    feed(parse(R"({"type":"friend_deleted_notification","data":{"userId":"10003","conversationId":"c_13"}})"));
    test::deliverQueued();
    ASSERT_TRUE(test::runUntil([&] { return rows("SELECT id FROM conversations").size() == 1; }));
    EXPECT_EQ(rows("SELECT user_id FROM friends").size(), 1);
    EXPECT_EQ(rows("SELECT id FROM messages WHERE conversation_id = 'c_13'").size(), 0);
    EXPECT_EQ(rows("SELECT id FROM messages WHERE conversation_id = 'c_12'").size(), 1);
    EXPECT_EQ(friendRefreshes, 1);
    EXPECT_EQ(recorder->on(QStringLiteral("friendListChangedStream")).size(), 1u);
    EXPECT_TRUE(recorder->on(QStringLiteral("friendEventStream")).empty());

    // An acceptance refreshes at once and again 1.5 s later.
    recorder->clear();
    feed(parse(R"({"type":"friend_accepted_notification"})"));
    EXPECT_EQ(friendRefreshes, 2);
    EXPECT_EQ(recorder->on(QStringLiteral("friendEventStream")).front().map(), QVariantMap());
    clock.clock.advance(1499);
    EXPECT_EQ(friendRefreshes, 2);
    clock.clock.advance(1);
    EXPECT_EQ(friendRefreshes, 3);
    test::deliverQueued();
    EXPECT_EQ(recorder->on(QStringLiteral("friendListChangedStream")).size(), 2u);

    // A request without data is still announced (with an empty map), and refreshes nothing.
    recorder->clear();
    feed(parse(R"({"type":"friend_request_notification"})"));
    test::deliverQueued();
    ASSERT_EQ(recorder->on(QStringLiteral("friendEventStream")).size(), 1u);
    EXPECT_EQ(recorder->on(QStringLiteral("friendEventStream")).front().map(), QVariantMap());
    EXPECT_EQ(friendRefreshes, 3);
}

// Store updates made by dispatch and routing themselves.
TEST_F(DispatchTest, StoreUpdatesOfDispatch) {
    test::runTask(db->savePendingMessage("cm1", "c1", "one", 0, "{}", QStringLiteral("10001")));
    test::runTask(db->savePendingMessage("cm2", "c1", "two", 0, "{}", QStringLiteral("10001")));
    test::runTask(db->upsertMessage(QVariantMap{{"id", "m5"}, {"conversationId", "c1"}, {"seqId", 5}}));
    test::runTask(db->upsertConversations({QVariantMap{{"id", "g1"}, {"type", 1}}, QVariantMap{{"id", "g2"}, {"type", 1}}}));
    ws.outbox().inFlight().insert(QStringLiteral("cm1"), QVariantMap{{"type", "chat_message"}});
    ws.outbox().inFlight().insert(QStringLiteral("cm2"), QVariantMap{{"type", "chat_message"}});
    feed(parse(R"({"type":"message_sent_ack","data":{"clientMessageId":"cm1"}})"));
    feed(parse(R"({"type":"message_send_failed","data":{"clientMessageId":"cm2"}})"));
    feed(parse(R"({"type":"message_delete_success","messageId":"m5"})"));
    feed(parse(R"({"type":"message_delete_success"})"));
    feed(parse(R"({"type":"group_members_response","conversationId":"g1","muteAll":true,"blockLinks":"true","data":[]})"));
    feed(parse(R"({"type":"group_members_response","conversationId":"g2","data":[]})"));
    EXPECT_TRUE(ws.outbox().inFlight().isEmpty());
    ASSERT_TRUE(test::runUntil([&] { return rows("SELECT 1 FROM messages WHERE id = 'm5' AND is_deleted = 1").size() == 1; }));
    ASSERT_TRUE(test::runUntil([&] { return rows("SELECT 1 FROM pending_messages").size() == 1; }));
    const auto pending = rows("SELECT client_message_id, send_status FROM pending_messages");
    EXPECT_EQ(pending.front().value("client_message_id"), QVariant("cm2"));
    EXPECT_EQ(pending.front().value("send_status").toInt(), 1);
    ASSERT_TRUE(test::runUntil([&] { return rows("SELECT 1 FROM conversations WHERE id = 'g1' AND mute_all = 1").size() == 1; }));
    const auto groups = rows("SELECT id, mute_all, block_links FROM conversations ORDER BY id");
    EXPECT_EQ(groups.at(0).value("block_links").toInt(), 0);
    EXPECT_EQ(groups.at(1).value("mute_all").toInt(), 0);
}

// The first "userInfo" id is kept as the user id; a stored one is never replaced. The profile
// reaches its holder and the stream either way.
TEST_F(DispatchTest, UserInfoKeepsTheStoredUserId) {
    feed(parse(R"({"type":"userInfo","data":{"id":"10001","nickname":"A"}})"));
    EXPECT_EQ(Preferences::instance().getString(QStringLiteral("userId")), std::optional<QString>(QStringLiteral("10001")));
    feed(parse(R"({"type":"userInfo","data":{"id":"10002","nickname":"B"}})"));
    EXPECT_EQ(Preferences::instance().getString(QStringLiteral("userId")), std::optional<QString>(QStringLiteral("10001")));
    EXPECT_EQ(ws.currentUserNotifier().value()->value("nickname"), QVariant("B"));
    EXPECT_EQ(recorder->on(QStringLiteral("userInfoStream")).size(), 2u);
}

// "pong" measures the round trip only when a ping is outstanding and is never logged.
TEST_F(DispatchTest, PongWithoutPingLeavesRoundTrip) {
    feed(parse(R"({"type":"pong"})"));
    EXPECT_FALSE(ws.rttNotifier().value().has_value());
    EXPECT_FALSE(log.contains(QStringLiteral("type=pong")));
}

// Listeners run from the event loop after the dispatching step, never inside it.
TEST_F(DispatchTest, StreamsDeliverAfterTheDispatchingStep) {
    bool inside = true;
    int heard = 0;
    QObject context;
    ws.listen(&WsService::typingStream, &context, [&](const QVariantMap&) {
        EXPECT_FALSE(inside);
        ++heard;
    });
    ws.dispatch(parse(R"({"type":"typing_status","data":{}})"));
    EXPECT_EQ(heard, 0);
    inside = false;
    test::deliverQueued();
    EXPECT_EQ(heard, 1);
}

// Listeners of all streams hear the emissions of a step in the order they were made, after the
// step: one with fewer parameters than its stream carries, one whose context went away before the
// delivery (not called), one on another thread (called there), calls emitted by a listener (after
// the step's), and those still due when the engine goes (still made).
TEST(WsStreamsTest, DeliveriesKeepTheirOrderAcrossStreams) {
    auto streams = std::make_unique<WsStreams>();
    QStringList heard;
    QObject context;
    auto gone = std::make_unique<QObject>();
    QThread other;
    other.start();
    QObject elsewhere;
    elsewhere.moveToThread(&other);
    QThread* calledOn = nullptr;
    QSemaphore calledElsewhere;
    auto text = [](const QVariantMap& m) { return m.value(QStringLiteral("t")).toString(); };
    streams->listen(&WsStreams::syncEventStream, &context, [&](const QVariantMap& m) {
        heard << QStringLiteral("sync ") + text(m);
        if (text(m) == QLatin1String("b")) emit streams->groupEventStream(QVariantMap{{QStringLiteral("t"), QStringLiteral("c")}});
    });
    streams->listen(&WsStreams::groupEventStream, &context, [&](const QVariantMap& m) { heard << QStringLiteral("group ") + text(m); });
    streams->listen(&WsStreams::syncEventStream, &context, [&] { heard << QStringLiteral("sync, no value"); });
    streams->listen(&WsStreams::friendListChangedStream, &context, [&] { heard << QStringLiteral("friends"); });
    streams->listen(&WsStreams::syncEventStream, gone.get(), [&](const QVariantMap&) { heard << QStringLiteral("gone"); });
    streams->listen(&WsStreams::friendListChangedStream, &elsewhere, [&] {
        calledOn = QThread::currentThread();
        calledElsewhere.release();
    });

    emit streams->syncEventStream(QVariantMap{{QStringLiteral("t"), QStringLiteral("a")}});
    emit streams->groupEventStream(QVariantMap{{QStringLiteral("t"), QStringLiteral("x")}});
    emit streams->friendListChangedStream();
    emit streams->syncEventStream(QVariantMap{{QStringLiteral("t"), QStringLiteral("b")}});
    EXPECT_TRUE(heard.isEmpty());
    gone.reset();
    test::deliverQueued();
    test::deliverQueued();
    EXPECT_EQ(heard, (QStringList{QStringLiteral("sync a"), QStringLiteral("sync, no value"), QStringLiteral("group x"),
                                  QStringLiteral("friends"), QStringLiteral("sync b"), QStringLiteral("sync, no value"),
                                  QStringLiteral("group c")}));
    ASSERT_TRUE(calledElsewhere.tryAcquire(1, 5000));
    EXPECT_EQ(calledOn, &other);

    heard.clear();
    emit streams->groupEventStream(QVariantMap{{QStringLiteral("t"), QStringLiteral("y")}});
    streams.reset();
    test::deliverQueued();
    EXPECT_EQ(heard, QStringList{QStringLiteral("group y")});
    other.quit();
    other.wait();
}

// Holds every worker of the global pool busy until release(), so that work handed to it waits:
// a parse that ended at once would be handed on before the test changed anything.
class HeldWorkers {
public:
    HeldWorkers() : _count(QThreadPool::globalInstance()->maxThreadCount()) {
        for (int i = 0; i < _count; ++i)
            QThreadPool::globalInstance()->start([this] {
                _started.release();
                _release.acquire();
            });
        _started.acquire(_count);
    }
    ~HeldWorkers() {
        release();
        QThreadPool::globalInstance()->waitForDone();
    }
    void release() {
        if (_released) return;
        _released = true;
        _release.release(_count);
    }

private:
    const int _count;
    bool _released = false;
    QSemaphore _started;
    QSemaphore _release;
};

// Large frames are parsed off the loop: later small frames may overtake them, and a frame whose
// socket went away meanwhile is dropped.
TEST_F(DispatchTest, LargeFramesParseOnAWorker) {
    QVariantList padding;
    for (int i = 0; i < 2000; ++i) padding << QStringLiteral("filler-%1").arg(i);
    const QString large = compact(QVariantMap{{"type", "typing_status"}, {"data", QVariantMap{{"userId", "large"}, {"pad", padding}}}});
    ASSERT_GT(large.size(), 10240);

    HeldWorkers held;
    auto task = ws.handleFrame(WsFrame::fromText(large), ws.link().connectionGeneration());
    feedText(QStringLiteral(R"({"type":"typing_status","data":{"userId":"small"}})"));
    held.release();
    test::runTask(std::move(task));
    test::deliverQueued();
    auto typing = recorder->on(QStringLiteral("typingStream"));
    ASSERT_EQ(typing.size(), 2u);
    EXPECT_EQ(typing[0].map().value("userId"), QVariant("small"));
    EXPECT_EQ(typing[1].map().value("userId"), QVariant("large"));

    // The same for a large envelope.
    recorder->clear();
    test::runTask(ws.handleFrame(WsFrame::fromBytes(encodeJsonEnvelope(*parseJsonObject(large))), ws.link().connectionGeneration()));
    test::deliverQueued();
    EXPECT_EQ(recorder->on(QStringLiteral("typingStream")).size(), 1u);

    recorder->clear();
    // The socket goes away while the frame waits for its parse.
    HeldWorkers heldAgain;
    auto stale = ws.handleFrame(WsFrame::fromText(large), ws.link().connectionGeneration());
    ws.forceReconnectNow();  // no address: only raises the generation
    heldAgain.release();
    test::runTask(std::move(stale));
    test::deliverQueued();
    EXPECT_TRUE(recorder->on(QStringLiteral("typingStream")).empty());
    EXPECT_TRUE(log.contains(QStringLiteral("dropped a parsed frame of a socket that is gone")));

    // Frames of an older generation are dropped at once.
    feed(parse(R"({"type":"typing_status","data":{}})"));
    recorder->clear();
    test::runTask(ws.handleFrame(WsFrame::fromText(QStringLiteral(R"({"type":"typing_status","data":{}})")),
                                 ws.link().connectionGeneration() - 1));
    test::deliverQueued();
    EXPECT_TRUE(recorder->on(QStringLiteral("typingStream")).empty());
}

// Every received frame leaves one line: its type, then its payload as the link's log describes
// it (secrets masked, cut after 1000 characters); the same text in the event log and in the day
// file, whether the frame was parsed on the event loop or on a worker, or came in an envelope.
TEST_F(DispatchTest, ReceivedLineDescribesThePayload) {
    // The day file of this test's home.
    FileSink::instance().resetForTests();
    const QString content(1500, QLatin1Char('x'));
    const QString small = compact(QVariantMap{
        {"type", "new_message"},
        {"data", QVariantMap{{"id", "m1"}, {"conversationId", "c1"}, {"seqId", 1}, {"content", content},
                             {"aesKey", "s3cret-key"}}}});
    QVariantList padding;
    for (int i = 0; i < 2000; ++i) padding << QStringLiteral("filler-%1").arg(i);
    const QString large =
        compact(QVariantMap{{"type", "typing_status"}, {"data", QVariantMap{{"accessToken", "s3cret-token"}, {"pad", padding}}}});
    ASSERT_GT(large.size(), 10240);

    auto expected = [](const QString& text) {
        const QVariantMap message = *parseJsonObject(text);
        return QStringLiteral("[WS 收到] type=") + message.value("type").toString() + QLatin1Char('\n') + describePayload(message);
    };
    feedText(small);
    test::runTask(ws.handleFrame(WsFrame::fromText(large), ws.link().connectionGeneration()));
    test::runTask(ws.handleFrame(WsFrame::fromBytes(encodeJsonEnvelope(*parseJsonObject(small))), ws.link().connectionGeneration()));
    test::deliverQueued();

    test::runTask(FileSink::instance().flush());
    const auto file = FileSink::instance().currentFile();
    ASSERT_TRUE(file);
    QFile f(*file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString day = QString::fromUtf8(f.readAll());
    for (const QString& text : {small, large}) {
        const QString line = expected(text);
        EXPECT_TRUE(line.contains(QStringLiteral("\"***\"")));
        EXPECT_TRUE(line.contains(QStringLiteral("(已截断，总长 ")));
        EXPECT_EQ(log.lines().count(line), text == small ? 2 : 1);
        EXPECT_EQ(day.count(QStringLiteral("[DEBUG] [APP] ") + line + QLatin1Char('\n')), text == small ? 2 : 1);
    }
    EXPECT_FALSE(day.contains(QStringLiteral("s3cret")));
    FileSink::instance().resetForTests();
}

// Catch-up pages go out a few at a time: the next leaves when a "sync_response" of a conversation
// with one outstanding arrives, or when a request has had no answer for 15 s. Without a socket
// every request that leaves is logged as not sent, which counts them.
TEST_F(DispatchTest, CatchUpPagesArePacedByTheirAnswers) {
    const QString sent = QStringLiteral("Cannot send message: WS not connected");
    for (int i = 1; i <= 8; ++i) ws.requestBackgroundPage(QStringLiteral("c%1").arg(i), 10, QStringLiteral("test"));
    EXPECT_EQ(log.count(sent), 4);

    // An answer of a conversation with nothing outstanding frees no place.
    feed(parse(R"({"type":"sync_response","conversationId":"c9","data":[],"hasMore":false})"));
    EXPECT_EQ(log.count(sent), 4);
    feed(parse(R"({"type":"sync_response","conversationId":"c1","data":[],"hasMore":false})"));
    EXPECT_EQ(log.count(sent), 5);

    // c2 to c5 stay unanswered: their places are freed after the limit, not before.
    clock.clock.advance(14999);
    EXPECT_EQ(log.count(sent), 5);
    clock.clock.advance(1);
    EXPECT_EQ(log.count(sent), 8);
    EXPECT_EQ(log.count(QStringLiteral("no answer to a catch-up sync")), 4);

    // A new authentication forgets what is queued and outstanding.
    ws.gapSync().clearBackgroundPaging();
    for (int i = 10; i <= 13; ++i) ws.requestBackgroundPage(QStringLiteral("c%1").arg(i), 10, QStringLiteral("test"));
    EXPECT_EQ(log.count(sent), 12);
}

}  // namespace
}  // namespace vontu

#include "pull_log_fixture.h"

#include "accounts/device_identity.h"
#include "diagnostics/device_info.h"
#include "diagnostics/logging_wire_up.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace vontu {
namespace {

using test::runTask;

class SnapshotTest : public test::PullLogTest {
protected:
    static QStringList keysOf(const OrderedJson& object) {
        QStringList out;
        for (auto it = object.begin(); it != object.end(); ++it) out << QString::fromStdString(it.key());
        return out;
    }
    static QCoro::Task<OrderedJson> value(OrderedJson v) { co_return v; }
    static QCoro::Task<OrderedJson> failing() {
        throw std::runtime_error("store closed");
        co_return OrderedJson();
    }
};

// The device snapshot has its keys in the fixed order; without a window the screen reads
// 0 x 0 at ratio 1; the user id comes from the preference, shortened.
TEST_F(SnapshotTest, DeviceSnapshotShape) {
    runTask(Preferences::instance().setString("userId", "1000123456"));
    const OrderedJson info = runTask(collectDeviceInfo());
    EXPECT_EQ(keysOf(info), (QStringList{"os", "osVersion", "appVersion", "appBuild", "bundleId", "version", "build",
                                         "locale", "timezone", "timezoneOffsetMinutes", "userId", "deviceId",
                                         "deviceModel", "deviceName", "isPhysicalDevice", "screenWidth", "screenHeight",
                                         "pixelRatio", "networkType", "localTime", "serverTimeOffsetMs", "monotonicMs",
                                         "snapshotAt"}));
    EXPECT_EQ(info["appVersion"], "1.0.3");
    EXPECT_EQ(info["appBuild"], "103");
    EXPECT_EQ(info["version"], info["appVersion"]);
    EXPECT_EQ(info["userId"], "1000...3456");
    EXPECT_EQ(info["screenWidth"], 0.0);
    EXPECT_EQ(info["screenHeight"], 0.0);
    EXPECT_EQ(info["pixelRatio"], 1.0);
    EXPECT_EQ(info["isPhysicalDevice"], true);
    EXPECT_EQ(info["deviceId"].get<std::string>(), DeviceId::resolve().toStdString());
    EXPECT_TRUE(QString::fromStdString(info["localTime"].get<std::string>()).endsWith('Z'));
}

// Without the preference the link's current user is shown; without either the id is "".
TEST_F(SnapshotTest, DeviceSnapshotUserFallback) {
    EXPECT_EQ(runTask(collectDeviceInfo())["userId"], "");
    setCurrentUserIdSource([] { return std::optional<QString>("10002"); });
    EXPECT_EQ(runTask(collectDeviceInfo())["userId"], "10002");
    setCurrentUserIdSource({});
}

TEST(NetworkType, FromConnectionKinds) {
    const std::pair<QStringList, const char*> cases[] = {
        {{}, "unknown"},
        {{"none"}, "none"},
        {{"none", "none"}, "none"},
        {{"wifi"}, "wifi"},
        {{"none", "ethernet"}, "ethernet"},
        {{"vpn"}, "vpn"},
        {{"satellite"}, "other"},
        {{"wifi", "ethernet"}, "mixed"},
    };
    for (const auto& [kinds, expected] : cases) EXPECT_EQ(networkTypeOf(kinds), expected) << kinds.join(',').toStdString();
}

// The local-state snapshot has its keys in order; a provider that throws is given its default
// with one printed line while the others are still filled; the marker and the logger's state come
// from their own sources.
TEST_F(SnapshotTest, LocalStateSnapshot) {
    runTask(Preferences::instance().setStringList("im_resync_dirty_convs_v1", {"c1", "", "c2", "c1"}));
    LocalStateProviders providers;
    providers.db = [] { return value({{"messageCount", 12}, {"conversationCount", 3}}); };
    providers.conversations = [] { return failing(); };
    providers.syncCursors = [] { return failing(); };
    providers.webSocket = [] { return value({{"isConnected", false}}); };
    providers.auth = [] { return value({{"hasToken", false}, {"userId", ""}}); };
    // chatList left out: its key is still there, empty.
    const LocalStateSnapshotter snapshotter(std::move(providers));
    const OrderedJson state = runTask(snapshotter.snapshot());
    EXPECT_EQ(keysOf(state), (QStringList{"snapshotAt", "db", "conversations", "syncCursors", "webSocket", "chatList", "auth",
                                          "resyncMarker", "loggerSelfHealth"}));
    EXPECT_EQ(jsonText(state["db"]), R"({"messageCount":12,"conversationCount":3})");
    EXPECT_EQ(jsonText(state["conversations"]), "[]");
    EXPECT_EQ(jsonText(state["syncCursors"]), "{}");
    EXPECT_EQ(jsonText(state["chatList"]), "{}");
    EXPECT_EQ(jsonText(state["resyncMarker"]), R"({"dirtyConvIds":["c1","c2"],"count":2})");
    EXPECT_EQ(keysOf(state["loggerSelfHealth"]), (QStringList{"level", "sinks", "ringBuffer", "fileSink", "clockSync"}));
    EXPECT_EQ(printed.count("[LocalStateSnapshotter] provider failed: store closed"), 2);
    // The marker is read once per process, and every later snapshot still shows it.
    EXPECT_EQ(jsonText(runTask(snapshotter.snapshot())["resyncMarker"]), R"({"dirtyConvIds":["c1","c2"],"count":2})");
}

TEST_F(SnapshotTest, NoResyncMarkerGivesEmptyList) {
    const OrderedJson state = runTask(LocalStateSnapshotter(LocalStateProviders{}).snapshot());
    EXPECT_EQ(jsonText(state["resyncMarker"]), R"({"dirtyConvIds":[],"count":0})");
}

// A store row becomes a summary with shortened ids and nulls for missing columns.
TEST(ConversationSummary, FromStoreRow) {
    EXPECT_EQ(jsonText(summarizeConversation({{"id", "conv_1234567890"}, {"type", 1}, {"unread_count", 4},
                                              {"last_message_time", 1767225600000LL}, {"read_seq_id", 9},
                                              {"max_seq_id", 12}, {"peer_user_id", "10002"}})),
              R"({"id":"conv...7890","type":1,"unread":4,"lastMessageTime":1767225600000,"readSeqId":9,"maxSeqId":12,)"
              R"("peerUserId":"10002"})");
    EXPECT_EQ(jsonText(summarizeConversation({{"id", "12345678"}})),
              R"({"id":"12345678","type":null,"unread":null,"lastMessageTime":null,"readSeqId":null,"maxSeqId":null,)"
              R"("peerUserId":""})");
}

// The wire-up with nothing pending: the executor and snapshotter exist, "wire_up done" is followed
// by the session header (its data the device snapshot plus phase "startup") and no further
// pull-log record; the dispatcher is told the executor is ready.
TEST_F(SnapshotTest, WireUpWithNothingPending) {
    bool ready = false;
    LoggingWiring wiring;
    wiring.send = [this](OrderedJson reply) { return record(std::move(reply)); };
    wiring.executorReady = [&ready] { ready = PullLogExecutor::current() != nullptr; };
    runTask(wireUpLogging(std::move(wiring)));
    ASSERT_TRUE(test::runUntil([] {
        for (const auto& r : LogRingBuffer::instance().records())
            if (r.tag == "IM_ENV") return true;
        return false;
    }, 5000));
    test::processEventsFor(50);
    EXPECT_TRUE(ready);
    EXPECT_NE(LocalStateSnapshotter::current(), nullptr);
    EXPECT_TRUE(FileSink::instance().initialized());
    QStringList tagged;
    for (const auto& r : LogRingBuffer::instance().records())
        if (r.tag == "PULL_LOG" || r.tag == "IM_ENV") tagged << r.tag + ' ' + r.message;
    EXPECT_EQ(tagged, (QStringList{"PULL_LOG wire_up done", "IM_ENV session header"}));
    for (const auto& r : LogRingBuffer::instance().records()) {
        if (r.tag != "IM_ENV") continue;
        EXPECT_EQ(r.data->value("phase").toString(), "startup");
        EXPECT_TRUE(r.data->contains("deviceId") && r.data->contains("networkType"));
    }
    EXPECT_TRUE(replies.isEmpty());
}

// With a young pending pull stored, the wire-up takes it up after "wire_up done".
TEST_F(SnapshotTest, WireUpResumesPending) {
    runTask(Preferences::instance().setString(
        "pending_pull_log:p1", QStringLiteral(R"({"cmd":{"requestId":"p1","v":1},"status":"executing","startedAt":%1})")
                                   .arg(Clock::instance().nowMs())));
    LoggingWiring wiring;
    wiring.send = [this](OrderedJson reply) { return record(std::move(reply)); };
    runTask(wireUpLogging(std::move(wiring)));
    ASSERT_TRUE(test::runUntil([this] { return !replies.isEmpty(); }, 5000));
    EXPECT_TRUE(printed.contains("[PullLog] resume pending requestId=p1"));
    // The device id differs (the command has none), so the resumed command is refused.
    EXPECT_TRUE(replies.first().contains(R"("errorCode":"DEVICE_MISMATCH")")) << replies.first().toStdString();
}

}  // namespace
}  // namespace vontu

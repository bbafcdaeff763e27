// Acknowledgements and read points on the wire: batching over 500 ms after the row is stored, the
// 800 ms debounce per conversation, the catch-up of stored read points in chunks of 50, and what
// is held back while authentication is pending.

#include "engine_fixture.h"

#include "accounts/device_identity.h"
#include "store/local_database.h"
#include "support/run_task.h"
#include "support/seed_ids.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runTask;
using test::runUntil;

using test::kDirect;

class AcknowledgementsTest : public test::EngineTest {
protected:
    // A message from bob as the server pushes it; the engine acknowledges it once it is stored.
    void receive(qint64 seqId) {
        link.push(test::kAliceId, {{"type", "new_message"},
                                   {"data", QJsonObject{{"id", QStringLiteral("m%1").arg(seqId)}, {"conversationId", kDirect},
                                                        {"seqId", seqId}, {"senderId", "10002"}, {"content", "hi"}}}});
    }
    void receiveAndStore(std::initializer_list<qint64> seqIds) {
        const qsizetype before = ws->acknowledgements().ackQueueSize();
        for (qint64 seq : seqIds) receive(seq);
        ASSERT_TRUE(runUntil([&] { return ws->acknowledgements().ackQueueSize() == before + qsizetype(seqIds.size()); }));
    }
    static QList<qint64> ackedSeqs(const QJsonObject& frame) {
        if (frame.value("type") == QLatin1String("message_ack")) return {frame.value("seqId").toInteger()};
        QList<qint64> out;
        for (const auto& a : frame.value("acks").toArray()) out << a.toObject().value("seqId").toInteger();
        return out;
    }
};

// Everything stored within 500 ms of the first acknowledgement leaves in one frame: one message
// is a "message_ack", several a "batch_ack" in arrival order; later ones do not restart the
// timer, so a message 600 ms after the first goes with the next flush.
TEST_F(AcknowledgementsTest, AcknowledgementsLeaveInBatchesOf500Ms) {
    connectAuthenticated();
    receiveAndStore({1});
    advance(499);
    EXPECT_TRUE(sent("message_ack").isEmpty());
    advance(1);
    ASSERT_TRUE(waitSent("message_ack", 1));
    EXPECT_EQ(sent("message_ack").front().value("conversationId").toString(), kDirect);
    EXPECT_EQ(ackedSeqs(sent("message_ack").front()), QList<qint64>{1});

    receiveAndStore({2, 3, 4});
    advance(500);
    ASSERT_TRUE(waitSent("batch_ack", 1));
    EXPECT_EQ(ackedSeqs(sent("batch_ack").front()), (QList<qint64>{2, 3, 4}));

    mark();
    receiveAndStore({5});
    advance(300);
    receiveAndStore({6});
    advance(200);
    ASSERT_TRUE(waitSent("batch_ack", 1));
    advance(100);
    receiveAndStore({7});
    advance(499);
    EXPECT_TRUE(sent("message_ack").isEmpty());
    advance(1);
    ASSERT_TRUE(waitSent("message_ack", 1));
    EXPECT_EQ(ackedSeqs(sent("batch_ack").front()), (QList<qint64>{5, 6}));
    EXPECT_EQ(ackedSeqs(sent("message_ack").front()), QList<qint64>{7});
}

// While authentication is pending the flushed acknowledgements wait in the link's queue; after
// "auth_success" the held-back messages go first, then what is still queued for acknowledgement.
TEST_F(AcknowledgementsTest, HeldBackAcknowledgementsGoFirstAfterAuthentication) {
    link.control(QStringLiteral("/__test/link/stall"), {{"auth", true}});
    ws->beginSession(WsSession{test::kAliceId, token});
    ws->setBaseUrl(server.wsBase());
    ASSERT_TRUE(runUntil([&] { return ws->link().hasChannel() && ws->statusNotifier().value() == WsStatus::connected; }));
    ws->acknowledgements().queueAck(7, kDirect);
    advance(500);
    EXPECT_EQ(ws->link().authPendingQueueSize(), 1);
    ws->send(QStringLiteral(R"({"type":"presence_query","targetUserId":"10002"})"));
    ws->acknowledgements().queueAck(8, kDirect);

    link.control(QStringLiteral("/__test/link/stall"), {{"auth", false}});
    ASSERT_TRUE(waitSent("message_ack", 2));
    QStringList order;
    for (const QJsonObject& m : sent()) {
        const QString type = m.value("type").toString();
        if (type == QLatin1String("message_ack")) order << QStringLiteral("ack %1").arg(m.value("seqId").toInteger());
        if (type == QLatin1String("presence_query")) order << type;
    }
    EXPECT_EQ(order, (QStringList{"ack 7", "presence_query", "ack 8"}));
}

// A conversation's read point leaves 800 ms after its last raise with the highest value only; a
// lower value while one is pending is ignored, a lower one after it left is sent in its turn, 0
// never. With the device id known the frame names the device and this device's stored read point
// grows.
TEST_F(AcknowledgementsTest, ReadPointsAreDebouncedPerConversation) {
    connectAuthenticated();
    runTask(store.db().upsertConversations({QVariantMap{{"id", kDirect}, {"type", 0}}}));
    WsAcknowledgements& acks = ws->acknowledgements();
    acks.scheduleReadPoint(kDirect, 10);
    advance(400);
    acks.scheduleReadPoint(kDirect, 12);
    acks.scheduleReadPoint(kDirect, 9);
    acks.scheduleReadPoint(QStringLiteral("g_20001"), 0);
    advance(799);
    EXPECT_TRUE(sent("update_read_point").isEmpty());
    advance(1);
    ASSERT_TRUE(waitSent("update_read_point", 1));
    const QJsonObject point = sent("update_read_point").front();
    EXPECT_EQ(point.value("conversationId").toString(), kDirect);
    EXPECT_EQ(point.value("seqId").toInteger(), 12);
    EXPECT_EQ(point.value("deviceId").toString(), DeviceId::cached().value_or(QString()));
    ASSERT_TRUE(runUntil([&] {
        return store.query("SELECT my_device_read_seq_id FROM conversations WHERE id = ?", {kDirect})
                   .value(0)
                   .value("my_device_read_seq_id")
                   .toLongLong() == 12;
    }));

    acks.scheduleReadPoint(kDirect, 9);
    advance(800);
    ASSERT_TRUE(waitSent("update_read_point", 2));
    EXPECT_EQ(sent("update_read_point").at(1).value("seqId").toInteger(), 9);
    advance(5000);
    EXPECT_EQ(sent("update_read_point").size(), 2);
}

// After each authentication every stored read point goes, 50 to a frame; with none nothing is
// sent and nothing logged.
TEST_F(AcknowledgementsTest, StoredReadPointsGoInChunksOf50) {
    connectAuthenticated();
    runTask(ws->acknowledgements().syncReadPoints(store.db()));
    test::processEventsFor(50);
    EXPECT_TRUE(sent("batch_update_read_points").isEmpty());
    EXPECT_FALSE(log.contains(QStringLiteral("[ReadSync]")));

    QVariantList conversations;
    for (int i = 0; i < 120; ++i) conversations << QVariantMap{{"id", QStringLiteral("g_%1").arg(30000 + i)}, {"type", 1}};
    runTask(store.db().upsertConversations(conversations));
    for (int i = 0; i < 120; ++i)
        runTask(store.db().updateConversation(QStringLiteral("g_%1").arg(30000 + i), {{"read_seq_id", i + 1}}));
    runTask(ws->acknowledgements().syncReadPoints(store.db()));
    ASSERT_TRUE(waitSent("batch_update_read_points", 3));
    QList<qsizetype> sizes;
    for (const QJsonObject& m : sent("batch_update_read_points")) sizes << m.value("points").toArray().size();
    EXPECT_EQ(sizes, (QList<qsizetype>{50, 50, 20}));
    EXPECT_TRUE(log.contains(QStringLiteral("[ReadSync] batch synced 120 read points")));
}

}  // namespace
}  // namespace vontu

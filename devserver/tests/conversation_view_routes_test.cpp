// The test server's view of one user's conversation, which end-to-end tests read to tell what the
// client changed on the server (pin, mute, read point).

#include "raw_link_client.h"
#include "support/seed_ids.h"

#include <gtest/gtest.h>

namespace {

using devserver::test::RawClient;
using devserver::test::tokenFor;
using vontu::test::DevServerFixture;
using vontu::test::httpGet;
using vontu::test::runUntil;

using vontu::test::kDirect;

QUrl viewUrl(DevServerFixture& server, const QString& userId, const QString& conversationId) {
    return QUrl(server.url(QStringLiteral("/__test/conversations/view?userId=%1&conversationId=%2").arg(userId, conversationId)));
}

// A pin and a mute show for the user who set them and not for the peer; the unread count and read
// point follow what the user read. Someone outside the conversation, or a request without both
// ids, gets a refusal rather than an empty row that would pass for "not pinned".
TEST(ConversationViewRoutesTest, ShowsTheUsersOwnStateAndRefusesOthers) {
    DevServerFixture server;
    RawClient alice(server);
    ASSERT_TRUE(alice.authenticates(tokenFor(server, QStringLiteral("alice"), QStringLiteral("alice-pass-1"))));
    RawClient bob(server);
    ASSERT_TRUE(bob.authenticates(tokenFor(server, QStringLiteral("bob"), QStringLiteral("bob-pass-2"))));

    bob.sendText({{"type", "chat_message"}, {"clientMessageId", "view-1"}, {"conversationId", kDirect}, {"content", "hi"}, {"contentType", 1}});
    ASSERT_TRUE(bob.next(QStringLiteral("message_sent_ack")));
    alice.sendText({{"type", "set_conversation_pin"}, {"conversationId", kDirect}, {"pinned", true}});
    alice.sendText({{"type", "set_conversation_mute"}, {"conversationId", kDirect}, {"muted", true}});

    QJsonObject mine;
    ASSERT_TRUE(runUntil([&] {
        mine = httpGet(viewUrl(server, QStringLiteral("10001"), kDirect)).json().value("data").toObject();
        return mine.value("muted").toBool();
    }, 5000));
    EXPECT_TRUE(mine.value("pinned").toBool());
    EXPECT_EQ(mine.value("unreadCount").toInt(), 1);
    const QJsonObject peers = httpGet(viewUrl(server, QStringLiteral("10002"), kDirect)).json().value("data").toObject();
    EXPECT_EQ(peers.value("id").toString(), kDirect);
    EXPECT_FALSE(peers.value("pinned").toBool());
    EXPECT_FALSE(peers.value("muted").toBool());

    const qint64 seq = mine.value("serverMaxSeqId").toInteger();
    alice.sendText({{"type", "update_read_point"}, {"conversationId", kDirect}, {"seqId", seq}});
    ASSERT_TRUE(runUntil([&] {
        return httpGet(viewUrl(server, QStringLiteral("10001"), kDirect)).json().value("data").toObject().value("unreadCount").toInt() == 0;
    }, 5000));

    EXPECT_EQ(httpGet(viewUrl(server, QStringLiteral("10003"), kDirect)).status, 404);
    EXPECT_EQ(httpGet(QUrl(server.url(QStringLiteral("/__test/conversations/view?userId=10001")))).status, 400);
}

}  // namespace

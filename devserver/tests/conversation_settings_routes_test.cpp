// Conversation settings kept per user (pin, mute) and echoed to the user's other devices, the
// conversation list paged by time, and the profile change pushed to those who see the user.

#include "raw_link_client.h"
#include "support/seed_ids.h"

#include <QJsonArray>
#include <QSet>

#include <gtest/gtest.h>

namespace {

using devserver::test::jsonBytes;
using devserver::test::RawClient;
using devserver::test::tokenFor;
using vontu::test::DevServerFixture;
using vontu::test::httpRequest;
using vontu::test::runUntil;

using vontu::test::kDirect;

struct Device {
    RawClient client;
    Device(DevServerFixture& server, const char* user, const char* password) : client(server) {
        EXPECT_TRUE(client.authenticates(tokenFor(server, QString::fromLatin1(user), QString::fromLatin1(password))));
    }
    // Sends the frame and waits for the first later frame of the type.
    std::optional<QJsonObject> ask(const QJsonObject& frame, const QString& type) {
        const size_t from = client.frames.size();
        client.sendText(frame);
        return client.next(type, from);
    }
    QJsonArray list(const QJsonObject& extra = {}) {
        QJsonObject frame{{"type", "v3_conversation_list"}, {"limit", 20}};
        for (auto it = extra.begin(); it != extra.end(); ++it) frame.insert(it.key(), it.value());
        const auto answer = ask(frame, QStringLiteral("v3_conversation_list_response"));
        return answer ? answer->value("data").toArray() : QJsonArray();
    }
};

QJsonObject rowOf(const QJsonArray& rows, const QString& id) {
    for (const QJsonValue& v : rows)
        if (v.toObject().value("id").toString() == id) return v.toObject();
    return {};
}

void control(DevServerFixture& server, const QString& path, const QJsonObject& body) {
    ASSERT_EQ(httpRequest(QStringLiteral("POST"), QUrl(server.url(path)), jsonBytes(body)).status, 200) << path.toStdString();
}

// A pin and a mute are the user's own: stored, listed, sent to the user's other sockets as the full
// row (not back to the sender, not to the peer), and still there after a restart.
TEST(ConversationSettingsRoutesTest, PinAndMuteReachOtherDevicesAndPersist) {
    DevServerFixture server;
    Device phone(server, "alice", "alice-pass-1");
    Device desk(server, "alice", "alice-pass-1");
    Device bob(server, "bob", "bob-pass-2");

    phone.client.sendText({{"type", "set_conversation_pin"}, {"conversationId", kDirect}, {"pinned", true}});
    const auto echoed = desk.client.next(QStringLiteral("conversation_updated"));
    ASSERT_TRUE(echoed);
    const QJsonObject row = echoed->value("data").toObject();
    EXPECT_EQ(row.value("id").toString(), kDirect);
    EXPECT_TRUE(row.value("pinned").toBool());
    EXPECT_FALSE(row.value("muted").toBool());
    EXPECT_EQ(row.value("peerUserId").toString(), "10002");  // the full row, not the setting alone

    phone.client.sendText({{"type", "set_conversation_mute"}, {"conversationId", kDirect}, {"muted", true}});
    ASSERT_TRUE(desk.client.next(QStringLiteral("conversation_updated"), desk.client.frames.size()));
    EXPECT_TRUE(phone.client.ofType(QStringLiteral("conversation_updated")).empty());
    EXPECT_TRUE(bob.client.ofType(QStringLiteral("conversation_updated")).empty());
    EXPECT_FALSE(rowOf(bob.list(), kDirect).value("pinned").toBool());

    server.restart();
    Device again(server, "alice", "alice-pass-1");
    const QJsonObject listed = rowOf(again.list(), kDirect);
    EXPECT_TRUE(listed.value("pinned").toBool());
    EXPECT_TRUE(listed.value("muted").toBool());

    again.client.sendText({{"type", "set_conversation_pin"}, {"conversationId", kDirect}, {"pinned", false}});
    const QJsonObject unpinned = rowOf(again.list(), kDirect);
    EXPECT_FALSE(unpinned.value("pinned").toBool());
    EXPECT_TRUE(unpinned.value("muted").toBool());  // one setting does not reset the other
}

// Settings of a conversation the user is not in, or of the wrong kind, are refused with a code; no
// refusal text may read like a lost session, which would sign the client out.
TEST(ConversationSettingsRoutesTest, RefusesStrangersAndWrongTypes) {
    DevServerFixture server;
    Device alice(server, "alice", "alice-pass-1");
    const struct {
        QJsonObject frame;
        const char* code;
    } cases[] = {
        {{{"type", "set_conversation_pin"}, {"conversationId", "d_10002_10003"}, {"pinned", true}}, "forbidden"},
        {{{"type", "set_conversation_mute"}, {"conversationId", "g_nope"}, {"muted", true}}, "forbidden"},
        {{{"type", "set_conversation_pin"}, {"conversationId", kDirect}, {"pinned", 1}}, "bad_request"},
        {{{"type", "set_conversation_mute"}, {"conversationId", kDirect}, {"muted", "yes"}}, "bad_request"},
        {{{"type", "set_conversation_pin"}, {"conversationId", kDirect}}, "bad_request"},
        {{{"type", "set_conversation_pin"}, {"conversationId", 1.5}, {"pinned", true}}, "bad_request"},
    };
    for (const auto& c : cases) {
        const auto error = alice.ask(c.frame, QStringLiteral("error"));
        ASSERT_TRUE(error) << jsonBytes(c.frame).toStdString();
        EXPECT_EQ(error->value("code").toString().toStdString(), c.code) << jsonBytes(c.frame).toStdString();
        const QString text = error->value("message").toString().toLower();
        for (const char* word : {"auth", "token", "user not found"}) EXPECT_FALSE(text.contains(QLatin1String(word))) << text.toStdString();
    }
    EXPECT_FALSE(rowOf(alice.list(), kDirect).value("pinned").toBool());
}

// Pages of the list run newest first down to the oldest row, each below the last time the client
// holds, none twice and none skipped: conversations get creation times of their own.
TEST(ConversationSettingsRoutesTest, ListPagesByTime) {
    // The seed's conversations alone (no followed channel).
    DevServerFixture server(DevServerFixture::seedWithoutChannels());
    control(server, QStringLiteral("/__test/messages/groups"),
            {{"ownerId", "10001"}, {"members", QJsonArray{"10001", "10002"}}, {"count", 120}});
    Device alice(server, "alice", "alice-pass-1");

    QSet<QString> seen;
    QList<qint64> times;
    std::optional<qint64> before;
    int pages = 0;
    bool hasMore = true;
    while (hasMore && pages < 20) {
        QJsonObject frame{{"type", "v3_conversation_list"}, {"limit", 20}};
        if (before) frame.insert("beforeTimestamp", *before);
        const auto answer = alice.ask(frame, QStringLiteral("v3_conversation_list_response"));
        ASSERT_TRUE(answer);
        const QJsonArray rows = answer->value("data").toArray();
        hasMore = answer->value("hasMore").toBool();
        ++pages;
        for (const QJsonValue& v : rows) {
            const QJsonObject r = v.toObject();
            EXPECT_FALSE(seen.contains(r.value("id").toString()));
            seen.insert(r.value("id").toString());
            const qint64 t = r.value("lastMessageTime").toInteger() > 0 ? r.value("lastMessageTime").toInteger()
                                                                         : r.value("createdAt").toInteger();
            times.append(t);
        }
        EXPECT_LE(rows.size(), 20);
        if (!rows.isEmpty()) before = times.last();
    }
    EXPECT_FALSE(hasMore);
    EXPECT_EQ(seen.size(), 122);  // 120 groups, the seed's group and the one friend
    EXPECT_EQ(pages, 7);
    // Strictly newest first: no two conversations share a creation time.
    for (qsizetype i = 1; i < times.size(); ++i) EXPECT_GT(times[i - 1], times[i]) << i;

    const auto big = alice.ask({{"type", "v3_conversation_list"}, {"limit", 500}}, QStringLiteral("v3_conversation_list_response"));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->value("data").toArray().size(), 100);
    EXPECT_TRUE(big->value("hasMore").toBool());
    const auto bad = alice.ask({{"type", "v3_conversation_list"}, {"beforeTimestamp", "yesterday"}}, QStringLiteral("error"));
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->value("code").toString(), "bad_request");
}

// A changed profile reaches friends and fellow group members, and nobody else.
TEST(ConversationSettingsRoutesTest, ProfileChangeReachesThoseWhoSeeTheUser) {
    DevServerFixture server;
    Device alice(server, "alice", "alice-pass-1");
    Device carol(server, "carol", "carol-pass-3");
    control(server, QStringLiteral("/__test/users/profile"), {{"userId", "10002"}, {"nickname", "Robert"}, {"avatar", "/seed/b/64"}});
    const auto pushed = alice.client.next(QStringLiteral("profile_updated"));
    ASSERT_TRUE(pushed);
    const QJsonObject data = pushed->value("data").toObject();
    EXPECT_EQ(data.value("userId").toString(), "10002");
    EXPECT_EQ(data.value("displayName").toString(), "Robert");
    EXPECT_EQ(data.value("avatarUrl").toString(), "/seed/b/64");
    EXPECT_TRUE(carol.client.ofType(QStringLiteral("profile_updated")).empty());
    EXPECT_EQ(rowOf(alice.list(), kDirect).value("peerUserName").toString(), "Robert");
    EXPECT_EQ(httpRequest(QStringLiteral("POST"), QUrl(server.url(QStringLiteral("/__test/users/profile"))),
                          jsonBytes({{"userId", "nobody"}}))
                  .status,
              404);
}

// Test control: messages of the chosen types go unanswered until the list is emptied.
TEST(ConversationSettingsRoutesTest, IgnoredTypesGoUnanswered) {
    // The seed's conversations alone (no followed channel).
    DevServerFixture server(DevServerFixture::seedWithoutChannels());
    Device alice(server, "alice", "alice-pass-1");
    control(server, QStringLiteral("/__test/link/stall"), {{"ignore", QJsonArray{"v3_conversation_list"}}});
    const size_t from = alice.client.frames.size();
    alice.client.sendText({{"type", "v3_conversation_list"}, {"limit", 20}});
    EXPECT_TRUE(alice.list().size() == 0);  // waits in vain, then gives an empty list
    EXPECT_EQ(alice.client.frames.size(), from);
    control(server, QStringLiteral("/__test/link/stall"), {{"ignore", QJsonArray{}}});
    EXPECT_EQ(alice.list().size(), 2);
}

}  // namespace

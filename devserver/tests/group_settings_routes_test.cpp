// Group settings as the server keeps and enforces them: what the member list carries, what the
// test control changes and pushes, which sends it refuses, and the members' read map pushed when
// a read point rises.

#include "raw_link_client.h"
#include "support/seed_ids.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using devserver::test::jsonBytes;
using devserver::test::Signed;
using vontu::test::DevServerFixture;
using vontu::test::httpRequest;
using vontu::test::processEventsFor;

using vontu::test::kGroup;

// The project's seed with one group: alice owns it, bob administers it, carol is a member.
class GroupSeed {
public:
    GroupSeed() {
        QFile in(DevServerFixture::defaultSeedPath());
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        QJsonObject seed = QJsonDocument::fromJson(in.readAll()).object();
        seed.insert("groups", QJsonArray{QJsonObject{{"id", "20001"}, {"name", "Team"}, {"ownerId", "10001"}, {"adminIds", QJsonArray{"10002"}},
                                                     {"members", QJsonArray{"10001", "10002", "10003"}}}});
        QFile out(path());
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QJsonDocument(seed).toJson());
    }
    QString path() const { return _dir.filePath("seed.json"); }

private:
    QTemporaryDir _dir;
};

int setSettings(DevServerFixture& server, const QJsonObject& body) {
    return httpRequest("POST", server.url("/__test/groups/settings"), jsonBytes(body)).status;
}

QJsonObject members(Signed& who) {
    return who.ask({{"type", "get_group_members"}, {"conversationId", kGroup}}, {"group_members_response", "error"});
}

// Why a send of the user was refused, "" when it was acknowledged.
QString refusal(Signed& who, const QString& clientId) {
    const QJsonObject answer = who.ask({{"type", "chat_message"}, {"conversationId", kGroup}, {"content", "hi"}, {"contentType", 0},
                                        {"clientMessageId", clientId}},
                                       {"message_sent_ack", "message_send_failed"});
    EXPECT_FALSE(answer.isEmpty());
    return answer.value("data").toObject().value("reason").toString();
}

class GroupSettingsTest : public ::testing::Test {
protected:
    GroupSeed seed;
    DevServerFixture server{seed.path()};
};

// The list carries the settings and each member's avatar and mute; a change reaches every member
// and decides who may post: a muted member never, under mute-all only the owner and the
// administrators. The settings outlive a restart.
TEST_F(GroupSettingsTest, SettingsTravelAndDecideWhoPosts) {
    Signed alice(server, "alice", "alice-pass-1");
    Signed bob(server, "bob", "bob-pass-2");
    Signed carol(server, "carol", "carol-pass-3");
    const QJsonObject initial = members(alice);
    EXPECT_EQ(initial.value("muteAll"), false);
    EXPECT_EQ(initial.value("blockLinks"), false);
    EXPECT_EQ(initial.value("addFriendMode"), 1);
    const QJsonArray list = initial.value("data").toArray();
    ASSERT_EQ(list.size(), 3);
    for (const QJsonValue& m : list) {
        EXPECT_TRUE(m.toObject().value("avatarUrl").isString());
        EXPECT_EQ(m.toObject().value("isMuted"), false);
    }
    EXPECT_EQ(list.at(1).toObject().value("role"), 1);

    struct Step {
        QJsonObject change;
        QString alice, bob, carol;  // each one's refusal after the change
    };
    const QString all = QStringLiteral("全员禁言中，仅管理员可发言");
    const QString muted = QStringLiteral("您已被禁言");
    const QList<Step> steps = {
        {{{"muteAll", true}}, "", "", all},
        {{{"muteAll", false}, {"mutedMembers", QJsonArray{"10003", "10099"}}}, "", "", muted},
        {{{"muteAll", true}, {"mutedMembers", QJsonArray{"10002"}}}, "", muted, all},
        {{{"muteAll", false}, {"mutedMembers", QJsonArray{}}}, "", "", ""},
    };
    int n = 0;
    for (const Step& step : steps) {
        QJsonObject body = step.change;
        body.insert("conversationId", kGroup);
        const size_t from = carol.client.frames.size();
        ASSERT_EQ(setSettings(server, body), 200);
        const auto pushed = carol.client.next("group_settings_updated", from);
        ASSERT_TRUE(pushed.has_value()) << n;
        EXPECT_EQ(pushed->value("data").toObject().value("conversationId").toString(), kGroup);
        EXPECT_EQ(pushed->value("data").toObject().value("muteAll"), step.change.value("muteAll")) << n;
        EXPECT_EQ(refusal(alice, QStringLiteral("a-%1").arg(n)), step.alice) << n;
        EXPECT_EQ(refusal(bob, QStringLiteral("b-%1").arg(n)), step.bob) << n;
        EXPECT_EQ(refusal(carol, QStringLiteral("c-%1").arg(n)), step.carol) << n;
        ++n;
    }

    // Non-members never enter the muted list; the member flag and the list agree.
    ASSERT_EQ(setSettings(server, {{"conversationId", kGroup}, {"mutedMembers", QJsonArray{"10003", "10099"}}, {"blockLinks", true},
                                   {"addFriendMode", 2}}),
              200);
    server.restart();
    Signed again(server, "alice", "alice-pass-1");
    const QJsonObject after = members(again);
    EXPECT_EQ(after.value("mutedMembers").toArray(), QJsonArray{"10003"});
    EXPECT_EQ(after.value("blockLinks"), true);
    EXPECT_EQ(after.value("addFriendMode"), 2);
    EXPECT_EQ(after.value("data").toArray().at(2).toObject().value("isMuted"), true);
}

TEST_F(GroupSettingsTest, BadChangesAreRefused) {
    const struct {
        QJsonObject body;
        int status;
    } cases[] = {
        {{{"conversationId", "g_nope"}, {"muteAll", true}}, 404},
        {{{"conversationId", "d_10001_10002"}, {"muteAll", true}}, 404},
        {{{"conversationId", kGroup}, {"muteAll", "yes"}}, 400},
        {{{"conversationId", kGroup}, {"addFriendMode", "2"}}, 400},
        {{{"conversationId", kGroup}, {"mutedMembers", "10003"}}, 400},
    };
    for (const auto& c : cases) EXPECT_EQ(setSettings(server, c.body), c.status) << jsonBytes(c.body).toStdString();
    Signed carol(server, "carol", "carol-pass-3");
    EXPECT_EQ(refusal(carol, "c-1"), "");
}

// A member's rising read point reaches the other members, and the reader's other devices, as the
// read map of the group; a lower one and a one-to-one read point push no map.
TEST_F(GroupSettingsTest, RisingReadPointPushesTheReadMap) {
    Signed alice(server, "alice", "alice-pass-1");
    Signed bob(server, "bob", "bob-pass-2");
    Signed carol(server, "carol", "carol-pass-3");
    ASSERT_EQ(refusal(carol, "c-1"), "");
    ASSERT_EQ(refusal(carol, "c-2"), "");
    ASSERT_EQ(refusal(alice, "a-1"), "");
    const size_t first = carol.client.frames.size();
    alice.client.sendText({{"type", "update_read_point"}, {"conversationId", kGroup}, {"seqId", 3}});
    ASSERT_TRUE(carol.client.next("group_read_update", first).has_value());
    const size_t from = carol.client.frames.size();
    bob.client.sendText({{"type", "update_read_point"}, {"conversationId", kGroup}, {"seqId", 2}});
    const auto update = carol.client.next("group_read_update", from);
    ASSERT_TRUE(update.has_value());
    const QJsonObject data = update->value("data").toObject();
    EXPECT_EQ(data.value("conversationId").toString(), kGroup);
    EXPECT_EQ(data.value("readMap").toObject(), (QJsonObject{{"10001", 3}, {"10002", 2}}));

    const size_t carolBefore = carol.client.ofType("group_read_update").size();
    const size_t bobBefore = bob.client.ofType("group_read_update").size();
    bob.client.sendText({{"type", "update_read_point"}, {"conversationId", kGroup}, {"seqId", 1}});
    alice.client.sendText({{"type", "update_read_point"}, {"conversationId", "d_10001_10002"}, {"seqId", 1}});
    processEventsFor(300);
    EXPECT_EQ(carol.client.ofType("group_read_update").size(), carolBefore);
    EXPECT_EQ(bob.client.ofType("group_read_update").size(), bobBefore);
}

}  // namespace

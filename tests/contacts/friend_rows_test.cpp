// What the rows of the friend pages show for the server's and the store's records: the fallbacks
// of missing names and avatars, the kinds of request status, and the card's exact content.

#include "contacts/add_friend_controller.h"
#include "contacts/card_share_controller.h"
#include "contacts/contact_avatar_url.h"
#include "contacts/new_friends_controller.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

using Kind = FriendRequestRow::Kind;

// Missing names fall back step by step, a missing avatar shows the placeholder of the sender's id,
// and every status but 0, 1 and 3 counts as a rejection.
TEST(FriendRows, RequestRows) {
    qunsetenv("VONTU_CONTACT_PLACEHOLDER_AVATAR_HOST");
    struct Case {
        QVariantMap request;
        QString name;
        QString avatar;
        QString message;
        Kind kind;
        QString label;
    } cases[] = {
        {{{"id", "1"}, {"fromUserId", "10003"}, {"fromUserDisplayName", "Carol"}, {"fromUserUsername", "carol"},
          {"fromUserAvatarUrl", "https://a/c.png"}, {"message", "hi"}, {"status", 0}},
         "Carol", "https://a/c.png", "hi", Kind::pending, ""},
        {{{"id", "2"}, {"fromUserId", "10004"}, {"fromUserUsername", "dave"}, {"status", 1}}, "dave", "/seed/10004/200", "",
         Kind::accepted, "已添加"},
        {{{"id", "3"}, {"fromUserId", "a/b"}, {"status", 3}}, "未知用户", "/seed/a%2Fb/200", "", Kind::rejectedForGood, "已永久拒绝"},
        {{{"id", "4"}, {"fromUserId", "x"}, {"status", 2}}, "未知用户", "/seed/x/200", "", Kind::rejected, "已拒绝"},
        {{{"id", "5"}, {"fromUserId", "x"}, {"status", 4}}, "未知用户", "/seed/x/200", "", Kind::rejected, "已拒绝"},
        {{{"id", "6"}, {"fromUserId", "x"}}, "未知用户", "/seed/x/200", "", Kind::pending, ""},
    };
    for (const auto& c : cases) {
        const FriendRequestRow row = FriendRequestRow::of(c.request);
        SCOPED_TRACE(row.id.toStdString());
        EXPECT_EQ(row.name, c.name);
        EXPECT_EQ(row.avatarUrl, c.avatar);
        EXPECT_EQ(row.message, c.message);
        EXPECT_EQ(row.kind, c.kind);
        EXPECT_EQ(row.statusLabel(), c.label);
    }
    // With a service address the placeholder is a picture of that service.
    qputenv("VONTU_CONTACT_PLACEHOLDER_AVATAR_HOST", "http://127.0.0.1:9/");
    EXPECT_EQ(contactPlaceholderAvatarUrl("10004"), QStringLiteral("http://127.0.0.1:9/seed/10004/200"));
    qunsetenv("VONTU_CONTACT_PLACEHOLDER_AVATAR_HOST");
}

TEST(FriendRows, SearchResultRows) {
    struct Case {
        QVariantMap user;
        QString name;
        QString idLine;
        QString avatar;
    } cases[] = {
        {{{"id", "10002"}, {"username", "bob"}, {"displayName", "Bob"}, {"avatarUrl", "https://a/b.png"}}, "Bob", "ID: bob",
         "https://a/b.png"},
        {{{"id", "10002"}, {"username", "bob"}}, "bob", "ID: bob", "/seed/10002/200"},
        {{{"id", "10009"}}, "未知用户", "ID: ", "/seed/10009/200"},
    };
    for (const auto& c : cases) {
        const UserResultRow row = UserResultRow::of(c.user);
        EXPECT_EQ(row.name, c.name);
        EXPECT_EQ(row.idLine, c.idLine);
        EXPECT_EQ(row.avatarUrl, c.avatar);
    }
}

// Groups are "type" 1 and read the group columns; everything else, channels included, is listed as
// a person.
TEST(FriendRows, CardTargetRows) {
    struct Case {
        QVariantMap conversation;
        bool isGroup;
        QString name;
        QString avatar;
    } cases[] = {
        {{{"id", "g_1"}, {"type", 1}, {"group_name", "开发群"}, {"group_avatar", "https://a/g.png"}}, true, "开发群", "https://a/g.png"},
        {{{"id", "g_2"}, {"type", 1}, {"groupName", "camel"}}, true, "camel", ""},
        {{{"id", "g_3"}, {"type", 1}}, true, "群聊", ""},
        {{{"id", "d_1"}, {"type", 0}, {"peer_user_name", "Bob"}, {"peerUserAvatar", "https://a/b.png"}}, false, "Bob", "https://a/b.png"},
        {{{"id", "d_2"}, {"type", 0}}, false, "用户", ""},
        {{{"id", "c_1"}, {"type", 2}, {"peer_user_name", "频道"}}, false, "频道", ""},
    };
    for (const auto& c : cases) {
        const CardTargetRow row = CardTargetRow::of(c.conversation);
        EXPECT_EQ(row.isGroup, c.isGroup) << c.name.toStdString();
        EXPECT_EQ(row.name, c.name);
        EXPECT_EQ(row.avatarUrl, c.avatar);
    }
}

// The receiving card reads its keys in this order; a card without avatar carries "".
TEST(FriendRows, CardContentKeepsItsKeyOrder) {
    const ContactCard card{"10003", "Carol \"卡罗尔\"", "", "carol", false};
    EXPECT_EQ(card.content(), QStringLiteral(R"({"name":"Carol \"卡罗尔\"","avatarUrl":"","userId":"10003","username":"carol","isGroup":false})"));
}

}  // namespace
}  // namespace vontu

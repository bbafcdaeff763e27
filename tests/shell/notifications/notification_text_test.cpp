/*
 * Checks how a stored conversation row and a message's data map become the title, body, avatar
 * address, highlight flag, mute flag and conversation map of a notification. The inputs are built
 * with one small helper, and a conversation without a stored row is std::nullopt. The first test
 * takes the conversation type from the row and passes it on to the title, body and avatar
 * functions, so a wrong type shows in their results. The last test passes a title it has just
 * computed on to the banner's conversation map, where it must come back as the name.
 */
#include "shell/notifications/notification_text.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

using namespace notificationtext;

// Keys are read as UTF-8. If a key is given twice, the later value wins, because
// QVariantMap::insert() overwrites.
QVariantMap map(std::initializer_list<std::pair<const char*, QVariant>> values) {
    QVariantMap out;
    for (const auto& [key, value] : values) out.insert(QString::fromUtf8(key), value);
    return out;
}

struct TitleCase {
    const char* name;
    // std::nullopt means no stored conversation at all, which is a different case from a row that
    // lacks some keys.
    std::optional<QVariantMap> row;
    QVariantMap data;
    QString title;
    QString body;
    QString avatar;
};

// Titles and bodies of both services: a group by its remark, name or "群聊" with the sender
// before the preview; others by the sender, the stored peer or "未知用户".
TEST(NotificationText, TitlesBodiesAndAvatars) {
    // The spaces around Bob tell two rules apart: a group body trims the sender to "Bob: [图片]",
    // while the channel case keeps " Bob " as its title. There is no content here, so the preview
    // label has to come from contentType 1.
    const QVariantMap image = map({{"contentType", 1}, {"senderName", QStringLiteral(" Bob ")}, {"senderAvatar", QStringLiteral("http://a/b.png")}});
    const TitleCase cases[] = {
        {"group by remark", map({{"type", 1}, {"group_remark", QStringLiteral("我们")}, {"group_name", QStringLiteral("开发群")}, {"group_avatar", QStringLiteral("g.png")}}),
         image, QStringLiteral("我们"), QStringLiteral("Bob: [图片]"), QStringLiteral("g.png")},
        {"group with empty remark by name", map({{"type", 1}, {"group_remark", QString()}, {"group_name", QStringLiteral("开发群")}}),
         image, QStringLiteral("开发群"), QStringLiteral("Bob: [图片]"), QString()},
        {"group with an empty stored name", map({{"type", 1}, {"group_name", QString("")}}), image, QString(""), QStringLiteral("Bob: [图片]"), QString()},
        {"group without name", map({{"type", 1}}), map({{"content", QStringLiteral("hi")}, {"senderName", QStringLiteral("  ")}}),
         QStringLiteral("群聊"), QStringLiteral("hi"), QString()},
        {"peer by the sender's name", map({{"type", 0}, {"peer_user_name", QStringLiteral("stored")}}),
         map({{"senderName", QStringLiteral("Bob 鲍勃")}, {"content", QStringLiteral("hi")}}), QStringLiteral("Bob 鲍勃"), QStringLiteral("hi"), QString()},
        {"an empty sender name counts as given", map({{"peer_user_name", QStringLiteral("stored")}}),
         map({{"senderName", QString("")}, {"content", QStringLiteral("hi")}}), QString(""), QStringLiteral("hi"), QString()},
        {"peer by the stored name and picture", map({{"peer_user_name", QStringLiteral("stored")}, {"peer_user_avatar", QStringLiteral("p.png")}}),
         map({{"content", QStringLiteral("hi")}}), QStringLiteral("stored"), QStringLiteral("hi"), QStringLiteral("p.png")},
        {"no row, no sender", std::nullopt, map({{"content", QStringLiteral("hi")}}), QStringLiteral("未知用户"), QStringLiteral("hi"), QString()},
        {"channel like a peer, sender's picture first", map({{"type", 2}, {"peer_user_avatar", QStringLiteral("p.png")}}), image,
         QStringLiteral(" Bob "), QStringLiteral("[图片]"), QStringLiteral("http://a/b.png")},
    };
    for (const TitleCase& c : cases) {
        // A missing row, or a row without a type, must not count as a group: those cases expect a
        // peer's title and a body without a sender prefix.
        const int type = conversationType(c.row);
        EXPECT_EQ(title(type, c.row, c.data), c.title) << c.name;
        EXPECT_EQ(body(type, c.data), c.body) << c.name;
        // QString compares null and empty as equal, so QString() in the avatar column simply means
        // that there is no address.
        EXPECT_EQ(avatarAddress(type, c.row, c.data), c.avatar) << c.name;
    }
}

// Money and notices highlight their label; text only when it starts with one of those labels.
TEST(NotificationText, HighlightRule) {
    // The rows vary type and text separately. Type 17 with "[红包]" stays plain, so the label alone
    // is not enough, and type 0 with "hello [红包]" shows that the label must come first.
    struct Case {
        int contentType;
        QString preview;
        bool highlighted;
    } cases[] = {
        {10, QStringLiteral("[转账]"), true},
        {11, QStringLiteral("[红包]"), true},
        {12, QStringLiteral("[通知] x"), true},
        {0, QStringLiteral("[通知] 系统维护"), true},
        {0, QStringLiteral("[红包]来了"), true},
        {0, QStringLiteral("[转账]"), true},
        {0, QStringLiteral("[公告] 放假"), false},
        {0, QStringLiteral("hello [红包]"), false},
        {1, QStringLiteral("[图片]"), false},
        {17, QStringLiteral("[红包]"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(highlight(c.contentType, c.preview), c.highlighted) << c.contentType << " " << qPrintable(c.preview);
}

// A muted flag reads as 1 or true; anything else is not muted.
TEST(NotificationText, MutedFlag) {
    EXPECT_TRUE(isMuted(map({{"muted", 1}})));
    EXPECT_TRUE(isMuted(map({{"muted", true}})));
    EXPECT_FALSE(isMuted(map({{"muted", 0}})));
    // The key exists here but holds a null value, which must read like 0.
    EXPECT_FALSE(isMuted(map({{"muted", QVariant()}})));
    EXPECT_FALSE(isMuted(std::nullopt));
}

// A group whose stored remark is "" is named "" from a notification (the row's own choice) but
// by its name from a banner (the banner's title); without a row a banner still opens a
// one-to-one chat with the sender's data.
TEST(NotificationText, ConversationMapsOfBothPaths) {
    // mute_all and block_links are stored as integers but read back as the booleans muteAll and
    // blockLinks: 1 gives true and 0 gives false.
    const QVariantMap group = map({{"type", 1}, {"group_remark", QString("")}, {"group_name", QStringLiteral("开发群")},
                                   {"group_avatar", QStringLiteral("g.png")}, {"mute_all", 1}, {"block_links", 0},
                                   {"announcement", QStringLiteral("公告")}});
    const QVariantMap fromRow = conversationFromRow(QStringLiteral("g1"), group);
    EXPECT_EQ(fromRow.value(QStringLiteral("name")).toString(), QString());
    EXPECT_EQ(fromRow.value(QStringLiteral("avatar")).toString(), QStringLiteral("g.png"));
    EXPECT_EQ(fromRow.value(QStringLiteral("type")).toInt(), 1);
    EXPECT_TRUE(fromRow.value(QStringLiteral("muteAll")).toBool());
    EXPECT_FALSE(fromRow.value(QStringLiteral("blockLinks")).toBool());
    EXPECT_EQ(fromRow.value(QStringLiteral("announcement")).toString(), QStringLiteral("公告"));

    // The data map is empty because a group's title comes from its row alone.
    const QString bannerTitle = title(1, group, {});
    EXPECT_EQ(bannerTitle, QStringLiteral("开发群"));
    const QVariantMap fromBanner = conversationFromBanner(QStringLiteral("g1"), bannerTitle, QStringLiteral("g.png"), 1, group, {});
    EXPECT_EQ(fromBanner.value(QStringLiteral("name")).toString(), QStringLiteral("开发群"));
    // The title used as the name must not leak into the remark, which stays as stored.
    EXPECT_EQ(fromBanner.value(QStringLiteral("groupRemark")).toString(), QString());

    const QVariantMap sender = map({{"senderId", QStringLiteral("u-bob")}, {"senderName", QStringLiteral("Bob")}, {"senderAvatar", QStringLiteral("b.png")}});
    // With no row, the peer's id and name can come only from the sender's data.
    const QVariantMap noRow = conversationFromBanner(QStringLiteral("d1"), QStringLiteral("Bob"), QStringLiteral("b.png"), 0, std::nullopt, sender);
    EXPECT_EQ(noRow.value(QStringLiteral("peerUserId")).toString(), QStringLiteral("u-bob"));
    EXPECT_EQ(noRow.value(QStringLiteral("peerUserName")).toString(), QStringLiteral("Bob"));
    // In a group the sender is just one member, so the same data must not make a peer. The check
    // is for the key itself, since an empty value would still be an entry.
    EXPECT_FALSE(conversationFromBanner(QStringLiteral("g2"), QStringLiteral("群聊"), {}, 1, std::nullopt, sender).contains(QStringLiteral("peerUserId")));
}

}  // namespace
}  // namespace vontu

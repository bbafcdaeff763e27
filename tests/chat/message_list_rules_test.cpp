// The message list's pure rules and its height index.
#include "chat/message_list_rules.h"
#include "chat/row_height_index.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <random>

namespace vontu {
namespace {

qint64 localMs(int y, int mo, int d, int h, int mi) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi)).toMSecsSinceEpoch();
}

QVariantMap at(const QVariant& createdAt) { return {{"createdAt", createdAt}}; }

// Day labels come from the row and its older neighbour alone, in local days, seconds below 10^10.
TEST(MessageListRules, DayLabels) {
    const qint64 now = localMs(2026, 6, 15, 10, 0);
    struct Case {
        const char* name;
        QVariant row;
        std::optional<QVariant> older;  // none: the oldest loaded row
        QString label;
    };
    const QList<Case> cases = {
        {"today after yesterday 23:59", localMs(2026, 6, 15, 0, 1), QVariant(localMs(2026, 6, 14, 23, 59)), "今天"},
        {"yesterday, oldest", localMs(2026, 6, 14, 23, 59), std::nullopt, "昨天"},
        {"same day as older", localMs(2026, 6, 15, 9, 0), QVariant(localMs(2026, 6, 15, 8, 0)), ""},
        {"seconds like milliseconds", localMs(2026, 6, 15, 0, 1) / 1000, QVariant(localMs(2026, 6, 14, 23, 59) / 1000), "今天"},
        {"this year", localMs(2026, 3, 5, 12, 0), std::nullopt, "3月5日"},
        {"earlier year", localMs(2024, 12, 31, 12, 0), std::nullopt, "2024年12月31日"},
        {"no createdAt", QVariant(), std::nullopt, ""},
        {"createdAt 0", qint64(0), std::nullopt, ""},
        {"older without createdAt", localMs(2026, 6, 15, 9, 0), QVariant(), ""},
        {"older with 0", localMs(2026, 6, 15, 9, 0), QVariant(qint64(0)), ""},
    };
    for (const Case& c : cases) {
        const QVariantMap older = c.older ? at(*c.older) : QVariantMap();
        EXPECT_EQ(dayLabel(at(c.row), c.older ? &older : nullptr, now), c.label) << c.name;
    }
}

// The divider marks the first delivered message after the read position, once.
TEST(MessageListRules, NewMessagesDivider) {
    auto row = [](qint64 seq) { return QVariantMap{{"seqId", seq}}; };
    // Rows 48..55 loaded, anchor 50: only 51 (older neighbour 50) has it.
    QList<qint64> withDivider;
    for (qint64 s = 48; s <= 55; ++s) {
        const QVariantMap older = row(s - 1);
        if (showsNewMessagesDivider(row(s), s == 48 ? nullptr : &older, 50)) withDivider << s;
    }
    EXPECT_EQ(withDivider, QList<qint64>{51});
    // Row 51 the oldest loaded.
    EXPECT_TRUE(showsNewMessagesDivider(row(51), nullptr, 50));
    // No anchor, anchor 0, a pending row: none.
    EXPECT_FALSE(showsNewMessagesDivider(row(51), nullptr, std::nullopt));
    EXPECT_FALSE(showsNewMessagesDivider(row(51), nullptr, 0));
    EXPECT_FALSE(showsNewMessagesDivider(row(9007199254740991LL), nullptr, 50));
    // An older neighbour without seqId counts as 0.
    const QVariantMap unnumbered;
    EXPECT_TRUE(showsNewMessagesDivider(row(51), &unnumbered, 50));
}

// The pill's count and text: the unread count wins, else the distance to the server's newest,
// never negative nor above 99999, "999+" from 1000.
TEST(MessageListRules, UnreadPill) {
    struct Case {
        std::optional<qint64> anchor;
        qint64 peerRead, serverMax, unread;
        QString text;
    };
    const QList<Case> cases = {
        {std::nullopt, 10, 200000, 0, "999+ 条未读 · 跳转"},
        {std::nullopt, 10, 200000, 1500, "999+ 条未读 · 跳转"},
        {40, 10, 45, 0, "5 条未读 · 跳转"},
        {std::nullopt, 0, 45, 0, "0 条未读 · 跳转"},
        {50, 0, 40, 0, "0 条未读 · 跳转"},
        {std::nullopt, 0, 45, 7, "7 条未读 · 跳转"},
        {std::nullopt, 1, 1000, 0, "999 条未读 · 跳转"},
    };
    // The count itself stops at 99999 (and is written "999+").
    EXPECT_EQ(unreadJumpCount(std::nullopt, 10, 200000, 0), 99999);
    EXPECT_EQ(unreadJumpCount(std::nullopt, 10, 5, 0), 0);
    for (const Case& c : cases)
        EXPECT_EQ(unreadJumpText(unreadJumpCount(c.anchor, c.peerRead, c.serverMax, c.unread)), c.text) << c.text.toStdString();
}

// Own delivered group messages count the other members whose read point reached them.
TEST(MessageListRules, GroupReadCount) {
    const QHash<QString, qint64> reads{{"me", 100}, {"b", 10}, {"c", 9}, {"d", 50}};
    const QVariantMap own{{"isMe", true}, {"seqId", 10}};
    EXPECT_EQ(groupReadCount(own, true, reads, "me"), 2);
    EXPECT_EQ(groupReadCount(own, false, reads, "me"), 0);
    EXPECT_EQ(groupReadCount({{"isMe", false}, {"seqId", 10}}, true, reads, "me"), 0);
    EXPECT_EQ(groupReadCount({{"isMe", true}, {"seqId", 9007199254740991LL}}, true, reads, "me"), 0);
}

// Notices of recalled messages and system notices; ordinary messages get none.
TEST(MessageListRules, Notices) {
    struct Case {
        QVariantMap message;
        bool group;
        std::optional<QString> text;
    };
    const QList<Case> cases = {
        {{{"isRecalled", true}, {"isMe", true}}, false, "你撤回了一条消息"},
        {{{"isRecalled", true}, {"isSilentRecall", true}, {"isMe", false}}, true, "已无痕撤回"},
        {{{"isRecalled", true}, {"senderName", "小王"}}, true, "\"小王\"撤回了一条消息"},
        {{{"isRecalled", true}, {"senderName", ""}}, true, "对方撤回了一条消息"},
        {{{"isRecalled", true}, {"senderName", "小王"}}, false, "对方撤回了一条消息"},
        {{{"contentType", 6}, {"content", "张三加入了群聊"}}, true, "张三加入了群聊"},
        {{{"contentType", 6}, {"text", "t"}, {"content", "c"}}, true, "t"},
        {{{"contentType", 6}}, true, ""},
        {{{"contentType", 0}, {"text", "hi"}}, true, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(noticeTextOf(c.message, c.group), c.text);
}

// The sender line's tag by role, the mention mark for the user's own id only, and the avatar
// tap's add-friend policy.
TEST(MessageListRules, SenderLineAndPolicy) {
    EXPECT_EQ(roleTagText(roleTagOf(2)), "群主");
    EXPECT_EQ(roleTagText(roleTagOf(1.7)), "管理员");
    EXPECT_EQ(roleTagOf(0), RoleTag::none);
    EXPECT_EQ(roleTagOf(QVariant()), RoleTag::none);
    EXPECT_EQ(roleTagOf(3), RoleTag::none);

    const QVariantMap mentioned{{"mentions", QVariantList{"me", "x"}}};
    EXPECT_TRUE(mentionsMe(mentioned, true, QString("me")));
    EXPECT_FALSE(mentionsMe(mentioned, false, QString("me")));
    EXPECT_FALSE(mentionsMe({{"mentions", QVariantList{"all"}}}, true, QString("me")));
    EXPECT_FALSE(mentionsMe({}, true, QString("me")));
    EXPECT_FALSE(mentionsMe(mentioned, true, std::nullopt));

    struct Policy {
        int mode;
        bool owner, manager, opens;
    };
    const QList<Policy> policies = {{1, false, true, false}, {1, true, false, true}, {2, false, true, true},
                                    {2, false, false, false}, {0, false, false, true}, {-1, false, false, true},
                                    {3, false, false, true}};
    for (const Policy& p : policies) EXPECT_EQ(canOpenMemberProfile(p.mode, p.owner, p.manager), p.opens) << p.mode;
}

// Pin rights by conversation type, the pinned ids, the bar's title and preview table.
TEST(MessageListRules, Pins) {
    EXPECT_TRUE(canPinIn({{"type", 0}}, false));
    EXPECT_FALSE(canPinIn({{"type", 1}}, false));
    EXPECT_TRUE(canPinIn({{"type", 1}}, true));
    EXPECT_FALSE(canPinIn({{"type", 2}}, true));
    EXPECT_TRUE(isOwnerOrAdmin(1));
    EXPECT_FALSE(isOwnerOrAdmin(0));

    EXPECT_EQ(pinnedIdsOf({{{"messageId", "a"}}, {{"messageId", ""}}, {}}), QSet<QString>{"a"});
    EXPECT_EQ(pinnedBarTitle(1), "置顶消息");
    EXPECT_EQ(pinnedBarTitle(2), "2条置顶消息");
    struct Preview {
        QVariantMap entry;
        QString text;
    };
    const QList<Preview> previews = {
        {{{"contentType", 15}, {"content", "{}"}}, "[聊天记录]"}, {{{"contentType", 16}}, "[会议]"},
        {{{"contentType", 12}, {"content", "到账 5"}}, "到账 5"}, {{{"contentType", 14}}, "[名片]"},
        {{{"text", "only text"}}, "only text"},                 {{}, ""},
        {{{"contentType", 1.9}}, "[图片]"},
    };
    for (const Preview& p : previews) EXPECT_EQ(pinnedPreviewText(p.entry), p.text);
}

// Row keys: id, else clientMessageId, else seqId, else the index.
TEST(MessageListRules, RowKeys) {
    EXPECT_EQ(messageRowKey({{"id", "m1"}, {"clientMessageId", "c"}}, 3), "msg_m1");
    EXPECT_EQ(messageRowKey({{"id", ""}, {"clientMessageId", "c"}}, 3), "msg_c");
    EXPECT_EQ(messageRowKey({{"seqId", 42}}, 3), "msg_42");
    EXPECT_EQ(messageRowKey({}, 3), "msg_3");
}

// The Fenwick tree answers like a plain prefix sum after any mix of appends, inserts, removals
// and height changes, both ways (row to offset and offset to row).
TEST(RowHeightIndex, AgreesWithPrefixSums) {
    std::mt19937 random(17);
    std::vector<int> model;
    RowHeightIndex index;
    auto check = [&] {
        ASSERT_EQ(index.size(), int(model.size()));
        qint64 sum = 0;
        for (int i = 0; i < int(model.size()); ++i) {
            ASSERT_EQ(index.offsetOf(i), sum) << i;
            if (model[size_t(i)] > 0) {
                ASSERT_EQ(index.rowAt(sum), i);
                ASSERT_EQ(index.rowAt(sum + model[size_t(i)] - 1), i);
            }
            sum += model[size_t(i)];
        }
        ASSERT_EQ(index.total(), sum);
    };
    for (int step = 0; step < 400; ++step) {
        const int op = int(random() % 4);
        const int h = int(random() % 120);  // 0 included: zero-height rows hold no offset
        if (op == 0 || model.empty()) {
            model.push_back(h);
            index.append(h);
        } else if (op == 1) {
            const int at = int(random() % (model.size() + 1));
            model.insert(model.begin() + at, {h, h + 1});
            index.insert(at, {h, h + 1});
        } else if (op == 2) {
            const int at = int(random() % model.size());
            model.erase(model.begin() + at);
            index.remove(at, 1);
        } else {
            const int at = int(random() % model.size());
            model[size_t(at)] = h;
            index.setHeight(at, h);
        }
        if (step % 20 == 0) check();
    }
    check();
    EXPECT_EQ(index.rowAt(-5), 0);
    EXPECT_EQ(index.rowAt(index.total() + 10), index.size() - 1);
    EXPECT_EQ(RowHeightIndex().rowAt(0), -1);
    // Negative heights count as 0.
    EXPECT_EQ(RowHeightIndex({-3, 5}).total(), 5);
}

}  // namespace
}  // namespace vontu

// The contact index: friend records to contact maps, buckets by pinyin initial, the search over
// the lower-cased forms and the runs of a highlighted name.

#include "contacts/contact_index.h"
#include "contacts/contact_avatar_url.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

QVariantMap friendRecord(const QString& userId, const QVariant& displayName, const QString& username = {}) {
    QVariantMap r{{"userId", userId}, {"id", "f" + userId}, {"conversationId", "d_" + userId}};
    if (displayName.isValid()) r.insert("displayName", displayName);
    if (!username.isEmpty()) r.insert("username", username);
    return r;
}

QStringList namesOf(const QList<IndexedContact>& contacts) {
    QStringList out;
    for (const auto& c : contacts) out.append(c.displayName());
    return out;
}

QStringList namesAt(const QList<IndexedContact>& contacts, const QList<int>& positions) {
    QStringList out;
    for (int i : positions) out.append(contacts.at(i).displayName());
    return out;
}

// The initial decides the bucket; names that start with anything but a Latin letter or a Chinese
// character of the main block land in "#".
TEST(ContactIndexTest, BucketOfEachKindOfName) {
    struct Case {
        QVariant displayName;
        QString bucket;
        QString shownName;
    } cases[] = {
        {QStringLiteral("张三"), "Z", QStringLiteral("张三")},
        {QStringLiteral("alice"), "A", QStringLiteral("alice")},
        {QStringLiteral("9号"), "#", QStringLiteral("9号")},
        {QStringLiteral("😀 smile"), "#", QStringLiteral("😀 smile")},
        // An empty display name stays empty (it does not fall back to the username).
        {QString(""), "#", QString()},
        // A reading that depends on the next character: 重庆 is chong qing.
        {QStringLiteral("重庆火锅"), "C", QStringLiteral("重庆火锅")},
        // 〇 is Chinese, but outside the block the first-character rule reads: "#".
        {QStringLiteral("〇一"), "#", QStringLiteral("〇一")},
        {QStringLiteral("Émile"), "#", QStringLiteral("Émile")},
    };
    QList<QVariantMap> records;
    int n = 0;
    for (const Case& c : cases) {
        ++n;
        records.append(friendRecord(QString::number(n), c.displayName, "user" + QString::number(n)));
    }
    const ContactGroups groups = groupFriends(records);
    ASSERT_EQ(groups.size(), n);
    for (int i = 0; i < n; ++i) {
        const auto& contact = *std::find_if(groups.allContacts.begin(), groups.allContacts.end(),
                                            [&](const IndexedContact& c) { return c.id() == QString::number(i + 1); });
        EXPECT_EQ(contact.bucket, cases[i].bucket) << cases[i].displayName.toString().toStdString();
        EXPECT_EQ(contact.displayName(), cases[i].shownName);
    }
}

// Records without a user id are not listed; of two records of one user the first wins; names and
// avatars fall back as the contact map says.
TEST(ContactIndexTest, ContactMapsFromRecords) {
    QVariantMap noId{{"displayName", "无名"}, {"id", "f0"}};
    QVariantMap emptyId = friendRecord("", "空");
    QVariantMap first = friendRecord("7", "First", "seven");
    first.insert("avatarUrl", "http://x/7.png");
    first.insert("remark", "kept");
    QVariantMap second = friendRecord("7", "Second");
    QVariantMap onlyUsername = friendRecord("8", QVariant(), "eight");
    QVariantMap nothing = friendRecord("9", QVariant());
    const ContactGroups groups = groupFriends({noId, emptyId, first, second, onlyUsername, nothing});
    ASSERT_EQ(groups.size(), 3);

    ASSERT_EQ(groups.bucket("F").size(), 1);
    const QVariantMap seven = groups.bucket("F").at(0).contact;
    EXPECT_EQ(seven.value("id").toString(), "7");
    EXPECT_EQ(seven.value("name").toString(), "First");
    EXPECT_EQ(seven.value("avatar").toString(), "http://x/7.png");
    EXPECT_EQ(seven.value("friendshipId").toString(), "f7");
    EXPECT_EQ(seven.value("conversationId").toString(), "d_7");
    EXPECT_EQ(seven.value("remark").toString(), "kept");

    ASSERT_EQ(groups.bucket("E").size(), 1);
    const QVariantMap eight = groups.bucket("E").at(0).contact;
    EXPECT_EQ(eight.value("name").toString(), "eight");
    EXPECT_EQ(eight.value("avatar").toString(), contactPlaceholderAvatarUrl("8"));

    // "未知用户" is read as pinyin like any other name.
    ASSERT_EQ(groups.bucket("W").size(), 1);
    const QVariantMap nine = groups.bucket("W").at(0).contact;
    EXPECT_EQ(nine.value("name").toString(), QStringLiteral("未知用户"));
    EXPECT_EQ(nine.value("username").toString(), QString());
}

// The list shows "#" as the last section, while the search goes through "#" first; inside a
// bucket the records keep their order.
TEST(ContactIndexTest, SectionOrderAndSearchOrder) {
    const ContactGroups groups = groupFriends({friendRecord("1", "Bob"), friendRecord("2", "1号"), friendRecord("3", "阿强"),
                                               friendRecord("4", "Anna"), friendRecord("5", "#tag")});
    EXPECT_EQ(groups.sectionKeys(), (QStringList{"A", "B", "#"}));
    EXPECT_EQ(namesOf(groups.allContacts), (QStringList{"1号", "#tag", "阿强", "Anna", "Bob"}));
    EXPECT_EQ(namesOf(groups.bucket("A")), (QStringList{"阿强", "Anna"}));
}

// A query matches the name, the username, the whole pinyin or its initials, whatever the case,
// after trimming.
TEST(ContactIndexTest, SearchForms) {
    const ContactGroups groups = groupFriends({friendRecord("1", "张三", "zs_admin"), friendRecord("2", "李四", "lisi"),
                                               friendRecord("3", "Zhang Wei", "wei"), friendRecord("4", "王五", "wangwu")});
    const auto& all = groups.allContacts;
    struct Case {
        QString query;
        QStringList names;
    } cases[] = {
        {"zs", {"张三"}},
        {"zhang", {"张三", "Zhang Wei"}},
        {"ZHANG", {"张三", "Zhang Wei"}},
        {QStringLiteral("张"), {"张三"}},
        {"lisi", {"李四"}},
        {"  ls", {"李四"}},
        {"wangw", {"王五"}},
        {"nobody", {}},
        {"", {"李四", "王五", "张三", "Zhang Wei"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(namesAt(all, ContactSearchResults::filter(all, c.query)), c.names) << c.query.toStdString();
}

// The highlighted run follows the query as typed: a match through the pinyin, the username or
// after trimming shows the name plain.
TEST(ContactIndexTest, HighlightedNameRuns) {
    struct Case {
        QString name;
        QString query;
        QString before, match, after;
    } cases[] = {
        {QStringLiteral("张三"), QStringLiteral("张"), "", QStringLiteral("张"), QStringLiteral("三")},
        {"Zhang Wei", "WEI", "Zhang ", "Wei", ""},
        {"Zhang Wei", "ang", "Zh", "ang", " Wei"},
        {QStringLiteral("张三"), "zs", QStringLiteral("张三"), "", ""},
        {QStringLiteral("张三"), QStringLiteral(" 张"), QStringLiteral("张三"), "", ""},
        {"Zhang", "", "Zhang", "", ""},
    };
    for (const Case& c : cases) {
        const HighlightedName h = HighlightedName::of(c.name, c.query);
        EXPECT_EQ(h.before, c.before) << c.name.toStdString() << " / " << c.query.toStdString();
        EXPECT_EQ(h.match, c.match) << c.name.toStdString() << " / " << c.query.toStdString();
        EXPECT_EQ(h.after, c.after) << c.name.toStdString() << " / " << c.query.toStdString();
    }
    // Where lower-casing changes the length of a name, the runs still cut the name itself.
    for (const QString& name : {QStringLiteral("İİx"), QStringLiteral("ßẞ"), QStringLiteral("ǅǆ")}) {
        for (const QString& query : {name.toLower(), name.toLower().left(1), QStringLiteral("x")}) {
            const HighlightedName h = HighlightedName::of(name, query);
            EXPECT_EQ(h.before + h.match + h.after, name) << name.toStdString() << " / " << query.toStdString();
        }
    }
}

using Built = std::optional<ContactGroups>;

// Starts two builds, the second before the first has ended.
QCoro::Task<std::pair<Built, Built>> twoBuilds(ContactIndex& index) {
    auto older = index.build({friendRecord("1", "张三")});
    auto newer = index.build({friendRecord("1", "张三"), friendRecord("2", "李四")});
    Built first = co_await std::move(older);
    Built second = co_await std::move(newer);
    co_return std::pair{std::move(first), std::move(second)};
}

// Builds run on a worker; one that a newer build overtook gives no result, and names read once are
// not read again.
TEST(ContactIndexTest, OvertakenBuildIsDropped) {
    ContactIndex index;
    auto [first, second] = test::runTask(twoBuilds(index));
    EXPECT_FALSE(first.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->size(), 2);
    EXPECT_EQ(index.cachedNames(), 2);
    const auto again = test::runTask(index.build({friendRecord("3", "张三")}));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->bucket("Z").at(0).initials, "zs");
    EXPECT_EQ(index.cachedNames(), 2);
}

}  // namespace
}  // namespace vontu

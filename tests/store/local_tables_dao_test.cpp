/*
 * Checks the local store's tables for pending messages, group members, read positions, join
 * requests, friends, stickers and moments by writing through the store or its DAOs and reading the
 * rows back. The store's calls return tasks, which runTask drives to their result, or to their
 * exception, before the next step starts. Where the public readers would hide a column or cannot
 * produce a damaged row, peek() runs SQL directly on the tables. Steps within a test build on the
 * rows left by earlier ones, so their order matters.
 */
#include "store_test_support.h"

#include "store/store_error.h"
#include "store/store_values.h"
#include "support/manual_clock.h"

namespace vontu::test {
namespace {

using storevalues::isNullish;

class LocalTablesDaoTest : public StoreTest {
protected:
    // Time moves only when a test advances this clock, which is why stored times can be compared
    // with nowMs() for equality. As a member it is constructed before SetUp runs and outlives
    // TearDown.
    ScopedManualClock time;
    LocalTablesDao& tables() { return store->localTablesDao(); }
};

// Saving a client message id again starts it over: one row, retry 0, waiting, the later time.
// Listing is oldest first, optionally of one conversation.
TEST_F(LocalTablesDaoTest, PendingMessages) {
    runTask(store->savePendingMessage("a", "c1", "first", 0, R"({"type":"chat_message"})", QStringLiteral("10001"),
                                      QStringLiteral(R"({"id":"q"})")));
    // Gives "a" a non-zero retry count and send status, so that the zeros expected after the
    // second save prove a reset and not just untouched defaults.
    runTask(tables().incrementPendingRetry("a"));
    runTask(store->updatePendingSendStatus("a", 1));
    time.clock.advance(10);
    runTask(store->savePendingMessage("b", "c2", "second", 8, "{}", std::nullopt));
    time.clock.advance(10);
    runTask(store->savePendingMessage("a", "c1", "first", 0, "{}", QStringLiteral("10001")));

    const auto all = runTask(store->getPendingMessages());
    ASSERT_EQ(all.size(), 2);
    // "a" was first saved at the start, "b" 10 ms later and "a" again at 20 ms. Had the second
    // save kept the first time, "a" would be listed before "b".
    EXPECT_EQ(all[0].value("client_message_id"), "b");
    EXPECT_TRUE(isNullish(all[0].value("sender_id")));
    const QVariantMap a = all[1];
    EXPECT_EQ(a.value("retry_count").toLongLong(), 0);
    EXPECT_EQ(a.value("send_status").toLongLong(), 0);
    EXPECT_EQ(a.value("sent_at").toLongLong(), time.clock.nowMs());
    // The second save of "a" passed no reply, so the earlier reply JSON must be gone: the row is
    // replaced, not merged.
    EXPECT_TRUE(isNullish(a.value("reply_to_json")));

    runTask(tables().incrementPendingRetry("a"));
    runTask(tables().incrementPendingRetry("a"));
    const auto one = runTask(store->getPendingMessages(QStringLiteral("c1")));
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0].value("retry_count").toLongLong(), 2);
    runTask(store->deletePendingMessage("a"));
    EXPECT_TRUE(runTask(store->getPendingMessages(QStringLiteral("c1"))).isEmpty());
}

// Replacing a member list leaves exactly the given members, in one transaction (an empty list
// keeps the stored ones); upserting adds or replaces given members and keeps the rest.
TEST_F(LocalTablesDaoTest, GroupMembersReplaceAndUpsert) {
    // The third entry is a plain string instead of a map. It is passed over without failing the
    // call, hence two members below.
    runTask(store->replaceGroupMembers("g", {QVariantMap{{"userId", "1"}, {"displayName", "One"}, {"role", 0}},
                                             QVariantMap{{"userId", "2"}, {"role", 2}}, QVariant("skipped")}));
    runTask(store->replaceGroupMembers("g", {}));
    auto members = runTask(store->getGroupMembers("g"));
    ASSERT_EQ(members.size(), 2);
    EXPECT_EQ(members[0].value("user_id"), "2");  // highest role first
    EXPECT_EQ(members[0].value("fetched_at").toLongLong(), 0);

    // Member "1" is replaced and "3" is new, so 2 + 1 = 3 rows. The order by role is then "2"
    // (role 2), "3" (role 1) and "1", whose new map names no role and which sorts last.
    runTask(store->upsertGroupMembers("g", {QVariantMap{{"userId", "3"}, {"role", 1}, {"lastActiveAt", 99}},
                                            QVariantMap{{"userId", "1"}, {"displayName", "Uno"}}}));
    members = runTask(store->getGroupMembers("g"));
    ASSERT_EQ(members.size(), 3);
    EXPECT_EQ(members[1].value("user_id"), "3");
    EXPECT_EQ(members[1].value("last_active_at").toLongLong(), 99);
    EXPECT_EQ(members[2].value("display_name"), "Uno");

    runTask(store->replaceGroupMembers("g", {QVariantMap{{"userId", "9"}, {"myNickname", "Nine"}}}));
    members = runTask(store->getGroupMembers("g"));
    ASSERT_EQ(members.size(), 1);
    EXPECT_EQ(members[0].value("my_nickname"), "Nine");

    // A nickname of nullopt clears the column and leaves the member in the list.
    runTask(store->updateMemberNickname("g", "9", std::nullopt));
    EXPECT_TRUE(isNullish(runTask(store->getGroupMembers("g"))[0].value("my_nickname")));
    runTask(store->deleteGroupMember("g", "9"));
    EXPECT_TRUE(runTask(store->getGroupMembers("g")).isEmpty());
}

// A value of the wrong kind where text is expected fails the whole operation and writes
// nothing: the previous member list stays in place.
TEST_F(LocalTablesDaoTest, WrongKindOfValueFailsTheWholeOperation) {
    runTask(store->replaceGroupMembers("g", {QVariantMap{{"userId", "1"}}}));
    // The first entry, "2", is valid and only the second has a number as display name. The check
    // below that just "1" is stored shows that neither the removal of the old list nor the insert
    // of "2" survives the failure.
    EXPECT_THROW(runTask(store->replaceGroupMembers(
                     "g", {QVariantMap{{"userId", "2"}}, QVariantMap{{"userId", "3"}, {"displayName", 42}}})),
                 StoreError);
    const auto members = runTask(store->getGroupMembers("g"));
    ASSERT_EQ(members.size(), 1);
    EXPECT_EQ(members[0].value("user_id"), "1");
    EXPECT_THROW(runTask(store->upsertFriends({QVariantMap{{"userId", "5"}, {"avatarUrl", QVariantMap{}}}})), StoreError);
    EXPECT_TRUE(runTask(store->getFriends()).isEmpty());
}

// Saving read positions merges by user: the second save moves "1" from 5 to 6 and leaves "2" and
// "3" alone, and an empty map changes nothing. Numeric text such as "7" is read as a number, and
// an invalid value counts as 0.
TEST_F(LocalTablesDaoTest, GroupReadCache) {
    runTask(store->saveGroupReadCache("g", {{"1", 5}, {"2", "7"}, {"3", QVariant()}}));
    runTask(store->saveGroupReadCache("g", {{"1", 6}}));
    runTask(store->saveGroupReadCache("g", {}));
    EXPECT_EQ(runTask(store->getGroupReadCache("g")), (QHash<QString, qint64>{{"1", 6}, {"2", 7}, {"3", 0}}));
}

// One request may mix camelCase and snake_case keys. The numeric id 77 reads back as "77" and the
// text status "1" as the number 1. A missing message becomes empty text, while a missing avatar
// stays null.
TEST_F(LocalTablesDaoTest, JoinRequestsTakeBothSpellings) {
    runTask(store->upsertJoinRequest({{"requestId", 77}, {"conv_id", "g"}, {"applicantId", "10003"},
                                      {"applicantName", "Carol"}, {"status", "1"}, {"created_at", 123}}));
    const auto row = peek()->queryOne("SELECT * FROM group_join_requests");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->value("id"), "77");
    EXPECT_EQ(row->value("conv_id"), "g");
    EXPECT_EQ(row->value("message"), "");
    EXPECT_TRUE(isNullish(row->value("applicant_avatar")));
    EXPECT_EQ(row->value("status").toLongLong(), 1);
    EXPECT_EQ(row->value("created_at").toLongLong(), 123);
}

// Friends come back as the maps the server sent; an entry with only "id" uses it as both ids,
// one with neither is skipped; unreadable raw JSON gives the map of the columns.
TEST_F(LocalTablesDaoTest, FriendsRoundTrip) {
    const QVariantMap bob{{"userId", "10002"}, {"username", "bob"}, {"displayName", "Bob"}, {"remark", "kept too"}};
    runTask(store->upsertFriends({bob, QVariantMap{{"id", "f-3"}, {"displayName", "Alice"}},
                                  QVariantMap{{"displayName", "nobody"}}, QVariant(7)}));
    const auto friends = runTask(store->getFriends());
    ASSERT_EQ(friends.size(), 2);
    EXPECT_EQ(friends[0].value("displayName"), "Alice");
    // Compares the whole map, so a key such as "remark" has to survive the round trip as well.
    EXPECT_EQ(friends[1], bob);
    const auto row = peek()->queryOne("SELECT * FROM friends WHERE user_id = 'f-3'");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->value("friendship_id"), "f-3");
    EXPECT_EQ(row->value("updated_at").toLongLong(), time.clock.nowMs());

    // The ids read in SQL are those of the maps, row for row.
    const auto idsOfMaps = [&] {
        // Takes the id from the map alone: "userId", else "user_id", else empty text. The map of
        // "f-3" has only "id", so it yields "" although its user_id column holds "f-3".
        QStringList ids;
        for (const QVariantMap& f : runTask(store->getFriends()))
            ids.append(storevalues::stringOrEmpty(f.value("userId", f.value("user_id"))));
        return ids;
    };
    // The literal list pins the expected ids once; the later comparisons only require both paths
    // to agree. A change to how friend maps are read therefore needs the same change in the SQL
    // behind getFriendIds().
    EXPECT_EQ(runTask(store->getFriendIds()), (QStringList{"", "10002"}));
    EXPECT_EQ(runTask(store->getFriendIds()), idsOfMaps());

    // The map that was sent had no conversation id, so finding "c9" below proves that the fallback
    // is built from the columns.
    peek()->exec("UPDATE friends SET raw_json = 'not json', conversation_id = 'c9' WHERE user_id = '10002'");
    EXPECT_EQ(runTask(store->getFriendIds()), idsOfMaps());
    const QVariantMap fallback = runTask(store->getFriends())[1];
    EXPECT_EQ(fallback.value("userId"), "10002");
    EXPECT_EQ(fallback.value("username"), "bob");
    EXPECT_EQ(fallback.value("conversationId"), "c9");
    EXPECT_TRUE(isNullish(fallback.value("id")));
    // NULL is treated differently from unreadable text: it gives an empty map, without falling
    // back to the columns.
    peek()->exec("UPDATE friends SET raw_json = NULL WHERE user_id = '10002'");
    EXPECT_TRUE(runTask(store->getFriends())[1].isEmpty());
    EXPECT_EQ(runTask(store->getFriendIds()), idsOfMaps());
    // Valid JSON that is not an object, and below an object whose "userId" is a number: both paths
    // must still give the same ids.
    peek()->exec("UPDATE friends SET raw_json = '[1]' WHERE user_id = '10002'");
    EXPECT_EQ(runTask(store->getFriendIds()), idsOfMaps());
    peek()->exec("UPDATE friends SET raw_json = '{\"userId\": 42}' WHERE user_id = '10002'");
    EXPECT_EQ(runTask(store->getFriendIds()), idsOfMaps());

    // An empty list deletes nothing and an unknown id is ignored. Of the two friends only "10002"
    // goes, which leaves one.
    runTask(store->deleteFriends({}));
    runTask(store->deleteFriends({"10002", "nobody"}));
    EXPECT_EQ(runTask(store->getFriends()).size(), 1);
}

// With nothing stored the version reads as 0, and a later set overwrites the earlier one.
TEST_F(LocalTablesDaoTest, FriendSyncVersion) {
    EXPECT_EQ(runTask(store->getFriendSyncVersion()), 0);
    runTask(tables().setFriendSyncVersion(17));
    EXPECT_EQ(runTask(store->getFriendSyncVersion()), 17);
    runTask(tables().setFriendSyncVersion(18));
    EXPECT_EQ(runTask(store->getFriendSyncVersion()), 18);
}

// Favourite stickers: both spellings, the favourite flag from true or a non-zero number, the
// current time when none is given, listed by sort order then newest.
TEST_F(LocalTablesDaoTest, Stickers) {
    runTask(store->upsertSticker({{"id", "s1"}, {"originalUrl", "u1"}, {"isFavorite", true}, {"sortOrder", 1}, {"createdAt", 5}}));
    runTask(store->upsertSticker({{"id", "s2"}, {"original_url", "u2"}, {"is_favorite", 1}, {"sort_order", 1}}));
    // The text "yes" does not count as true, so "s3" is missing from the favourites below.
    runTask(store->upsertSticker({{"id", "s3"}, {"originalUrl", "u3"}, {"isFavorite", "yes"}, {"localPath", "/tmp/s3"}}));
    runTask(store->upsertSticker({{"id", "s4"}, {"originalUrl", "u4"}, {"isFavorite", 2}, {"sortOrder", 9}}));
    const auto favs = runTask(store->getFavoriteStickers());
    QStringList ids;
    for (const auto& s : favs) ids << s.value("id").toString();
    // The highest sort order comes first: "s4" with 9. "s2" and "s1" tie at 1, and "s2" wins
    // because it got the current clock time against a creation time of 5.
    EXPECT_EQ(ids, (QStringList{"s4", "s2", "s1"}));
    EXPECT_EQ(favs[1].value("created_at").toLongLong(), time.clock.nowMs());
    runTask(store->deleteSticker("s4"));
    EXPECT_EQ(runTask(store->getFavoriteStickers()).size(), 2);
}

// The moments cache: a replace empties it first, a plain save adds; reads give the newest 30 as
// moment maps; a row that cannot be read fails the whole read.
TEST_F(LocalTablesDaoTest, MomentsCache) {
    MomentsCacheDao& cache = store->momentsCache();
    QVariantList first;
    // Creation times run from 1000 to 1034, so the 30 newest are "m34" down to "m5".
    for (int i = 0; i < 35; ++i) {
        first << QVariantMap{{"id", QStringLiteral("m%1").arg(i)}, {"userId", "10002"}, {"content", "c"},
                             {"createdAt", 1000 + i}, {"medias", QVariantList{QVariantMap{{"url", "u"}}}},
                             {"likes", QVariantList{}}, {"visibilityType", "PRIVATE"}};
    }
    runTask(cache.saveMoments(first));
    auto moments = runTask(cache.getCachedMoments());
    ASSERT_EQ(moments.size(), 30);
    EXPECT_EQ(moments[0].value("id"), "m34");
    EXPECT_EQ(moments[0].value("medias").toList().value(0).toMap().value("url"), "u");
    EXPECT_EQ(moments[0].value("comments").toList().size(), 0);
    EXPECT_EQ(moments[0].value("userDisplayName"), "");
    EXPECT_EQ(moments[0].value("visibilityType"), "PRIVATE");

    // This moment is older than the 35 already saved. Reading back exactly one row shows that the
    // flag emptied the table first, and the visibility left out here reads as "PUBLIC".
    runTask(cache.saveMoments({QVariantMap{{"id", "fresh"}, {"userId", "10003"}, {"createdAt", 1}}}, true));
    moments = runTask(cache.getCachedMoments());
    ASSERT_EQ(moments.size(), 1);
    EXPECT_EQ(moments[0].value("visibilityType"), "PUBLIC");
    runTask(cache.saveMoments({}));  // nothing to do
    EXPECT_EQ(runTask(cache.getCachedMoments()).size(), 1);

    // The text is valid JSON, but its element is a number instead of a map, which is enough to
    // make the row unreadable.
    peek()->exec("UPDATE moments_cache SET likes_json = '[1]'");
    EXPECT_THROW(runTask(cache.getCachedMoments()), StoreError);
    // With the replace flag an empty list does clear the cache, unlike replaceGroupMembers, and it
    // also removes the unreadable row.
    runTask(cache.saveMoments({}, true));
    EXPECT_TRUE(runTask(cache.getCachedMoments()).isEmpty());
}

}  // namespace
}  // namespace vontu::test

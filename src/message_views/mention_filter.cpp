/*
 * Turns raw member maps into picker rows in one pass without keeping any state. The key spelling
 * is settled for each field, then the user's own entry and names that miss the query are dropped.
 */
#include "message_views/mention_filter.h"

#include <initializer_list>

namespace vontu {

namespace {

QString firstPresent(const QVariantMap& map, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const QString name = QString::fromLatin1(key);
        // Presence decides, not content: an empty "myNickname" beside "displayName" "Ann" gives an
        // empty name, which only an empty query lets through.
        if (map.contains(name)) return map.value(name).toString();
    }
    return {};
}

}  // namespace

MentionRows filterMentionCandidates(const QList<QVariantMap>& members, const QString& myUserId,
                                    const QString& mentionQuery, bool canMentionAll) {
    MentionRows rows;
    rows.showAll = canMentionAll && (mentionQuery.isEmpty() || kMentionAllName.contains(mentionQuery));
    for (const QVariantMap& member : members) {
        MentionCandidate candidate;
        candidate.userId = firstPresent(member, {"userId", "user_id"});
        if (candidate.userId == myUserId) continue;
        candidate.name = firstPresent(member, {"myNickname", "displayName", "display_name"});
        if (!mentionQuery.isEmpty() && !candidate.name.toLower().contains(mentionQuery)) continue;
        candidate.avatarUrl = firstPresent(member, {"avatarUrl", "avatar_url"});
        rows.members.push_back(std::move(candidate));
    }
    return rows;
}

}  // namespace vontu

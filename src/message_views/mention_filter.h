#pragma once

#include <QString>
#include <QVariantMap>

#include <vector>

namespace vontu {

// One row of the mention picker.
struct MentionCandidate {
    QString userId;
    QString name;
    QString avatarUrl;
    bool operator==(const MentionCandidate& other) const {
        return userId == other.userId && name == other.name && avatarUrl == other.avatarUrl;
    }
};

// The id and name of the everybody row.
inline const QString kMentionAllId = QStringLiteral("all");
inline const QString kMentionAllName = QStringLiteral("所有人");

struct MentionRows {
    bool showAll = false;
    std::vector<MentionCandidate> members;
    bool isEmpty() const { return !showAll && members.empty(); }
};

// The picker's rows for what was typed after "@" (already in lower case): the everybody row when
// allowed and "所有人" contains the query, then the members other than the user whose name in
// lower case contains it, in the order of the list. Names come from "myNickname", else
// "displayName", else "display_name" (the first key present, even when empty).
MentionRows filterMentionCandidates(const QList<QVariantMap>& members, const QString& myUserId,
                                    const QString& mentionQuery, bool canMentionAll);

}  // namespace vontu

#pragma once

#include "store/store_access.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QVariantList>
#include <QVariantMap>

namespace vontu {

// Data access to the moments_cache table: the newest moments of the timeline for instant
// display. Moments go in and come out as moment maps, the JSON form of a moment:
// {id, userId, userDisplayName, userAvatarUrl, content, medias, likes, comments, visibilityType,
// createdAt}, where medias, likes and comments are lists of maps. The moments feature turns them
// into its own types.
class MomentsCacheDao final {
public:
    explicit MomentsCacheDao(DatabaseProvider database);

    // With replace, every cached moment is deleted first (a statement of its own); then all
    // moments are written as one batch (a moment with a stored id replaces it). An empty list
    // without replace does nothing.
    QCoro::Task<> saveMoments(QVariantList moments, bool replace = false);
    // At most 30, newest first. Fails as a whole when a row cannot be read back (an id or user
    // id that is not text, a JSON column that is not a list of maps).
    QCoro::Task<QList<QVariantMap>> getCachedMoments();

    // The moment map of one row; throws StoreError when the row cannot be read.
    static QVariantMap rowToMoment(const QVariantMap& row);

private:
    DatabaseProvider _database;
};

}  // namespace vontu

#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace vontu {

class ApiClient;

// The two flags one user sets for one friend in moments.
struct MomentsRelation {
    bool hideMyMoments = false;   // the friend does not see the user's moments
    bool hideHisMoments = false;  // the user does not see the friend's moments
    bool operator==(const MomentsRelation&) const = default;
};

// The moments client of the HTTP API. For now: a user's moments cover, the privacy relation
// with one friend and the two counts behind the new-moments badge; the feed, albums and publishing come with the moments pages. Failures end in
// the documented fallback value and a "[MomentService]" log line, never an exception.
class MomentService final {
public:
    // Made on first use with the API client of that moment.
    static MomentService& instance();
    explicit MomentService(ApiClient& api);

    // GET /api/user/<id>, always from the server: the data's "momentsBgUrl", none without one
    // or on any failure.
    QCoro::Task<std::optional<QString>> getMyCoverUrl(QString userId);
    // GET /api/moments/privacy/relation/<id>; both false on any failure.
    QCoro::Task<MomentsRelation> getRelationSetting(QString userId);
    // POST /api/moments/privacy/relation; true only when the server answered 200 with "success".
    QCoro::Task<bool> updateRelationSetting(QString targetUserId, bool hideMyMoments, bool hideHisMoments);
    // GET /api/moments/unread-count: the integer "count" of the data map (or of the body when it
    // has no data map), 0 when absent and on any failure.
    QCoro::Task<qint64> getUnreadCount();
    // GET /api/moments/latest-timestamp: data.latestTimestamp in milliseconds, 0 on any failure.
    QCoro::Task<qint64> getLatestTimestamp();

private:
    ApiClient& _api;
};

}  // namespace vontu

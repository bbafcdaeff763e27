#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace vontu {

// Where the engine calls into subsystems it must not link against (features above it, the logger
// built elsewhere). src/app/ fills the slots at start-up; tests fill fakes.
// An empty slot means "not available": the link skips the call (and says so where a reader of
// the log would miss it).
//
// Slots that return a task are started and not awaited unless said otherwise; whatever they throw
// is reported through fireAndForget. Wire them with plain lambdas that call a member coroutine
// (`[] { return FriendApi::instance().refreshFriendList(); }`), never with capturing lambda
// coroutines.
struct WsHooks {
    // Contacts. refreshFriendList: the friend-list request that rewrites the local friends table;
    // true when the server said "success". Awaited, so that the friend-list signal follows it.
    std::function<QCoro::Task<bool>()> refreshFriendList;
    // ContactSync.start: periodic friend sync, run as the last step after each authentication.
    std::function<void()> startContactSync;

    // Media: MediaKeyService.acceptPush with the "data" map of "media_keys_push".
    std::function<QCoro::Task<>(QVariantMap)> acceptMediaKeys;

    // Meetings: the id of the meeting the user is in (MeetingState's current meeting), and
    // MeetingFloating.forceLeave.
    std::function<std::optional<QString>()> currentMeetingId;
    std::function<QCoro::Task<>()> forceLeaveMeeting;

    // Diagnostics: PullLogExecutor.handleCommand (empty while no executor exists), the logger's
    // session header, and its pull-log records.
    std::function<QCoro::Task<>(QVariantMap)> handlePullLogCommand;
    std::function<QCoro::Task<>(QVariantMap)> logSessionHeader;
    std::function<void(const QString& message, const QVariantMap& data)> pullLogInfo;
    std::function<void(const QString& message, const QVariantMap& data)> pullLogWarn;
    std::function<void(const QString& message, const QVariantMap& data)> pullLogError;

    // Shell: PushService.onResume, when the application comes back to the foreground and after
    // each authentication; PushService.clearVoipToken, started after each authentication (the
    // server drops the call-push token of a device whose link is up).
    std::function<QCoro::Task<>()> pushOnResume;
    std::function<QCoro::Task<>()> pushClearVoipToken;

    // Accounts: drops the HTTP client's bearer token the moment a forced logout starts (whatever
    // caused it), so that no request after it carries the ended session's token.
    std::function<void()> dropApiToken;
};

}  // namespace vontu

#include "shell/home/home_page_state.h"

#include "accounts/saved_accounts_service.h"
#include "contacts/friend_api.h"
#include "diagnostics/app_log.h"
#include "messaging/ws_service.h"
#include "moments/moment_service.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/preferences.h"
#include "settings/app_update.h"
#include "store/local_database.h"

#include <QPointer>
#include <QVariantList>

namespace vontu {

namespace {

const QString kForceUpdatePrefix = QStringLiteral("force_update|");

QCoro::Task<> releaseSession(QString userId) {
    try {
        co_await SavedAccountsService::instance().releaseActiveSession(userId);
    } catch (...) {
        appLog(QStringLiteral("[HomePage] releasing the active session failed: ") + currentExceptionText());
    }
}

}  // namespace

MomentsBadge& MomentsBadge::instance() {
    static MomentsBadge badge;
    return badge;
}

void MomentsBadge::setDot(bool dot) {
    if (dot == _dot) return;
    _dot = dot;
    emit changed();
}

void MomentsBadge::setUnreadCount(qint64 count) {
    if (count == _unread) return;
    _unread = count;
    emit changed();
}

void MomentsBadge::reset() {
    _unread = 0;
    _dot = false;
    emit changed();
}

HomePageState::HomePageState(QString userId, QObject* parent)
    : QObject(parent), _userId(std::move(userId)), _momentsTimer(new Timer(this)) {
    _momentsTimer->setInterval(kMomentsIntervalMs);
    connect(_momentsTimer, &Timer::timeout, this,
            [this] { fireAndForget(refreshMomentsBadge(), QStringLiteral("HomePageState.refreshMomentsBadge")); });
}

HomePageState::~HomePageState() = default;

void HomePageState::start() {
    if (_started) return;
    _started = true;
    WsService& ws = WsService::instance();
    auto reloadRequests = [this] { fireAndForget(loadFriendRequestCount(), QStringLiteral("HomePageState.loadFriendRequestCount")); };
    auto reloadUnread = [this] { fireAndForget(refreshTotalUnread(), QStringLiteral("HomePageState.refreshTotalUnread")); };
    auto reloadMoments = [this] { fireAndForget(refreshMomentsBadge(), QStringLiteral("HomePageState.refreshMomentsBadge")); };
    ws.listen(&WsService::forceLogoutStream, this, [this](const QString& reason) { onForceLogout(reason); });
    connect(&LocalDatabase::instance(), &LocalDatabase::unreadChangedStream, this, reloadUnread);
    ws.listen(&WsService::friendEventStream, this, [reloadRequests](const QVariantMap&) { reloadRequests(); });
    ws.listen(&WsService::friendListChangedStream, this, reloadRequests);
    ws.listen(&WsService::authSuccessStream, this, [=] {
        reloadUnread();
        reloadRequests();
        reloadMoments();
    });
    readAvatar();
    ws.currentUserNotifier().listen(this, [this](const std::optional<QVariantMap>&) { readAvatar(); });
    reloadUnread();
    reloadMoments();
    _momentsTimer->start();
    fireAndForget(checkForUpdateOnStart(), QStringLiteral("HomePageState.checkForUpdateOnStart"));
}

void HomePageState::readAvatar() {
    const std::optional<QVariantMap>& user = WsService::instance().currentUserNotifier().value();
    std::optional<QString> url;
    if (user) {
        const QVariant v = user->value(QStringLiteral("avatarUrl"));
        if (!v.isNull()) url = v.toString();
    }
    if (url == _avatarUrl) return;
    _avatarUrl = url;
    emit avatarUrlChanged();
}

QCoro::Task<> HomePageState::loadFriendRequestCount() {
    QPointer<HomePageState> self(this);
    FriendApi api;
    const QVariantMap result = co_await api.getPendingFriendRequests();
    // A failure keeps the badge as it is and reports nothing.
    if (!self || !FriendApi::succeeded(result)) co_return;
    const int count = static_cast<int>(result.value(QStringLiteral("data")).toList().size());
    if (count == _friendRequestCount) co_return;
    _friendRequestCount = count;
    emit friendRequestCountChanged(count);
}

QCoro::Task<> HomePageState::refreshTotalUnread() {
    QPointer<HomePageState> self(this);
    qint64 total = 0;
    try {
        total = co_await LocalDatabase::instance().getTotalUnread();
    } catch (...) {
        // No store open (signed out meanwhile): the badge keeps its count.
        co_return;
    }
    if (!self || total == _chatsUnread) co_return;
    _chatsUnread = total;
    emit chatsUnreadChanged(total);
}

QCoro::Task<> HomePageState::refreshMomentsBadge() {
    QPointer<HomePageState> self(this);
    MomentService& moments = MomentService::instance();
    QCoro::Task<qint64> latestTask = moments.getLatestTimestamp();
    QCoro::Task<qint64> unreadTask = moments.getUnreadCount();
    const qint64 latest = co_await std::move(latestTask);
    const qint64 unread = co_await std::move(unreadTask);
    MomentsBadge& badge = MomentsBadge::instance();
    if (latest > 0) {
        badge.setLatestTimestamp(latest);
        const QString key = QStringLiteral("lastViewedMomentTimestamp");
        const qint64 viewed = Preferences::instance().getInt(key).value_or(0);
        badge.setDot(viewed < latest || unread > 0);
    }
    if (!self) co_return;
    if (unread != badge.unreadCount()) {
        badge.setUnreadCount(unread);
        emit momentsUnreadChanged(unread);
    }
}

QCoro::Task<> HomePageState::checkForUpdateOnStart() {
    QPointer<HomePageState> self(this);
    const std::optional<AppUpdateInfo> info = co_await checkForUpdate();
    if (self && info && info->hasUpdate) emit updateAvailable(*info);
}

void HomePageState::onTabTap(int index) {
    if (index == me) {
        const qint64 now = Clock::instance().monotonicMs();
        if (!_lastTapMs || now - *_lastTapMs > kTapSeriesMs) _tapCount = 1;
        else ++_tapCount;
        _lastTapMs = now;
        if (_tapCount > 6) {
            _tapCount = 0;
            _lastTapMs.reset();
            DebugOverlaySwitch::instance().toggle();
        }
    } else {
        _tapCount = 0;
        _lastTapMs.reset();
    }
    _tabIndex = index;
    emit tabIndexChanged(index);
}

void HomePageState::onForceLogout(const QString& reason) {
    if (reason.startsWith(kForceUpdatePrefix)) {
        const QStringList parts = reason.split(QLatin1Char('|'));
        const QString url = parts.size() > 1 ? parts.at(1) : QString();
        const QString notice = parts.size() > 2 ? parts.at(2) : QString();
        // An empty notice would leave the forced dialog without a word of why.
        emit forceUpdateRequested(notice.isEmpty() ? QStringLiteral("请更新客户端") : notice, url);
        return;
    }
    if (_ending) return;
    _ending = true;
    if (!_userId.isEmpty()) fireAndForget(releaseSession(_userId), QStringLiteral("HomePage.releaseSession"));
    emit sessionEnded(reason);
}

}  // namespace vontu

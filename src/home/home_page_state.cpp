/*
 * Turns events of the link into three signals for the page: a changed count, a demanded update and
 * an ended session. Four subscriptions are made once in start(); three of them reload the pending
 * requests and the fourth goes to onForceLogout(), which picks the update or the end by the prefix
 * of the reason.
 */
#include "home/home_page_state.h"

#include "accounts/saved_accounts_service.h"
#include "contacts/friend_api.h"
#include "diagnostics/app_log.h"
#include "messaging/ws_service.h"
#include "platform/async.h"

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

HomePageState::HomePageState(QString userId, QObject* parent) : QObject(parent), _userId(std::move(userId)) {}

void HomePageState::start() {
    if (_started) return;
    _started = true;
    WsService& ws = WsService::instance();
    auto reload = [this] { fireAndForget(loadFriendRequestCount(), QStringLiteral("HomePageState.loadFriendRequestCount")); };
    ws.listen(&WsService::authSuccessStream, this, reload);
    ws.listen(&WsService::friendEventStream, this, [reload](const QVariantMap&) { reload(); });
    ws.listen(&WsService::friendListChangedStream, this, reload);
    ws.listen(&WsService::forceLogoutStream, this, [this](const QString& reason) { onForceLogout(reason); });
}

QCoro::Task<> HomePageState::loadFriendRequestCount() {
    // The state can be destroyed while the request is under way, so no member is touched before
    // this pointer is checked.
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

void HomePageState::onForceLogout(const QString& reason) {
    if (reason.startsWith(kForceUpdatePrefix)) {
        const QString rest = reason.mid(kForceUpdatePrefix.size());
        const QString notice = rest.section(QLatin1Char('|'), 1);
        // With "force_update|U|a|b" the address is "U" and the notice "a|b", since the notice runs
        // on past further bars.
        emit forceUpdateRequested(notice.isEmpty() ? QStringLiteral("请更新客户端") : notice, rest.section(QLatin1Char('|'), 0, 0));
        return;
    }
    if (_ending) return;
    // Set before anything else happens, so a second reason neither releases the account nor emits
    // again.
    _ending = true;
    if (!_userId.isEmpty()) fireAndForget(releaseSession(_userId), QStringLiteral("HomePage.releaseSession"));
    emit sessionEnded(reason);
}

}  // namespace vontu

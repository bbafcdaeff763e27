/*
 * Raises a desktop notification for new socket messages while the app is not in the resumed state,
 * and turns a tap on one into an opened conversation. init() must run first: it prepares the
 * facility, then starts listening on the link. From there an event passes the filters of
 * onSocketMessage(), showForMessage() builds its text from the stored row, and the conversation id
 * travels as the payload until a tap brings it back to onTap(). After waiting, the coroutines test
 * a QPointer before they touch members again.
 */
#include "shell/notifications/desktop_notification_service.h"

#include "diagnostics/app_log.h"
#include "messaging/ws_service.h"
#include "platform/async.h"
#include "platform/desktop_notifications.h"
#include "shell/notifications/incoming_message.h"
#include "shell/notifications/notification_surface.h"
#include "shell/notifications/notification_text.h"
#include "store/local_database.h"

#include <QPointer>

namespace vontu {

NotificationEnvironment NotificationEnvironment::process() {
    return NotificationEnvironment{&WsService::instance(), &LocalDatabase::instance(), &AppLifecycle::instance()};
}

DesktopNotificationService& DesktopNotificationService::instance() {
    static auto* service = new DesktopNotificationService(NotificationEnvironment::process());
    return *service;
}

DesktopNotificationService::DesktopNotificationService(NotificationEnvironment environment, QObject* parent)
    : QObject(parent), _env(environment) {}

// Defaulted here, where DesktopNotifications is a complete type: the header only declares it, and
// the unique_ptr member needs the full type to delete it.
DesktopNotificationService::~DesktopNotificationService() = default;

void DesktopNotificationService::setFacility(std::unique_ptr<DesktopNotifications> facility) {
    _facility = std::move(facility);
}

QCoro::Task<> DesktopNotificationService::init(NotificationSurface* surface) {
    // _initialised is set only at the end, so _initialising is what stops a second call that
    // arrives during the wait below.
    if (_initialised || _initialising) co_return;
    _initialising = true;
    QPointer<DesktopNotificationService> self(this);
    _surface = surface;
    if (!_facility) _facility = std::make_unique<BusDesktopNotifications>();
    DesktopNotificationSettings settings{QString::fromLatin1(kAppName), QString::fromLatin1(kAppUserModelId),
                                         QString::fromLatin1(kActivatorGuid)};
    // Named, not a temporary of the awaited call: such temporaries may be destroyed twice.
    const DesktopNotifications::TapHandler tapped = [this, self](const QString& payload) {
        // A tap reported after the service is gone is dropped; the captured this is used only
        // behind this test.
        if (self) onTap(payload);
    };
    QCoro::Task<bool> initialising = _facility->initialize(settings, tapped);
    co_await initialising;
    if (!self) co_return;
    // A service missing now is not logged here: every message tries the bus again, and the
    // facility logs the first time it falls back, so one line marks the missing service.

    _lifecycleState = _env.lifecycle->state();
    connect(_env.lifecycle, &AppLifecycle::stateChanged, this, [this](AppLifecycle::State state) { _lifecycleState = state; });
    resubscribe();
    QObject::disconnect(_authSubscription);
    _authSubscription = _env.link->listen(&WsStreams::authSuccessStream, this, [this] { resubscribe(); });
    _initialised = true;
    _initialising = false;
}

void DesktopNotificationService::resubscribe() {
    // Dropping the old connection first keeps a single listener; otherwise each authentication
    // would add one and a message would be shown twice. Disconnecting the empty handle of the
    // first call does nothing.
    QObject::disconnect(_messageSubscription);
    _messageSubscription =
        _env.link->listen(&WsStreams::syncEventStream, this, [this](const QVariantMap& event) { onSocketMessage(event); });
}

void DesktopNotificationService::onSocketMessage(const QVariantMap& event) {
    if (event.value(QStringLiteral("type")).toString() != QLatin1String("new_message")) return;
    if (_lifecycleState == AppLifecycle::State::resumed) return;
    const std::optional<IncomingMessage> message = incomingMessageOf(event, *_env.link);
    if (!message) return;
    fireAndForget(showForMessage(message->conversationId, message->data), QStringLiteral("DesktopNotificationService.showForMessage"));
}

// The parameters are taken by value because the caller does not wait, and its own message is gone
// once the read suspends. A missing row does not end the call: the text helpers take the optional
// as it is.
QCoro::Task<> DesktopNotificationService::showForMessage(QString conversationId, QVariantMap data) {
    QPointer<DesktopNotificationService> self(this);
    const std::optional<QVariantMap> row = co_await readConversationRow(*_env.store, conversationId);
    if (!self) co_return;
    if (notificationtext::isMuted(row)) co_return;
    const int type = notificationtext::conversationType(row);
    const QString title = notificationtext::title(type, row, data);
    const QString body = notificationtext::body(type, data);
    // Id and counter are settled with no wait between them, so overlapping calls get different
    // ids. A counter of 99999 gives id 99999 and wraps to 0.
    const int id = _counter % kIdRange;
    _counter = (_counter + 1) % kIdRange;
    if (!_facility) co_return;
    co_await _facility->show(id, title, body, conversationId);
}

void DesktopNotificationService::onTap(const QString& payload) {
    if (payload.isEmpty()) return;
    if (_surface) _surface->bringToFront();
    if (_tapRouter) {
        _tapRouter(payload);
        return;
    }
    fireAndForget(openConversation(payload), QStringLiteral("DesktopNotificationService.openConversation"));
}

QCoro::Task<> DesktopNotificationService::openConversation(QString conversationId) {
    WsService& link = *_env.link;
    if (link.activeConversationId() == conversationId) co_return;
    const std::optional<QString> previous = link.activeConversationId();
    link.setActiveConversationId(conversationId);
    // Only while the mark is still ours: another page may have opened meanwhile.
    auto putBack = [&link, &conversationId, &previous] {
        // Example: the mark was A, a tap sets B and no row is found, so A returns. Had another
        // page set C during the read, C would stay.
        if (link.activeConversationId() == conversationId) link.setActiveConversationId(previous);
    };
    QPointer<DesktopNotificationService> self(this);
    const std::optional<QVariantMap> row = co_await readConversationRow(*_env.store, conversationId);
    if (!self) co_return;
    if (!row) {
        appLog(QStringLiteral("[DesktopNotifications] tap for a conversation without a stored row"));
        putBack();
        co_return;
    }
    const QVariantMap conversation = notificationtext::conversationFromRow(conversationId, *row);
    // A null surface or a refused openChat() puts the mark back; after success it stays on this
    // conversation.
    if (!_surface || !_surface->openChat(conversation, true)) putBack();
}

}  // namespace vontu

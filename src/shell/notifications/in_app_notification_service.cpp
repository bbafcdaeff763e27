/*
 * Turns the link's message events into banners on the surface. An event is filtered by
 * incomingMessageOf, the conversation's row is read asynchronously, the texts are built from row
 * and data, and show() puts the result up for kShowMs. init() has to run first, since it supplies
 * both the surface and the subscription. The timer, a swipe, a tap and the next banner all end a
 * banner through hide(), which resets _showing and _hideTimer together.
 */
#include "shell/notifications/in_app_notification_service.h"

#include "messaging/ws_service.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "shell/notifications/incoming_message.h"
#include "shell/notifications/notification_text.h"
#include "store/local_database.h"

namespace vontu {

InAppNotificationService& InAppNotificationService::instance() {
    static auto* service = new InAppNotificationService(NotificationEnvironment::process());
    return *service;
}

InAppNotificationService::InAppNotificationService(NotificationEnvironment environment, QObject* parent)
    : QObject(parent), _env(environment) {}

InAppNotificationService::~InAppNotificationService() {
    // The timer is a child and goes with the service, so just the banner is taken down. The
    // surface must still be alive here, as it is held by a plain pointer.
    if (_showing && _surface) _surface->removeBanner();
}

void InAppNotificationService::init(NotificationSurface* surface) {
    _surface = surface;
    resubscribe();
    // Without this a repeated init() would leave two connections, and each sign-in would
    // resubscribe twice.
    QObject::disconnect(_authSubscription);
    _authSubscription = _env.link->listen(&WsStreams::authSuccessStream, this, [this] { resubscribe(); });
}

void InAppNotificationService::resubscribe() {
    QObject::disconnect(_messageSubscription);
    _messageSubscription =
        _env.link->listen(&WsStreams::syncEventStream, this, [this](const QVariantMap& event) { onSocketMessage(event); });
}

void InAppNotificationService::show(const BannerContent& content, std::function<void()> onTap) {
    // Goes first so that the previous banner's timer cannot cut the new one short, and so that the
    // early returns below leave no timer and _showing false.
    hide();
    if (!_surface) return;
    // The surface keeps the callback and may outlive the service, hence the guarded pointer.
    QPointer<InAppNotificationService> self(this);
    const bool shown = _surface->showBanner(content, std::move(onTap), [self] {
        if (self) self->hide();
    });
    if (!shown) return;
    _showing = true;
    // On the clock in force now, so that a test's clock moves it.
    _hideTimer = new Timer(Clock::instance(), this);
    _hideTimer->setSingleShot(true);
    connect(_hideTimer, &Timer::timeout, this, [this] { hide(); });
    _hideTimer->start(kShowMs);
}

void InAppNotificationService::hide() {
    if (_hideTimer) {
        _hideTimer->stop();
        // hide() also runs from this timer's own timeout, where deleting the sender at once would
        // pull it away in mid-signal.
        _hideTimer->deleteLater();
        _hideTimer = nullptr;
    }
    if (_showing && _surface) _surface->removeBanner();
    _showing = false;
}

void InAppNotificationService::onSocketMessage(const QVariantMap& event) {
    const std::optional<IncomingMessage> message = incomingMessageOf(event, *_env.link);
    if (!message) return;
    fireAndForget(showForMessage(message->conversationId, message->data), QStringLiteral("InAppNotificationService.showForMessage"));
}

// Takes its arguments by value, because the coroutine goes on after onSocketMessage has returned
// and its message is gone.
QCoro::Task<> InAppNotificationService::showForMessage(QString conversationId, QVariantMap data) {
    QPointer<InAppNotificationService> self(this);
    const std::optional<QVariantMap> row = co_await readConversationRow(*_env.store, conversationId);
    // The service may have been destroyed during the read, so this check comes before any further
    // use of a member.
    if (!self) co_return;
    if (notificationtext::isMuted(row)) co_return;
    const int type = notificationtext::conversationType(row);
    BannerContent content;
    content.title = notificationtext::title(type, row, data);
    content.avatarAddress = notificationtext::avatarAddress(type, row, data);
    content.body = notificationtext::body(type, data);
    content.highlight = notificationtext::highlight(notificationtext::contentTypeOf(data), notificationtext::preview(data));
    content.isGroup = type == 1;
    content.isChannel = type == 2;
    show(content, [self, conversationId, content, type, row, data] {
        if (self) self->onBannerTap(conversationId, content.title, content.avatarAddress, type, row, data);
    });
}

void InAppNotificationService::onBannerTap(const QString& conversationId, const QString& title, const QString& avatarAddress,
                                           int type, const std::optional<QVariantMap>& row, const QVariantMap& data) {
    hide();
    WsService& link = *_env.link;
    // The user may have opened this chat while the banner was up.
    if (link.activeConversationId() == conversationId) return;
    fireAndForget(_env.store->clearUnread(conversationId), QStringLiteral("InAppNotificationService.clearUnread"));
    const QVariantMap conversation = notificationtext::conversationFromBanner(conversationId, title, avatarAddress, type, row, data);
    // The mark moves before the page opens, so incomingMessageOf already drops further messages of
    // this conversation. On failure it is put back just while it still names this conversation, so
    // that a newer mark is not overwritten.
    const std::optional<QString> previous = link.activeConversationId();
    link.setActiveConversationId(conversationId);
    // Neither pane nor navigator: the chat that was open keeps its mark.
    if ((!_surface || !_surface->openChat(conversation, false)) && link.activeConversationId() == conversationId)
        link.setActiveConversationId(previous);
}

}  // namespace vontu

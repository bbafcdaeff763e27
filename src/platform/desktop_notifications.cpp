/*
 * Shows notifications through the session bus's notification service or a tray callback, and
 * passes the payload of a tapped one to the handler given to initialize(). On the bus, show()
 * learns the service's capabilities, sends Notify and files the payload under the id in the reply;
 * the action signal later looks it up by that id. The fallback variant tries its primary for each
 * message and turns to the other when that reports nothing shown. The operations are coroutines,
 * and those that touch members after waiting check first that their object still exists.
 */
#include "platform/desktop_notifications.h"

#include "platform/async.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <QVariantMap>

namespace vontu {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// The answer to a call, delivered on the main loop whenever the bus has it.
QCoro::Task<QDBusMessage> replyOf(QDBusPendingCall call) {
    Completion<QDBusMessage> done;
    auto* watcher = new QDBusPendingCallWatcher(call);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [done](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        done.complete(w->reply());
    });
    co_return co_await done;
}

// Only these errors mean that nobody received the call. Others, such as a timeout, leave open
// whether the notification appeared, and show() then reports success so that the tray does not
// show it a second time.
bool isNoOwner(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ErrorMessage) return false;
    const QString name = reply.errorName();
    return name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
           name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
           name == QLatin1String("org.freedesktop.DBus.Error.Disconnected");
}

}  // namespace

// ---- The bus -------------------------------------------------------------------------------------

// The session bus is taken at the first use, not when the facility is made: it is made while the
// start is wired, and connecting there (QtDBus's thread, the bus's handshake on the main thread)
// came before the first frame, which shows no notification.
BusDesktopNotifications::BusDesktopNotifications(QObject* parent) : DesktopNotifications(parent) {}

// The copy refers to the same underlying bus connection, and having it set keeps connection() from
// opening the session bus.
BusDesktopNotifications::BusDesktopNotifications(const QDBusConnection& connection, QObject* parent)
    : DesktopNotifications(parent), _connection(std::make_unique<QDBusConnection>(connection)) {}

QDBusConnection& BusDesktopNotifications::connection() const {
    if (!_connection) _connection = std::make_unique<QDBusConnection>(QDBusConnection::sessionBus());
    return *_connection;
}

// Asking this opens the session bus if nothing has used it yet.
bool BusDesktopNotifications::isConnected() const {
    return connection().isConnected();
}

// Defined here because the header only forward-declares QDBusConnection, and the unique_ptr needs
// the complete type to delete it.
BusDesktopNotifications::~BusDesktopNotifications() = default;

// Works character by character in one pass, so the ampersands it adds are not escaped again: "a<b
// & c" becomes "a&lt;b &amp; c".
QString BusDesktopNotifications::escapeMarkup(const QString& body) {
    QString out;
    out.reserve(body.size());
    for (const QChar c : body) {
        if (c == QLatin1Char('&')) out += QStringLiteral("&amp;");
        else if (c == QLatin1Char('<')) out += QStringLiteral("&lt;");
        else if (c == QLatin1Char('>')) out += QStringLiteral("&gt;");
        else out += c;
    }
    return out;
}

QCoro::Task<bool> BusDesktopNotifications::initialize(DesktopNotificationSettings settings, TapHandler onTap) {
    // Stored before the bus is checked, so a call that returns false still replaces the settings
    // and the handler.
    _settings = std::move(settings);
    _onTap = std::move(onTap);
    if (!connection().isConnected()) co_return false;
    // initialize() may run more than once, but the subscriptions and the watcher are set up a
    // single time; a second watcher would run onOwnerChanged() twice for each change.
    if (!_signalsConnected) {
        connection().connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
        connection().connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                            SLOT(onNotificationClosed(uint, uint)));
        _watcher = new QDBusServiceWatcher(kService, connection(), QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { onOwnerChanged(); });
        _signalsConnected = true;
    }
    co_return co_await queryCapabilities();
}

QCoro::Task<bool> BusDesktopNotifications::queryCapabilities() {
    // The object may be destroyed while the reply is pending. The coroutine then resumes without
    // it and must not touch a member, which is what the guard is for.
    QPointer<BusDesktopNotifications> self(this);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    const QDBusMessage reply = co_await replyOf(connection().asyncCall(call, kCallTimeoutMs));
    if (!self) co_return false;
    // A failed query leaves _capabilities as it was; if unset, the next show() asks again.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) co_return false;
    _capabilities = reply.arguments().first().toStringList();
    co_return true;
}

void BusDesktopNotifications::onOwnerChanged() {
    // A new owner numbers from the start: an old id would tap the wrong conversation.
    _payloads.clear();
    // _order and _payloads hold the same ids and have to be emptied together.
    _order.clear();
    // The new owner may support other features, so the next show() queries it afresh.
    _capabilities.reset();
}

QCoro::Task<bool> BusDesktopNotifications::show(int id, QString title, QString body, QString payload) {
    Q_UNUSED(id);  // the service's own ids are the ones its signals carry
    QPointer<BusDesktopNotifications> self(this);
    if (!connection().isConnected()) co_return false;
    if (!_capabilities) {
        // The result is ignored on purpose of the flow below: without an answer the capability
        // list is empty, and the notification goes out with a plain body and no action. The query
        // and Notify each have their own timeout, so one show() can take about two of them.
        co_await queryCapabilities();
        if (!self) co_return false;
    }
    const QStringList caps = _capabilities.value_or(QStringList{});
    const bool tappable = caps.contains(QStringLiteral("actions"));
    // Escaped only for a service that parses markup; another one would display "&lt;" literally.
    const QString shownBody = caps.contains(QStringLiteral("body-markup")) ? escapeMarkup(body) : body;
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), _settings.appUserModelId);
    hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // replaces_id stays 0: our own numbers mean nothing to the service and would replace another
    // program's notification.
    call << (_settings.appName.isEmpty() ? QStringLiteral("Vontu") : _settings.appName) << uint(0) << QString() << title
         << shownBody << (tappable ? QStringList{QStringLiteral("default"), QStringLiteral("打开")} : QStringList{})
         << hints << int(-1);
    const QDBusMessage reply = co_await replyOf(connection().asyncCall(call, kCallTimeoutMs));
    if (!self) co_return false;
    // False here is what makes the fallback variant use the tray.
    if (isNoOwner(reply)) co_return false;
    // Without a usable reply there is no id to file the payload under, so a tap on this
    // notification would find nothing.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) co_return true;
    const uint serverId = reply.arguments().first().toUInt();
    if (!tappable) co_return true;
    // An id the service hands out again keeps its one place in _order while its payload is
    // replaced. A second entry would let trimming remove the payload while the id is still listed.
    // Past the limit the oldest id goes: the 1001st distinct id pushes out the first.
    if (!_payloads.contains(serverId)) _order.append(serverId);
    _payloads.insert(serverId, payload);
    while (_order.size() > kMaxTracked) _payloads.remove(_order.takeFirst());
    co_return true;
}

void BusDesktopNotifications::onActionInvoked(uint id, const QString& actionKey) {
    // The signal reaches every client of the service: only our own ids are taps.
    if (actionKey != QLatin1String("default")) return;
    const auto it = _payloads.constFind(id);
    if (it == _payloads.constEnd()) return;
    // Copied before the handler runs, since anything it sets off that changes _payloads could
    // invalidate the iterator. The entry itself stays until the service reports the notification
    // closed or it is trimmed.
    const QString payload = *it;
    if (_onTap) _onTap(payload);
}

void BusDesktopNotifications::onNotificationClosed(uint id, uint reason) {
    Q_UNUSED(reason);
    // Signals about other programs' notifications find no payload here and skip the search through
    // _order.
    if (_payloads.remove(id) > 0) _order.removeOne(id);
}

// ---- The tray ------------------------------------------------------------------------------------

TrayDesktopNotifications::TrayDesktopNotifications(ShowMessage showMessage, QObject* parent)
    : DesktopNotifications(parent), _showMessage(std::move(showMessage)) {}

QCoro::Task<bool> TrayDesktopNotifications::initialize(DesktopNotificationSettings settings, TapHandler onTap) {
    Q_UNUSED(settings);
    _onTap = std::move(onTap);
    // Tells only whether a callback was given; whether a tray is there shows up in the result of
    // each show().
    co_return static_cast<bool>(_showMessage);
}

QCoro::Task<bool> TrayDesktopNotifications::show(int id, QString title, QString body, QString payload) {
    Q_UNUSED(id);
    if (!_showMessage || !_showMessage(title, body)) co_return false;
    // Replaced only after the message was shown, so a failed one leaves the previous payload for
    // the next click.
    _latestPayload = payload;
    co_return true;
}

void TrayDesktopNotifications::messageClicked() {
    // An empty payload counts as nothing to tap. The payload is not cleared afterwards, so another
    // click reports it again.
    if (_latestPayload.isEmpty() || !_onTap) return;
    _onTap(_latestPayload);
}

// ---- Bus, else tray ------------------------------------------------------------------------------

FallbackDesktopNotifications::FallbackDesktopNotifications(std::unique_ptr<DesktopNotifications> primary,
                                                           std::unique_ptr<DesktopNotifications> fallback, QObject* parent)
    : DesktopNotifications(parent), _primary(std::move(primary)), _fallback(std::move(fallback)) {}

QCoro::Task<bool> FallbackDesktopNotifications::initialize(DesktopNotificationSettings settings, TapHandler onTap) {
    QPointer<FallbackDesktopNotifications> self(this);
    const bool primaryReady = co_await _primary->initialize(settings, onTap);
    if (!self) co_return false;
    bool fallbackReady = false;
    // Initialized even when the primary is ready, because a later show() may need it and taps
    // there must reach the same handler.
    if (_fallback) fallbackReady = co_await _fallback->initialize(settings, onTap);
    co_return primaryReady || fallbackReady;
}

QCoro::Task<bool> FallbackDesktopNotifications::show(int id, QString title, QString body, QString payload) {
    QPointer<FallbackDesktopNotifications> self(this);
    // The texts are passed as copies, not moved, because the fallback may need them below.
    const bool shown = co_await _primary->show(id, title, body, payload);
    // Can come before the guard check since it touches no member.
    if (shown) co_return true;
    if (!self) co_return false;
    if (!_fellBack) {
        // Never reset, so the line is logged once even if the service comes back and goes away
        // again.
        _fellBack = true;
        if (_log) _log(QStringLiteral("[DesktopNotifications] no notification service on the session bus, showing in the tray"));
    }
    if (!_fallback) co_return false;
    co_return co_await _fallback->show(id, title, body, payload);
}

// ---- The fake ------------------------------------------------------------------------------------

QCoro::Task<bool> FakeDesktopNotifications::initialize(DesktopNotificationSettings settings, TapHandler onTap) {
    _settings = std::move(settings);
    _onTap = std::move(onTap);
    ++_initializeCount;
    co_return true;
}

QCoro::Task<bool> FakeDesktopNotifications::show(int id, QString title, QString body, QString payload) {
    _shown.append(Shown{id, title, body, payload});
    co_return true;
}

// Passes on whatever payload it is given, without looking for it among the shown ones; before
// initialize() it does nothing.
void FakeDesktopNotifications::tap(const QString& payload) const {
    if (_onTap) _onTap(payload);
}

}  // namespace vontu

/*
 * Keeps the list of sessions for the devices page and turns server events into changes of it.
 * Opening subscribes and requests the list; a list event replaces the stored sessions and ends
 * loading, while a termination event starts loading again and requests a new list. Requests to
 * terminate are only passed on, so their effect arrives through those same events. The static
 * functions turn one session's map into the texts and icon kind of a row.
 */
#include "accounts/devices_page_state.h"

#include "messaging/ws_service.h"
#include "messaging/ws_streams.h"

namespace vontu {

namespace {

constexpr qint64 kMinuteMs = 60 * 1000;
constexpr qint64 kHourMs = 60 * kMinuteMs;
constexpr qint64 kDayMs = 24 * kHourMs;

// The type is checked before the value because toBool() would also accept the number 1 or the text
// "true". Such a session, or one without the flag, counts as another device.
bool isCurrent(const QVariant& session) {
    const QVariant flag = session.toMap().value(QStringLiteral("isCurrent"));
    return flag.typeId() == QMetaType::Bool && flag.toBool();
}

}  // namespace

DevicesPageState::Link DevicesPageState::Link::of(WsService& ws) {
    Link link;
    // These callbacks hold the service by reference, so the service must outlive the link and any
    // state that uses it.
    link.getActiveSessions = [&ws] { ws.getActiveSessions(); };
    link.terminateSession = [&ws](const QString& id) { ws.terminateSession(id); };
    link.terminateAllOtherSessions = [&ws] { ws.terminateAllOtherSessions(); };
    link.listen = [&ws](QObject* context, std::function<void(const QVariantMap&)> handler) {
        return ws.listen(&WsService::sessionEventStream, context, std::move(handler));
    };
    return link;
}

DevicesPageState::Link DevicesPageState::Link::defaults() {
    return of(WsService::instance());
}

DevicesPageState::DevicesPageState(Link link, QObject* parent) : QObject(parent), _link(std::move(link)) {}

DevicesPageState::~DevicesPageState() {
    close();
}

void DevicesPageState::open() {
    if (_shown) return;
    _shown = true;
    // Subscribing comes before the request so that an answer cannot arrive with no handler in
    // place.
    _subscription = _link.listen(this, [this](const QVariantMap& message) { onSessionEvent(message); });
    _link.getActiveSessions();
}

void DevicesPageState::close() {
    // Clearing the flag also makes onSessionEvent ignore direct calls. The sessions and the
    // loading flag keep their values, so a reopened page shows the previous list until a new one
    // arrives.
    _shown = false;
    QObject::disconnect(_subscription);
}

QVariantList DevicesPageState::currentSessions() const {
    QVariantList out;
    for (const QVariant& s : _sessions)
        if (isCurrent(s)) out.append(s);
    return out;
}

QVariantList DevicesPageState::otherSessions() const {
    QVariantList out;
    for (const QVariant& s : _sessions)
        if (!isCurrent(s)) out.append(s);
    return out;
}

void DevicesPageState::onSessionEvent(const QVariantMap& message) {
    if (!_shown) return;
    const QString type = message.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("active_sessions_response")) {
        // An event without a usable "data" list gives an empty list, and loading still ends.
        _sessions = message.value(QStringLiteral("data")).toList();
        _isLoading = false;
        emit changed();
    } else if (type == QLatin1String("session_terminated") || type == QLatin1String("all_other_sessions_terminated")) {
        // The old sessions are kept, but the signal goes out first so that the page shows its
        // spinner before the new request is sent.
        _isLoading = true;
        emit changed();
        _link.getActiveSessions();
    }
}

void DevicesPageState::terminate(const QVariantMap& session) {
    const QString id = session.value(QStringLiteral("id")).toString();
    if (id.isEmpty()) return;
    _link.terminateSession(id);
}

void DevicesPageState::terminateAllOthers() {
    _link.terminateAllOtherSessions();
}

QString DevicesPageState::deviceNameOf(const QVariantMap& session) {
    const QVariant name = session.value(QStringLiteral("deviceName"));
    // The default covers a missing or null value; a name that is present but empty is returned as
    // it is.
    return name.isNull() ? QStringLiteral("Unknown Device") : name.toString();
}

QString DevicesPageState::platformOf(const QVariantMap& session) {
    const QVariant platform = session.value(QStringLiteral("platform"));
    return platform.isNull() ? QStringLiteral("unknown") : platform.toString();
}

QString DevicesPageState::platformLabel(const QString& platform) {
    static const QHash<QString, QString> labels{{"ios", "iOS"},         {"android", "Android"}, {"macos", "macOS"},
                                                {"windows", "Windows"}, {"linux", "Linux"},     {"web", "Web"}};
    // A platform not in the table is shown under its own name, so a new one still gets a label.
    return labels.value(platform, platform);
}

DevicesPageState::PlatformIcon DevicesPageState::platformIcon(const QString& platform) {
    // The comparison is case-sensitive: "ios" gives the phone, while "iOS" falls through to the
    // generic icon.
    if (platform == QLatin1String("ios") || platform == QLatin1String("android")) return PlatformIcon::phone;
    if (platform == QLatin1String("macos") || platform == QLatin1String("windows") || platform == QLatin1String("linux"))
        return PlatformIcon::desktop;
    if (platform == QLatin1String("web")) return PlatformIcon::web;
    return PlatformIcon::generic;
}

QString DevicesPageState::formatLastActive(const QVariant& value, const QDateTime& now) {
    if (!value.isValid() || value.isNull()) return {};
    const qint64 ms = static_cast<qint64>(value.toDouble());
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
    const qint64 elapsed = now.toMSecsSinceEpoch() - ms;
    // A time ahead of the local clock gives a negative difference and also lands here, so clock
    // skew never shows a negative age.
    if (elapsed < 5 * kMinuteMs) return QStringLiteral("刚刚在线");
    // Whole units are cut, not rounded: 2,700,000 ms gives 45 minutes, and in the next step
    // 7,500,000 ms, or 125 minutes, gives 2 hours.
    if (elapsed < kHourMs) return QStringLiteral("%1 分钟前").arg(elapsed / kMinuteMs);
    if (elapsed < kDayMs) return QStringLiteral("%1 小时前").arg(elapsed / kHourMs);
    if (elapsed < 30 * kDayMs) return QStringLiteral("%1 天前").arg(elapsed / kDayMs);
    // From 30 days on the text is the local month and day, without the year.
    return QStringLiteral("%1/%2").arg(at.date().month()).arg(at.date().day());
}

QString DevicesPageState::detailLine(const QVariantMap& session, const QDateTime& now) {
    QString line = formatLastActive(session.value(QStringLiteral("lastActiveAt")), now);
    const QString ip = session.value(QStringLiteral("ip")).toString();
    if (!ip.isEmpty()) line += QStringLiteral(" · ") + ip;
    return line;
}

QString DevicesPageState::terminateMessage(const QString& deviceName) {
    return QStringLiteral("确定要终止 \"%1\" 上的会话吗？该设备将被强制下线。").arg(deviceName);
}

}  // namespace vontu

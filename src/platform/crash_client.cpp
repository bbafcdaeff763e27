/*
 * Collects breadcrumbs and scope data, turns exceptions into crash events and hands them to a
 * transport. start() parses the configured address and enables reporting only if that succeeds;
 * until then breadcrumbs and captures are ignored. A captured exception passes sampling, then is
 * combined with the shared scope and the breadcrumbs, then goes through the beforeSend hook, and
 * only then reaches the transport. Hooks may change or drop what they are given.
 */
#include "platform/crash_client.h"

#include "platform/clock.h"
#include "platform/net_address.h"

#include <QDateTime>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QUuid>

#include <cstdio>

namespace vontu {

namespace {

// Milliseconds are kept and the zone is UTC: 0 becomes "1970-01-01T00:00:00.000Z".
QString isoUtc(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

QJsonObject breadcrumbJson(const CrashBreadcrumb& b) {
    QJsonObject o{{"timestamp", isoUtc(b.timestampMs)},
                  {"message", b.message},
                  {"category", b.category},
                  {"level", crashLevelName(b.level)},
                  {"data", QJsonObject::fromVariantMap(b.data)}};
    if (!b.type.isEmpty()) o.insert("type", b.type);
    return o;
}

}  // namespace

// Message, exception and user are left out when unset, while tags, contexts and breadcrumbs are
// written even when empty. An exception needs only a type or a value to appear.
QJsonObject CrashEvent::toJson() const {
    QJsonObject tagsJson;
    for (auto it = tags.cbegin(); it != tags.cend(); ++it) tagsJson.insert(it.key(), it.value());
    QJsonArray crumbs;
    for (const auto& b : breadcrumbs) crumbs.append(breadcrumbJson(b));
    QJsonObject o{{"event_id", eventId},
                  {"timestamp", isoUtc(timestampMs)},
                  {"level", crashLevelName(level)},
                  {"platform", "native"},
                  {"release", release},
                  {"environment", environment},
                  {"tags", tagsJson},
                  {"contexts", QJsonObject::fromVariantMap(contexts)},
                  {"breadcrumbs", crumbs}};
    if (!message.isEmpty()) o.insert("message", message);
    if (!exceptionType.isEmpty() || !exceptionValue.isEmpty())
        o.insert("exception", QJsonObject{{"type", exceptionType}, {"value", exceptionValue}, {"stacktrace", stack}});
    if (user) o.insert("user", QJsonObject{{"id", user->id}});
    return o;
}

// Splits an address into public key, project and store URL. On failure it returns nullopt and
// writes the reason through error, which must not be null.
std::optional<CrashEndpoint> CrashEndpoint::parse(const QString& address, QString* error) {
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    // The project is whatever follows the last slash, so a path ending in a slash has an empty
    // project and is refused below.
    const QString project = url.path().section(QLatin1Char('/'), -1);
    if (!url.isValid() || url.host().isEmpty() || url.userName().isEmpty() || project.isEmpty()) {
        *error = QStringLiteral("the address needs a scheme, a public key, a host and a project");
        return std::nullopt;
    }
    const QString scheme = url.scheme().toLower();
    // Events carry user ids and breadcrumbs: they travel encrypted, except to this machine.
    if (scheme != QLatin1String("https") && !(scheme == QLatin1String("http") && isLoopbackHost(url.host()))) {
        *error = QStringLiteral("only https addresses are accepted (plain http for loopback hosts only)");
        return std::nullopt;
    }
    CrashEndpoint e;
    e.publicKey = url.userName();
    e.project = project;
    // Built from scratch, so the user part, query and fragment of the address do not carry over
    // into the URL.
    QUrl store;
    store.setScheme(scheme);
    store.setHost(url.host());
    // port() is -1 when the address names none, and setting -1 leaves the scheme's default in
    // force.
    store.setPort(url.port());
    // Keeps everything before the project: "/a/42" gives prefix "/a" and the path
    // "/a/api/42/store/"; "/42" gives an empty prefix and "/api/42/store/".
    QString prefix = url.path().section(QLatin1Char('/'), 0, -2);
    store.setPath(prefix + QStringLiteral("/api/") + project + QStringLiteral("/store/"));
    e.storeUrl = store;
    return e;
}

CrashClient& CrashClient::instance() {
    static CrashClient client;
    return client;
}

void CrashClient::log(const QString& line) const {
    if (_options.log) {
        _options.log(line);
    } else {
        std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    }
}

QCoro::Task<> CrashClient::start(CrashClientOptions options, std::function<QCoro::Task<>()> appRunner) {
    _options = std::move(options);
    // Reset first, so a second start with an empty or refused address turns reporting off again.
    _enabled = false;
    _endpoint.reset();
    if (!_options.address.trimmed().isEmpty()) {
        QString error;
        _endpoint = CrashEndpoint::parse(_options.address, &error);
        if (_endpoint) {
            _enabled = true;
            // A transport that is already set, for instance through setTransport() before the
            // start, is kept; the HTTP one only fills the gap.
            if (!_transport) _transport = makeHttpCrashTransport(*_endpoint, _options);
        } else {
            log(QStringLiteral("[vcrash] reporting off: ") + error);
        }
    }
    // Without a runner the call only configures the client.
    if (!appRunner) co_return;
    // Exceptions leaving the runner end here: they are captured, not rethrown, so the caller's
    // await completes normally.
    try {
        co_await appRunner();
    } catch (const std::exception& e) {
        captureException(QStringLiteral("std::exception"), QString::fromUtf8(e.what()), {});
    } catch (...) {
        captureException(QStringLiteral("unknown"), QStringLiteral("unknown exception from the app runner"), {});
    }
}

void CrashClient::addBreadcrumb(CrashBreadcrumb breadcrumb) {
    if (!_enabled) return;
    if (_options.beforeBreadcrumb) {
        // The hook takes the breadcrumb over and returns the one to keep, changed or not; nullopt
        // drops it.
        auto kept = _options.beforeBreadcrumb(std::move(breadcrumb));
        if (!kept) return;
        breadcrumb = std::move(*kept);
    }
    // Zero means "not set". The stamp comes after the hook, which therefore still sees 0.
    if (breadcrumb.timestampMs == 0) breadcrumb.timestampMs = Clock::instance().nowMs();
    _breadcrumbs.push_back(std::move(breadcrumb));
    // A negative maximum counts as 0, which keeps nothing. With a maximum of 2, the third
    // breadcrumb pushes out the first.
    const size_t limit = static_cast<size_t>(std::max(0, _options.maxBreadcrumbs));
    while (_breadcrumbs.size() > limit) _breadcrumbs.pop_front();
}

// Works while reporting is off as well, and start() leaves the scope alone, so values set before
// the start appear in later events.
void CrashClient::configureScope(const std::function<void(CrashScope&)>& fn) {
    if (fn) fn(_scope);
}

// Returns the event's id, or an empty string when reporting is off, the event was sampled out or
// beforeSend dropped it.
QString CrashClient::captureException(const QString& type, const QString& value, const QString& stack,
                                      const std::function<void(CrashScope&)>& eventScope, CrashLevel level) {
    if (!_enabled) return {};
    // The draw lies in [0, 1): a rate of 0.25 keeps draws below 0.25, a rate of 0 keeps none, and
    // 1 or more skips the draw.
    if (_options.sampleRate < 1.0 && QRandomGenerator::global()->generateDouble() >= _options.sampleRate) return {};
    // The callback fills a scope of its own, so what it sets applies to this event and is not
    // written into the shared scope.
    CrashScope local;
    if (eventScope) eventScope(local);
    const CrashScope scope = _scope.merged(local);

    CrashEvent event;
    // Id128 gives 32 hex digits without braces or hyphens.
    event.eventId = QUuid::createUuid().toString(QUuid::Id128);
    event.timestampMs = Clock::instance().nowMs();
    event.level = level;
    event.exceptionType = type;
    event.exceptionValue = value;
    event.stack = stack;
    event.release = _options.release;
    event.environment = _options.environment;
    event.tags = scope.tags();
    event.contexts = scope.contexts();
    // The machine's system name and version are added only if the scope has no "os" context of its
    // own.
    if (!event.contexts.contains(QStringLiteral("os"))) {
        event.contexts.insert(QStringLiteral("os"), QVariantMap{{QStringLiteral("name"), QSysInfo::productType()},
                                                               {QStringLiteral("version"), QSysInfo::productVersion()}});
    }
    event.user = scope.user();
    // Copied, not moved: the same breadcrumbs also accompany the next event.
    event.breadcrumbs.assign(_breadcrumbs.begin(), _breadcrumbs.end());
    // Runs last, so the hook sees the event complete with scope, system context and breadcrumbs.
    // Its result replaces the event, including the id returned below.
    if (_options.beforeSend) {
        auto kept = _options.beforeSend(std::move(event));
        if (!kept) return {};
        event = std::move(*kept);
    }
    if (_transport) _transport->send(event);
    return event.eventId;
}

// Takes ownership and destroys the previous transport. After nullptr, the next start() with a
// valid address creates the HTTP one.
void CrashClient::setTransport(std::unique_ptr<CrashTransport> transport) {
    _transport = std::move(transport);
}

QCoro::Task<> CrashClient::flush() {
    // Without a transport there is nothing to wait for and the task completes at once.
    if (_transport) co_await _transport->flush();
}

void CrashClient::resetForTests() {
    _options = {};
    _endpoint.reset();
    _enabled = false;
    _breadcrumbs.clear();
    _scope = {};
    // Dropped as well, so that the next start() builds a transport for its own address.
    _transport.reset();
}

}  // namespace vontu

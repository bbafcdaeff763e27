#pragma once

#include "platform/crash_types.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace vontu {

// One error report as it goes to the crash-report server.
struct CrashEvent {
    QString eventId;  // 32 hex digits
    qint64 timestampMs = 0;
    CrashLevel level = CrashLevel::error;
    QString message;
    QString exceptionType;
    QString exceptionValue;
    QString stack;
    QString release;
    QString environment;
    QMap<QString, QString> tags;
    QVariantMap contexts;
    std::optional<CrashUser> user;
    std::vector<CrashBreadcrumb> breadcrumbs;

    QJsonObject toJson() const;
};

struct CrashClientOptions {
    // "scheme://PUBLIC_KEY@host[:port]/PROJECT". Empty or unparsable: the client stays disabled
    // and sends nothing.
    QString address;
    QString release;
    QString environment;
    double sampleRate = 1.0;        // share of events that are sent
    double tracesSampleRate = 0.0;  // kept for the server; this client records no traces
    int maxBreadcrumbs = 100;
    qint64 maxAttachmentSize = 20LL * 1024 * 1024;
    int sessionTrackingIntervalMs = 30000;
    int maxQueuedEvents = 30;
    // Runs for every breadcrumb; nullopt drops it.
    std::function<std::optional<CrashBreadcrumb>(CrashBreadcrumb)> beforeBreadcrumb;
    // Runs for every event before it is queued; nullopt drops it.
    std::function<std::optional<CrashEvent>(CrashEvent)> beforeSend;
    // Where the client's own diagnostic lines go (stderr when empty). They start with
    // "[vcrash]", the client's name.
    std::function<void(const QString&)> log;
};

// Where a parsed crash-report address sends its events.
struct CrashEndpoint {
    QUrl storeUrl;  // scheme://host[:port]/api/PROJECT/store/
    QString publicKey;
    QString project;
    static std::optional<CrashEndpoint> parse(const QString& address, QString* error);
};

// Sends queued events; the HTTP one is the real transport, tests may install another.
class CrashTransport {
public:
    virtual ~CrashTransport() = default;
    virtual void send(const CrashEvent& event) = 0;
    // Completes once everything handed over so far has been sent or dropped.
    virtual QCoro::Task<> flush() = 0;
};

// Our own crash-report client: breadcrumb trail, scope, event capture with hooks and sampling,
// and a transport that never blocks the event loop. Main thread only.
class CrashClient final {
public:
    static constexpr const char* kName = "vcrash";

    static CrashClient& instance();

    // Takes the options, enables itself when the address parses, then runs appRunner and waits
    // for it. Whatever escapes appRunner is captured and swallowed.
    QCoro::Task<> start(CrashClientOptions options, std::function<QCoro::Task<>()> appRunner);

    bool isEnabled() const { return _enabled; }
    const CrashClientOptions& options() const { return _options; }
    const std::optional<CrashEndpoint>& endpoint() const { return _endpoint; }

    void addBreadcrumb(CrashBreadcrumb breadcrumb);
    void configureScope(const std::function<void(CrashScope&)>& fn);
    // Builds, filters and queues an event; returns its id, or "" when it was not sent
    // (disabled, sampled out or dropped by the before-send hook).
    QString captureException(const QString& type, const QString& value, const QString& stack,
                             const std::function<void(CrashScope&)>& eventScope = {},
                             CrashLevel level = CrashLevel::error);

    const std::deque<CrashBreadcrumb>& breadcrumbs() const { return _breadcrumbs; }
    const CrashScope& scope() const { return _scope; }

    void setTransport(std::unique_ptr<CrashTransport> transport);
    QCoro::Task<> flush();

    // Tests: disabled, no breadcrumbs, empty scope, default transport.
    void resetForTests();

private:
    CrashClient() = default;
    void log(const QString& line) const;

    CrashClientOptions _options;
    std::optional<CrashEndpoint> _endpoint;
    bool _enabled = false;
    std::deque<CrashBreadcrumb> _breadcrumbs;
    CrashScope _scope;
    std::unique_ptr<CrashTransport> _transport;
};

// Makes the HTTP transport for an endpoint (crash_transport.cpp).
std::unique_ptr<CrashTransport> makeHttpCrashTransport(const CrashEndpoint& endpoint, const CrashClientOptions& options);

}  // namespace vontu

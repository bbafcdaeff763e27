#pragma once

#include "diagnostics/error_hooks.h"
#include "platform/crash_client.h"

#include <QCoro/QCoroTask>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace vontu {

// What the HTTP client knows of a failed request, for the crash report.
struct HttpFailureReport {
    QString url;     // full URI
    QString method;
    QString path;    // as the caller passed it
    QVariantMap query;
    QVariantMap headers;
    QVariant requestData;
    QString type;    // the failure kind ("connectionTimeout", "badResponse" …)
    std::optional<int> statusCode;
    std::optional<QString> statusMessage;
    std::optional<QVariant> responseData;
    std::optional<QString> message;
    QString stack;
};

// The program's layer over the crash-report client: whether reporting is on (a crash-report
// address is a setting of the build), the client's options, the scope with release and user,
// redacted breadcrumbs, printed lines as breadcrumbs, the error handlers, HTTP failures and the
// start-up duration. Nothing here throws, and everything is skipped while reporting is off.
class CrashReporter final {
public:
    static QString platformName() { return QStringLiteral("windows"); }

    static bool isConfigured();
    static bool isEnabled();
    static void configureOptions(CrashClientOptions& options);

    static void addBreadcrumb(const QString& category, const QString& message, const QVariant& data = {},
                              CrashLevel level = CrashLevel::info, const QString& type = QStringLiteral("default"));
    // The logger's breadcrumb sink: straight to the client, no cut and no redaction here (the
    // client drops it while it is not started).
    static void addClientBreadcrumb(CrashBreadcrumb breadcrumb);

    // Release, environment and platform tags, the app context and the user. The user id is the
    // preference "userId", else what storedUserId yields (the credential store).
    using UserIdReader = std::function<QCoro::Task<std::optional<QString>>()>;
    static QCoro::Task<> setUserScope(UserIdReader storedUserId = {});
    static void setUser(const std::optional<QString>& userId);
    static void installPrintForwarder();
    static void reportBootstrapDuration(const QVariantMap& extra, qint64 milliseconds);
    static void reportHttpFailure(const HttpFailureReport& failure, const QString& source);
    // A server error answer (status 500 to 599) seen by the HTTP client's failed-request capture.
    static void captureHttpServerError(const HttpFailureReport& failure);

    // Redaction of what leaves the process in breadcrumbs and reports.
    static QVariantMap redactData(const QVariant& value);
    static QVariant redactValue(const QVariant& value);
    static QVariantMap redactHeaders(const QVariantMap& headers);
    static bool isSensitiveKey(const QString& key);
    static bool isSensitiveValue(const QString& text);
    static QString truncate(const QString& text);
    // A URL without its query and fragment (pre-signed URLs carry credentials in the query).
    static QString urlWithoutQuery(const QString& url);
    // A breadcrumb message as it may leave the process: its first line only (payload dumps and
    // stacks follow on the next lines), URLs without queries, and the values of credential and
    // key pairs ("password=…", "token: …", "keyB64=…") and bearer tokens replaced by "[REDACTED]".
    static QString redactMessage(const QString& text);
    // Every URL in a text without its query and fragment.
    static QString stripUrlQueries(const QString& text);

    // Client hooks and line rules.
    static std::optional<CrashEvent> beforeSend(CrashEvent event);
    static std::optional<CrashBreadcrumb> beforeBreadcrumb(CrashBreadcrumb breadcrumb);
    static bool shouldForwardLine(const QString& line);
    static CrashLevel breadcrumbLevelFor(const QString& line);

    // What the application runner installs.
    static void nativeLogForwarder(const QString& line);
    static bool uncaughtErrorHandler(const QString& error, const QString& stack);
    static void frameworkErrorHandler(const FrameworkErrorDetails& details);

    static bool printForwarderInstalled();
    static void resetForTests();
};

}  // namespace vontu

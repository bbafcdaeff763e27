/*
 * Prepares what the app tells the crash client: breadcrumbs, user and build details, HTTP failures
 * and uncaught errors. Breadcrumbs arrive by direct calls or through the print forwarder, which
 * hooks into printing and passes suitable lines on to addBreadcrumb(). Messages and structured
 * data are masked by the redact functions on the way. Most entry points return early while
 * reporting is off, but the two error handlers still print the error and leave a startup mark. The
 * forwarder's state is shared by the whole process.
 */
#include "diagnostics/crash_reporter.h"

#include "diagnostics/print_hook.h"
#include "diagnostics/secret_keys.h"
#include "diagnostics/startup_diagnostics.h"
#include "platform/async.h"
#include "platform/build_settings.h"
#include "platform/clock.h"
#include "platform/preferences.h"

#include <QRegularExpression>
#include <QUrl>

namespace vontu {

namespace {

constexpr int kTruncateAt = 600;
// The limit itself still counts as normal: 3000 ms is reported as info, 3001 ms as a warning.
constexpr qint64 kSlowBootstrapMs = 3000;
const QString kRedacted = QStringLiteral("[REDACTED]");

// The hook that was active before the forwarder took over. The forwarder calls it for each line,
// and resetForTests() puts it back.
struct ForwarderState {
    bool installed = false;
    PrintHook previous;
};

ForwarderState& forwarder() {
    static ForwarderState state;
    return state;
}

bool isMapValue(const QVariant& v) {
    return v.typeId() == QMetaType::QVariantMap || v.typeId() == QMetaType::QVariantHash;
}

// The values that redactValue() passes on unchanged, so that they keep their type in the report
// instead of becoming text.
bool isScalarNumberOrBool(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

QString stackHere() {
    return captureStackTrace(2);
}

}  // namespace

// An address of nothing but spaces counts as none, in line with configureOptions(), which trims it
// too.
bool CrashReporter::isConfigured() {
    return !build::crashReportAddress().trimmed().isEmpty();
}

bool CrashReporter::isEnabled() {
    // The client's flag first: it is asked for every log line, and the address is read from the
    // environment.
    return CrashClient::instance().isEnabled() && isConfigured();
}

// Fills in the options the client starts with. The two hooks let this class have the last word:
// beforeBreadcrumb can drop an entry, beforeSend adds tags to an event.
void CrashReporter::configureOptions(CrashClientOptions& options) {
    const QString address = build::crashReportAddress().trimmed();
    options.address = address;  // empty: reporting off
    options.release = build::release();
    options.environment = build::environment();
    options.tracesSampleRate = 0.1;
    options.maxBreadcrumbs = 300;
    options.maxAttachmentSize = 5242880;
    options.sessionTrackingIntervalMs = 30000;
    options.beforeBreadcrumb = &CrashReporter::beforeBreadcrumb;
    options.beforeSend = &CrashReporter::beforeSend;
    // The client's own lines carry its name, so the print forwarder never turns them into
    // breadcrumbs of their own.
    options.log = [](const QString& line) { printHook(line); };
}

void CrashReporter::addBreadcrumb(const QString& category, const QString& message, const QVariant& data,
                                  CrashLevel level, const QString& type) {
    if (!isEnabled()) return;
    try {
        CrashBreadcrumb crumb;
        // Masking comes before cutting. Cut first, a credential across the 600 character limit
        // could be left as a stump too short for the patterns to recognise.
        crumb.message = truncate(redactMessage(message));
        crumb.category = category;
        crumb.data = redactData(data);
        crumb.type = type;
        crumb.level = level;
        crumb.timestampMs = Clock::instance().nowMs();
        CrashClient::instance().addBreadcrumb(std::move(crumb));
    } catch (...) {
        // Breadcrumbs are best effort.
    }
}

void CrashReporter::addClientBreadcrumb(CrashBreadcrumb breadcrumb) {
    if (!CrashClient::instance().isEnabled()) return;
    // Records of the logger are not cut, but credentials and pre-signed URLs stay out of the
    // trail like everywhere else.
    breadcrumb.message = redactMessage(breadcrumb.message);
    breadcrumb.data = redactData(breadcrumb.data);
    CrashClient::instance().addBreadcrumb(std::move(breadcrumb));
}

// Labels later reports with platform, environment, release and, if known, the user. The stored
// reader is asked only when the preferences hold no value; a value that is present but empty does
// not lead to it.
QCoro::Task<> CrashReporter::setUserScope(UserIdReader storedUserId) {
    if (!isEnabled()) co_return;
    std::optional<QString> userId = Preferences::instance().getString(QStringLiteral("userId"));
    if (!userId && storedUserId) {
        try {
            // A failing reader costs only the user id: the error is printed and the tags and the
            // context are still set.
            userId = co_await storedUserId();
        } catch (...) {
            printHook(QStringLiteral("[CrashReporter] stored user id unreadable: ") + currentExceptionText());
        }
    }
    const QString release = build::release();
    const QString environment = build::environment();
    CrashClient::instance().configureScope([&](CrashScope& scope) {
        scope.setTag(QStringLiteral("app.platform"), platformName());
        scope.setTag(QStringLiteral("app.environment"), environment);
        scope.setTag(QStringLiteral("app.release"), release);
        scope.setContext(QStringLiteral("vontu_app"), {{QStringLiteral("environment"), environment},
                                                        {QStringLiteral("release"), release},
                                                        {QStringLiteral("platform"), platformName()}});
        // An unknown user leaves the scope's user as it was, whereas setUser() clears it.
        if (userId && !userId->isEmpty()) scope.setUser(CrashUser{*userId});
    });
}

// Null and empty both mean that nobody is signed in, and either one removes the user from the
// scope.
void CrashReporter::setUser(const std::optional<QString>& userId) {
    if (!isEnabled()) return;
    CrashClient::instance().configureScope([&](CrashScope& scope) {
        if (userId && !userId->isEmpty()) {
            scope.setUser(CrashUser{*userId});
        } else {
            scope.setUser(std::nullopt);
        }
    });
}

void CrashReporter::installPrintForwarder() {
    auto& state = forwarder();
    // A second installation would save the forwarder as its own previous hook, and the next
    // printed line would then call itself without end.
    if (!isConfigured() || state.installed) return;
    state.previous = currentPrintHook();
    state.installed = true;
    setPrintHook([](const QString& line) {
        const auto& s = forwarder();
        // The earlier hook runs first and gets each line, including the empty ones and those that
        // shouldForwardLine() keeps out of the breadcrumbs.
        if (s.previous) s.previous(line);
        if (line.isEmpty()) return;
        if (shouldForwardLine(line))
            addBreadcrumb(QStringLiteral("app.log"), line, {}, breadcrumbLevelFor(line), QStringLiteral("debug"));
    });
}

bool CrashReporter::printForwarderInstalled() {
    return forwarder().installed;
}

void CrashReporter::reportBootstrapDuration(const QVariantMap& extra, qint64 milliseconds) {
    if (!isEnabled()) return;
    QVariantMap data{{QStringLiteral("duration_ms"), milliseconds}};
    // Inserting replaces an existing key, so a "duration_ms" in extra wins over the measured one
    // in the data. The message and the level still use the measured value.
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) data.insert(it.key(), it.value());
    addBreadcrumb(QStringLiteral("performance"), QStringLiteral("bootstrap_to_runApp: %1ms").arg(milliseconds), data,
                  milliseconds <= kSlowBootstrapMs ? CrashLevel::info : CrashLevel::warning, QStringLiteral("debug"));
}

namespace {
// Builds the data shared by the breadcrumb and the captured events. The URL and the path lose
// everything from the query on, while query, headers and bodies are masked by value and key.
// Optional fields are left out when unset, so a missing status code does not look like a zero.
QVariantMap failureData(const HttpFailureReport& f) {
    QVariantMap data{{QStringLiteral("url"), CrashReporter::urlWithoutQuery(f.url)},
                     {QStringLiteral("method"), f.method},
                     {QStringLiteral("path"), CrashReporter::urlWithoutQuery(f.path)},
                     {QStringLiteral("query"), CrashReporter::redactValue(f.query)},
                     {QStringLiteral("headers"), CrashReporter::redactHeaders(f.headers)},
                     {QStringLiteral("requestData"), CrashReporter::redactValue(f.requestData)},
                     {QStringLiteral("type"), f.type}};
    if (f.statusCode) data.insert(QStringLiteral("statusCode"), *f.statusCode);
    if (f.statusMessage) data.insert(QStringLiteral("statusMessage"), *f.statusMessage);
    if (f.responseData) data.insert(QStringLiteral("responseData"), CrashReporter::redactValue(*f.responseData));
    if (f.message) data.insert(QStringLiteral("message"), *f.message);
    return data;
}
}  // namespace

// Records a failed request twice: as a breadcrumb, which gives later reports their history, and as
// an event of its own with tags to filter by.
void CrashReporter::reportHttpFailure(const HttpFailureReport& failure, const QString& source) {
    if (!isEnabled()) return;
    try {
        const QVariantMap data = failureData(failure);
        const QString label = failure.method + QLatin1Char(' ') + urlWithoutQuery(failure.url);
        addBreadcrumb(QStringLiteral("http.error"), label, data, CrashLevel::error, QStringLiteral("http"));
        // The second pass reaches the texts that failureData() copies as they are, such as the
        // status message. Values already masked or cut come through it unchanged.
        const QVariantMap context = redactData(data);
        const QString path = urlWithoutQuery(failure.path);
        // The failure's type stands in for the message when there is none, so the event's text is
        // never just the label in brackets.
        CrashClient::instance().captureException(
            QStringLiteral("HttpFailure"),
            failure.message.value_or(failure.type) + QStringLiteral(" (") + label + QLatin1Char(')'), failure.stack,
            [&](CrashScope& scope) {
                scope.setTag(QStringLiteral("error.source"), source);
                scope.setTag(QStringLiteral("http.method"), failure.method);
                scope.setTag(QStringLiteral("http.path"), path);
                if (failure.statusCode) scope.setTag(QStringLiteral("http.status_code"), QString::number(*failure.statusCode));
                scope.setContext(QStringLiteral("http"), context);
            });
    } catch (...) {
        // Reporting a failure must never add one.
    }
}

void CrashReporter::captureHttpServerError(const HttpFailureReport& failure) {
    // The event is named after its status code, so a failure without one, such as a request that
    // got no reply, is not captured here.
    if (!isEnabled() || !failure.statusCode) return;
    try {
        const QVariantMap context = redactData(failureData(failure));
        CrashClient::instance().captureException(
            QStringLiteral("HttpServerError"),
            QStringLiteral("HTTP Client Error with status code: %1").arg(*failure.statusCode), failure.stack,
            [&](CrashScope& scope) {
                scope.setTag(QStringLiteral("error.source"), QStringLiteral("http.failed_request"));
                scope.setTag(QStringLiteral("http.status_code"), QString::number(*failure.statusCode));
                scope.setContext(QStringLiteral("http"), context);
            });
    } catch (...) {
    }
}

// Breadcrumbs and contexts need a map, so other values are wrapped: 5 becomes {"value": 5}, while
// an invalid or null value gives an empty map.
QVariantMap CrashReporter::redactData(const QVariant& value) {
    const QVariant r = redactValue(value);
    if (r.typeId() == QMetaType::QVariantMap) return r.toMap();
    if (!r.isValid() || r.isNull()) return {};
    return {{QStringLiteral("value"), r}};
}

// Walks maps and lists recursively and returns a masked copy; the input stays as it is. Hashes
// come out as maps, which is why redactData() needs to look for only one map type.
QVariant CrashReporter::redactValue(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return QVariant();
    if (isScalarNumberOrBool(value)) return value;
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        return isSensitiveValue(text) ? kRedacted : truncate(text);
    }
    if (isMapValue(value)) {
        QVariantMap out;
        // A sensitive key hides its whole value, nested maps and lists included, without looking
        // inside. Other values are judged by their own content.
        auto put = [&out](const QString& key, const QVariant& v) {
            out.insert(key, isSensitiveKey(key) ? QVariant(kRedacted) : redactValue(v));
        };
        if (value.typeId() == QMetaType::QVariantHash) {
            const QVariantHash h = value.toHash();
            for (auto it = h.cbegin(); it != h.cend(); ++it) put(it.key(), it.value());
        } else {
            const QVariantMap m = value.toMap();
            for (auto it = m.cbegin(); it != m.cend(); ++it) put(it.key(), it.value());
        }
        return out;
    }
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList) {
        QVariantList out;
        for (const QVariant& e : value.toList()) out << redactValue(e);
        return out;
    }
    if (value.typeId() == QMetaType::QByteArray) {
        // Bytes are read as UTF-8 text so that a raw request body gets the same test and the same
        // cut as a string.
        const QString text = QString::fromUtf8(value.toByteArray());
        return isSensitiveValue(text) ? kRedacted : truncate(text);
    }
    return truncate(value.toString());
}

// Applies the key rule of redactValue() to a map that is already typed, so that the caller gets a
// map back and not a variant.
QVariantMap CrashReporter::redactHeaders(const QVariantMap& headers) {
    QVariantMap out;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        out.insert(it.key(), isSensitiveKey(it.key()) ? QVariant(kRedacted) : redactValue(it.value()));
    return out;
}

bool CrashReporter::isSensitiveKey(const QString& key) {
    if (isSecretKey(key)) return true;
    // On top of the shared rule: the crash-report address itself and anything signature-like.
    const QString k = key.toLower();
    // These are substring tests on the lowered key, so "X-Sig" and "signature" match, and so does
    // "design". A new key that contains either word is masked without further notice.
    return k.contains(QLatin1String("dsn")) || k.contains(QLatin1String("sig"));
}

// Decides for a text as a whole: redactValue() replaces all of "a=1&token=x", not just the pair.
// "bearer " counts only at the start, the other marks at any position. For free text, where the
// rest should stay readable, redactMessage() masks single spots instead.
bool CrashReporter::isSensitiveValue(const QString& text) {
    const QString t = text.toLower();
    return t.startsWith(QLatin1String("bearer ")) || t.contains(QLatin1String("vcrash_key=")) ||
           t.contains(QLatin1String("token=")) || t.contains(QLatin1String("password=")) ||
           t.contains(QLatin1String("secret=")) || t.contains(QLatin1String("sig="));
}

// The dots come on top of the limit, so a text of 601 characters becomes 603. Cutting that again
// gives the same 603 characters, so data may pass through redaction more than once.
QString CrashReporter::truncate(const QString& text) {
    if (text.size() <= kTruncateAt) return text;
    return text.left(kTruncateAt) + QStringLiteral("...");
}

QString CrashReporter::redactMessage(const QString& text) {
    // What follows the first line of a log line is a payload dump or a stack: message texts,
    // profiles and keys that the day file keeps (masked), but that a crash report never carries.
    const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'));
    // Queries go first, as a whole, so the patterns below only have to deal with pairs outside
    // URLs.
    QString out = stripUrlQueries(lineEnd < 0 ? text : text.left(lineEnd));
    // Keeps the name and the separator and replaces the value up to the next space, ampersand,
    // comma, semicolon or quote: "access_token=abc&x=1" becomes "access_token=[REDACTED]&x=1". The
    // optional bearer part matters for "Authorization: Bearer abc": without it the word "Bearer"
    // would be taken for the value and "abc" would stay in the text.
    static const QRegularExpression kSecretPair(
        QStringLiteral("\\b([A-Za-z_-]*(?:password|token|secret|cookie|authorization|sig|key[_-]?b64|aes[_-]?key|"
                       "private[_-]?key)[A-Za-z_-]*)(\\s*[=:]\\s*)"
                       "(?:bearer\\s+)?[^\\s&,;\"']+"),
        QRegularExpression::CaseInsensitiveOption);
    // Catches a bearer token that follows no known name. At least eight characters are required,
    // so ordinary words as in "bearer of news" stay readable.
    static const QRegularExpression kBearer(QStringLiteral("\\b(bearer\\s+)[A-Za-z0-9\\-_.~+/=]{8,}"),
                                            QRegularExpression::CaseInsensitiveOption);
    out.replace(kSecretPair, QStringLiteral("\\1\\2[REDACTED]"));
    out.replace(kBearer, QStringLiteral("\\1[REDACTED]"));
    return out;
}

// Removes the part from the first question mark or hash up to the next space from each http,
// https, ws or wss URL inside a longer text; the words around it stay. The plain search for "://"
// spares most lines the expression.
QString CrashReporter::stripUrlQueries(const QString& text) {
    if (!text.contains(QLatin1String("://"))) return text;
    static const QRegularExpression kUrlQuery(QStringLiteral("((?:https?|wss?)://[^\\s?#]*)[?#][^\\s]*"),
                                              QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    out.replace(kUrlQuery, QStringLiteral("\\1"));
    return out;
}

// For a string that is a URL or a path as a whole, with no scheme needed: "/a/b?x=1#y" becomes
// "/a/b". In a sentence it would cut off everything after the first question mark, which is why
// messages go through stripUrlQueries().
QString CrashReporter::urlWithoutQuery(const QString& url) {
    const qsizetype cut = url.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    return cut < 0 ? url : url.left(cut);
}

// Copies the device's model and brand from the context into tags. An event without a device
// context, or without one of the two, goes on without that tag; none is dropped here.
std::optional<CrashEvent> CrashReporter::beforeSend(CrashEvent event) {
    const QVariant device = event.contexts.value(QStringLiteral("device"));
    if (device.isValid()) {
        const QVariantMap d = device.toMap();
        if (d.contains(QStringLiteral("model"))) event.tags.insert(QStringLiteral("device.model"), d.value(QStringLiteral("model")).toString());
        if (d.contains(QStringLiteral("brand"))) event.tags.insert(QStringLiteral("device.brand"), d.value(QStringLiteral("brand")).toString());
    }
    return event;
}

// An empty result drops the entry. The comparison respects case, unlike the one in
// shouldForwardLine(), so the two marks have to be spelled just as they are logged.
std::optional<CrashBreadcrumb> CrashReporter::beforeBreadcrumb(CrashBreadcrumb breadcrumb) {
    if (breadcrumb.message.contains(QStringLiteral("[WS 发送] type=ping")) ||
        breadcrumb.message.contains(QStringLiteral("[WS RECV] PROTOBUF binary frame")))
        return std::nullopt;
    return breadcrumb;
}

// The line is lowered before comparing, so each mark, the client's name included, has to be in
// lower case to match. A mark changed here usually needs its counterpart in beforeBreadcrumb()
// changed too.
bool CrashReporter::shouldForwardLine(const QString& line) {
    const QString l = line.toLower();
    return !(l.contains(QLatin1String(CrashClient::kName)) || l.contains(QStringLiteral("[ws 发送] type=ping")) ||
             l.contains(QStringLiteral("[ws recv] protobuf binary frame")));
}

// Guesses a level from words anywhere in the line. Errors are tested first, so "request failed,
// retry 2" is an error and not a warning. Digits match inside longer numbers as well: an id such
// as 14290 contains 429 and makes the line a warning.
CrashLevel CrashReporter::breadcrumbLevelFor(const QString& line) {
    const QString l = line.toLower();
    static const QStringList kError = {QStringLiteral("fatal"),   QStringLiteral("exception"), QStringLiteral("error"),
                                       QStringLiteral("failed"),  QStringLiteral("failure"),   QStringLiteral("失败"),
                                       QStringLiteral("❌")};
    static const QStringList kWarning = {QStringLiteral("warn"), QStringLiteral("timeout"), QStringLiteral("retry"),
                                         QStringLiteral("429"), QString::fromUtf8("\u26A0\uFE0F")};
    for (const auto& w : kError) {
        if (l.contains(w)) return CrashLevel::error;
    }
    for (const auto& w : kWarning) {
        if (l.contains(w)) return CrashLevel::warning;
    }
    return CrashLevel::info;
}

void CrashReporter::nativeLogForwarder(const QString& line) {
    // The native host's log channel of this platform is the standard error stream.
    printToStderr(line);
}

// Prints and marks the error before asking whether reporting is on, so it leaves a local trace
// even without an address. The mark is not awaited, since the handler has to return at once. The
// result is true whether or not an event was captured.
bool CrashReporter::uncaughtErrorHandler(const QString& error, const QString& stack) {
    printHook(QStringLiteral("[UncaughtHook] 未捕获异常: ") + error);
    fireAndForget(startupMark(QStringLiteral("UNCAUGHT_ERROR"), error), QStringLiteral("UncaughtHook.mark"));
    if (isEnabled()) {
        CrashClient::instance().captureException(QStringLiteral("UncaughtError"), error, stack, [](CrashScope& scope) {
            scope.setTag(QStringLiteral("error.source"), QStringLiteral("UncaughtHook.onError"));
        });
    }
    return true;
}

void CrashReporter::frameworkErrorHandler(const FrameworkErrorDetails& details) {
    printHook(QStringLiteral("[FrameworkError] ") + details.exception);
    fireAndForget(startupMark(QStringLiteral("FRAMEWORK_ERROR"), details.exception),
                  QStringLiteral("FrameworkError.mark"));
    if (!isEnabled()) return;
    // Some framework errors carry no stack. One taken here at least shows the way into the
    // handler.
    CrashClient::instance().captureException(
        QStringLiteral("FrameworkError"), details.exception, details.stack.isEmpty() ? stackHere() : details.stack,
        [&](CrashScope& scope) {
            scope.setTag(QStringLiteral("error.source"), QStringLiteral("FrameworkError.onError"));
            scope.setTag(QStringLiteral("error.library"), details.library);
            // The extra context, with the library and the silent flag, is attached only when the
            // framework described what it was doing; the library is available as a tag in either
            // case.
            if (!details.context.isEmpty()) {
                scope.setContext(QStringLiteral("framework_error"), {{QStringLiteral("context"), details.context},
                                                                      {QStringLiteral("library"), details.library},
                                                                      {QStringLiteral("silent"), details.silent}});
            }
        });
}

void CrashReporter::resetForTests() {
    auto& state = forwarder();
    // Only an installed forwarder is taken out. Without the test an empty saved hook would replace
    // the one in use. Clearing the state afterwards allows a new installation.
    if (state.installed) setPrintHook(state.previous);
    state = {};
}

}  // namespace vontu

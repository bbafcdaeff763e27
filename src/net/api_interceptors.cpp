/*
 * Holds the links that act on API requests as they pass: one reports server errors, one adds
 * credentials and ends an expired session, one repeats transport failures and one leaves a trail
 * for crash reports. They share the client's token state, and the retry link sends through the
 * client again, so a repeated request meets all of them anew. Except for a retry that succeeds,
 * the error handlers return nullopt, which hands the failure to the next link.
 */
#include "net/api_interceptors.h"

#include "accounts/secure_storage.h"
#include "diagnostics/app_log.h"
#include "diagnostics/crash_reporter.h"
#include "net/api_client.h"
#include "platform/async.h"
#include "platform/clock.h"

#include <QUrlQuery>

namespace vontu {

namespace {

const QString kLoginExpired = QStringLiteral("登录已过期，请重新登录");

QVariantMap headerMap(const QHash<QByteArray, QByteArray>& headers) {
    QVariantMap out;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        out.insert(QString::fromLatin1(it.key()), QString::fromUtf8(it.value()));
    return out;
}

// A name that occurs twice keeps its last value: "a=1&a=2" gives {a: 2}. Values are fully decoded,
// so "%20" shows as a space.
QVariantMap queryMap(const QUrl& url) {
    QVariantMap out;
    for (const auto& [k, v] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) out.insert(k, v);
    return out;
}

// The response fields stay at their defaults when no answer came, and the message is set only when
// there is one.
HttpFailureReport reportOf(const ApiError& error) {
    HttpFailureReport f;
    f.url = error.request.uri.toString();
    f.method = error.request.method;
    f.path = error.request.path;
    f.query = queryMap(error.request.uri);
    f.headers = headerMap(error.request.headers);
    f.requestData = error.request.body;
    f.type = apiErrorTypeName(error.type);
    if (error.response) {
        f.statusCode = error.response->statusCode;
        f.statusMessage = error.response->statusMessage;
        f.responseData = error.response->data;
    }
    if (!error.message.isEmpty()) f.message = error.message;
    f.stack = error.stack;
    return f;
}

// These are the failures a second try may mend. A bad certificate or a cancel would end the same
// way again, and a badResponse is an answer the server did give.
bool isTransportFailure(ApiErrorType t) {
    return t == ApiErrorType::connectionTimeout || t == ApiErrorType::sendTimeout ||
           t == ApiErrorType::receiveTimeout || t == ApiErrorType::connectionError;
}

// Reaching the storage inside a coroutine of its own puts an exception from it into the task, not
// into the error handler that starts it.
QCoro::Task<> clearStoredSession() {
    co_await SecureStorage::instance().clearSession();
}

}  // namespace

QCoro::Task<std::optional<ApiResponse>> CrashCaptureInterceptor::onError(ApiError& error) {
    // Client errors (4xx) and failures without a response pass by without a report from this link.
    if (error.response && error.response->statusCode >= 500 && error.response->statusCode <= 599)
        CrashReporter::captureHttpServerError(reportOf(error));
    co_return std::nullopt;
}

QCoro::Task<ApiInterceptor::RequestOutcome> ApiAuthInterceptor::onRequest(ApiRequest& request) {
    // Only a relative path needs the node address. The refusal goes straight back to the caller,
    // so it is neither retried nor reported by the later links.
    if (!request.isAbsolute() && _client.baseUrl().isEmpty()) {
        RequestOutcome out;
        out.kind = RequestOutcome::Kind::reject;
        ApiError error;
        error.type = ApiErrorType::cancel;
        error.message = ApiClient::kNodeNotReady;
        error.request = request;
        out.error = std::move(error);
        co_return out;
    }
    if (request.skipAuth()) co_return RequestOutcome::next();
    // Credentials and client headers are for our API only, never for another host.
    if (!_client.isApiHost(request.uri)) co_return RequestOutcome::next();
    std::optional<QString> token = _client.token();
    // The keyring is read only while memory has no token and no logout has happened. After a
    // logout the stored token may still exist for a moment and must not come back.
    if (!token && !_client.tokenCleared()) {
        // If the generation is 4 here and a logout raises it to 5 during the read, the token just
        // read is dropped and the client's present state, no token, counts. Storing a token that
        // was read raises it too, so a second read under way at the same time takes the first
        // one's result.
        const quint64 generation = _client.tokenGeneration();
        try {
            token = co_await SecureStorage::instance().readToken();
        } catch (...) {
            // A failed read does not stop the request; it goes out without an Authorization
            // header.
            appLog(QStringLiteral("[ApiClient] token read failed: ") + currentExceptionText());
        }
        // A sign-in or a logout while the keyring answered decides instead.
        if (_client.tokenGeneration() != generation) token = _client.token();
        else if (token && !token->isEmpty()) _client.setToken(token);
    }
    if (token && !token->isEmpty()) request.headers.insert("Authorization", "Bearer " + token->toUtf8());
    if (const auto v = _client.appVersion()) request.headers.insert("X-App-Version", v->toUtf8());
    if (const auto d = _client.deviceId()) request.headers.insert("X-Device-Id", d->toUtf8());
    co_return RequestOutcome::next();
}

// A request marked skipAuth carried no token from this link, so its 401 says nothing about the
// session and leaves it alone.
QCoro::Task<std::optional<ApiResponse>> ApiAuthInterceptor::onError(ApiError& error) {
    if (error.response && error.response->statusCode == 401 && !error.request.skipAuth()) {
        // Must come before the background clearing: the flag it sets keeps requests made in the
        // meantime from reading the old token back out of the keyring.
        _client.clearToken();
        fireAndForget(clearStoredSession(), QStringLiteral("ApiClient.clearSession"));
        if (const auto& hook = _client.forcedLogoutHook()) {
            // An exception from the hook is only logged, so the caller still receives its 401
            // error.
            try {
                hook(kLoginExpired);
            } catch (...) {
                appLog(QStringLiteral("[ApiClient] forced logout failed: ") + currentExceptionText());
            }
        }
    }
    co_return std::nullopt;
}

// Waits 200 ms before the first repeat and 400 ms before the second; with a count of 2 the failure
// stands, which makes three attempts at most. The repeats nest, because each send ends in this
// link again with the count one higher.
QCoro::Task<std::optional<ApiResponse>> ApiRetryInterceptor::onError(ApiError& error) {
    const int n = error.request.retryCount();
    if (n >= 2 || !isTransportFailure(error.type)) co_return std::nullopt;
    if (error.request.cancelToken && error.request.cancelToken->isCancelled()) co_return std::nullopt;
    // A cancel during this wait is still noticed, since transport checks the token before it
    // sends.
    co_await delayMs((n + 1) * 200);
    ApiRequest again = error.request;
    again.extra.insert(QStringLiteral("_retryCount"), n + 1);
    // The request passes the whole chain again, so its headers are set afresh.
    again.headers.remove("Authorization");
    // Removing the old values also matters when the state has changed: after a logout during the
    // wait, the auth link adds no token, and the old one must not go out again.
    again.headers.remove("X-App-Version");
    again.headers.remove("X-Device-Id");
    ApiResult result = co_await _client.send(std::move(again));
    if (result.ok()) co_return *result.response;
    // The caller and the links after this one get the error of the last attempt, not of the first.
    if (result.error) error = *result.error;
    co_return std::nullopt;
}

// The start time is kept under the request id until the response or the error takes it out. A
// request answered by the cache does not get this far and leaves no breadcrumb.
QCoro::Task<ApiInterceptor::RequestOutcome> HttpBreadcrumbInterceptor::onRequest(ApiRequest& request) {
    _startedUs.insert(request.id, Clock::instance().nowUs());
    const QString url = CrashReporter::urlWithoutQuery(request.uri.toString());
    CrashReporter::addBreadcrumb(QStringLiteral("http.request"), request.method + QLatin1Char(' ') + url,
                                 QVariantMap{{QStringLiteral("tag"), _tag},
                                             {QStringLiteral("method"), request.method},
                                             {QStringLiteral("url"), url},
                                             {QStringLiteral("query"), queryMap(request.uri)},
                                             {QStringLiteral("headers"), CrashReporter::redactHeaders(headerMap(request.headers))}},
                                 CrashLevel::info, QStringLiteral("http"));
    co_return RequestOutcome::next();
}

QCoro::Task<> HttpBreadcrumbInterceptor::onResponse(const ApiRequest& request, ApiResponse& response) {
    QVariant duration;
    if (auto it = _startedUs.find(request.id); it != _startedUs.end()) {
        // Microseconds become whole milliseconds, so 1234567 gives 1234. Without a recorded start
        // the duration stays an invalid QVariant and does not pass for 0.
        duration = (Clock::instance().nowUs() - it.value()) / 1000;
        _startedUs.erase(it);
    }
    const QString url = CrashReporter::urlWithoutQuery(request.uri.toString());
    CrashReporter::addBreadcrumb(QStringLiteral("http.response"), request.method + QLatin1Char(' ') + url,
                                 QVariantMap{{QStringLiteral("tag"), _tag},
                                             {QStringLiteral("statusCode"), response.statusCode},
                                             {QStringLiteral("durationMs"), duration}},
                                 CrashLevel::info, QStringLiteral("http"));
    co_return;
}

// Drops the start time, as a failure is reported without a duration. The tag becomes part of the
// source name: "API" gives "httpclient.API".
QCoro::Task<std::optional<ApiResponse>> HttpBreadcrumbInterceptor::onError(ApiError& error) {
    _startedUs.remove(error.request.id);
    CrashReporter::reportHttpFailure(reportOf(error), QStringLiteral("httpclient.") + _tag);
    co_return std::nullopt;
}

}  // namespace vontu

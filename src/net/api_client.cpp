/*
 * Carries HTTP requests to one API address and turns what comes back into an ApiResult. The verb
 * methods fill an ApiRequest and pass it to send, which builds the URL, lets each link of the
 * chain see the request, runs the transport and then shows the links the response or the error.
 * The transport drives one network reply under a watchdog and sorts the ways it can end into error
 * types. The process-wide address is only a starting value: a client copies it when it is made,
 * and later changes must go through setBaseUrl.
 */
#include "net/api_client.h"

#include "accounts/device_identity.h"
#include "diagnostics/app_log.h"
#include "diagnostics/error_hooks.h"
#include "net/api_interceptors.h"
#include "net/reply_watchdog.h"
#include "net/response_cache.h"
#include "platform/async.h"
#include "platform/net_address.h"
#include "platform/tls_trust.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

#include <stdexcept>

namespace vontu {

namespace {

// A function-local static is built on the first call, so code that runs during static
// initialisation can already use the address.
QString& baseSlot() {
    static QString url;
    return url;
}

// Holds a pointer, not an object, so that exists can look without creating a client as a side
// effect.
ApiClient*& instanceSlot() {
    static ApiClient* client = nullptr;
    return client;
}

// An empty body gives an invalid QVariant, JSON gives maps and lists, and anything else, such as
// an HTML error page, is kept as text so that the caller can still read it.
QVariant decodeBody(const QByteArray& raw) {
    if (raw.isEmpty()) return QVariant();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(raw, &error);
    if (error.error == QJsonParseError::NoError) return doc.toVariant();
    return QString::fromUtf8(raw);
}

// The choice decides about retries: ApiRetryInterceptor repeats a connectionError, but not
// badCertificate, cancel or unknown. An error code not listed here therefore fails at once.
ApiErrorType typeOf(QNetworkReply::NetworkError e) {
    switch (e) {
    case QNetworkReply::SslHandshakeFailedError: return ApiErrorType::badCertificate;
    case QNetworkReply::OperationCanceledError: return ApiErrorType::cancel;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError: return ApiErrorType::connectionError;
    default: return ApiErrorType::unknown;
    }
}

QString timeoutMessage(ReplyWatchdog::Limit limit, const QUrl& url) {
    switch (limit) {
    case ReplyWatchdog::Limit::connect: return QStringLiteral("连接超时 (%1 ms): %2").arg(ApiClient::kConnectTimeoutMs).arg(url.host());
    case ReplyWatchdog::Limit::send: return QStringLiteral("发送超时 (%1 ms): %2").arg(ApiClient::kSendTimeoutMs).arg(url.host());
    case ReplyWatchdog::Limit::receive: return QStringLiteral("接收超时 (%1 ms): %2").arg(ApiClient::kReceiveTimeoutMs).arg(url.host());
    case ReplyWatchdog::Limit::none: break;
    }
    // Reached only for Limit::none, which transport rules out before it asks for a message.
    return {};
}

}  // namespace

QString apiBaseUrl() {
    return baseSlot();
}

void setApiBaseUrl(const QString& url) {
    baseSlot() = url;
}

// The slot is taken by reference, so the assignment fills the static itself and later calls find
// the same client.
ApiClient& ApiClient::instance() {
    auto*& slot = instanceSlot();
    if (!slot) slot = new ApiClient();
    return *slot;
}

bool ApiClient::exists() {
    return instanceSlot() != nullptr;
}

ApiClient::ApiClient() : _manager(new QNetworkAccessManager(this)), _cache(std::make_unique<ResponseCache>()) {
    _baseUrl = apiBaseUrl();
    // Follows a redirect from http to https, but not one from https down to http.
    _manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    // The order is part of the behaviour. Auth stands before the cache, so a request without a
    // node address is refused even if an answer is stored; the breadcrumb link stands last, so it
    // records the final headers and sees only failures that the retry link could not mend.
    _chain.push_back(std::make_unique<CrashCaptureInterceptor>());
    _chain.push_back(std::make_unique<ApiAuthInterceptor>(*this));
    _chain.push_back(nullptr);  // the response cache, owned by _cache
    _chain.push_back(std::make_unique<ApiRetryInterceptor>(*this));
    _chain.push_back(std::make_unique<HttpBreadcrumbInterceptor>(QStringLiteral("API")));
}

ApiClient::~ApiClient() = default;

// The checks come before the assignment, so a throw keeps the old address. "example.com/api" has
// no scheme, counts as relative and is refused. An empty string skips the checks and takes the
// address away, after which isApiHost is false for every URL.
void ApiClient::setBaseUrl(const QString& url) {
    if (!url.isEmpty()) {
        const QUrl parsed(url, QUrl::StrictMode);
        if (!parsed.isValid() || parsed.isRelative() || parsed.host().isEmpty())
            throw std::invalid_argument(("not an absolute URL with a host: " + url).toStdString());
        if (isRemoteCleartext(parsed))
            throw std::invalid_argument(("plain http is accepted only towards this machine: " + url).toStdString());
    }
    _baseUrl = url;
}

bool ApiClient::isApiHost(const QUrl& url) const {
    if (_baseUrl.isEmpty()) return false;
    const QUrl base(_baseUrl);
    auto port = [](const QUrl& u) { return u.port(u.scheme().toLower() == QLatin1String("https") ? 443 : 80); };
    return base.scheme().compare(url.scheme(), Qt::CaseInsensitive) == 0 &&
           base.host().compare(url.host(), Qt::CaseInsensitive) == 0 && port(base) == port(url);
}

QUrl ApiClient::resolve(const ApiRequest& request) const {
    QString text = request.path;
    if (!request.isAbsolute()) {
        QString base = _baseUrl;
        if (base.endsWith(QLatin1Char('/')) && text.startsWith(QLatin1Char('/'))) base.chop(1);
        if (!base.endsWith(QLatin1Char('/')) && !text.startsWith(QLatin1Char('/')) && !text.isEmpty())
            base += QLatin1Char('/');
        text = base + text;
    }
    QUrl url(text);
    if (!request.query.isEmpty()) {
        // Starts from the query already in the URL, so nothing written in the path is lost:
        // "/a?x=1" with {y: 2} becomes "/a?x=1&y=2".
        QUrlQuery q(url);
        for (auto it = request.query.cbegin(); it != request.query.cend(); ++it)
            q.addQueryItem(it.key(), it.value().toString());
        url.setQuery(q);
    }
    return url;
}

// Takes the request by value because the coroutine can outlive the caller's object, and because
// the links change it on its way.
QCoro::Task<ApiResult> ApiClient::send(ApiRequest request) {
    // The client may be destroyed while this coroutine is suspended. The QPointer then turns null,
    // and the checks after an await return before a member is touched.
    QPointer<ApiClient> self(this);
    // Each pass gets a new id, a retry included, so the breadcrumb link can time the attempts
    // separately.
    request.id = _nextRequestId++;
    request.uri = resolve(request);
    const size_t n = _chain.size();
    // The empty place in the chain stands for the response cache, which _cache owns because
    // clearCache and cacheStore need its concrete type.
    auto link = [this](size_t i) -> ApiInterceptor* { return _chain[i] ? _chain[i].get() : _cache.get(); };

    for (size_t i = 0; i < n; ++i) {
        auto outcome = co_await link(i)->onRequest(request);
        if (!self) co_return ApiResult::failure(ApiError{ApiErrorType::cancel, QStringLiteral("client gone"), {}, request, {}});
        // Both early ends go straight to the caller: no onResponse or onError runs, not even for
        // links that have already seen the request.
        if (outcome.kind == ApiInterceptor::RequestOutcome::Kind::reject) co_return ApiResult::failure(*outcome.error);
        if (outcome.kind == ApiInterceptor::RequestOutcome::Kind::resolve) co_return ApiResult::success(*outcome.response);
    }

    ApiResult result = co_await transport(request);
    if (!self) co_return result;
    if (result.ok()) {
        for (size_t i = 0; i < n; ++i) co_await link(i)->onResponse(request, *result.response);
        co_return result;
    }
    ApiError error = *result.error;
    // Errors pass the links from first to last, not in reverse. A link may change the error in
    // place, and the ones after it see the changed version.
    for (size_t i = 0; i < n; ++i) {
        auto resolved = co_await link(i)->onError(error);
        if (!self) co_return ApiResult::failure(error);
        if (resolved) co_return ApiResult::success(*resolved);
    }
    co_return ApiResult::failure(error);
}

// Makes one attempt on the network, with no retry of its own. The outcome is judged in a fixed
// order: time limit, HTTP status, then network error.
QCoro::Task<ApiResult> ApiClient::transport(ApiRequest request) {
    QNetworkRequest nr(request.uri);
    // Keeps Qt's own network cache out of both loading and saving, so ResponseCache alone decides
    // what is reused.
    nr.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    nr.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    QByteArray payload;
    const bool hasBody = request.body.isValid() && !request.body.isNull();
    if (hasBody) {
        if (request.body.typeId() == QMetaType::QByteArray) {
            payload = request.body.toByteArray();
            nr.setHeader(QNetworkRequest::ContentTypeHeader,
                         request.contentType.isEmpty() ? QByteArray("application/octet-stream") : request.contentType);
        } else {
            // The body has to be a map or a list here, since QJsonDocument cannot be built from a
            // bare string or number.
            payload = QJsonDocument::fromVariant(request.body).toJson(QJsonDocument::Compact);
            nr.setHeader(QNetworkRequest::ContentTypeHeader,
                         request.contentType.isEmpty() ? QByteArray("application/json") : request.contentType);
        }
    }
    nr.setRawHeader("Accept", "application/json");
    // Set after the defaults, so a request's own Accept or Content-Type replaces the one chosen
    // above.
    for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it) nr.setRawHeader(it.key(), it.value());

    // A token cancelled before this point has already sent its signal, so the connection to abort
    // made further down would not hear it.
    if (request.cancelToken && request.cancelToken->isCancelled())
        co_return ApiResult::failure(ApiError{ApiErrorType::cancel, QStringLiteral("请求已取消"), {}, request, {}});

    // Applied at the first request rather than when the client is made, which happens before the
    // first frame.
    if (const QString trust = ensureTlsTrust(); !trust.isEmpty()) appLog(trust);
    QNetworkReply* reply = _manager->sendCustomRequest(nr, request.method.toUtf8(), payload);
    auto* watchdog = new ReplyWatchdog(reply, kConnectTimeoutMs, kSendTimeoutMs, kReceiveTimeoutMs, hasBody);
    if (request.onSendProgress) {
        // The toolkit ends an upload with a (0, 0) report; a caller's progress must not fall back.
        connect(reply, &QNetworkReply::uploadProgress, reply, [fn = request.onSendProgress](qint64 sent, qint64 total) {
            if (total > 0) fn(sent, total);
        });
    }
    if (request.onReceiveProgress) connect(reply, &QNetworkReply::downloadProgress, reply, request.onReceiveProgress);
    // Abort makes the reply emit finished, so a cancel also wakes the await below. With the reply
    // as receiver, the connection ends when the reply is deleted, even if the token lives on.
    if (request.cancelToken) connect(request.cancelToken.get(), &ApiCancelToken::cancelled, reply, &QNetworkReply::abort);

    Completion<> finished;
    connect(reply, &QNetworkReply::finished, reply, [finished] { finished.complete(); });
    co_await finished;
    // The deletion waits for the event loop, and nothing below suspends, so the reply can still be
    // read to the end of this function.
    reply->deleteLater();

    ApiResponse response;
    // Stays 0 when no HTTP answer arrived, for example after a refused connection; the checks
    // below rely on that.
    response.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.statusMessage = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    // A reply stopped by a time limit or a cancel is closed: it has no body to read, and reading it
    // anyway only puts a warning in the log that looks like a fault of its own.
    if (reply->isOpen()) response.raw = reply->readAll();
    for (const auto& [name, value] : reply->rawHeaderPairs()) response.headers.insert(name.toLower(), value);
    response.data = decodeBody(response.raw);

    // Asked before the status, because a reply can have delivered a 200 status line and then run
    // out of time in its body. That must count as a timeout, not as a success with half the data.
    const auto expired = watchdog->timedOut();
    if (expired != ReplyWatchdog::Limit::none) {
        ApiError e;
        e.type = expired == ReplyWatchdog::Limit::connect ? ApiErrorType::connectionTimeout
                 : expired == ReplyWatchdog::Limit::send  ? ApiErrorType::sendTimeout
                                                          : ApiErrorType::receiveTimeout;
        e.message = timeoutMessage(expired, request.uri);
        e.request = request;
        co_return ApiResult::failure(std::move(e));
    }
    // Everything outside 200 to 299 fails, but the response travels inside the error, where the
    // links read its status (401, 5xx) and apiErrorResult its message.
    if (response.statusCode > 0 && (response.statusCode < 200 || response.statusCode > 299)) {
        ApiError e;
        e.type = ApiErrorType::badResponse;
        e.message = QStringLiteral("HTTP %1").arg(response.statusCode);
        e.response = std::move(response);
        e.request = request;
        co_return ApiResult::failure(std::move(e));
    }
    // A 2xx status is not enough: if the server closes the connection in the middle of a 200 body,
    // the reply carries RemoteHostClosedError and the result is a connectionError.
    if (reply->error() != QNetworkReply::NoError || response.statusCode == 0) {
        ApiError e;
        // The token is asked first, so a cancel wins over whatever network error the reply
        // reports.
        e.type = request.cancelToken && request.cancelToken->isCancelled() ? ApiErrorType::cancel : typeOf(reply->error());
        e.message = e.type == ApiErrorType::cancel ? QStringLiteral("请求已取消") : reply->errorString();
        e.request = request;
        co_return ApiResult::failure(std::move(e));
    }
    co_return ApiResult::success(std::move(response));
}

// The path comes by reference but is copied before the first co_await, so a temporary string is
// fine as an argument. The other verb methods work the same way.
QCoro::Task<ApiResult> ApiClient::get(const QString& path, QVariantMap query, QVariantMap extra) {
    ApiRequest r;
    r.method = QStringLiteral("GET");
    r.path = path;
    r.query = std::move(query);
    r.extra = std::move(extra);
    co_return co_await send(std::move(r));
}

// An invalid body, the default, sends neither payload nor Content-Type; a QByteArray goes out as
// it is and a map or list as compact JSON.
QCoro::Task<ApiResult> ApiClient::post(const QString& path, QVariant body, QVariantMap extra) {
    ApiRequest r;
    r.method = QStringLiteral("POST");
    r.path = path;
    r.body = std::move(body);
    r.extra = std::move(extra);
    co_return co_await send(std::move(r));
}

QCoro::Task<ApiResult> ApiClient::put(const QString& path, QVariant body, QVariantMap extra) {
    ApiRequest r;
    r.method = QStringLiteral("PUT");
    r.path = path;
    r.body = std::move(body);
    r.extra = std::move(extra);
    co_return co_await send(std::move(r));
}

// DELETE may carry a body like POST, since transport sends every method through sendCustomRequest.
QCoro::Task<ApiResult> ApiClient::del(const QString& path, QVariant body, QVariantMap extra) {
    ApiRequest r;
    r.method = QStringLiteral("DELETE");
    r.path = path;
    r.body = std::move(body);
    r.extra = std::move(extra);
    co_return co_await send(std::move(r));
}

// Fills only what is still unset, so values given through setAppVersion or setDeviceId stay, and
// calling it again does no work.
QCoro::Task<> ApiClient::ensureClientInfo() {
    if (!_appVersion) _appVersion = clientVersion();
    if (!_deviceId) _deviceId = DeviceId::resolve();
    co_return;
}

QCoro::Task<> ApiClient::clearCache() {
    _cache->clear();
    co_return;
}

void ApiClient::abortRequestsUnderWay() {
    // A request still under way finishes now, with an error: its caller's coroutine resumes and ends
    // instead of staying suspended for ever, holding what it allocated.
    for (QNetworkReply* reply : _manager->findChildren<QNetworkReply*>())
        if (reply->isRunning()) reply->abort();
}

// The abort comes first, before the address, token and cache are emptied under the requests still
// waiting.
void ApiClient::resetForTests() {
    abortRequestsUnderWay();
    _baseUrl.clear();
    setApiBaseUrl({});
    _token.reset();
    // With the flag down and no token in memory, the next request may read the keyring again.
    _tokenCleared = false;
    _appVersion.reset();
    _deviceId.reset();
    _cache->clear();
    _forcedLogout = nullptr;
}

}  // namespace vontu

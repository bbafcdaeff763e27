/*
 * Keeps GET answers in memory and works as an interceptor around the API calls. onRequest()
 * answers from a fresh entry or makes the request conditional, onResponse() stores what can be
 * reused, and onError() turns a 304 into the stored answer. _entries holds each entry with its
 * position in _lru, whose front is the key used last. _entries, _lru and _totalBytes must change
 * together, as they do in store(), erase() and clear().
 */
#include "net/response_cache.h"

#include "platform/clock.h"

#include <QDateTime>
#include <QRegularExpression>

namespace vontu {

namespace {

bool isGet(const ApiRequest& r) {
    return r.method.compare(QLatin1String("GET"), Qt::CaseInsensitive) == 0;
}

QString cacheControl(const ApiResponse& r) {
    return QString::fromLatin1(r.headers.value("cache-control")).toLower();
}

// Freshness lifetime by the server's headers: max-age, else Expires against Date.
qint64 freshnessMs(const ApiResponse& r) {
    const QString cc = cacheControl(r);
    // Such an answer can still be stored if it has validators; with a lifetime of 0 it is checked
    // with the server at each use.
    if (cc.contains(QLatin1String("no-cache"))) return 0;
    static const QRegularExpression maxAge(QStringLiteral("max-age\\s*=\\s*(\\d+)"));
    const auto m = maxAge.match(cc);
    // Seconds to milliseconds: max-age=60 gives 60000.
    if (m.hasMatch()) return m.captured(1).toLongLong() * 1000;
    const QByteArray expires = r.headers.value("expires");
    if (!expires.isEmpty()) {
        const QDateTime exp = QDateTime::fromString(QString::fromLatin1(expires), Qt::RFC2822Date);
        QDateTime date = QDateTime::fromString(QString::fromLatin1(r.headers.value("date")), Qt::RFC2822Date);
        if (!date.isValid()) date = QDateTime::fromMSecsSinceEpoch(Clock::instance().nowMs());
        // An Expires two minutes after Date gives 120000; one before Date gives 0.
        if (exp.isValid()) return std::max<qint64>(0, date.msecsTo(exp));
    }
    return 0;
}

bool hasValidators(const ApiResponse& r) {
    return r.headers.contains("etag") || r.headers.contains("last-modified");
}

}  // namespace

QString ResponseCache::keyOf(const ApiRequest& request) {
    return request.uri.toString(QUrl::FullyEncoded);
}

// The age counts from the first storing, so revalidation does not prolong it. splice() moves the
// key to the front without invalidating the stored iterator. Use the returned pointer before
// _entries changes again.
ResponseCache::Entry* ResponseCache::lookup(const QString& key) {
    auto it = _entries.find(key);
    if (it == _entries.end()) return nullptr;
    if (Clock::instance().nowMs() - it->first.storedAtMs >= kMaxStaleMs) {
        erase(key);
        return nullptr;
    }
    _lru.splice(_lru.begin(), _lru, it->second);
    return &it->first;
}

void ResponseCache::erase(const QString& key) {
    auto it = _entries.find(key);
    if (it == _entries.end()) return;
    _totalBytes -= it->first.bytes;
    // key may refer to this very list element, as when store() passes _lru.back(), so it must not
    // be read after this line.
    _lru.erase(it->second);
    _entries.erase(it);
}

void ResponseCache::store(const QString& key, const ApiResponse& response) {
    const qint64 bytes = response.raw.size();
    // Done before the size check, so an answer too large to keep still removes the outdated one,
    // and the old bytes do not count against the total.
    erase(key);
    if (bytes > kMaxEntryBytes) return;
    while (_totalBytes + bytes > kMaxTotalBytes && !_lru.empty()) erase(_lru.back());
    _lru.push_front(key);
    const qint64 now = Clock::instance().nowMs();
    Entry entry{response, now, now, freshnessMs(response), bytes};
    // Marks the copies served later, which onResponse() then does not store again as new.
    entry.response.fromCache = true;
    _entries.insert(key, {std::move(entry), _lru.begin()});
    _totalBytes += bytes;
}

QCoro::Task<ApiInterceptor::RequestOutcome> ResponseCache::onRequest(ApiRequest& request) {
    if (!isGet(request)) co_return RequestOutcome::next();
    // "refresh": always ask the server for a full answer; the answer replaces the entry.
    if (request.extra.value(QStringLiteral("cachePolicy")).toString() == QLatin1String("refresh")) co_return RequestOutcome::next();
    Entry* entry = lookup(keyOf(request));
    if (!entry) co_return RequestOutcome::next();
    const qint64 age = Clock::instance().nowMs() - entry->validatedAtMs;
    // With a lifetime of 60000, an age of 59999 is served and 60000 is not. A lifetime of 0 is
    // never fresh.
    if (age < entry->freshForMs) {
        RequestOutcome out;
        out.kind = RequestOutcome::Kind::resolve;
        out.response = entry->response;
        co_return out;
    }
    const QByteArray etag = entry->response.headers.value("etag");
    const QByteArray lastModified = entry->response.headers.value("last-modified");
    if (!etag.isEmpty()) request.headers.insert("If-None-Match", etag);
    if (!lastModified.isEmpty()) request.headers.insert("If-Modified-Since", lastModified);
    co_return RequestOutcome::next();
}

QCoro::Task<> ResponseCache::onResponse(const ApiRequest& request, ApiResponse& response) {
    if (!isGet(request) || response.fromCache) co_return;
    if (request.cancelToken && request.cancelToken->isCancelled()) co_return;
    const QString cc = cacheControl(response);
    const QString key = keyOf(request);
    // Also drops an answer stored earlier for the same address.
    if (cc.contains(QLatin1String("no-store"))) {
        erase(key);
        co_return;
    }
    if (freshnessMs(response) > 0 || hasValidators(response)) store(key, response);
}

QCoro::Task<std::optional<ApiResponse>> ResponseCache::onError(ApiError& error) {
    if (!isGet(error.request) || !error.response || error.response->statusCode != 304) co_return std::nullopt;
    if (error.request.cancelToken && error.request.cancelToken->isCancelled()) co_return std::nullopt;
    Entry* entry = lookup(keyOf(error.request));
    if (!entry) co_return std::nullopt;
    // The 304 may bring new validators and a new lifetime; the entry is still discarded 5
    // minutes after it was first stored.
    for (const QByteArray& name : {QByteArray("etag"), QByteArray("cache-control"), QByteArray("expires"),
                                  QByteArray("last-modified"), QByteArray("date")}) {
        if (error.response->headers.contains(name)) entry->response.headers.insert(name, error.response->headers.value(name));
    }
    // Computed after the headers are merged, so a max-age sent with the 304 counts from now on.
    entry->freshForMs = freshnessMs(entry->response);
    entry->validatedAtMs = Clock::instance().nowMs();
    ApiResponse answer = entry->response;
    answer.fromCache = true;
    co_return answer;
}

void ResponseCache::clear() {
    _entries.clear();
    _lru.clear();
    _totalBytes = 0;
}

}  // namespace vontu

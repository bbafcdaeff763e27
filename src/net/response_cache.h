#pragma once

#include "net/api_interceptor.h"

#include <QHash>
#include <QString>

#include <list>

namespace vontu {

// In-memory cache of GET answers with standard HTTP freshness and revalidation: a fresh entry is
// answered without the network, a stale one with validators is revalidated and a 304 answers
// from the entry. Entries go 5 minutes after they were stored whatever their headers say; the
// store holds at most 50 MiB, 2 MiB per entry, and evicts the least recently used first.
// Nothing is served after a network failure or another status. A request whose extra
// "cachePolicy" is "refresh" always goes to the server, and its answer replaces the entry.
class ResponseCache final : public ApiInterceptor {
public:
    static constexpr qint64 kMaxTotalBytes = 50LL * 1024 * 1024;
    static constexpr qint64 kMaxEntryBytes = 2LL * 1024 * 1024;
    static constexpr qint64 kMaxStaleMs = 300000;

    QString name() const override { return QStringLiteral("responseCache"); }
    QCoro::Task<RequestOutcome> onRequest(ApiRequest& request) override;
    QCoro::Task<> onResponse(const ApiRequest& request, ApiResponse& response) override;
    QCoro::Task<std::optional<ApiResponse>> onError(ApiError& error) override;

    void clear();
    int entryCount() const { return static_cast<int>(_entries.size()); }
    qint64 totalBytes() const { return _totalBytes; }

private:
    struct Entry {
        ApiResponse response;
        qint64 storedAtMs = 0;     // the 5-minute discard counts from here
        qint64 validatedAtMs = 0;  // freshness counts from the last 200 or 304
        qint64 freshForMs = 0;  // from max-age / Expires; 0: revalidate every time
        qint64 bytes = 0;
    };
    static QString keyOf(const ApiRequest& request);
    void store(const QString& key, const ApiResponse& response);
    void erase(const QString& key);
    Entry* lookup(const QString& key);

    std::list<QString> _lru;  // most recent first
    QHash<QString, std::pair<Entry, std::list<QString>::iterator>> _entries;
    qint64 _totalBytes = 0;
};

}  // namespace vontu

#pragma once

#include "net/api_interceptor.h"
#include "net/api_types.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace vontu {

class ResponseCache;

// The one client of the IM server's HTTP API. Relative paths go to the current node's API
// address (none before a node is applied: such requests are refused); the bearer token, the
// version and the device id go only to that host. GET answers are cached in memory, transport
// failures are retried twice, and an expired login (401) clears the session. Every request ends
// in an ApiResult; nothing throws across this boundary.
class ApiClient final : public QObject {
    Q_OBJECT
public:
    static constexpr int kConnectTimeoutMs = 10000;
    static constexpr int kReceiveTimeoutMs = 10000;
    static constexpr int kSendTimeoutMs = 30000;
    static inline const QString kNodeNotReady =
        QStringLiteral("节点未就绪 — NodeService 还未从 cdn.json 拉到节点 baseUrl,请稍后再试");

    static ApiClient& instance();
    static bool exists();
    ~ApiClient() override;

    QCoro::Task<ApiResult> send(ApiRequest request);
    QCoro::Task<ApiResult> get(const QString& path, QVariantMap query = {}, QVariantMap extra = {});
    QCoro::Task<ApiResult> post(const QString& path, QVariant body = {}, QVariantMap extra = {});
    QCoro::Task<ApiResult> put(const QString& path, QVariant body = {}, QVariantMap extra = {});
    QCoro::Task<ApiResult> del(const QString& path, QVariant body = {}, QVariantMap extra = {});

    QString baseUrl() const { return _baseUrl; }
    // Empty, or an absolute URL with a host, plain http only towards this machine (requests carry
    // the password and the token); anything else throws std::invalid_argument and leaves the
    // address as it was.
    void setBaseUrl(const QString& url);

    std::optional<QString> token() const { return _token; }
    void setToken(std::optional<QString> token) {
        _token = std::move(token);
        if (_token) _tokenCleared = false;
        ++_tokenGeneration;
    }
    // The end of a session: until a new token is set, requests go without one, and the stored
    // token (cleared from the keyring a moment later) is not read back in.
    void clearToken() {
        _token.reset();
        _tokenCleared = true;
        ++_tokenGeneration;
    }
    bool tokenCleared() const { return _tokenCleared; }
    // Raised by every change of the token, so a keyring read that overlapped one is not applied.
    quint64 tokenGeneration() const { return _tokenGeneration; }
    std::optional<QString> appVersion() const { return _appVersion; }
    void setAppVersion(std::optional<QString> v) { _appVersion = std::move(v); }
    std::optional<QString> deviceId() const { return _deviceId; }
    void setDeviceId(std::optional<QString> v) { _deviceId = std::move(v); }

    // The start-up step "api_client.ensure_client_info": version and device id, once.
    QCoro::Task<> ensureClientInfo();
    QCoro::Task<> clearCache();
    ResponseCache& cacheStore() { return *_cache; }

    // Whether a URL is on the API host (same scheme, host and port as the base URL): only those
    // requests carry the credentials and client headers.
    bool isApiHost(const QUrl& url) const;

    // Called after an expired login (401) with the reason; the account subsystem fills it.
    using ForcedLogoutHook = std::function<void(const QString& reason)>;
    void setForcedLogoutHook(ForcedLogoutHook hook) { _forcedLogout = std::move(hook); }
    const ForcedLogoutHook& forcedLogoutHook() const { return _forcedLogout; }

    // Tests: a fresh client state (no address, no token, empty cache, no hooks), after
    // abortRequestsUnderWay (the callers of requests under way get an error now).
    void resetForTests();
    void abortRequestsUnderWay();

private:
    ApiClient();
    QCoro::Task<ApiResult> transport(ApiRequest request);
    QUrl resolve(const ApiRequest& request) const;

    QNetworkAccessManager* _manager = nullptr;
    QString _baseUrl;
    std::optional<QString> _token;
    bool _tokenCleared = false;
    quint64 _tokenGeneration = 0;
    std::optional<QString> _appVersion;
    std::optional<QString> _deviceId;
    std::unique_ptr<ResponseCache> _cache;
    std::vector<std::unique_ptr<ApiInterceptor>> _chain;
    ForcedLogoutHook _forcedLogout;
    quint64 _nextRequestId = 1;
};

// The process-wide API address the node service last applied; a newly created ApiClient starts
// with it.
QString apiBaseUrl();
void setApiBaseUrl(const QString& url);

}  // namespace vontu

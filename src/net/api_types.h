#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace vontu {

// How an HTTP request failed.
enum class ApiErrorType { connectionTimeout, sendTimeout, receiveTimeout, badCertificate, badResponse, cancel,
                          connectionError, unknown };
QString apiErrorTypeName(ApiErrorType type);

// Lets a caller stop a request (an upload, a download) that is still running.
class ApiCancelToken final : public QObject {
    Q_OBJECT
public:
    void cancel() {
        if (_cancelled) return;
        _cancelled = true;
        emit cancelled();
    }
    bool isCancelled() const { return _cancelled; }

signals:
    void cancelled();

private:
    bool _cancelled = false;
};

struct ApiResponse {
    int statusCode = 0;
    QString statusMessage;
    QVariant data;  // the body decoded as JSON, else its text
    QByteArray raw;
    QHash<QByteArray, QByteArray> headers;  // lower-case names
    bool fromCache = false;
};

struct ApiRequest {
    QString method = QStringLiteral("GET");
    QString path;  // relative to the API address, or an absolute http(s) URL
    QVariantMap query;
    QVariant body;  // a map or a list goes as JSON; a QByteArray as it is
    QByteArray contentType;
    QHash<QByteArray, QByteArray> headers;
    // Read by the interceptors: "skipAuth" (bool), "_retryCount" (int).
    QVariantMap extra;
    std::function<void(qint64 sent, qint64 total)> onSendProgress;
    std::function<void(qint64 received, qint64 total)> onReceiveProgress;
    std::shared_ptr<ApiCancelToken> cancelToken;

    // Filled by the client when the request starts.
    QUrl uri;
    quint64 id = 0;

    bool skipAuth() const { return extra.value(QStringLiteral("skipAuth")).toBool(); }
    int retryCount() const { return extra.value(QStringLiteral("_retryCount")).toInt(); }
    bool isAbsolute() const {
        return path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://"));
    }
};

struct ApiError {
    ApiErrorType type = ApiErrorType::unknown;
    QString message;
    std::optional<ApiResponse> response;
    ApiRequest request;
    QString stack;
};

// What a request ends in: a response (status 200 to 299, or served from the cache), or an error.
struct ApiResult {
    std::optional<ApiResponse> response;
    std::optional<ApiError> error;

    bool ok() const { return response.has_value() && !error.has_value(); }
    QVariant data() const { return response ? response->data : QVariant(); }
    static ApiResult success(ApiResponse r) { return {std::move(r), std::nullopt}; }
    static ApiResult failure(ApiError e) { return {std::nullopt, std::move(e)}; }
};

}  // namespace vontu

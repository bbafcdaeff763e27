#pragma once

#include "net/api_interceptor.h"

#include <QHash>

namespace vontu {

class ApiClient;

// Responses with status 500 to 599, on any URL, become crash reports.
class CrashCaptureInterceptor final : public ApiInterceptor {
public:
    QString name() const override { return QStringLiteral("crashCapture"); }
    QCoro::Task<std::optional<ApiResponse>> onError(ApiError& error) override;
};

// Refuses relative requests while no API address is known; adds the bearer token, the version
// and the device id to requests for the API host; turns a 401 into a cleared session and a
// forced logout.
class ApiAuthInterceptor final : public ApiInterceptor {
public:
    explicit ApiAuthInterceptor(ApiClient& client) : _client(client) {}
    QString name() const override { return QStringLiteral("auth"); }
    QCoro::Task<RequestOutcome> onRequest(ApiRequest& request) override;
    QCoro::Task<std::optional<ApiResponse>> onError(ApiError& error) override;

private:
    ApiClient& _client;
};

// Transport failures (time-outs, connection errors) are retried after 200 ms and 400 ms; a
// request is tried at most three times. Answers with a status and cancellations are not retried.
class ApiRetryInterceptor final : public ApiInterceptor {
public:
    explicit ApiRetryInterceptor(ApiClient& client) : _client(client) {}
    QString name() const override { return QStringLiteral("retry"); }
    QCoro::Task<std::optional<ApiResponse>> onError(ApiError& error) override;

private:
    ApiClient& _client;
};

// Breadcrumbs of every request and response, and crash reports of failures.
class HttpBreadcrumbInterceptor final : public ApiInterceptor {
public:
    explicit HttpBreadcrumbInterceptor(QString tag) : _tag(std::move(tag)) {}
    QString name() const override { return QStringLiteral("breadcrumb"); }
    QCoro::Task<RequestOutcome> onRequest(ApiRequest& request) override;
    QCoro::Task<> onResponse(const ApiRequest& request, ApiResponse& response) override;
    QCoro::Task<std::optional<ApiResponse>> onError(ApiError& error) override;

    int pendingStartTimes() const { return static_cast<int>(_startedUs.size()); }

private:
    QString _tag;
    QHash<quint64, qint64> _startedUs;
};

}  // namespace vontu

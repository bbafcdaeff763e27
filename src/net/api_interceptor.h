#pragma once

#include "net/api_types.h"

#include <QCoro/QCoroTask>

namespace vontu {

// One link of the HTTP API client's chain. Requests, responses and errors pass the links in the
// order they were added.
class ApiInterceptor {
public:
    struct RequestOutcome {
        enum class Kind { next, resolve, reject };
        Kind kind = Kind::next;
        std::optional<ApiResponse> response;  // resolve: answered without the network
        std::optional<ApiError> error;        // reject: goes straight back to the caller
        static RequestOutcome next() { return {}; }
    };

    virtual ~ApiInterceptor() = default;
    virtual QString name() const = 0;
    virtual QCoro::Task<RequestOutcome> onRequest(ApiRequest& request) {
        Q_UNUSED(request);
        co_return RequestOutcome::next();
    }
    virtual QCoro::Task<> onResponse(const ApiRequest& request, ApiResponse& response) {
        Q_UNUSED(request);
        Q_UNUSED(response);
        co_return;
    }
    // A response resolves the failure (later links are skipped); nullopt passes it on, possibly
    // changed.
    virtual QCoro::Task<std::optional<ApiResponse>> onError(ApiError& error) {
        Q_UNUSED(error);
        co_return std::nullopt;
    }
};

}  // namespace vontu

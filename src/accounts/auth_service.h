#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace vontu {

class ApiClient;

// Account requests over the HTTP client it is given (the start-up and the diagnostics give it
// the one of ApiClient). Only the stored-token read exists so far.
class AuthService final {
public:
    explicit AuthService(ApiClient& client) : _client(client) {}

    // The stored session token. A token that an earlier version left in the plain preference
    // "token" is moved into the credential store (and into the API client) and its plain copy
    // removed. Store failures reach the caller.
    QCoro::Task<std::optional<QString>> getToken();

private:
    ApiClient& _client;
};

}  // namespace vontu

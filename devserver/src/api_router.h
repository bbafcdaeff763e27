#pragma once

#include "http_types.h"

#include <functional>
#include <vector>

namespace devserver {

class DevDb;

// Routes of the HTTP API. A pattern is a path whose segments starting with ":" capture one
// segment ("/api/user/:id"). Routes are authenticated unless registered as public: the bearer
// token must belong to a live session, and its user id is put into the request.
class ApiRouter {
public:
    using Handler = std::function<HttpReply(HttpRequest&)>;
    enum class Access { Authenticated, Public };

    explicit ApiRouter(DevDb& db) : _db(db) {}

    void add(const QString& method, const QString& pattern, Handler handler,
             Access access = Access::Authenticated);

    // Answers every request whose path starts with "/api/": an unknown path is a 404 with a JSON
    // body, a known path with another method a 405.
    HttpReply dispatch(HttpRequest& request) const;

private:
    struct Route {
        QString method;
        QStringList segments;
        Handler handler;
        Access access;
    };
    static bool match(const Route& route, const QStringList& segments, QHash<QString, QString>* params);

    DevDb& _db;
    std::vector<Route> _routes;
};

}  // namespace devserver

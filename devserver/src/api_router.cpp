/*
 * Matches a request against the registered routes and runs the first one that fits both path and
 * method. add stores a pattern as segments, match compares them with the request's and captures
 * the ":" parts, and dispatch resolves the bearer token to a user id before the handler of an
 * authenticated route runs. Registration order decides between patterns that fit the same path.
 */
#include "api_router.h"

#include "dev_db.h"
#include "session_routes.h"

#include <QUrl>

namespace devserver {

void ApiRouter::add(const QString& method, const QString& pattern, Handler handler, Access access) {
    _routes.push_back({method, pattern.split('/', Qt::SkipEmptyParts), std::move(handler), access});
}

bool ApiRouter::match(const Route& route, const QStringList& segments, QHash<QString, QString>* params) {
    if (route.segments.size() != segments.size()) return false;
    QHash<QString, QString> captured;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QString& want = route.segments.at(i);
        if (want.startsWith(':')) {
            captured.insert(want.mid(1), segments.at(i));
        } else if (want != segments.at(i)) {
            return false;
        }
    }
    *params = std::move(captured);
    return true;
}

HttpReply ApiRouter::dispatch(HttpRequest& request) const {
    // The raw path is split before it is decoded, so an escaped slash stays inside its segment:
    // "/api/user/a%2Fb" gives "api", "user" and "a/b".
    QStringList segments = (request.rawPath.isEmpty() ? request.path : request.rawPath).split('/', Qt::SkipEmptyParts);
    if (!request.rawPath.isEmpty())
        for (QString& segment : segments) segment = QUrl::fromPercentEncoding(segment.toUtf8());
    bool pathKnown = false;
    for (const Route& route : _routes) {
        QHash<QString, QString> params;
        if (!match(route, segments, &params)) continue;
        pathKnown = true;
        // The search goes on after a wrong method, since the same path may be registered again
        // with another one; pathKnown turns a final miss into 405 instead of 404.
        if (route.method != request.method) continue;
        request.params = std::move(params);
        if (route.access == Access::Authenticated) {
            const QByteArray auth = request.header("authorization");
            if (!auth.startsWith("Bearer ")) return HttpReply::error(401, QStringLiteral("未登录"), "unauthorized");
            const auto userId = _db.userForToken(QString::fromUtf8(auth.mid(7).trimmed()));
            if (!userId) return HttpReply::error(401, QStringLiteral("登录已过期"), "token_invalid");
            request.userId = *userId;
            touchSessionByToken(_db, QString::fromUtf8(auth.mid(7).trimmed()), addressText(request.remote));
        }
        return route.handler(request);
    }
    if (pathKnown) return HttpReply::error(405, QStringLiteral("method not allowed"), "method_not_allowed");
    return HttpReply::error(404, QStringLiteral("not found: ") + request.path, "not_found");
}

}  // namespace devserver

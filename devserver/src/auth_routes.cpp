/*
 * Signs users in over POST /api/auth/login and orders client version strings. A request passes the
 * body checks, the minimum version, the throttle and the password in that order, and a session is
 * created only once it has passed them all. The throttle is held in memory by the route's handler,
 * so its counts and locks are gone after a restart, while sessions are kept by the database.
 */
#include "auth_routes.h"

#include "api_router.h"
#include "dev_db.h"
#include "password_hash.h"
#include "server_context.h"
#include "session_routes.h"

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>

#include <memory>

namespace devserver {

namespace {

constexpr int kMaxFailures = 5;
constexpr qint64 kFailureWindowMs = 15 * 60 * 1000;
constexpr qint64 kLockoutMs = 15 * 60 * 1000;
// Separates the notice from the update address inside the one message string of the 403 reply.
const QString kForceUpdateMarker = QStringLiteral("|force_update|");

// Failed sign-ins per user name (lower case), so that guessing a password is slowed down
// whether or not the name exists.
class LoginThrottle {
public:
    bool isLocked(const QString& name, qint64 now) {
        auto it = _entries.find(name);
        if (it == _entries.end()) return false;
        if (it->lockedUntil > now) return true;
        // A lock that has run out takes its entry with it, so the next failure starts a new window
        // at count 1. An entry whose lockedUntil is 0 is still counting and must stay.
        if (it->lockedUntil != 0) _entries.erase(it);
        return false;
    }
    void recordFailure(const QString& name, qint64 now) {
        Entry& e = _entries[name];
        // The window is fixed at its first failure and does not slide. With failures at minutes 0,
        // 4, 8, 12 and 16, the fifth finds 16 > 15, opens a new window and counts as 1. A new
        // entry has windowStart 0, so its first failure takes this branch too.
        if (now - e.windowStart > kFailureWindowMs) {
            e.windowStart = now;
            e.failures = 0;
        }
        // The fifth failure sets the lock but is itself still answered 401; the next attempt gets
        // the 429. login() returns before recordFailure while the lock holds, so further attempts
        // do not extend it.
        if (++e.failures >= kMaxFailures) e.lockedUntil = now + kLockoutMs;
    }
    void recordSuccess(const QString& name) { _entries.remove(name); }

private:
    struct Entry {
        qint64 windowStart = 0;
        int failures = 0;
        qint64 lockedUntil = 0;
    };
    QHash<QString, Entry> _entries;
};

// Turns a version into comparable numbers: "1.0.3+103" gives {1, 0, 3, 103} and "2" gives {2, 0,
// 0, 0}. The padding to three parts keeps the build number from being compared with a minor or
// patch number. A build that is missing or not a plain number counts as 0, and a name without
// digits gives an empty list whatever its build.
QList<qint64> versionParts(const QString& version) {
    const QString name = version.section(QLatin1Char('+'), 0, 0);
    const QString build = version.section(QLatin1Char('+'), 1);
    QList<qint64> parts;
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    auto it = digits.globalMatch(name);
    while (it.hasNext()) parts.append(it.next().captured().toLongLong());
    if (parts.isEmpty()) return {};
    while (parts.size() < 3) parts.append(0);
    bool ok = false;
    const qint64 b = build.toLongLong(&ok);
    parts.append(ok ? b : 0);
    return parts;
}

// {username, password, deviceName, platform, deviceId, clientVersion} ->
// {success, message, token, user: {id, username, displayName, avatarUrl}}. The token is random and
// only its hash is kept (DevDb::createSession).
HttpReply login(ServerContext& ctx, LoginThrottle& throttle, HttpRequest& request) {
    if (!request.bodyIsJsonObject()) return HttpReply::error(400, QStringLiteral("请求格式错误"), "bad_request");
    const QJsonObject body = request.json();
    const QString username = body.value(QStringLiteral("username")).toString().trimmed();
    const QString password = body.value(QStringLiteral("password")).toString();
    if (username.isEmpty() || password.isEmpty())
        return HttpReply::error(400, QStringLiteral("用户名和密码不能为空"), "missing_credentials");

    // Checked before the throttle and the password, so an outdated client gets the notice whatever
    // it typed and no failure is counted. An empty minimum turns the check off. A request without
    // clientVersion has no numeric parts and so is older than a minimum such as "1.0.0".
    const QString minVersion = ctx.db->meta(QStringLiteral("min_client_version"));
    if (!minVersion.isEmpty() &&
        compareClientVersions(body.value(QStringLiteral("clientVersion")).toString(), minVersion) < 0) {
        const QString notice = QStringLiteral("当前版本过低，请更新到 %1 或更高版本后登录").arg(minVersion);
        return HttpReply::error(403, notice + kForceUpdateMarker + ctx.db->meta(QStringLiteral("update_url")),
                                "force_update");
    }

    const QString throttleKey = username.toLower();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (throttle.isLocked(throttleKey, now))
        return HttpReply::error(429, QStringLiteral("登录尝试过于频繁"), "rate_limited");
    const auto rows = ctx.db->query(
        QStringLiteral("SELECT id, username, nickname, avatar, password_hash FROM users WHERE username = ?"), {username});
    // An unknown name and a wrong password share one answer and both count as failures, so the
    // reply does not tell which names exist. The empty check must come first, as rows.first()
    // needs a row.
    if (rows.isEmpty() || !verifyPassword(password, rows.first().value(QStringLiteral("password_hash")).toString())) {
        throttle.recordFailure(throttleKey, now);
        return HttpReply::error(401, QStringLiteral("用户名或密码错误"), "invalid_credentials");
    }
    throttle.recordSuccess(throttleKey);
    const QVariantMap& user = rows.first();
    const QString userId = user.value(QStringLiteral("id")).toString();
    const QString token = ctx.db->createSession(userId, body.value(QStringLiteral("deviceId")).toString(),
                                                {body.value(QStringLiteral("deviceName")).toString().trimmed(),
                                                 body.value(QStringLiteral("platform")).toString().trimmed(),
                                                 addressText(request.remote)});
    return HttpReply::json(200, QJsonObject{{"success", true},
                                            {"message", QStringLiteral("登录成功")},
                                            {"token", token},
                                            {"user", QJsonObject{{"id", userId},
                                                                 {"username", user.value("username").toString()},
                                                                 {"displayName", user.value("nickname").toString()},
                                                                 {"avatarUrl", user.value("avatar").toString()}}}});
}

}  // namespace

int compareClientVersions(const QString& a, const QString& b) {
    const QList<qint64> x = versionParts(a);
    const QList<qint64> y = versionParts(b);
    const qsizetype n = std::max(x.size(), y.size());
    for (qsizetype i = 0; i < n; ++i) {
        // A missing position counts as -1, below a real 0, so "" sorts before "0.0.0". Two
        // versions without numbers are equal. For "1.0.3+103" and "1.0.3+99" the first three parts
        // match and 103 > 99 gives 1.
        const qint64 l = i < x.size() ? x.at(i) : -1;
        const qint64 r = i < y.size() ? y.at(i) : -1;
        if (l != r) return l < r ? -1 : 1;
    }
    return 0;
}

void registerAuthRoutes(ServerContext& ctx) {
    // Shared because the handler outlives this function and its copies must count into the same
    // table. ctx is captured by reference and has to outlive the route.
    auto throttle = std::make_shared<LoginThrottle>();
    ctx.router->add(QStringLiteral("POST"), QStringLiteral("/api/auth/login"),
                    [&ctx, throttle](HttpRequest& request) { return login(ctx, *throttle, request); },
                    ApiRouter::Access::Public);
}

}  // namespace devserver

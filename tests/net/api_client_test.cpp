#include "net_fixture.h"

#include "net/api_helpers.h"
#include "net/response_cache.h"
#include "support/manual_clock.h"

namespace vontu {
namespace {

using test::DevServerFixture;
using test::runTask;

// The toolkit's warnings while it lives.
class WarningCapture {
public:
    WarningCapture() : _previous(qInstallMessageHandler(&WarningCapture::handle)) { _lines = &lines; }
    ~WarningCapture() {
        qInstallMessageHandler(_previous);
        _lines = nullptr;
    }
    QStringList lines;

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (_lines && type != QtDebugMsg && type != QtInfoMsg) _lines->append(text);
    }
    static inline QStringList* _lines = nullptr;
    QtMessageHandler _previous;
};

class ApiClientTest : public test::NetTest {
protected:
    ApiClient& client() { return ApiClient::instance(); }
    void pointAt(DevServerFixture& server) { client().setBaseUrl(server.httpBase()); }
    static QJsonObject echoedHeaders(const ApiResult& r) {
        return QJsonObject::fromVariantMap(r.data().toMap().value("data").toMap().value("headers").toMap());
    }
};

// Before any node is known a relative request is refused at once with the node message; an
// absolute URL still goes out. A base address must be absolute, and plain only towards this
// machine.
TEST_F(ApiClientTest, RelativeRequestBeforeNodeIsRefused) {
    DevServerFixture server;
    const ApiResult refused = runTask(client().get("/api/health"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error->type, ApiErrorType::cancel);
    EXPECT_EQ(apiErrorResult(*refused.error).value("message"),
              "节点未就绪 — NodeService 还未从 cdn.json 拉到节点 baseUrl,请稍后再试");
    EXPECT_TRUE(requestsTo(server, "/api/health").isEmpty());
    EXPECT_TRUE(runTask(client().get(server.url("/api/health"))).ok());
    EXPECT_THROW(client().setBaseUrl("not a url"), std::invalid_argument);
    EXPECT_THROW(client().setBaseUrl("/relative"), std::invalid_argument);
    // Requests carry the password and the token: plain http goes to this machine only.
    EXPECT_THROW(client().setBaseUrl("http://api.example.com"), std::invalid_argument);
    EXPECT_THROW(client().setBaseUrl("http://127.0.evil.com:8080"), std::invalid_argument);
    EXPECT_TRUE(client().baseUrl().isEmpty());
    EXPECT_NO_THROW(client().setBaseUrl("https://api.example.com"));
    EXPECT_NO_THROW(client().setBaseUrl(server.httpBase()));
}

// Token, version and device id go to the API host only, and never with "skipAuth".
TEST_F(ApiClientTest, CredentialsOnlyForTheApiHost) {
    DevServerFixture server;
    pointAt(server);
    client().setToken(QStringLiteral("tok-123"));
    client().setAppVersion(QStringLiteral("1.0.3+103"));
    client().setDeviceId(QStringLiteral("dev-1"));

    const QJsonObject own = echoedHeaders(runTask(client().get("/api/test/echo")));
    EXPECT_EQ(own.value("authorization").toString(), "Bearer tok-123");
    EXPECT_EQ(own.value("x-app-version").toString(), "1.0.3+103");
    EXPECT_EQ(own.value("x-device-id").toString(), "dev-1");

    const QString otherHost = QStringLiteral("http://localhost:%1/api/test/echo").arg(server.port());
    for (const QJsonObject& h : {echoedHeaders(runTask(client().get(otherHost))),
                                 echoedHeaders(runTask(client().get("/api/test/echo", {}, {{"skipAuth", true}})))}) {
        EXPECT_FALSE(h.contains("authorization"));
        EXPECT_FALSE(h.contains("x-app-version"));
        EXPECT_FALSE(h.contains("x-device-id"));
    }
}

// Without a token in memory the stored one is read and kept.
TEST_F(ApiClientTest, StoredTokenIsReadOnce) {
    DevServerFixture server;
    pointAt(server);
    runTask(SecureStorage::instance().writeToken(QStringLiteral("stored-1")));
    EXPECT_EQ(echoedHeaders(runTask(client().get("/api/test/echo"))).value("authorization").toString(), "Bearer stored-1");
    EXPECT_EQ(client().token().value_or(""), "stored-1");
}

// After a logout the client's requests go without a token, even while the keyring still holds the
// old one (it is cleared a moment later); a new sign-in's token is used again.
TEST_F(ApiClientTest, ClearedTokenIsNotReadBackFromTheKeyring) {
    DevServerFixture server;
    pointAt(server);
    runTask(SecureStorage::instance().writeToken(QStringLiteral("old")));
    client().setToken(QStringLiteral("old"));
    client().clearToken();
    EXPECT_FALSE(echoedHeaders(runTask(client().get("/api/test/echo"))).contains("authorization"));
    EXPECT_FALSE(client().token().has_value());
    client().setToken(QStringLiteral("new"));
    EXPECT_EQ(echoedHeaders(runTask(client().get("/api/test/echo"))).value("authorization").toString(), "Bearer new");
}

// Transport failures are retried after 200 ms and then 400 ms; the third failure reaches the
// caller. A request that already counts two retries is not retried.
TEST_F(ApiClientTest, TransportFailuresRetriedTwice) {
    // Nothing listens on the discard port: every attempt is refused at once.
    client().setBaseUrl("http://127.0.0.1:9");
    test::ScopedManualClock fake;
    std::optional<ApiResult> result;
    auto run = [](ApiClient* c, std::optional<ApiResult>* out) -> QCoro::Task<> {
        const QString path = QStringLiteral("/api/health");
        *out = co_await c->get(path);
    };
    fireAndForget(run(&client(), &result), "test");
    for (const int pause : {200, 400}) {
        ASSERT_TRUE(test::runUntil([&] { return fake.clock.nextDueInMs() == pause; })) << pause;
        fake.clock.advance(pause - 1);
        test::processEventsFor(30);
        EXPECT_FALSE(result.has_value());
        fake.clock.advance(1);
    }
    ASSERT_TRUE(test::runUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->error->type, ApiErrorType::connectionError);
    EXPECT_EQ(fake.clock.activeTimerCount(), 0);

    std::optional<ApiResult> once;
    auto runOnce = [](ApiClient* c, std::optional<ApiResult>* out) -> QCoro::Task<> {
        const QVariantMap extra{{QStringLiteral("_retryCount"), 2}};
        const QString path = QStringLiteral("/api/health");
        *out = co_await c->get(path, QVariantMap{}, extra);
    };
    fireAndForget(runOnce(&client(), &once), "test");
    ASSERT_TRUE(test::runUntil([&] { return once.has_value() || fake.clock.nextDueInMs() == 200; }));
    EXPECT_TRUE(once.has_value());
    EXPECT_FALSE(once->ok());
}

// A time-out followed by an answer: the caller gets the answer of the retry.
TEST_F(ApiClientTest, RetrySuccessReplacesFailure) {
    DevServerFixture server;
    pointAt(server);
    server.addFault({{"path", "/api/health"}, {"hang", true}, {"times", 1}});
    test::ScopedManualClock fake;
    std::optional<ApiResult> result;
    auto run = [](ApiClient* c, std::optional<ApiResult>* out) -> QCoro::Task<> {
        const QString path = QStringLiteral("/api/health");
        *out = co_await c->get(path);
    };
    fireAndForget(run(&client(), &result), "test");
    ASSERT_TRUE(test::runUntil([&] { return !requestsTo(server, "/api/health").isEmpty(); }));
    ASSERT_TRUE(test::runUntil([&] { return fake.clock.nextDueInMs() == 10000; }));
    fake.clock.advance(10000);
    ASSERT_TRUE(test::runUntil([&] { return fake.clock.nextDueInMs() == 200; }));
    fake.clock.advance(200);
    ASSERT_TRUE(test::runUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(result->ok());
    EXPECT_EQ(requestsTo(server, "/api/health").size(), 2);
}

// Answers with a status are never retried; the result maps follow the body.
TEST_F(ApiClientTest, StatusAnswersAndResultMaps) {
    DevServerFixture server;
    pointAt(server);
    const struct {
        const char* path;
        QString message;
        QVariant code;
        int status;
    } cases[] = {
        {"/api/test/status/503", "status 503", {}, 503},
        {"/api/test/status/400?message=bad%20input&code=40001", "bad input", "40001", 400},
        {"/api/test/status/502?body=nomessage", "服务器错误 502", {}, 502},
        {"/api/test/status/500?body=text", "服务器错误 500", {}, 500},
        {"/api/test/status/429", "status 429", {}, 429},
    };
    for (const auto& c : cases) {
        const ApiResult r = runTask(client().get(QString::fromLatin1(c.path)));
        ASSERT_FALSE(r.ok()) << c.path;
        EXPECT_EQ(r.error->type, ApiErrorType::badResponse);
        const QVariantMap m = apiErrorResult(*r.error);
        EXPECT_EQ(m.value("message").toString(), c.message) << c.path;
        EXPECT_EQ(m.value("code"), c.code) << c.path;
        EXPECT_EQ(m.value("statusCode"), c.status) << c.path;
    }
    EXPECT_EQ(requestsTo(server, "/api/test/status/503").size(), 1);
}

// A 401 outside "skipAuth" clears the token and the stored session and starts the forced
// logout; with "skipAuth" (a login) nothing of it happens.
TEST_F(ApiClientTest, ExpiredLoginLogsOut) {
    DevServerFixture server;
    pointAt(server);
    runTask(SecureStorage::instance().writeToken(QStringLiteral("old")));
    runTask(SecureStorage::instance().writeUserId(QStringLiteral("10001")));
    QStringList reasons;
    client().setForcedLogoutHook([&](const QString& reason) { reasons << reason; });

    client().setToken(QStringLiteral("old"));
    const ApiResult login = runTask(client().get("/api/test/status/401", {}, {{"skipAuth", true}}));
    EXPECT_FALSE(login.ok());
    EXPECT_TRUE(reasons.isEmpty());
    EXPECT_EQ(client().token().value_or(""), "old");

    const ApiResult r = runTask(client().get("/api/test/status/401"));
    EXPECT_EQ(r.error->response->statusCode, 401);
    EXPECT_EQ(reasons, QStringList{"登录已过期，请重新登录"});
    EXPECT_FALSE(client().token().has_value());
    EXPECT_TRUE(test::runUntil([] { return !runTask(SecureStorage::instance().readUserId()).has_value(); }));
    EXPECT_FALSE(runTask(SecureStorage::instance().readToken()).has_value());
}

// A fresh cached GET is answered without the network; a stale one is revalidated and a 304
// answers from the cache; an entry is gone 300 s after it was stored.
TEST_F(ApiClientTest, CachedGetRevalidatedWith304) {
    DevServerFixture server;
    pointAt(server);
    test::ScopedManualClock fake;
    auto get = [&](const QString& path) { return runTask(client().get(path)); };
    const QString path = "/api/test/cache/a?maxAge=60";
    EXPECT_EQ(get(path).data().toMap().value("data").toMap().value("served"), 1);
    fake.clock.advance(59000);
    const ApiResult cached = get(path);
    EXPECT_TRUE(cached.response->fromCache);
    EXPECT_EQ(requestsTo(server, "/api/test/cache/a").size(), 1);

    fake.clock.advance(2000);
    const ApiResult revalidated = get(path);
    ASSERT_TRUE(revalidated.ok());
    EXPECT_TRUE(revalidated.response->fromCache);
    EXPECT_EQ(revalidated.data().toMap().value("data").toMap().value("served"), 1);
    const QJsonArray seen = requestsTo(server, "/api/test/cache/a");
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[1].toObject().value("headers").toObject().value("if-none-match").toString(), "\"a-v1\"");

    // Long max-age, but the entry goes 5 minutes after it was stored.
    const QString longLived = "/api/test/cache/b?maxAge=3600";
    get(longLived);
    fake.clock.advance(299000);
    EXPECT_TRUE(get(longLived).response->fromCache);
    fake.clock.advance(1000);
    const ApiResult fresh = get(longLived);
    EXPECT_FALSE(fresh.response->fromCache);
    EXPECT_EQ(fresh.data().toMap().value("data").toMap().value("served"), 2);

    runTask(client().clearCache());
    EXPECT_EQ(client().cacheStore().entryCount(), 0);
}

// A GET with the "refresh" policy asks the server even while a fresh entry exists, and its answer
// is what later GETs are served from.
TEST_F(ApiClientTest, RefreshPolicyBypassesFreshEntry) {
    DevServerFixture server;
    pointAt(server);
    test::ScopedManualClock fake;
    const QString path = "/api/test/cache/c?maxAge=60";
    auto served = [](const ApiResult& r) { return r.data().toMap().value("data").toMap().value("served"); };
    EXPECT_EQ(served(runTask(client().get(path))), 1);
    const ApiResult refreshed = runTask(client().get(path, {}, {{"cachePolicy", "refresh"}}));
    EXPECT_FALSE(refreshed.response->fromCache);
    EXPECT_EQ(served(refreshed), 2);
    EXPECT_TRUE(requestsTo(server, "/api/test/cache/c").at(1).toObject().value("headers").toObject().value("if-none-match").isUndefined());
    const ApiResult cached = runTask(client().get(path));
    EXPECT_TRUE(cached.response->fromCache);
    EXPECT_EQ(served(cached), 2);
}

// No answer within the receive limit is a receive time-out (and counts as a transport failure);
// the stopped reply is not read, which would log a warning of a fault that is not there.
TEST_F(ApiClientTest, ReceiveTimeout) {
    DevServerFixture server;
    pointAt(server);
    server.addFault({{"path", "/api/health"}, {"hang", true}});
    test::ScopedManualClock fake;
    WarningCapture warnings;
    std::optional<ApiResult> result;
    auto run = [](ApiClient* c, std::optional<ApiResult>* out) -> QCoro::Task<> {
        const QVariantMap extra{{QStringLiteral("_retryCount"), 2}};
        const QString path = QStringLiteral("/api/health");
        *out = co_await c->get(path, QVariantMap{}, extra);
    };
    fireAndForget(run(&client(), &result), "test");
    ASSERT_TRUE(test::runUntil([&] { return !requestsTo(server, "/api/health").isEmpty(); }));
    ASSERT_TRUE(test::runUntil([&] { return fake.clock.nextDueInMs() == 10000; }));
    fake.clock.advance(10000);
    ASSERT_TRUE(test::runUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->error->type, ApiErrorType::receiveTimeout);
    EXPECT_FALSE(apiErrorResult(*result->error).value("message").toString().isEmpty());
    EXPECT_TRUE(warnings.lines.isEmpty()) << warnings.lines.join('\n').toStdString();
}

// Uploads report progress, and a cancelled request ends as cancelled without a retry.
TEST_F(ApiClientTest, ProgressAndCancel) {
    DevServerFixture server;
    pointAt(server);
    ApiRequest up;
    up.method = "POST";
    up.path = "/api/test/echo";
    up.body = QByteArray(256 * 1024, 'x');
    qint64 lastSent = 0;
    up.onSendProgress = [&lastSent](qint64 sent, qint64) { lastSent = sent; };
    EXPECT_TRUE(runTask(client().send(up)).ok());
    EXPECT_EQ(lastSent, 256 * 1024);

    server.addFault({{"path", "/api/health"}, {"hang", true}});
    ApiRequest slow;
    slow.path = "/api/health";
    slow.cancelToken = std::make_shared<ApiCancelToken>();
    std::optional<ApiResult> result;
    auto run = [](ApiClient* c, ApiRequest r, std::optional<ApiResult>* out) -> QCoro::Task<> { *out = co_await c->send(r); };
    fireAndForget(run(&client(), slow, &result), "test");
    ASSERT_TRUE(test::runUntil([&] { return !requestsTo(server, "/api/health").isEmpty(); }));
    slow.cancelToken->cancel();
    ASSERT_TRUE(test::runUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->error->type, ApiErrorType::cancel);
    EXPECT_EQ(requestsTo(server, "/api/health").size(), 1);
}

}  // namespace
}  // namespace vontu

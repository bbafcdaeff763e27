/*
 * Runs crash reporting end to end: the address comes from an environment variable, the reporter
 * turns it into client options, and events travel to a local server or to a port that cannot be
 * reached. Each test sets the variable before it starts the client, raises errors, and flushes
 * before it checks what arrived or was printed. The base class resets the reporter, the client and
 * the variable between tests.
 */
#include "net_fixture.h"

#include "diagnostics/print_hook.h"

namespace vontu {
namespace {

using test::DevServerFixture;
using test::runTask;

class CrashReportTest : public test::NetTest {
protected:
    // The reporter fills the options first and the client then takes them over. Start is run to
    // its end, so the statements after this call meet a started client.
    void startClient() {
        CrashClientOptions options;
        CrashReporter::configureOptions(options);
        runTask(CrashClient::instance().start(std::move(options), {}));
    }
    // Reads the stored events back through the server's own test endpoint. An answer without a
    // "data" array counts as no events.
    static QJsonArray eventsAt(DevServerFixture& server) {
        return test::httpGet(server.url("/__test/crash-events")).json().value("data").toArray();
    }
};

// A captured error and an HTTP 500 reach the crash-report server with the release, the
// environment, the user and breadcrumbs whose credentials read "[REDACTED]".
TEST_F(CrashReportTest, EventsReachTheServer) {
    DevServerFixture server;
    // The part before the @ is the key and the last path segment is the project, so every stored
    // event must show "pk-123" and "7".
    qputenv("VONTU_CRASH_REPORT_ADDRESS", QStringLiteral("http://pk-123@127.0.0.1:%1/crash/7").arg(server.port()).toUtf8());
    startClient();
    ASSERT_TRUE(CrashReporter::isEnabled());
    // The id has to be in the preferences before the user scope is set, since the events are
    // expected to carry 10001 as their user.
    runTask(Preferences::instance().setString("userId", "10001"));
    runTask(CrashReporter::setUserScope());
    CrashReporter::installPrintForwarder();

    // Printed only after the forwarder is installed, so that the line passes through it. The
    // password must not turn up in any event.
    printHook("[Login] sending password=alice-pass-1");
    CrashReporter::addBreadcrumb("app.log", "upload https://oss.example.com/a.jpg?X-Sig=abc", QVariantMap{{"token", "tok"}});
    ApiClient::instance().setBaseUrl(server.httpBase());
    ApiClient::instance().setToken(QStringLiteral("secret-token"));
    EXPECT_FALSE(runTask(ApiClient::instance().get("/api/test/status/500")).ok());
    // Raised after the print, the breadcrumb and the failed request, because the loop below looks
    // for their traces among this event's breadcrumbs.
    CrashReporter::uncaughtErrorHandler("boom", "frame 1\nframe 2");
    runTask(CrashClient::instance().flush());

    const QJsonArray stored = eventsAt(server);
    ASSERT_GE(stored.size(), 3);  // the failed request, its failure report and the error
    // The checks inside the loop's branches run only for matching events. These flags make the
    // test fail if no such event arrived.
    bool sawServerError = false;
    bool sawUncaught = false;
    for (const auto& s : stored) {
        EXPECT_EQ(s.toObject().value("project").toString(), "7");
        EXPECT_EQ(s.toObject().value("key").toString(), "pk-123");
        const QJsonObject e = s.toObject().value("event").toObject();
        EXPECT_EQ(e.value("release").toString(), "1.0.3+103");
        EXPECT_EQ(e.value("environment").toString(), "production");
        EXPECT_EQ(e.value("user").toObject().value("id").toString(), "10001");
        // Searching the whole event as JSON text covers every field, not just the breadcrumbs
        // where a secret is expected.
        const QString text = QString::fromUtf8(QJsonDocument(e).toJson());
        EXPECT_FALSE(text.contains("secret-token")) << text.toStdString();
        EXPECT_FALSE(text.contains("alice-pass-1"));
        EXPECT_FALSE(text.contains("X-Sig=abc"));
        const QString source = e.value("tags").toObject().value("error.source").toString();
        if (e.value("tags").toObject().value("http.status_code").toString() == "500") sawServerError = true;
        if (source == "UncaughtHook.onError") {
            sawUncaught = true;
            // Notes which of the two breadcrumbs were met, so that a missing one fails the test
            // instead of skipping its checks.
            QStringList redacted;
            for (const auto& b : e.value("breadcrumbs").toArray()) {
                const QJsonObject crumb = b.toObject();
                if (crumb.value("category") == "http.request") {
                    EXPECT_EQ(crumb.value("data").toObject().value("headers").toObject().value("Authorization").toString(),
                              "[REDACTED]");
                    redacted << "auth";
                }
                // Matching only the start also catches a message that still has its query, which
                // then fails the exact comparison. The expected text ends at "a.jpg".
                if (crumb.value("message").toString().startsWith("upload https://oss.example.com/a.jpg")) {
                    EXPECT_EQ(crumb.value("message").toString(), "upload https://oss.example.com/a.jpg");
                    EXPECT_EQ(crumb.value("data").toObject().value("token").toString(), "[REDACTED]");
                    redacted << "token";
                }
            }
            EXPECT_TRUE(redacted.contains("auth"));
            EXPECT_TRUE(redacted.contains("token"));
        }
    }
    EXPECT_TRUE(sawServerError);
    EXPECT_TRUE(sawUncaught);
}

// With an empty address reporting is off and the server gets nothing.
TEST_F(CrashReportTest, NothingSentWithoutAddress) {
    DevServerFixture server;
    qputenv("VONTU_CRASH_REPORT_ADDRESS", "");
    startClient();
    EXPECT_FALSE(CrashReporter::isEnabled());
    ApiClient::instance().setBaseUrl(server.httpBase());
    EXPECT_FALSE(runTask(ApiClient::instance().get("/api/test/status/500")).ok());
    CrashReporter::uncaughtErrorHandler("boom", {});
    runTask(CrashClient::instance().flush());
    // Leaves 100 ms after the flush for a late send to show up.
    test::processEventsFor(100);
    EXPECT_TRUE(eventsAt(server).isEmpty());
    // Looks at the raw requests too, which would reveal one that reached the server without being
    // stored as an event.
    EXPECT_TRUE(requestsTo(server, "/crash/").isEmpty());
}

// An unreachable server costs one line and drops the events; nothing waits for it.
TEST_F(CrashReportTest, UnreachableServerDropsWithOneLine) {
    qputenv("VONTU_CRASH_REPORT_ADDRESS", "http://pk@127.0.0.1:9/crash/7");
    QStringList printed;
    // Installed before the client starts, so lines printed during the start are caught as well.
    setPrintHook([&](const QString& l) { printed << l; });
    startClient();
    for (int i = 0; i < 3; ++i) CrashReporter::uncaughtErrorHandler("boom", {});
    runTask(CrashClient::instance().flush());
    // The hook holds a reference to the local list, so it is removed before the list goes out of
    // scope; TearDown still processes events after that.
    setPrintHook({});
    EXPECT_EQ(printed.filter("[vcrash] cannot send").size(), 1);
}

}  // namespace
}  // namespace vontu

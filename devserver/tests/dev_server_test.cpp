/*
 * Checks the server's groundwork: node list, JSON errors, WebSocket handshake, object storage,
 * test control, saved state and the addresses it agrees to listen on. Most tests run it through a
 * fixture and look at it over HTTP, or reach into its context for the database and the object
 * store. Two build a DevServer by hand because they choose its options themselves. The last two
 * start the program as a child process and judge it by its output or exit code.
 */
#include "dev_db.h"
#include "dev_server.h"
#include "object_store.h"
#include "support/dev_server_fixture.h"
#include "support/run_task.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using vontu::test::DevServerFixture;
using vontu::test::httpGet;
using vontu::test::httpRequest;

// The client reads the node list from cdn.json; the server lists itself in both regions with
// addresses that point back at its own port.
TEST(DevServer, ServesNodeConfigurationPointingAtItself) {
    DevServerFixture server;
    const auto reply = httpGet(server.url(QStringLiteral("/config/cdn.json")));
    ASSERT_EQ(reply.status, 200);
    const QJsonObject config = reply.json();
    for (const char* region : {"international", "china"}) {
        const QJsonArray nodes = config.value(region).toArray();
        ASSERT_FALSE(nodes.isEmpty()) << region;
        const QJsonObject node = nodes.first().toObject();
        EXPECT_EQ(node.value("appServerUrl").toString(), server.httpBase());
        EXPECT_EQ(node.value("websocketUrl").toString(), server.wsBase());
        EXPECT_EQ(node.value("speedTestUrl").toString(), server.url(QStringLiteral("/speedtest")));
        EXPECT_FALSE(node.value("appServerUrl").toString().contains(QLatin1String("test")));
    }
    EXPECT_TRUE(config.value("staging").isArray());
    EXPECT_EQ(httpGet(server.url(QStringLiteral("/speedtest"))).status, 200);
}

// Unknown API routes answer 404 with the JSON shape every API answer has.
TEST(DevServer, UnknownApiRouteIsJson404) {
    DevServerFixture server;
    const auto reply = httpGet(server.url(QStringLiteral("/api/nope")));
    EXPECT_EQ(reply.status, 404);
    const QJsonObject body = reply.json();
    // The default of true matters: a missing or non-boolean success then fails the check, where a
    // plain toBool() would read it as false and pass.
    EXPECT_FALSE(body.value("success").toBool(true));
    EXPECT_TRUE(body.contains("message"));
    EXPECT_TRUE(body.contains("code"));
    EXPECT_TRUE(body.contains("data"));
    EXPECT_EQ(httpGet(server.url(QStringLiteral("/api/health"))).json().value("success").toBool(), true);
}

// The link's WebSocket handshake at /v3 succeeds on the HTTP port and the socket stays open,
// waiting for its "auth".
TEST(DevServer, WebSocketHandshakeAtV3) {
    DevServerFixture server;
    QWebSocket socket;
    bool connected = false;
    bool closed = false;
    QObject::connect(&socket, &QWebSocket::connected, [&] { connected = true; });
    QObject::connect(&socket, &QWebSocket::disconnected, [&] { closed = true; });
    socket.open(QUrl(server.wsBase() + QStringLiteral("/v3")));
    // Waits for either signal, so a socket that closes early ends the wait before the 5000 ms are
    // up; the next check tells the two apart.
    ASSERT_TRUE(vontu::test::runUntil([&] { return connected || closed; }, 5000));
    EXPECT_TRUE(connected);
    // A close sent by the server is noticed only while events are processed. Without these 100 ms,
    // closed could be false merely because nothing had been delivered yet.
    vontu::test::processEventsFor(100);
    EXPECT_FALSE(closed);
}

// Object storage serves what was stored, with its content type, and is written only through a
// signed upload address: a bare PUT neither stores nor overwrites anything.
TEST(DevServer, ObjectStorageIsReadOnlyWithoutSignature) {
    DevServerFixture server;
    // The explicit length keeps the bytes after the embedded zero; from a bare C string QByteArray
    // would stop after "VTE1".
    const QByteArray blob("VTE1\x00\x01binary", 12);
    // Stored directly through the context, since a plain PUT over HTTP is the very thing refused
    // below.
    ASSERT_TRUE(server.server().context().objects->put(QStringLiteral("media/a/b.bin"), blob, "application/x-test"));
    auto get = httpGet(server.url(QStringLiteral("/oss/media/a/b.bin")));
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.body, blob);
    EXPECT_EQ(get.headers.value("content-type"), QByteArray("application/x-test"));
    EXPECT_EQ(httpGet(server.url(QStringLiteral("/oss/media/missing"))).status, 404);
    // One path exists and one does not, to cover both overwriting and creating. The GETs after the
    // loop confirm that the 405 came without a side effect.
    for (const char* path : {"/oss/media/a/b.bin", "/oss/media/new.bin"}) {
        const auto put = httpRequest(QStringLiteral("PUT"), server.url(QString::fromLatin1(path)), "overwritten",
                                     {{"Content-Type", "text/plain"}});
        EXPECT_EQ(put.status, 405) << path;
    }
    EXPECT_EQ(httpGet(server.url(QStringLiteral("/oss/media/a/b.bin"))).body, blob);
    EXPECT_EQ(httpGet(server.url(QStringLiteral("/oss/media/new.bin"))).status, 404);
    // A key with a space in it, once decoded, is answered with 400 and not with the 405 of the
    // other bare PUTs.
    EXPECT_EQ(httpRequest(QStringLiteral("PUT"), server.url(QStringLiteral("/oss/a%20b")), "x").status, 400);
}

// The routes that answer whatever a caller asks for exist only with test control.
TEST(DevServer, TestApiRoutesOnlyWithTestControl) {
    // Declared before the server, so it is destroyed after it: the folder has to outlive the
    // server that keeps its state there.
    QTemporaryDir data;
    devserver::ServerOptions options;
    options.dataDir = data.path();
    options.seedPath = DevServerFixture::defaultSeedPath();
    // Test control is not set in these options, so the 404s below rest on its default.
    devserver::DevServer plain(options);
    QString error;
    ASSERT_TRUE(plain.start(&error)) << error.toStdString();
    for (const char* path : {"/api/test/echo", "/api/test/status/200", "/api/test/cache/x", "/__test/requests"})
        EXPECT_EQ(httpGet(QUrl(plain.httpBase() + QString::fromLatin1(path))).status, 404) << path;
    // Shows that the 404s above come from absent routes and not from a server that answers
    // nothing.
    EXPECT_EQ(httpGet(QUrl(plain.httpBase() + QStringLiteral("/api/health"))).status, 200);
}

// Test control can make a route answer with a chosen status, headers and body, late, or not at all.
TEST(DevServer, TestControlFaults) {
    DevServerFixture server;
    server.addFault({{"path", "/api/health"}, {"status", 503}, {"body", "down"}, {"contentType", "text/plain"},
                     {"headers", QJsonObject{{"Retry-After", "5"}}}, {"times", 1}});
    auto first = httpGet(server.url(QStringLiteral("/api/health")));
    EXPECT_EQ(first.status, 503);
    EXPECT_EQ(first.body, QByteArray("down"));
    EXPECT_EQ(first.headers.value("retry-after"), QByteArray("5"));
    EXPECT_EQ(httpGet(server.url(QStringLiteral("/api/health"))).status, 200);  // used up

    server.addFault({{"path", "/speedtest"}, {"drop", true}});
    auto dropped = httpGet(server.url(QStringLiteral("/speedtest")));
    // Status 0 means that no HTTP answer arrived; the error text then tells a dropped connection
    // from a timeout.
    EXPECT_EQ(dropped.status, 0);
    EXPECT_FALSE(dropped.error.isEmpty());
    // This fault was given no "times", so it is cleared before the next one is set on the same
    // path; otherwise the drop could still answer in place of the hang.
    server.clearFaults();

    server.addFault({{"path", "/speedtest"}, {"hang", true}});
    // The limit of 300 ms keeps the test short, as a hanging route would never end the request by
    // itself.
    auto hung = httpRequest(QStringLiteral("GET"), server.url(QStringLiteral("/speedtest")), {}, {}, 300);
    EXPECT_EQ(hung.status, 0);
    EXPECT_EQ(hung.error, QStringLiteral("timed out"));
}

// The log keeps the path without its query and the header names in lower case: /api/health?x=1
// with X-Device-Id is found as /api/health and x-device-id. The size of 1 also requires that
// nothing the fixture did while starting is in the log.
TEST(DevServer, RecordsRequestsForTests) {
    DevServerFixture server;
    httpRequest(QStringLiteral("GET"), server.url(QStringLiteral("/api/health?x=1")), {}, {{"X-Device-Id", "dev-1"}});
    const QJsonArray seen = server.recordedRequests();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen.first().toObject().value("path").toString(), QStringLiteral("/api/health"));
    EXPECT_EQ(seen.first().toObject().value("headers").toObject().value("x-device-id").toString(), QStringLiteral("dev-1"));
}

// Seed passwords are kept only as salted hashes.
TEST(DevServer, StoresNoPlainPasswords) {
    DevServerFixture server;
    auto rows = server.server().context().db->query(QStringLiteral("SELECT username, password_hash FROM users"));
    ASSERT_GE(rows.size(), 2);
    for (const auto& row : rows) {
        EXPECT_TRUE(row.value("password_hash").toString().startsWith(QLatin1String("pbkdf2$")));
        // Seed passwords such as alice-pass-1 and bob-pass-2 contain this piece, so finding it
        // would mean that a password was stored readable.
        EXPECT_FALSE(row.value("password_hash").toString().contains(QLatin1String("-pass-")));
    }
}

// State lives in the data folder and survives a restart; seeding happens once.
TEST(DevServer, StateSurvivesRestart) {
    DevServerFixture server;
    auto* db = server.server().context().db;
    // The new nickname probes both promises: lost data, or a second seeding written over it, would
    // show another value after the restart.
    db->exec(QStringLiteral("UPDATE users SET nickname = 'changed' WHERE username = 'alice'"));
    server.restart();
    // Asks the context for its database again instead of using db, a pointer taken before the
    // restart.
    auto rows = server.server().context().db->query(QStringLiteral("SELECT nickname FROM users WHERE username = 'alice'"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().value("nickname").toString(), QStringLiteral("changed"));
}

TEST(DevServer, RefusesNonLoopbackAddress) {
    QTemporaryDir data;
    devserver::ServerOptions options;
    options.host = QHostAddress(QStringLiteral("0.0.0.0"));
    options.dataDir = data.path();
    options.seedPath = DevServerFixture::defaultSeedPath();
    devserver::DevServer server(options);
    QString error;
    EXPECT_FALSE(server.start(&error));
    EXPECT_TRUE(error.contains(QLatin1String("loopback")));
}

// The program prints exactly its one ready line with the real port and ends with 0 on SIGTERM.
TEST(DevServerProcess, PrintsReadyLineAndStopsOnSigterm) {
    QTemporaryDir data;
    QProcess proc;
    // Port 0 lets the system pick a free port, so the test learns the real one only from the ready
    // line.
    proc.start(QStringLiteral(VONTU_DEVSERVER_BIN),
               {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--data"), data.path()});
    ASSERT_TRUE(proc.waitForStarted(10000));
    // Also stops when the process has ended, so a failure at start shows up in the line check
    // below without using up the 20 seconds.
    ASSERT_TRUE(vontu::test::runUntil([&] { return proc.canReadLine() || proc.state() == QProcess::NotRunning; }, 20000));
    const QString line = QString::fromUtf8(proc.readLine()).trimmed();
    ASSERT_TRUE(line.startsWith(QLatin1String("vontu-devserver listening on http://127.0.0.1:"))) << line.toStdString();
    // Takes everything from the fourth space-separated field on: fields 0 to 2 are
    // "vontu-devserver", "listening" and "on", and field 3 is the address.
    const QString base = line.section(' ', 3);
    EXPECT_NE(base.section(':', 2).toInt(), 0);
    EXPECT_EQ(httpGet(QUrl(base + QStringLiteral("/config/cdn.json"))).status, 200);
    ::kill(static_cast<pid_t>(proc.processId()), SIGTERM);
    ASSERT_TRUE(proc.waitForFinished(10000));
    // Death by an unhandled SIGTERM would be reported as CrashExit, so this shows that the program
    // caught the signal and left by itself.
    EXPECT_EQ(proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(proc.exitCode(), 0);
    // readLine() has already taken the ready line; whatever remains would be extra output. Reading
    // after the exit also catches lines printed during shutdown.
    EXPECT_TRUE(proc.readAllStandardOutput().trimmed().isEmpty());
}

// No signal is sent here: the program has to give up by itself within 10 seconds, with exit code
// 2, instead of listening.
TEST(DevServerProcess, RefusesNonLoopbackListen) {
    QTemporaryDir data;
    QProcess proc;
    proc.start(QStringLiteral(VONTU_DEVSERVER_BIN),
               {QStringLiteral("--listen"), QStringLiteral("0.0.0.0:0"), QStringLiteral("--data"), data.path()});
    ASSERT_TRUE(proc.waitForFinished(10000));
    EXPECT_EQ(proc.exitCode(), 2);
}

}  // namespace

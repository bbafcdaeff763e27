#include "diagnostics_fixture.h"

#include "platform/preferences.h"
#include "support/run_task.h"

namespace vontu {
namespace {

using test::runTask;

class CrashReporterTest : public test::DiagnosticsTest {};

// Without an address nothing reaches the client and the forwarder is not installed; printed
// lines still go out.
TEST_F(CrashReporterTest, OffWithoutAddress) {
    runStart([] {
        CrashClientOptions o;
        CrashReporter::configureOptions(o);
        return o;
    }());
    EXPECT_FALSE(CrashReporter::isEnabled());
    CrashReporter::installPrintForwarder();
    EXPECT_FALSE(CrashReporter::printForwarderInstalled());
    printHook("[T] failed hard");
    EXPECT_TRUE(printed.contains("[T] failed hard"));
    CrashReporter::addBreadcrumb("app.log", "x");
    EXPECT_TRUE(CrashClient::instance().breadcrumbs().empty());
    EXPECT_TRUE(CrashClient::instance().captureException("E", "v", {}).isEmpty());
}

// Printed lines become breadcrumbs with a level read from their words; ping and protobuf-frame
// lines, and the client's own lines, stay out.
TEST_F(CrashReporterTest, PrintForwarderLevels) {
    enableCrashReporting();
    CrashReporter::installPrintForwarder();
    CrashReporter::installPrintForwarder();  // a second install changes nothing
    const struct {
        const char* line;
        std::optional<CrashLevel> level;
    } cases[] = {
        {"[Net] upload failed", CrashLevel::error},
        {"[Net] 发送失败", CrashLevel::error},
        {"[Net] will retry", CrashLevel::warning},
        {"[Net] HTTP 429", CrashLevel::warning},
        {"[Net] \u26A0\uFE0F slow", CrashLevel::warning},
        {"[Net] all good", CrashLevel::info},
        {"[WS 发送] type=ping", std::nullopt},
        {"[ws recv] protobuf binary frame 12", std::nullopt},
        {"[vcrash] queue full", std::nullopt},
    };
    for (const auto& c : cases) {
        const size_t before = CrashClient::instance().breadcrumbs().size();
        printHook(QString::fromUtf8(c.line));
        EXPECT_TRUE(printed.contains(QString::fromUtf8(c.line)));
        const auto& crumbs = CrashClient::instance().breadcrumbs();
        if (!c.level) {
            EXPECT_EQ(crumbs.size(), before) << c.line;
            continue;
        }
        ASSERT_EQ(crumbs.size(), before + 1) << c.line;
        EXPECT_EQ(crumbs.back().level, *c.level) << c.line;
        EXPECT_EQ(crumbs.back().category, "app.log");
        EXPECT_EQ(crumbs.back().type, "debug");
    }
}

// The client's before-breadcrumb hook drops frame lines whoever adds them, case-sensitively.
TEST_F(CrashReporterTest, BeforeBreadcrumbFilter) {
    enableCrashReporting();
    CrashReporter::addBreadcrumb("x", "[WS RECV] PROTOBUF binary frame 40");
    EXPECT_TRUE(CrashClient::instance().breadcrumbs().empty());
    CrashReporter::addBreadcrumb("x", "[ws recv] protobuf binary frame 40");
    EXPECT_EQ(CrashClient::instance().breadcrumbs().size(), 1u);
}

// A start-up above 3000 ms is a warning.
TEST_F(CrashReporterTest, BootstrapDurationLevel) {
    enableCrashReporting();
    CrashReporter::reportBootstrapDuration({{"isDesktop", true}, {"hasToken", false}}, 3000);
    CrashReporter::reportBootstrapDuration({}, 3001);
    const auto& crumbs = CrashClient::instance().breadcrumbs();
    ASSERT_EQ(crumbs.size(), 2u);
    EXPECT_EQ(crumbs[0].message, "bootstrap_to_runApp: 3000ms");
    EXPECT_EQ(crumbs[0].level, CrashLevel::info);
    EXPECT_EQ(crumbs[0].category, "performance");
    EXPECT_EQ(crumbs[0].data.value("duration_ms").toLongLong(), 3000);
    EXPECT_EQ(crumbs[0].data.value("isDesktop"), true);
    // Any key naming a token is redacted in breadcrumbs, this harmless flag included.
    EXPECT_EQ(crumbs[0].data.value("hasToken"), "[REDACTED]");
    EXPECT_EQ(crumbs[1].level, CrashLevel::warning);
}

// The scope carries release, environment, platform and the user from the preference, else from
// the credential store.
TEST_F(CrashReporterTest, UserScope) {
    enableCrashReporting();
    auto stored = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("10002"); };
    runTask(CrashReporter::setUserScope(stored));
    const CrashScope& scope = CrashClient::instance().scope();
    EXPECT_EQ(scope.tags().value("app.release"), "1.0.3+103");
    EXPECT_EQ(scope.tags().value("app.environment"), "production");
    EXPECT_EQ(scope.tags().value("app.platform"), "windows");
    EXPECT_EQ(scope.contexts().value("vontu_app").toMap().value("release"), "1.0.3+103");
    ASSERT_TRUE(scope.user().has_value());
    EXPECT_EQ(scope.user()->id, "10002");
    runTask(Preferences::instance().setString("userId", "10001"));
    runTask(CrashReporter::setUserScope(stored));
    EXPECT_EQ(CrashClient::instance().scope().user()->id, "10001");
    CrashReporter::setUser(std::nullopt);
    EXPECT_FALSE(CrashClient::instance().scope().user().has_value());
}

// The uncaught-error handler prints, marks and reports the error, and counts it as handled.
TEST_F(CrashReporterTest, UncaughtErrorHandler) {
    enableCrashReporting();
    EXPECT_TRUE(CrashReporter::uncaughtErrorHandler("boom", "frame"));
    EXPECT_TRUE(printed.contains("[UncaughtHook] 未捕获异常: boom"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].tags.value("error.source"), "UncaughtHook.onError");
    EXPECT_EQ(events[0].release, "1.0.3+103");
    EXPECT_TRUE(test::runUntil([] {
        const auto& e = AppEventLog::instance().entries();
        return !e.empty() && e.back().text == "[Startup] UNCAUGHT_ERROR | boom";
    }));
    CrashReporter::frameworkErrorHandler({"bad layout", "s", "Qt widgets", "painting", true});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].tags.value("error.library"), "Qt widgets");
    EXPECT_EQ(events[1].contexts.value("framework_error").toMap().value("context"), "painting");
}

// Device model and brand of an event become tags; an event without a device context is unchanged.
TEST(CrashBeforeSend, DeviceTags) {
    CrashEvent e;
    EXPECT_TRUE(CrashReporter::beforeSend(e)->tags.isEmpty());
    e.contexts.insert("device", QVariantMap{{"model", "X1"}});
    const auto out = CrashReporter::beforeSend(e);
    EXPECT_EQ(out->tags.value("device.model"), "X1");
    EXPECT_FALSE(out->tags.contains("device.brand"));
}

}  // namespace
}  // namespace vontu
